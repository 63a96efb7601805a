// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the delivery tests share: receivers started by the test (child
// processes, a datagram socket), free ports, the delivery's log lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "tests/base/wait_until.h"

namespace nv::testing {

// A program the test runs, stopped with SIGTERM (and waited for) at the end.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::string& output) { Start(argv, output); }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& output) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return pid_ > 0;
  }
  // True while the program runs.
  bool Running() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A port nothing listens on now (the kernel's choice for port 0).
inline uint16_t FreePort(int type) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

inline bool TcpListening(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The delivery's log, kept for the test to read.
class LogLines {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& l) {
      std::lock_guard lk(mu_);
      lines_.push_back(l);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lk(mu_);
    return lines_;
  }
  size_t Count(const std::string& part) const {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& l : lines_) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::string s;
    for (const auto& l : Lines()) s += l + "\n";
    return s;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A datagram socket bound at a path, as /dev/log is.
class DatagramSink {
 public:
  explicit DatagramSink(std::string path) : path_(std::move(path)) {}
  ~DatagramSink() { Close(); }
  bool Bind() {
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    return bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(path_.c_str());
  }
  // Every datagram until `n` have come in all, or the deadline.
  std::vector<std::string> Receive(size_t n, std::chrono::milliseconds deadline = kGenerousDeadline) {
    std::vector<std::string> got;
    WaitUntil(
        [&] {
          char buf[4096];
          ssize_t r;
          while ((r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) >= 0) got.emplace_back(buf, r);
          return got.size() >= n;
        },
        deadline);
    return got;
  }
  // What else has come (nothing, in a test of exactly once), after the
  // sender said it is done.
  std::vector<std::string> Rest() { return Receive(SIZE_MAX, std::chrono::milliseconds(0)); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

inline AlarmRecord Alarm(uint8_t severity, const std::string& text, int32_t stamp = 1799990000) {
  return MakeAlarmRecord(severity, stamp, text, false);
}

// The text of an RFC 5424 line (after the BOM) or of a local one (after
// "APP[PID]: ").
inline std::string SyslogMessageText(const std::string& line) {
  const size_t bom = line.find("\xEF\xBB\xBF");
  if (bom != std::string::npos) return line.substr(bom + 3);
  const size_t tag = line.find("]: ");
  return tag == std::string::npos ? "" : line.substr(tag + 3);
}

}  // namespace nv::testing
