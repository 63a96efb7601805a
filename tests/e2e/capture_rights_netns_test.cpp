// SPDX-License-Identifier: GPL-3.0-or-later
// Live capture by an unprivileged user: the capture rights are given only to
// a copy of the capture helper (setcap on a file in a temporary folder, found
// through NETVANE_CAPTURE_HELPER), and the programs run as `nobody` in the
// server's network namespace. netvane-report counts the traffic and reports
// a password alarm from a login to a real vsftpd, a process of ours blocks a
// connection with a reset, the GUI binds the adapter, and none of these
// processes holds a capability; the helper holds none either once open.
// The reset is sent only because the helper's configuration (beside the
// test copy of the helper) allows it, and the system log names nobody as
// the one who asked; without that word the driver says it was refused.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blocking/block_log.h"
#include "base/home.h"
#include "block_policy_util.h"
#include "capture/capture_driver.h"
#include "ftp_server_util.h"
#include "netns_util.h"
#include "ns_recording.h"
#include "tests/base/wait_until.h"

namespace {

namespace fs = std::filesystem;
using nv::netns::InNs;
using nv::netns::Sh;
using nv::netns::ShOut;

constexpr const char* kServerIp = "10.79.3.1";
constexpr const char* kClientIp = "10.79.3.2";
constexpr uint16_t kBlockedPort = 8080;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ExeOf(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

// The children of `pid` (all its threads'), from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(ReadText(t.path() / "children"));
    pid_t c;
    while (in >> c) out.push_back(c);
  }
  return out;
}

