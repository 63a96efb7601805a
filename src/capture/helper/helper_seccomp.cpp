// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/helper_seccomp.h"

#include <linux/sockios.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace nv::helper {

bool InstallHelperFilter(std::string* why) {
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
  if (!ctx) {
    if (why) *why = "seccomp_init failed";
    return false;
  }
  int rc = 0;
  auto allow = [&](int nr) {
    // A call this architecture does not have is no error.
    int r = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
    if (r != 0 && r != -EDOM && rc == 0) rc = r;
  };
  static const int kCalls[] = {
      // channels, sockets, eventfds
      SCMP_SYS(read), SCMP_SYS(write), SCMP_SYS(readv), SCMP_SYS(writev), SCMP_SYS(close), SCMP_SYS(poll),
      SCMP_SYS(ppoll), SCMP_SYS(recvfrom), SCMP_SYS(recvmsg), SCMP_SYS(sendto), SCMP_SYS(sendmsg),
      SCMP_SYS(getsockopt), SCMP_SYS(setsockopt), SCMP_SYS(getsockname), SCMP_SYS(bind), SCMP_SYS(accept4),
      SCMP_SYS(connect),
      // memory
      SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(madvise), SCMP_SYS(brk),
      // threads and the clock
      SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(exit), SCMP_SYS(exit_group),
      SCMP_SYS(sched_yield), SCMP_SYS(clock_gettime), SCMP_SYS(clock_nanosleep), SCMP_SYS(nanosleep),
      SCMP_SYS(gettimeofday), SCMP_SYS(time), SCMP_SYS(getpid), SCMP_SYS(gettid), SCMP_SYS(rt_sigprocmask),
      SCMP_SYS(rt_sigreturn), SCMP_SYS(rt_sigaction), SCMP_SYS(restart_syscall), SCMP_SYS(getrandom),
  };
  for (int nr : kCalls) allow(nr);
  auto add = [&](uint32_t action, int nr, unsigned count, const scmp_arg_cmp* args) {
    int r = seccomp_rule_add_array(ctx, action, nr, count, args);
    if (r != 0 && r != -EDOM && rc == 0) rc = r;
  };
  // New threads only: clone without CLONE_THREAD would be a new process.
  // clone3 keeps its flags out of the filter's reach, so it is declined
  // and the C library falls back to clone.
  const scmp_arg_cmp thread = SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD);
  add(SCMP_ACT_ALLOW, SCMP_SYS(clone), 1, &thread);
  add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0, nullptr);
  // Memory, but never executable: no new code comes in.
  const scmp_arg_cmp no_exec = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
  add(SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1, &no_exec);
  add(SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1, &no_exec);
  // The interface questions of immediate mode.
  for (unsigned long req : {SIOCGIFMTU, SIOCGIFFLAGS, SIOCGIFINDEX}) {
    const scmp_arg_cmp a = SCMP_A1(SCMP_CMP_EQ, req);
    add(SCMP_ACT_ALLOW, SCMP_SYS(ioctl), 1, &a);
  }
  // A new socket only for the system log, after a restart of its daemon.
  const scmp_arg_cmp local[2] = {SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
                                 SCMP_A1(SCMP_CMP_MASKED_EQ, 0xF, SOCK_DGRAM)};
  add(SCMP_ACT_ALLOW, SCMP_SYS(socket), 2, local);
  // libpcap's statistics read the interface's drop counters from sysfs
  // (of the namespace sysfs was mounted in, not always the helper's): the
  // open fails, and the statistics go on without them. Nothing else opens
  // a file.
  add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 0, nullptr);
  add(SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 0, nullptr);
  if (rc == 0) rc = seccomp_load(ctx);
  seccomp_release(ctx);
  if (rc != 0) {
    if (why) *why = std::string("the system call filter cannot be loaded: ") + strerror(-rc);
    return false;
  }
  return true;
}

}  // namespace nv::helper
