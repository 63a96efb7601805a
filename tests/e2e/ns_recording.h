// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of one interface in a test's namespace by tcpdump, read back
// by netvane-report: background processes in process groups of their own,
// a last datagram that proves everything before it is on disk, and the
// alarm table's rows.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "netns_util.h"

namespace nv::netns {

struct ReportAlarm {
  std::string severity, time, text;
};

class NsProcesses {
 public:
  NsProcesses(std::string ns, std::string dir) : ns_(std::move(ns)), dir_(std::move(dir)) {}
  ~NsProcesses() { StopAll(); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Starts `cmd` in the namespace in a process group of its own; its output
  // goes to LOG in the folder.
  pid_t Background(const std::string& cmd, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      std::string full = "exec ip netns exec " + ns_ + " " + cmd + " >" + Path(log) + " 2>&1";
      execl("/bin/sh", "sh", "-c", full.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(pid, pid);
    pids_.push_back(pid);
    return pid;
  }

  void Stop(pid_t pid, int sig = SIGTERM) {
    kill(-pid, sig);
    waitpid(pid, nullptr, 0);
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  }
  void StopAll() {
    while (!pids_.empty()) Stop(pids_.back());
  }

  std::string Slurp(const std::string& name) const {
    std::ifstream in(Path(name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string ns_, dir_;
  std::vector<pid_t> pids_;
};

// tcpdump on one interface of a namespace, into FILE in the folder.
class NsRecording {
 public:
  NsRecording(NsProcesses& procs, std::string ns, std::string file) : p_(procs), ns_(std::move(ns)), file_(std::move(file)) {}

  bool Start(const std::string& iface) {
    pid_ = p_.Background("tcpdump -i " + iface + " -U -n -s 0 -w " + p_.Path(file_), file_ + ".log");
    return WaitForText(p_.Path(file_ + ".log"), "listening on");
  }

  // Sends a last datagram from the namespace to `to` (an IPv4 address the
  // recorded interface carries), waits until tcpdump has written it, then
  // ends the recording.
  bool Finish(const std::string& to, const std::string& tag) {
    const std::string marker = "nv-end-of-recording-" + tag;
    InNs(ns_, [&] {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(9);
      inet_pton(AF_INET, to.c_str(), &a.sin_addr);
      sendto(s, marker.data(), marker.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      close(s);
    });
    bool written = WaitForText(p_.Path(file_), marker);
    p_.Stop(pid_, SIGINT);
    return written;
  }

  std::string path() const { return p_.Path(file_); }

 private:
  NsProcesses& p_;
  std::string ns_, file_;
  pid_t pid_ = -1;
};

// netvane-report --table alarms on a capture file with HOME as its home;
// the rows after the header, and the whole output in *out.
inline std::vector<ReportAlarm> ReportAlarms(const std::string& report, const std::string& capture,
                                             const std::string& home, std::string* out = nullptr) {
  std::string cmd = "TZ=UTC " + report + " --replay " + capture + " --home " + home + " --table alarms";
  FILE* p = popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) text += buf;
  if (p) pclose(p);
  if (out) *out = text;
  std::vector<ReportAlarm> v;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    size_t a = line.find('\t'), b = line.find('\t', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    v.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
  }
  return v;
}

}  // namespace nv::netns
