// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe on a live interface in network namespaces: the demo capture
// sent over a veth pair by tcpreplay and real logins to vsftpd, captured by
// the probe (through the capture helper) and by tcpdump beside it; the
// probe's event.log holds the alarms netvane-report raises on tcpdump's
// recording of the same frames. Then the probe killed with SIGKILL twenty
// times while the traffic flows: each restart carries on with the same
// address book and alarm log, and nothing is set aside as damaged.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "alarms/event_log.h"
#include "refdb/peerlist.h"
#include "blocking/block_log.h"
#include "tests/e2e/block_policy_util.h"
#include "tests/e2e/ftp_server_util.h"
#include "tests/e2e/netns_util.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using netns::Sh;
using testing::ProbeProcess;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

// An alarm without the names its addresses and stations were given: the
// probe names them by what it has learnt so far, a report by the home's
// book, and the time is each poll's. What remains is what was raised.
std::string Raised(const AlarmRecord& a) {
  std::string d = a.Description;
  d = std::regex_replace(d, std::regex(" between .* and .* (is not encrypted|failed)"), " between _ and _ $1");
  d = std::regex_replace(d, std::regex("([0-9A-F]{12}) \\([^()]*\\)"), "$1");  // "(Visitor-laptop)" after a MAC
  return std::to_string(a.Severity) + " " + d;
}

std::multiset<std::string> RaisedIn(const std::string& event_log) {
  std::multiset<std::string> out;
  for (const AlarmRecord& a : ReadEventLog(event_log).records) out.insert(Raised(a));
  return out;
}

std::string Listed(const std::multiset<std::string>& raised) {
  std::string text = "\nraised:\n";
  for (const std::string& r : raised) text += "  " + r + "\n";
  return text;
}

class ProbeNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!netns::HaveRoot()) GTEST_SKIP() << netns::kNeedsRoot;
    if (std::string missing = netns::FtpServerMissing(); !missing.empty()) GTEST_SKIP() << missing;
    if (!Sh("command -v tcpreplay") || !Sh("command -v tcpdump")) GTEST_SKIP() << "tcpreplay and tcpdump are needed";
    const std::string tag = std::to_string(getpid() % 100000);
    ns_c_ = "nvprc" + tag;
    ns_s_ = "nvprs" + tag;
    if_c_ = "nvrc" + tag;
    if_s_ = "nvrs" + tag;
    if (!Sh("ip netns add " + ns_c_)) GTEST_SKIP() << netns::kNoNetnsAdd;
    made_c_ = true;
    if (!Sh("ip netns add " + ns_s_)) GTEST_SKIP() << "cannot create a second network namespace";
    made_s_ = true;
    bool ok = netns::NoIpv6(ns_c_) && netns::NoIpv6(ns_s_);
    ok = ok && Sh("ip link add " + if_c_ + " address 02:7a:00:00:00:02 netns " + ns_c_ + " type veth peer name " +
                  if_s_ + " address 02:7a:00:00:00:01 netns " + ns_s_);
    ok = ok && Sh("ip -n " + ns_s_ + " addr add 10.80.0.1/24 dev " + if_s_);
    ok = ok && Sh("ip -n " + ns_c_ + " addr add 10.80.0.2/24 dev " + if_c_);
    ok = ok && Sh("ip -n " + ns_s_ + " link set " + if_s_ + " up") &&
         Sh("ip -n " + ns_c_ + " link set " + if_c_ + " up");
    ok = ok && Sh("ip -n " + ns_s_ + " link set lo up");
    if (!ok) GTEST_SKIP() << "cannot set up a veth pair between the namespaces";
    dir_ = fs::temp_directory_path() / ("nv_probe_netns_" + tag);
    fs::create_directories(dir_);
    demo_ = (dir_ / "demo.pcapng").string();
    ASSERT_EQ(std::system((kDemo + " -o " + demo_).c_str()), 0);
  }

  void TearDown() override {
    StopBackground();
    server_.Stop();
    if (made_c_) Sh("ip netns del " + ns_c_);
    if (made_s_) Sh("ip netns del " + ns_s_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // A command of the test's own in the background, in its own process group.
  pid_t Background(const std::string& cmd) {
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", ("exec " + cmd).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    background_.push_back(pid);
    return pid;
  }
  void StopBackground() {
    for (pid_t p : background_) {
      kill(-p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    background_.clear();
  }
  int WaitFor(pid_t pid) {
    int s = 0;
    waitpid(pid, &s, 0);
    background_.erase(std::remove(background_.begin(), background_.end(), pid), background_.end());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }

  std::vector<std::string> ProbeArgs(const std::string& home) { return {"--interface", if_s_, "--home", home}; }
  std::string InServerNs() const { return "ip netns exec " + ns_s_; }

  std::string ns_c_, ns_s_, if_c_, if_s_, demo_;
  bool made_c_ = false, made_s_ = false;
  fs::path dir_;
  netns::VsftpdServer server_;
  std::vector<pid_t> background_;
};

TEST_F(ProbeNetns, LiveAlarmsAreTheReportsOnTheSameFrames) {
  std::string why;
  if (!server_.Start(ns_s_, "10.80.0.1", dir_ / "ftp", ns_c_, &why)) GTEST_SKIP() << why;
  const std::string home = (dir_ / "home").string(), rec = (dir_ / "rec.pcap").string();
  const std::string tcpdump_err = (dir_ / "tcpdump.err").string();
  // The reference must hold every frame: tcpdump's default 2 MiB buffer
  // overflows while a loaded machine keeps it from running (the probe's own
  // buffer is far larger), so it gets 64 MiB, room for the whole demo.
  const pid_t tcpdump = Background(InServerNs() + " tcpdump --immediate-mode -B 65536 -i " + if_s_ + " -s 0 -U -w " +
                                   rec + " >/dev/null 2>" + tcpdump_err);
  ASSERT_TRUE(netns::WaitForText(tcpdump_err, "listening on")) << "tcpdump did not start";
  ProbeProcess probe(ProbeArgs(home), (dir_ / "probe.log").string(), InServerNs());
  ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();

  // The demo's frames, then real logins: a good and a bad one.
  ASSERT_EQ(
      std::system(("ip netns exec " + ns_c_ + " tcpreplay -q --pps 5000 -i " + if_c_ + " " + demo_ + " >/dev/null 2>&1")
                      .c_str()),
      0);
  std::string good, bad;
  netns::InNs(ns_c_, [&] {
    good = netns::FtpLogin("10.80.0.1", "nvftpuser", "goodpass");
    bad = netns::FtpLogin("10.80.0.1", "nvftpuser", "wrongpass");
  });
  ASSERT_EQ(good, "230");
  ASSERT_EQ(bad, "530");
  // Both logins are in the log once the probe has polled them.
  const std::string event_log = home + "/event.log";
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    const auto raised = RaisedIn(event_log);
    return raised.count("2 FTP  password authentication between _ and _ failed (USER:nvftpuser)") == 1 &&
           raised.count("5 FTP  password transaction between _ and _ is not encrypted (USER:nvftpuser)") == 1;
  })) << probe.Log()
      << Listed(RaisedIn(event_log));
  probe.Signal(SIGTERM);
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  // tcpdump has written both sessions to their end (each QUIT's reply) before it stops: what
  // the kernel still holds for it when it is told to stop is lost.
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    const std::string data = testing::SlurpFile(rec);
    size_t n = 0;
    for (size_t at = data.find("221 Goodbye"); at != std::string::npos; at = data.find("221 Goodbye", at + 1)) ++n;
    return n >= 2 && data.find("530 Login incorrect") != std::string::npos;
  })) << "tcpdump did not record both logins";
  kill(-tcpdump, SIGTERM);
  WaitFor(tcpdump);
  ASSERT_NE(testing::SlurpFile(tcpdump_err).find("\n0 packets dropped by kernel"), std::string::npos)
      << "the reference recording lost frames:\n"
      << testing::SlurpFile(tcpdump_err);

  const std::string report_home = (dir_ / "report").string();
  ASSERT_EQ(std::system(("TZ=UTC " + kReport + " --replay " + rec + " --table alarms --home " + report_home +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const auto mine = RaisedIn(event_log), theirs = RaisedIn(report_home + "/event.log");
  EXPECT_GE(mine.size(), 11u);  // the demo's nine and the two logins
  EXPECT_EQ(mine, theirs) << "the probe's" << Listed(mine) << "netvane-report's" << Listed(theirs);
}

TEST_F(ProbeNetns, KilledTwentyTimesDuringTrafficItCarriesOn) {
  const std::string home = (dir_ / "home").string(), event_log = home + "/event.log";
  // The demo over and over, fast: names, pairs and alarms all the while.
  Background("ip netns exec " + ns_c_ + " tcpreplay -q --loop 0 --pps 20000 -i " + if_c_ + " " + demo_ +
             " >/dev/null 2>&1");
  uint32_t count = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    ProbeProcess probe(ProbeArgs(home), (dir_ / "probe.log").string(), InServerNs());
    ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();
    // Killed once this run has written alarms of its own.
    const uint32_t before = count;
    ASSERT_TRUE(nv::testing::WaitUntil([&] {
      const EventLogContents c = ReadEventLog(event_log);
      count = static_cast<uint32_t>(c.records.size());
      return count > before;
    })) << probe.Log();
    probe.Signal(SIGKILL);
    ASSERT_EQ(probe.Wait(), 128 + SIGKILL);
    EXPECT_EQ(EventLogProblem(event_log), "");
  }
  StopBackground();

  // A last run starts as the others did and stops cleanly.
  ProbeProcess probe(ProbeArgs(home), (dir_ / "last.log").string(), InServerNs());
  ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
  EXPECT_EQ(probe.Log().find("damaged"), std::string::npos) << probe.Log();

  const EventLogContents log = ReadEventLog(event_log);
  EXPECT_TRUE(log.opened);
  EXPECT_EQ(log.claimed, log.records.size()) << "the count covers exactly the records the file holds";
  EXPECT_GE(log.records.size(), count);
  for (const AlarmRecord& a : log.records) {
    EXPECT_GE(a.Severity, 1);
    EXPECT_LE(a.Severity, 5);
  }
  CPeerlist book(home);
  ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
  EXPECT_TRUE(book.Messages().empty());
  EXPECT_GT(book.Size(), 10u);
  for (const auto& e : fs::recursive_directory_iterator(home))
    EXPECT_EQ(e.path().filename().string().find("damaged"), std::string::npos) << e.path();
}

// With the home's blocking policy active, the probe breaks the connections
// it names on the live interface (resets through the helper, which the
// build's test copy allows) and logs each in blocklog.ini with the client's
// port, as the program's Blocking Log does.
TEST_F(ProbeNetns, ItEnforcesTheActiveBlockingPolicy) {
  constexpr uint16_t kPort = 8080;
  const std::string home = (dir_ / "home").string();
  fs::create_directories(home);
  netns::WriteBlockPolicy(home, "10.80.0.1", kPort, [](WeekSchedule& w) { std::memset(w.marks, 1, sizeof w.marks); });
  int listener = -1;
  netns::InNs(ns_s_, [&] { listener = netns::ListenTcp("10.80.0.1", kPort); });
  ASSERT_GE(listener, 0);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    std::vector<int> conns;
    while (!stop) {
      std::vector<pollfd> fds{{listener, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = accept(listener, nullptr, nullptr);
        if (c >= 0) conns.push_back(c);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        char buf[64];
        if ((fds[i].revents & POLLIN) && recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
          send(fds[i].fd, "pong", 4, MSG_NOSIGNAL);
      }
    }
    for (int c : conns) close(c);
  });
  const std::string helper = std::string(NV_BINARY_DIR) + "/src/capture/helper/netvane-capture-test";
  ProbeProcess probe(ProbeArgs(home), (dir_ / "probe.log").string(),
                     InServerNs() + " env NETVANE_CAPTURE_HELPER=" + helper);
  const bool up = probe.WaitForLog("capturing on " + if_s_);
  // Until the capture runs, a connection may still go through: the first
  // that is reset is the one to find in the log.
  netns::Attempt at;
  if (up)
    nv::testing::WaitUntil([&] {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(kPort);
      inet_pton(AF_INET, "10.80.0.1", &to.sin_addr);
      netns::InNs(ns_c_, [&] { at = netns::TryConnection(reinterpret_cast<sockaddr*>(&to), sizeof to); });
      return at.reset;
    });
  const std::string blocklog = home + "/blocklog.ini";
  bool logged = false;
  if (at.reset)
    logged = nv::testing::WaitUntil([&] {
      for (const BlockRecord& r : LoadBlockLog(blocklog))
        if (r.dst_port == kPort && r.src_port == at.local_port) return true;
      return false;
    });
  stop = true;
  server.join();
  close(listener);
  ASSERT_TRUE(up) << probe.Log();
  EXPECT_NE(probe.Log().find("blocking by the active policy"), std::string::npos) << probe.Log();
  ASSERT_TRUE(at.reset) << "no connection to the blocked port was reset; " << probe.Log();
  EXPECT_FALSE(at.echoed) << "the server's answer must not reach the client";
  EXPECT_TRUE(logged) << "blocklog.ini lacks the reset connection from port " << at.local_port;
  for (const BlockRecord& r : LoadBlockLog(blocklog)) {
    uint8_t server_ip[4];
    inet_pton(AF_INET, "10.80.0.1", server_ip);
    EXPECT_EQ(std::memcmp(r.dst_ip, server_ip, 4), 0);
    EXPECT_EQ(r.dst_port, kPort);
  }
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

// A station without a name gets one by reverse DNS into the address book,
// soon after the naming pass first meets it (not at the end of a ten-minute
// round): dnsmasq in the client's namespace answers the PTR question the
// probe sends it (--dns-servers).
TEST_F(ProbeNetns, AStationWithoutANameIsNamedByReverseDns) {
  if (access("/usr/sbin/dnsmasq", X_OK) != 0) GTEST_SKIP() << "dnsmasq is not installed";
  const std::string home = (dir_ / "home").string();
  const pid_t dnsmasq = Background("ip netns exec " + ns_c_ +
                                   " /usr/sbin/dnsmasq --keep-in-foreground --conf-file=/dev/null --no-resolv"
                                   " --no-hosts --bind-interfaces --listen-address=10.80.0.2 --port=53 --user=root"
                                   " --pid-file=" + (dir_ / "dnsmasq.pid").string() +
                                   " --ptr-record=2.0.80.10.in-addr.arpa,client.nvprobe.test >/dev/null 2>&1");
  ASSERT_GT(dnsmasq, 0);
  ProbeProcess probe({"--interface", if_s_, "--home", home, "--dns-servers", "10.80.0.2"},
                     (dir_ / "probe.log").string(), InServerNs());
  ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();
  const uint8_t client_mac[6] = {0x02, 0x7a, 0, 0, 0, 0x02};
  uint32_t client_ip = 0;
  inet_pton(AF_INET, "10.80.0.2", &client_ip);
  std::string name;
  const bool named = nv::testing::WaitUntil([&] {
    // Traffic between the two, so the pass meets the client's pair.
    Sh("ip netns exec " + ns_c_ + " ping -c 1 -W 1 10.80.0.1");
    CPeerlist book(home);
    if (!book.Open(nullptr, kRdmOpenReadOnly)) return false;
    name.clear();
    return book.GetHost(client_ip, client_mac, name) == 0 && name == "client.nvprobe.test";
  });
  EXPECT_TRUE(named) << "the client is named '" << name << "'; " << probe.Log();
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

// One field of /proc/PID/status as a number ("CapEff" in hex), or ~0 when absent.
uint64_t CapField(pid_t pid, const std::string& key) {
  const std::string v = netns::ProcStatus(pid, key);
  return v.empty() ? ~uint64_t{0} : std::stoull(v, nullptr, 16);
}

// The service's user emulated without systemd (not PID 1 here): setpriv as
// the unit sets it up (an unprivileged user whose group may run the helper,
// no ambient or inheritable capabilities, a bounding set of the helper's two,
// no root privileges from set-user-ID programs). Nobody and its group stand
// in for netvane-probe and netvane. The probe captures through a copy of the
// helper that alone holds the capture capabilities; getpcaps shows every
// process of the probe holding none but the helper.
TEST_F(ProbeNetns, AsTheServicesUserOnlyTheHelperHoldsCapabilities) {
  for (const char* tool : {"setcap", "getpcaps", "setpriv"})
    if (!Sh(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is needed (libcap2-bin, util-linux)";
  const passwd* pw = getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "there is no user nobody";
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  const fs::path rights = dir_ / "rights";
  fs::create_directories(rights);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(rights, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string helper = (rights / "netvane-capture").string();
  fs::copy_file(std::string(NV_BINARY_DIR) + "/src/capture/helper/netvane-capture-test", helper);
  std::ofstream(rights / "capture-helper.conf") << "[Capture]\nAllowResets=0\nMaxHelpersPerUser=0\n";
  chmod((rights / "capture-helper.conf").c_str(), 0644);
  // As netvane-capture's postinst leaves it: root and the group may run it.
  ASSERT_EQ(chown(helper.c_str(), 0, gid), 0);
  ASSERT_EQ(chmod(helper.c_str(), 0750), 0);
  if (!Sh("setcap cap_net_raw,cap_net_admin=eip " + helper))
    GTEST_SKIP() << "setcap does not work on " << helper << " (file capabilities unsupported here)";
  const std::string home = (dir_ / "home").string();
  fs::create_directories(home);
  ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
  fs::permissions(dir_ / "home", fs::perms::owner_all);

  const std::string as_service = InServerNs() + " setpriv --reuid=" + std::to_string(uid) + " --regid=" +
                                 std::to_string(gid) +
                                 " --clear-groups --inh-caps=-all --ambient-caps=-all"
                                 " --bounding-set=-all,+net_raw,+net_admin --securebits=+noroot,+noroot_locked"
                                 " env NETVANE_CAPTURE_HELPER=" +
                                 helper;
  const std::string log = (dir_ / "probe.log").string();
  ProbeProcess probe(ProbeArgs(home), log, as_service);
  ASSERT_TRUE(probe.WaitForLog("capturing on " + if_s_)) << probe.Log();
  ASSERT_EQ(std::system(("ip netns exec " + ns_c_ + " tcpreplay -q --pps 10000 -i " + if_c_ + " " + demo_ +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  // The helper captured for it: the demo's alarms are in its home.
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return ReadEventLog(home + "/event.log").records.size() >= 9; }))
      << probe.Log();

  // Every process of the probe: itself and its children (the helper).
  std::vector<pid_t> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (netns::ProcStatus(pid, "PPid") == std::to_string(probe.pid())) children.push_back(pid);
  }
  ASSERT_EQ(children.size(), 1u) << "the probe runs one capture helper";
  const pid_t helper_pid = children[0];
  const std::string probe_caps = netns::ShOut("getpcaps " + std::to_string(probe.pid()) + " 2>&1");
  const std::string helper_caps = netns::ShOut("getpcaps " + std::to_string(helper_pid) + " 2>&1");
  RecordProperty("getpcaps_probe", probe_caps);
  RecordProperty("getpcaps_helper", helper_caps);
  std::printf("getpcaps: %s\ngetpcaps: %s\n", probe_caps.c_str(), helper_caps.c_str());
  constexpr uint64_t kHelpersTwo = (uint64_t{1} << 12) | (uint64_t{1} << 13);  // cap_net_admin, cap_net_raw
  EXPECT_EQ(probe_caps.substr(probe_caps.rfind(": ") + 2), "=") << probe_caps;
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) EXPECT_EQ(CapField(probe.pid(), set), 0u) << set;
  EXPECT_EQ(CapField(probe.pid(), "CapBnd"), kHelpersTwo);
  EXPECT_EQ(netns::ProcStatus(probe.pid(), "Uid").substr(0, std::to_string(uid).size()), std::to_string(uid));
  // The helper holds at most its two (none at all once its sockets are open).
  EXPECT_EQ(CapField(helper_pid, "CapPrm") & ~kHelpersTwo, 0u) << helper_caps;
  EXPECT_EQ(CapField(helper_pid, "CapAmb"), 0u);
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

}  // namespace
}  // namespace nv