// getpcaps' words for a process: "=" alone when it holds nothing.
std::string Pcaps(pid_t pid) {
  std::string out = ShOut("getpcaps " + std::to_string(pid) + " 2>&1");
  size_t colon = out.rfind(": ");
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

// Waits up to `seconds` for `pred`.
template <class F>
bool WaitFor(F pred, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

sockaddr_in Addr(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

class CaptureRights : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    for (const char* tool : {"setcap", "getpcaps", "setpriv"})
      if (ShOut(std::string("command -v ") + tool).empty())
        GTEST_SKIP() << tool << " is needed (apt-get install libcap2-bin util-linux)";
    passwd* pw = getpwnam("nobody");
    if (!pw) GTEST_SKIP() << "there is no user nobody";
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;

    std::string tag = std::to_string(getpid() % 100000);
    dir_ = fs::temp_directory_path() / ("nv_caprights_" + tag);
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The only file with capture rights: a copy of the helper (the test
    // copy, which reads its configuration and writes its log beside itself).
    helper_ = (dir_ / "netvane-capture").string();
    fs::copy_file(NV_CAPTURE_HELPER_TEST_PATH, helper_, fs::copy_options::overwrite_existing);
    fs::permissions(helper_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    if (!Sh("setcap cap_net_raw,cap_net_admin=eip " + helper_))
      GTEST_SKIP() << "setcap does not work on " << helper_ << " (file capabilities unsupported here)";
    // A copy without them, for the refusal.
    plain_helper_ = (dir_ / "plain-netvane-capture").string();
    fs::copy_file(NV_CAPTURE_HELPER_PATH, plain_helper_, fs::copy_options::overwrite_existing);
    fs::permissions(plain_helper_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    home_ = dir_ / "home";
    fs::create_directories(home_);
    ASSERT_EQ(chown(home_.c_str(), uid_, gid_), 0);

    client_ = "nvcapc" + tag;
    server_ = "nvcaps" + tag;
    if_c_ = "nvcapc" + tag;
    if_s_ = "nvcaps" + tag;
    if (!Sh("ip netns add " + client_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_.push_back(client_);
    if (!Sh("ip netns add " + server_)) GTEST_SKIP() << "cannot create a second network namespace";
    made_.push_back(server_);
    bool ok = nv::netns::NoIpv6(client_) && nv::netns::NoIpv6(server_);
    ok = ok && Sh("ip link add " + if_c_ + " address 02:79:03:00:00:02 netns " + client_ + " type veth peer name " +
                  if_s_ + " address 02:79:03:00:00:01 netns " + server_);
    ok = ok && Sh("ip -n " + server_ + " addr add " + kServerIp + "/24 dev " + if_s_);
    ok = ok && Sh("ip -n " + client_ + " addr add " + kClientIp + "/24 dev " + if_c_);
    ok = ok && Sh("ip -n " + server_ + " link set " + if_s_ + " up");
    ok = ok && Sh("ip -n " + client_ + " link set " + if_c_ + " up");
    ok = ok && Sh("ip -n " + server_ + " link set lo up");
    if (!ok) GTEST_SKIP() << "cannot set up a veth pair between the namespaces";
  }

  void TearDown() override {
    if (log_ >= 0) close(log_);
    for (pid_t p : started_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    ftp_.Stop();
    for (const auto& ns : made_) Sh("ip netns del " + ns);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // Runs `args` as nobody in the server namespace with a clean environment
  // plus `env`; its output goes to `out`. Returns its pid.
  pid_t RunAsNobody(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
    std::vector<std::string> cmd = {"ip",       "netns",    "exec", server_, "setpriv",
                                    "--reuid=" + std::to_string(uid_), "--regid=" + std::to_string(gid_),
                                    "--clear-groups", "env",  "-i"};
    cmd.insert(cmd.end(), env.begin(), env.end());
    cmd.insert(cmd.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv;
      for (auto& a : cmd) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  int Wait(pid_t pid, int seconds) {
    int status = -1;
    bool done = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
    if (!done) return -1;
    started_.erase(std::remove(started_.begin(), started_.end(), pid), started_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The helper started by `parent`: a child running our copy.
  pid_t HelperOf(pid_t parent) {
    pid_t found = 0;
    WaitFor(
        [&] {
          for (pid_t c : ChildrenOf(parent))
            if (ExeOf(c) == helper_) found = c;
          return found != 0;
        },
        10);
    return found;
  }

  // What a process and its helper hold while it captures: both nothing.
  void ExpectNoRights(pid_t program, const std::string& expect_exe) {
    ASSERT_TRUE(WaitFor([&] { return ExeOf(program) == expect_exe; }, 10)) << ExeOf(program);
    pid_t helper = HelperOf(program);
    ASSERT_GT(helper, 0) << "no capture helper was started by " << expect_exe;
    EXPECT_EQ(Pcaps(program), "=") << expect_exe;
    EXPECT_EQ(nv::netns::ProcStatus(program, "CapEff"), "0000000000000000");
    EXPECT_EQ(nv::netns::ProcStatus(program, "CapPrm"), "0000000000000000");
    EXPECT_EQ(nv::netns::ProcStatus(program, "Uid").substr(0, std::to_string(uid_).size()), std::to_string(uid_));
    // The helper drops its rights once the adapter is open.
    EXPECT_TRUE(WaitFor([&] { return nv::netns::ProcStatus(helper, "CapPrm") == "0000000000000000"; }, 5))
        << nv::netns::ProcStatus(helper, "CapPrm");
    EXPECT_EQ(Pcaps(helper), "=");
    EXPECT_EQ(nv::netns::ProcStatus(helper, "NoNewPrivs"), "1");
  }

  std::string Report() const { return NV_REPORT_PATH; }
  // `allowed`: the configuration lets the helper reset, so the client waits
  // for its reset as long as a loaded machine may need.
  void BlockThroughTheHelper(const std::string& config, bool allowed, bool* reset, std::string* error);

  // The helper's configuration, and its system log: a socket of ours.
  void Configure(const std::string& text) {
    std::ofstream(dir_ / "capture-helper.conf") << text;
    chmod((dir_ / "capture-helper.conf").c_str(), 0644);
  }
  void ListenToLog() {
    log_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = (dir_ / "log").string();
    ASSERT_LT(path.size(), sizeof a.sun_path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(log_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << strerror(errno);
    chmod(path.c_str(), 0666);  // as /dev/log: anyone may write to the system log
  }
  // The entries so far, waiting up to 10 s for one that holds `text`.
  std::string SystemLog(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      pollfd p{log_, POLLIN, 0};
      while (poll(&p, 1, 0) > 0) {
        char buf[2048];
        ssize_t n = recv(log_, buf, sizeof buf, 0);
        if (n > 0) syslog_ += std::string(buf, static_cast<size_t>(n)) + "\n";
      }
      if (syslog_.find(text) != std::string::npos || std::chrono::steady_clock::now() > deadline) return syslog_;
      poll(&p, 1, 50);
    }
  }

  uid_t uid_ = 0;
  gid_t gid_ = 0;
  fs::path dir_, home_;
  std::string helper_, plain_helper_;
  std::string client_, server_, if_c_, if_s_;
  std::vector<std::string> made_;
  std::vector<pid_t> started_;
  int log_ = -1;
  std::string syslog_;
  nv::netns::VsftpdServer ftp_;
};

TEST_F(CaptureRights, ReportCountsAndRaisesThePasswordAlarmWithoutRights) {
  if (std::string missing = nv::netns::FtpServerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  std::string why;
  if (!ftp_.Start(server_, kServerIp, dir_ / "ftp", client_, &why)) GTEST_SKIP() << why;

  // Counts: a known number of datagrams to a listening port (no ARP, no
  // IPv6, no port unreachable: exactly those frames cross the link).
  ASSERT_TRUE(Sh("ip -n " + client_ + " neigh replace " + kServerIp + " lladdr 02:79:03:00:00:01 nud permanent dev " + if_c_));
  int sink = -1;
  InNs(server_, [&] {
    sink = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr(kServerIp, 9);
    if (bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(sink);
      sink = -1;
    }
  });
  ASSERT_GE(sink, 0);
  fs::path out = dir_ / "console.txt";
  pid_t rep = RunAsNobody({Report(), "--interface", if_s_, "--seconds", "3", "--table", "console", "--home",
                           home_.string()},
                          {"NETVANE_CAPTURE_HELPER=" + helper_}, out);
  ASSERT_GT(rep, 0);
  ExpectNoRights(rep, fs::canonical(Report()).string());
  ASSERT_TRUE(nv::netns::WaitForText(out, nv::netns::kCapturing)) << ReadText(out);
  InNs(client_, [] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Addr(kServerIp, 9);
    for (int i = 0; i < 50; ++i) sendto(s, "count me", 8, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
  });
  ASSERT_EQ(Wait(rep, 20), 0) << ReadText(out);
  close(sink);
  std::string console = ReadText(out);
  EXPECT_NE(console.find("Packets\tTotal\t50\t"), std::string::npos) << console;
  EXPECT_NE(console.find("Packets\tUnicast\t50\t"), std::string::npos) << console;
  EXPECT_NE(console.find("Packet Size\t65-127\t0\t"), std::string::npos) << console;

  // The alarm: a good login over clear-text FTP.
  out = dir_ / "alarms.txt";
  rep = RunAsNobody({Report(), "--interface", if_s_, "--seconds", "4", "--table", "alarms", "--home",
                     home_.string()},
                    {"NETVANE_CAPTURE_HELPER=" + helper_}, out);
  ASSERT_GT(rep, 0);
  ExpectNoRights(rep, fs::canonical(Report()).string());
  ASSERT_TRUE(nv::netns::WaitForText(out, nv::netns::kCapturing)) << ReadText(out);
  std::string code;
  InNs(client_, [&] { code = nv::netns::FtpLogin(kServerIp, "nvftpuser", "goodpass"); });
  EXPECT_EQ(code, "230");
  ASSERT_EQ(Wait(rep, 20), 0) << ReadText(out);
  std::string alarms = ReadText(out);
  EXPECT_NE(alarms.find(std::string("FTP  password transaction between ") + kClientIp + " and " + kServerIp +
                        " is not encrypted (USER:nvftpuser)"),
            std::string::npos)
      << alarms;
  EXPECT_EQ(alarms.find("goodpass"), std::string::npos);
}

TEST_F(CaptureRights, WithoutAHelperThatCanCaptureTheMessageSaysWhatToDo) {
  fs::path out = dir_ / "denied.txt";
  pid_t rep = RunAsNobody({Report(), "--interface", if_s_, "--seconds", "1", "--table", "console", "--home",
                           home_.string()},
                          {"NETVANE_CAPTURE_HELPER=" + plain_helper_}, out);
  ASSERT_GT(rep, 0);
  int code = Wait(rep, 20);
  std::string text = ReadText(out);
  EXPECT_EQ(code, 1) << text;
  EXPECT_NE(text.find("join the netvane group"), std::string::npos) << text;
  EXPECT_NE(text.find("sudo setcap cap_net_raw,cap_net_admin=eip " + plain_helper_), std::string::npos) << text;

  rep = RunAsNobody({Report(), "--interface", if_s_, "--seconds", "1", "--table", "console", "--home",
                     home_.string()},
                    {"NETVANE_CAPTURE_HELPER=" + (dir_ / "missing").string()}, out);
  ASSERT_GT(rep, 0);
  code = Wait(rep, 20);
  text = ReadText(out);
  EXPECT_EQ(code, 1) << text;
  EXPECT_NE(text.find("netvane-capture was not found"), std::string::npos) << text;
}

// Blocking by nobody through the helper, as the helper's configuration
// `config` allows it or not: whether the client's connection was reset,
// and what the driver said afterwards.
void CaptureRights::BlockThroughTheHelper(const std::string& config, bool allowed, bool* reset_out,
                                          std::string* error_out) {
  Configure(config);
  ListenToLog();
  nv::netns::WriteBlockPolicy(home_.string(), kServerIp, kBlockedPort,
                              [](nv::WeekSchedule& s) { std::memset(s.marks, 1, sizeof s.marks); });
  for (const auto& f : fs::directory_iterator(home_)) ASSERT_EQ(chown(f.path().c_str(), uid_, gid_), 0);
  int listener = -1;
  InNs(server_, [&] { listener = nv::netns::ListenTcp(kServerIp, kBlockedPort); });
  ASSERT_GE(listener, 0);

  // The monitoring process: nobody, in the server's namespace, with the
  // driver of the program. It reports on a pipe: its CapEff, then the
  // number of blocked records it polled.
  int pp[2];
  ASSERT_EQ(pipe(pp), 0);
  pid_t mon = fork();
  ASSERT_GE(mon, 0);
  if (mon == 0) {
    close(pp[0]);
    auto say = [&](const std::string& s) { (void)!write(pp[1], (s + "\n").data(), s.size() + 1); };
    int fd = open(("/var/run/netns/" + server_).c_str(), O_RDONLY);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(3);
    if (setgroups(0, nullptr) != 0 || setresgid(gid_, gid_, gid_) != 0 || setresuid(uid_, uid_, uid_) != 0) _exit(4);
    say("caps " + nv::netns::ProcStatus(getpid(), "CapEff") + " " + nv::netns::ProcStatus(getpid(), "CapPrm"));
    setenv("NETVANE_CAPTURE_HELPER", helper_.c_str(), 1);
    nv::SetHome(home_.string());
    nv::DriverHandle h;
    std::string why;
    nv::MediumType medium = 0;
    int promisc = 1;
    if (!nv::OpenDevice(h, &why) || !nv::OpenDriver(h, medium, 0, promisc, if_s_, &why) || !nv::StartBlock(h)) {
      say("failed " + why);
      _exit(5);
    }
    say("ready");
    size_t blocked = 0;
    auto deadline = std::chrono::steady_clock::now() + nv::testing::kGenerousDeadline;
    std::vector<uint8_t> buf(nv::kBlockBufferSize);
    while (blocked == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::memset(buf.data(), 0, buf.size());
      if (nv::PollBlock(h, buf.data(), static_cast<uint32_t>(buf.size())))
        blocked += nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 0).size();
    }
    say("blocked " + std::to_string(blocked));
    say("error " + nv::GetLastDriverError(h));
    say("notice " + nv::TakeBlockNotice(h));
    say("again " + nv::TakeBlockNotice(h));
    nv::CloseDevice(h);
    _exit(0);
  }
  started_.push_back(mon);
  close(pp[1]);
  FILE* from = fdopen(pp[0], "r");
  auto line = [&] {
    char buf[1024] = {};
    if (!fgets(buf, sizeof buf, from)) return std::string();
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  EXPECT_EQ(line(), "caps 0000000000000000 0000000000000000");
  std::string ready = line();
  ASSERT_EQ(ready, "ready");
  ExpectNoRights(mon, ExeOf(getpid()));

  // The client's connection is reset, and its attempt is what was blocked.
  bool reset = false;
  InNs(client_, [&] {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{2, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a = Addr(kServerIp, kBlockedPort);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      reset = errno == ECONNRESET || errno == ECONNREFUSED;
    } else {
      // A refused reset gets the short look it always had; an allowed one
      // is awaited until it comes (the helper may be slow to get the CPU).
      char b[8];
      const std::chrono::milliseconds look = allowed ? nv::testing::kGenerousDeadline : std::chrono::milliseconds(800);
      const auto until = std::chrono::steady_clock::now() + look;
      while (!reset && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (send(c, "ping", 4, MSG_NOSIGNAL) < 0) reset = errno == ECONNRESET || errno == EPIPE;
        ssize_t n = recv(c, b, sizeof b, MSG_DONTWAIT);
        if (n < 0 && errno == ECONNRESET) reset = true;
      }
    }
    close(c);
  });
  EXPECT_EQ(line(), "blocked 1");
  *reset_out = reset;
  *error_out = line();
  // What the window's status bar shows, once.
  std::string notice = line();
  EXPECT_EQ(notice, "notice " + error_out->substr(std::min<size_t>(6, error_out->size()))) << notice;
  EXPECT_EQ(line(), "again ");
  EXPECT_EQ(Wait(mon, 10), 0);
  fclose(from);
  close(listener);
}

TEST_F(CaptureRights, AnUnprivilegedProcessBlocksAConnectionThroughTheHelper) {
  bool reset = false;
  std::string error;
  ASSERT_NO_FATAL_FAILURE(BlockThroughTheHelper("[Capture]\nAllowResets=1\n", true, &reset, &error));
  EXPECT_TRUE(reset) << "the blocked connection went through";
  EXPECT_EQ(error, "error ");
  // On record: who asked, and for which connection.
  std::string entry = SystemLog("reset sent");
  EXPECT_NE(entry.find("reset sent for uid " + std::to_string(uid_) + " (nobody) on " + if_s_ + ": TCP " + kClientIp +
                       ":"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find(std::string(" > ") + kServerIp + ":" + std::to_string(kBlockedPort)), std::string::npos) << entry;
}

// The group's members may capture but not reset: the connection goes
// through, the driver says why, and the log says it was refused.
TEST_F(CaptureRights, WithoutTheAdministratorsWordTheHelperResetsNothing) {
  bool reset = true;
  std::string error;
  ASSERT_NO_FATAL_FAILURE(BlockThroughTheHelper("[Capture]\nAllowResets=0\n", false, &reset, &error));
  EXPECT_FALSE(reset) << "the connection was reset although the configuration refuses it";
  EXPECT_NE(error.find(if_s_ + ": this system does not let the capture helper reset connections or send unreachables "
                              "(AllowResets=1 in " + (dir_ / "capture-helper.conf").string()),
            std::string::npos)
      << error;
  EXPECT_EQ(SystemLog("").find("reset sent"), std::string::npos) << syslog_;
}

#ifdef NV_GUI_PATH
TEST_F(CaptureRights, TheGuiBindsTheAdapterWithoutRights) {
  fs::path out = dir_ / "gui.txt";
  pid_t gui = RunAsNobody({NV_GUI_PATH, "--home", home_.string()},
                          {"NETVANE_CAPTURE_HELPER=" + helper_, "QT_QPA_PLATFORM=offscreen",
                           "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + home_.string()},
                          out);
  ASSERT_GT(gui, 0);
  ExpectNoRights(gui, fs::canonical(NV_GUI_PATH).string());
  kill(gui, SIGTERM);
  Wait(gui, 10);
}

// Without capture rights the program still starts: the bound live adapter is
// refused before it is tried, a message says why and what to do (the group,
// or the setcap line naming the real file) instead of ending the start with
// "Failed to initialize packet capture driver", and a capture file handed to
// it (as the desktop's `netvane FILE` does) is read: the login it holds
// reaches the alarm log.
TEST_F(CaptureRights, TheGuiStartsWithoutRightsAndReadsAFile) {
  if (std::string missing = nv::netns::FtpServerMissing(); !missing.empty()) GTEST_SKIP() << missing;
  if (access("/usr/bin/tcpdump", X_OK) != 0) GTEST_SKIP() << "tcpdump is not installed";
  std::string why;
  if (!ftp_.Start(server_, kServerIp, dir_ / "ftp", client_, &why)) GTEST_SKIP() << why;
  // A real login to vsftpd, recorded on the client's side of the link.
  nv::netns::NsProcesses procs(client_, dir_.string());
  nv::netns::NsRecording rec(procs, client_, "login.pcap");
  ASSERT_TRUE(rec.Start(if_c_)) << procs.Slurp("login.pcap.log");
  std::string code;
  InNs(client_, [&] { code = nv::netns::FtpLogin(kServerIp, "nvftpuser", "goodpass"); });
  ASSERT_EQ(code, "230");
  ASSERT_TRUE(rec.Finish(kServerIp, "gui"));
  chmod(rec.path().c_str(), 0644);

  const std::string messages = (home_ / "messages.log").string();
  const std::vector<std::string> env = {"NETVANE_CAPTURE_HELPER=" + plain_helper_, "QT_QPA_PLATFORM=offscreen",
                                        "HOME=" + home_.string(), "XDG_RUNTIME_DIR=" + home_.string(),
                                        "NETVANE_MESSAGE_LOG=" + messages};
  pid_t gui = RunAsNobody({NV_GUI_PATH, "--home", home_.string()}, env, dir_ / "gui.txt");
  ASSERT_GT(gui, 0);
  ASSERT_TRUE(nv::netns::WaitForText(messages, "join the netvane group")) << ReadText(dir_ / "gui.txt");
  std::string shown = ReadText(messages);
  EXPECT_NE(shown.find("No adapter is bound"), std::string::npos) << shown;
  EXPECT_NE(shown.find("sudo setcap cap_net_raw,cap_net_admin=eip " + fs::canonical(plain_helper_).string()),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Failed to initialize packet capture driver"), std::string::npos) << shown;

  // A second start on the file hands it to the running copy and leaves.
  pid_t second = RunAsNobody({NV_GUI_PATH, "--home", home_.string(), rec.path()}, env, dir_ / "second.txt");
  ASSERT_EQ(Wait(second, 30), 0) << ReadText(dir_ / "second.txt");
  const fs::path event_log = home_ / "event.log";
  EXPECT_TRUE(WaitFor([&] { return ReadText(event_log).find("(USER:nvftpuser)") != std::string::npos; }, 30))
      << "no login alarm from the file; messages: " << ReadText(messages);
  EXPECT_EQ(kill(gui, 0), 0) << "the program ended";
  kill(gui, SIGTERM);
  EXPECT_EQ(Wait(gui, 20), 0) << ReadText(dir_ / "gui.txt");
  EXPECT_NE(ReadText(home_ / "settings.ini").find("File1=" + rec.path()), std::string::npos)
      << "the file is among the recent files";
  EXPECT_EQ(ReadText(messages).find("Failed to"), std::string::npos) << ReadText(messages);
}
#endif

}  // namespace
