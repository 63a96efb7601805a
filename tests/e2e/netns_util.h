// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the tests on network namespaces share: running `ip` commands quietly
// and running code inside a namespace the test made.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "../base/wait_until.h"

namespace nv::netns {

// Runs a shell command with its output thrown away; true when it exits 0.
inline bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Runs `f` on a thread that lives in network namespace `ns`; sockets made
// there stay in that namespace wherever they are used later. False when the
// namespace could not be entered (and `f` did not run).
inline bool InNs(const std::string& ns, const std::function<void()>& f) {
  bool entered = false;
  std::thread t([&] {
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    if (entered) f();
  });
  t.join();
  return entered;
}

// Turns IPv6 off in `ns`, so no router or neighbour solicitations of its
// own cross the test's links.
inline bool NoIpv6(const std::string& ns) {
  return Sh("ip netns exec " + ns + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1");
}

// A listening TCP socket on ip:port (made in the calling thread's
// namespace), or -1.
inline int ListenTcp(const char* ip, uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// One field of /proc/PID/status ("CapEff", "NoNewPrivs", ...), "" when absent.
inline std::string ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      v.erase(0, v.find_first_not_of(" \t"));
      return v;
    }
  return "";
}

// netvane-report says on its standard error when a live capture runs.
inline constexpr const char* kCapturing = "netvane-report: capturing on ";

// Waits until the file at `path` holds `text` (a program's output being
// written there). A fixed sleep is not enough on a busy machine, where a
// capture can take seconds to start; the deadline only ends a hang.
inline bool WaitForText(const std::string& path, const std::string& text,
                        int seconds = static_cast<int>(nv::testing::kGenerousDeadline.count())) {
  return nv::testing::WaitUntil(
      [&] {
        std::ifstream in(path);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return got.find(text) != std::string::npos;
      },
      std::chrono::seconds(seconds));
}

// Skip reasons every namespace test gives.
inline constexpr const char* kNeedsRoot =
    "needs root to create network namespaces (not used while NV_TESTS_UNPRIVILEGED is set, as in a package build)";

// Root, and allowed to use it. A package build sets NV_TESTS_UNPRIVILEGED, so its tests are the
// same whether it runs as root (a local dpkg-buildpackage) or not (a buildd).
inline bool HaveRoot() { return geteuid() == 0 && std::getenv("NV_TESTS_UNPRIVILEGED") == nullptr; }
inline constexpr const char* kNoNetnsAdd = "`ip netns add` fails here: cannot create network namespaces";

}  // namespace nv::netns
