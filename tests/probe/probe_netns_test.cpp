// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe on a live interface in network namespaces: the demo capture
// sent over a veth pair by tcpreplay and real logins to vsftpd, captured by
// the probe (through the capture helper) and by tcpdump beside it; the
// probe's event.log holds the alarms netvane-report raises on tcpdump's
// recording of the same frames. Then the probe killed with SIGKILL twenty
// times while the traffic flows: each restart carries on with the same
// address book and alarm log, and nothing is set aside as damaged.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "alarms/event_log.h"
#include "refdb/peerlist.h"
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
  const pid_t tcpdump =
      Background(InServerNs() + " tcpdump -i " + if_s_ + " -s 0 -U -w " + rec + " >/dev/null 2>" + tcpdump_err);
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
  kill(-tcpdump, SIGTERM);
  WaitFor(tcpdump);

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

}  // namespace
}  // namespace nv
