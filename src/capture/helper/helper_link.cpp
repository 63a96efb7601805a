// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/helper_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <vector>

namespace nv {
namespace {

constexpr int kReplyTimeoutMs = 10000;
constexpr int kPipeSize = 1 << 20;            // the most an unprivileged process may ask for
constexpr size_t kReadChunk = 1 << 20;

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string RunningProgram() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

void Reap(pid_t pid) {
  if (pid <= 0) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    usleep(5000);
  }
}

}  // namespace

std::string HelperRightsAdvice(const std::string& helper_path) {
  // setcap refuses a symbolic link (a build folder's netvane-capture is one),
  // so the command names the file the link leads to.
  std::string real = helper_path;
  if (char* r = realpath(helper_path.c_str(), nullptr)) {
    real = r;
    std::free(r);
  }
  return "live capture goes through the capture helper " + helper_path +
         ", which does not have the capture rights for you: join the netvane group "
         "(sudo adduser $USER netvane, then log in again), or give the helper the rights with: sudo setcap "
         "cap_net_raw,cap_net_admin=eip " +
         real;
}

std::string HelperLink::FindHelper(std::string* looked) {
  std::vector<std::string> places;
  const char* env = std::getenv("NETVANE_CAPTURE_HELPER");
  if (env && *env) {
    places.push_back(env);
  } else {
    std::string exe = RunningProgram();
    if (!exe.empty()) {
      std::string dir = DirOf(exe);
      places.push_back(dir + "/netvane-capture");
      places.push_back(dir + "/../lib/netvane/netvane-capture");
    }
    places.push_back("/usr/lib/netvane/netvane-capture");
  }
  std::string tried;
  for (const std::string& p : places) {
    struct stat st {};
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return p;
    tried += (tried.empty() ? "" : ", ") + p;
  }
  if (looked) *looked = tried;
  return {};
}

namespace {

// The helper file's permitted capabilities name CAP_NET_RAW (the kernel's
// vfs_cap_data: a magic word, then the permitted and inheritable words of
// capabilities 0-31 and 32-63, little-endian).
bool FileHasRawCapability(const std::string& path) {
  uint8_t buf[24] = {};
  const ssize_t n = getxattr(path.c_str(), "security.capability", buf, sizeof buf);
  if (n < 12) return false;
  const uint32_t permitted = uint32_t(buf[4]) | uint32_t(buf[5]) << 8 | uint32_t(buf[6]) << 16 | uint32_t(buf[7]) << 24;
  constexpr int kCapNetRaw = 13;
  return (permitted >> kCapNetRaw) & 1u;
}

std::string NotRunnableText(const std::string& path, int err) {
  return "the capture helper " + path + " cannot be run by you (" + strerror(err) +
         "): join the netvane group (sudo adduser $USER netvane, then log in again)";
}

}  // namespace

std::string HelperLink::RightsRefusal() {
  std::string looked;
  const std::string path = FindHelper(&looked);
  if (path.empty())
    return "the capture helper netvane-capture was not found (looked for " + looked +
           "); install it, or set NETVANE_CAPTURE_HELPER to its path";
  if (access(path.c_str(), X_OK) != 0) return NotRunnableText(path, errno);
  if (geteuid() == 0) return {};
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_ISUID) && st.st_uid == 0) return {};
  if (FileHasRawCapability(path)) return {};
  return HelperRightsAdvice(path);
}

