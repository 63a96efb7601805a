// SPDX-License-Identifier: GPL-3.0-or-later
// Installs the capture helper's system call filter, says so, then makes the
// call its argument names: the test expects the allowed ones to work and
// any other to end this process by SIGSYS.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "capture/helper/helper_seccomp.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string why;
  if (!nv::helper::InstallHelperFilter(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 3;
  }
  const std::string what = argv[1];
  (void)!write(STDOUT_FILENO, "confined\n", 9);
  if (what == "thread") {
    // What the helper does after the filter: threads, memory, local sockets.
    std::thread t([] { (void)!write(STDOUT_FILENO, "thread\n", 7); });
    t.join();
    std::string big(64 << 20, 'x');  // mmap and munmap
    int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0 || big[1000] != 'x') return 4;
    close(s);
    return 0;
  }
  if (what == "open") {
    // Declined, not fatal (libpcap's statistics try it); the process goes on.
    if (open("/etc/hostname", O_RDONLY) >= 0 || errno != EACCES) return 6;
    return 0;
  }
  if (what == "inet") socket(AF_INET, SOCK_DGRAM, 0);
  if (what == "packet") socket(AF_PACKET, SOCK_RAW, 0);
  if (what == "fork") fork();
  if (what == "exec-memory") mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (what == "exec") {
    char* args[] = {const_cast<char*>("true"), nullptr};
    execv("/bin/true", args);
  }
  return 5;  // still alive: the call went through
}
