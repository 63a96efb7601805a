// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A netvane-probe started by a test: its messages in a file, signals, and
// its end awaited with a generous deadline.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/wait_until.h"

extern char** environ;

namespace nv::testing {

inline const std::string kProbeBinary = std::string(NV_BINARY_DIR) + "/src/probe/netvane-probe";

inline std::string SlurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ProbeProcess {
 public:
  // argv without the program; messages go to `log_path`. `prefix`: a command
  // the probe runs under ("ip netns exec NAME"), split at blanks.
  ProbeProcess(const std::vector<std::string>& args, std::string log_path, const std::string& prefix = {})
      : log_(std::move(log_path)) {
    std::vector<std::string> all;
    std::istringstream p(prefix);
    for (std::string w; p >> w;) all.push_back(w);
    all.push_back(kProbeBinary);
    all.insert(all.end(), args.begin(), args.end());
    // A test's alarms never reach the machine's own system log.
    if (std::find(args.begin(), args.end(), "--syslog") == args.end()) {
      all.push_back("--syslog");
      all.push_back("off");
    }
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The test's own signal mask and dispositions are not the probe's.
    sigset_t none, all_signals;
    sigemptyset(&none);
    sigfillset(&all_signals);
    posix_spawnattr_setsigmask(&attr, &none);
    sigdelset(&all_signals, SIGKILL);
    sigdelset(&all_signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &all_signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string tz = "TZ=UTC";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("TZ=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(tz.c_str()));
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  ~ProbeProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0 && !ended_) kill(pid_, sig);
  }
  // Its messages so far.
  std::string Log() const { return SlurpFile(log_); }
  // False at once when the probe ends without saying it.
  bool WaitForLog(const std::string& text) {
    WaitUntil([&] { return Log().find(text) != std::string::npos || Ended(); });
    return Log().find(text) != std::string::npos;
  }
  // The exit status once it has ended (128 + the signal that ended it), or
  // -1 when it is still running at the deadline.
  int Wait() {
    WaitUntil([&] { return Ended(); });
    return ended_ ? status_ : -1;
  }
  // True once it has ended (reaped here).
  bool Ended() {
    if (ended_ || pid_ <= 0) return true;
    int s = 0;
    if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
    ended_ = true;
    status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    return true;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = -1;
};

}  // namespace nv::testing