bool HelperLink::Open(const std::string& adapter, int& promiscuous, int* link_type, FrameFn on_frame,
                      NoticeFn on_notice, std::string* why, HelperOptions options) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    Close();
    return false;
  };
  Close();
  closing_ = false;
  answers_ = false;
  answer_refusal_.clear();
  adapter_ = adapter;
  if (!helper::ValidAdapterName(adapter)) return fail(adapter + ": not a network interface name");
  std::string looked;
  path_ = FindHelper(&looked);
  if (path_.empty())
    return fail("the capture helper netvane-capture was not found (looked for " + looked +
                "); install it, or set NETVANE_CAPTURE_HELPER to its path");
  if (access(path_.c_str(), X_OK) != 0) return fail(NotRunnableText(path_, errno));

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return fail(Errno("socketpair"));
  int pp[2];
  if (pipe2(pp, O_CLOEXEC) != 0) {
    close(sv[0]);
    close(sv[1]);
    return fail(Errno("pipe"));
  }
  fcntl(pp[0], F_SETPIPE_SZ, kPipeSize);
  ctl_ = sv[0];

  // The reading thread starts the helper, so the helper's parent-death
  // signal is tied to the reading and it runs in our caller's namespace.
  std::promise<std::pair<pid_t, int>> spawned;
  auto spawned_f = spawned.get_future();
  std::string path = path_;
  int child_ctl = sv[1], child_out = pp[1], stream = pp[0];
  reader_ = std::thread([this, path, child_ctl, child_out, stream, &spawned, on_frame, on_notice] {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, child_ctl, helper::kRequestFd);
    posix_spawn_file_actions_adddup2(&fa, child_out, helper::kStreamFd);
    posix_spawn_file_actions_addclosefrom_np(&fa, helper::kStreamFd + 1);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>("netvane-capture"), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, &at, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(child_ctl);
    close(child_out);
    spawned.set_value({rc == 0 ? pid : -1, rc});
    if (rc != 0) {
      close(stream);
      return;
    }
    ReadLoop(stream, on_frame, on_notice);
  });
  auto [pid, err] = spawned_f.get();
  if (pid < 0) {
    errno = err;
    return fail("the capture helper " + path_ + " cannot be started: " + strerror(err));
  }
  pid_ = pid;

  helper::Request start;
  start.op = helper::Op::kStart;
  start.on = promiscuous != 0;
  start.immediate = options.immediate;
  start.sockets = static_cast<uint8_t>(std::clamp(options.sockets, 1u, helper::kMaxCaptureSockets));
  start.adapter = adapter;
  helper::Reply reply;
  std::string ewhy;
  if (!Exchange(start, &reply, &ewhy)) return fail("the capture helper " + path_ + " failed: " + ewhy);
  if (reply.status == helper::Status::kPermission) return fail(reply.reason + "; " + HelperRightsAdvice(path_));
  if (reply.status != helper::Status::kOk) return fail(reply.reason);
  promiscuous = reply.promiscuous ? 1 : 0;
  if (link_type) *link_type = reply.link_type;
  answers_ = reply.answers;
  answer_refusal_ = reply.answers ? std::string() : adapter + ": " + reply.reason;
  return true;
}

