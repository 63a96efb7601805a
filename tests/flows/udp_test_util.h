// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the flow tests share: shell commands, UDP ports on loopback, and the
// reference programs (softflowd exporting a capture file, nfcapd receiving
// an export and nfdump aggregating it). Everything stays on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"

namespace nv::flowtest {

inline int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline bool Have(const char* prog) { return Shell(std::string("command -v ") + prog + " >/dev/null 2>&1") == 0; }

inline std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A UDP socket bound on 127.0.0.1 with a port of the kernel's choosing and a
// receive buffer large enough for an exporter's burst; -1 when it fails.
inline int BoundSocket(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int big = 16 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *port = ntohs(sa.sin_port);
  return fd;
}

// A loopback port free a moment ago (for programs that bind it themselves).
inline uint16_t FreeUdpPort() {
  uint16_t port = 0;
  int fd = BoundSocket(&port);
  if (fd >= 0) close(fd);
  return port;
}

// One datagram to `port` on `address` (IPv4 or IPv6 text), sent from a
// socket bound to `from` when given: a second exporter on loopback.
inline bool SendTo(uint16_t port, const std::vector<uint8_t>& d, const std::string& address = "127.0.0.1",
                   const std::string& from = "") {
  sockaddr_storage to{};
  socklen_t tl = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    auto* s = reinterpret_cast<sockaddr_in6*>(&to);
    s->sin6_family = family = AF_INET6;
    s->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &s->sin6_addr) != 1) return false;
    tl = sizeof *s;
  } else {
    auto* s = reinterpret_cast<sockaddr_in*>(&to);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &s->sin_addr) != 1) return false;
    tl = sizeof *s;
  }
  int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (!from.empty() && family == AF_INET) {
    sockaddr_in b{};
    b.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &b.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
      close(fd);
      return false;
    }
  }
  const bool ok = sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), tl) ==
                  static_cast<ssize_t>(d.size());
  close(fd);
  return ok;
}

// Waits until something listens on UDP `port`: a real sign that a
// receiver started, not a guess at how long it takes.
inline bool WaitUdpListening(uint16_t port) {
  return nv::testing::WaitUntil(
      [&] { return Shell("ss -Hlun 'sport = :" + std::to_string(port) + "' | grep -q .") == 0; });
}

// True once the socket listening on UDP `port` has nothing left unread
// (its Recv-Q is 0), or nothing listens there.
inline bool UdpQueueEmpty(uint16_t port) {
  return Shell("ss -Hlun 'sport = :" + std::to_string(port) + "' | awk '$2 != 0 {busy = 1} END {exit busy}'") == 0;
}

// softflowd reading `capture` (a file in `dir`) and exporting it to
// 127.0.0.1:port as NetFlow `version` (5, 9 or 10), then exiting. It is run
// from the folder with short relative names: given long absolute ones it
// waits on its control socket instead of reading the file.
// `host` is the collector's address ("127.0.0.1", "[::1]").
inline std::string SoftflowdCommand(const std::filesystem::path& dir, const std::string& capture, uint16_t port,
                                    int version, const std::string& host = "127.0.0.1") {
  return "cd " + dir.string() + " && softflowd -r " + capture + " -n " + host + ":" + std::to_string(port) + " -v " +
         std::to_string(version) + " -d -p sf.pid -c sf.ctl </dev/null >/dev/null 2>&1";
}

// nfcapd receiving on a port of its own into `dir`/`sub`, bound to `bind`
// ("127.0.0.1" or "::1": it listens on one family only); Dump stops it and
// returns nfdump's text for the stored flows.
class Nfcapd {
 public:
  explicit Nfcapd(std::filesystem::path dir, std::string bind = "127.0.0.1", std::string sub = "nf")
      : dir_(std::move(dir)), bind_(std::move(bind)), sub_(std::move(sub)) {}
  ~Nfcapd() { Stop(); }

  // The port it listens on, 0 when it did not start.
  uint16_t Start() {
    std::filesystem::create_directories(dir_ / sub_);
    port_ = FreeUdpPort();
    pid_ = (dir_ / (sub_ + "-nfcapd.pid")).string();
    if (Shell("nfcapd -D -P " + pid_ + " -w " + (dir_ / sub_).string() + " -b " + bind_ + " -p " +
              std::to_string(port_) + " -B 8000000 > " + (dir_ / (sub_ + "-nfcapd.log")).string() + " 2>&1") != 0 ||
        !WaitUdpListening(port_))
      return 0;
    return port_;
  }
  void Stop() {
    if (pid_.empty()) return;
    // The last datagrams are read before the file is closed: nfcapd has
    // taken everything from its socket when its queue is empty.
    if (port_) nv::testing::WaitUntil([&] { return UdpQueueEmpty(port_); });
    Shell("kill -TERM $(cat " + pid_ + ") 2>/dev/null");
    nv::testing::WaitUntil([&] { return !std::filesystem::exists(pid_); });
    pid_.clear();
  }
  // nfdump over everything stored: `options` such as "-A srcip,dstip -o
  // 'fmt:%sa %da %pkt %byt'", `filter` an nfdump filter ("any").
  std::string Dump(const std::string& options, const std::string& filter = "any") {
    Stop();
    const std::filesystem::path out = dir_ / (sub_ + "-nfdump.txt");
    if (Shell("nfdump -R " + (dir_ / sub_).string() + " -q -N -6 " + options + " '" + filter + "' > " + out.string()) !=
        0)
      return {};
    return Slurp(out);
  }

 private:
  std::filesystem::path dir_;
  std::string bind_, sub_;
  uint16_t port_ = 0;
  std::string pid_;
};

}  // namespace nv::flowtest