bool HelperLink::Exchange(const helper::Request& r, helper::Reply* reply, std::string* why) {
  std::lock_guard<std::mutex> lock(exchange_mu_);
  if (ctl_ < 0) {
    *why = "the capture helper is not running";
    return false;
  }
  std::vector<uint8_t> out = helper::EncodeRequest(r);
  if (send(ctl_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    *why = Errno("sending a request");
    return false;
  }
  pollfd pfd{ctl_, POLLIN, 0};
  int rc;
  do rc = poll(&pfd, 1, kReplyTimeoutMs);
  while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    *why = "no answer within " + std::to_string(kReplyTimeoutMs / 1000) + " seconds";
    return false;
  }
  uint8_t buf[helper::kMaxDatagram];
  ssize_t n = recv(ctl_, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
  if (n <= 0) {
    *why = n == 0 ? "it stopped (see its messages above)" : Errno("reading its answer");
    return false;
  }
  if (static_cast<size_t>(n) > sizeof buf) {
    *why = "an answer longer than any answer";
    return false;
  }
  return helper::ParseReply(buf, static_cast<size_t>(n), r.op, reply, why);
}

void HelperLink::Send(const helper::Request& r) {
  if (ctl_ < 0) return;
  std::vector<uint8_t> out = helper::EncodeRequest(r);
  // A full socket means the helper is far behind; a lost reset is better
  // than a capture thread that waits.
  send(ctl_, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool HelperLink::Switch(helper::Op op, bool on, std::string* why) {
  helper::Request r;
  r.op = op;
  r.on = on;
  helper::Reply reply;
  std::string w;
  if (!Exchange(r, &reply, &w)) {
    if (why) *why = "the capture helper failed: " + w;
    return false;
  }
  if (reply.status != helper::Status::kOk) {
    if (why) *why = reply.reason;
    return false;
  }
  return true;
}

bool HelperLink::SetPromiscuous(bool on, std::string* why) { return Switch(helper::Op::kPromiscuous, on, why); }

bool HelperLink::SetImmediate(bool on, std::string* why) { return Switch(helper::Op::kImmediate, on, why); }

bool HelperLink::Statistics(helper::Reply* out, std::string* why) {
  helper::Request r;
  r.op = helper::Op::kStatistics;
  std::string w;
  if (!Exchange(r, out, &w)) {
    if (why) *why = "the capture helper failed: " + w;
    return false;
  }
  if (out->status != helper::Status::kOk) {
    if (why) *why = out->reason;
    return false;
  }
  return true;
}

bool HelperLink::RequestReset(uint64_t frame) {
  if (!answers_) return false;
  helper::Request r;
  r.op = helper::Op::kReset;
  r.frame = frame;
  Send(r);
  return true;
}

bool HelperLink::RequestUnreachable(uint64_t frame) {
  if (!answers_) return false;
  helper::Request r;
  r.op = helper::Op::kUnreachable;
  r.frame = frame;
  Send(r);
  return true;
}

void HelperLink::Close() {
  closing_ = true;
  if (ctl_ >= 0) {
    {
      std::lock_guard<std::mutex> lock(exchange_mu_);
      helper::Request stop;
      stop.op = helper::Op::kStop;
      std::vector<uint8_t> out = helper::EncodeRequest(stop);
      send(ctl_, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // Closing our end is what the helper waits for in the end.
      shutdown(ctl_, SHUT_RDWR);
    }
  }
  Reap(pid_);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  if (ctl_ >= 0) close(ctl_);
  ctl_ = -1;
}

void HelperLink::ReadLoop(int stream, FrameFn on_frame, NoticeFn on_notice) {
  std::vector<uint8_t> buf(kReadChunk + helper::kStreamHeader + helper::kSnapLen);
  size_t have = 0;
  uint64_t frame = 0;
  bool damaged = false;
  for (;;) {
    ssize_t n = read(stream, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    size_t at = 0;
    while (have - at >= helper::kStreamHeader) {
      helper::StreamHeader h = helper::GetStreamHeader(buf.data() + at);
      if (!helper::ValidStreamHeader(h)) {
        damaged = true;
        break;
      }
      if (have - at < helper::kStreamHeader + h.caplen) break;
      const uint8_t* data = buf.data() + at + helper::kStreamHeader;
      if (h.wirelen == helper::kNoticeRecord) {
        if (on_notice) on_notice(std::string(reinterpret_cast<const char*>(data), h.caplen));
      } else {
        on_frame(frame++, h.ts_usec, data, h.caplen, h.wirelen);
      }
      at += helper::kStreamHeader + h.caplen;
    }
    if (damaged) break;
    if (at > 0) {
      std::memmove(buf.data(), buf.data() + at, have - at);
      have -= at;
    }
  }
  close(stream);
  if (damaged && on_notice)
    on_notice(adapter_ + ": the capture helper sent a damaged frame stream; capture stopped");
  else if (!closing_ && on_notice)
    on_notice(adapter_ + ": the capture helper stopped; capture stopped");
}

}  // namespace nv
