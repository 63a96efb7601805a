// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe on a replayed file: the same alarms in event.log as
// netvane-report on the same frames, a restart that carries on with the same
// address book and alarm log, SIGTERM and SIGHUP.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "alarms/event_log.h"
#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "refdb/peerlist.h"
#include "tests/base/test_home.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using testing::ProbeProcess;
using testing::SlurpFile;
using testing::TempHome;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

class ProbeReplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new TempHome;
    ASSERT_EQ(std::system((kDemo + " -o " + files_->file("demo.pcapng")).c_str()), 0);
    ASSERT_EQ(std::system((kDemo + " --minutes 2 --seed 7 -o " + files_->file("short.pcapng")).c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete files_;
    files_ = nullptr;
  }
  static std::string Demo() { return files_->file("demo.pcapng"); }
  static std::string Short() { return files_->file("short.pcapng"); }

  // A run to the file's end; its exit status.
  int RunToEnd(const std::string& home, const std::string& file) {
    ProbeProcess p({"--replay", file, "--speed", "0", "--exit-at-end", "--home", home}, dir_.file("probe.log"));
    return p.Wait();
  }

  static uint32_t Count(const std::string& event_log) {
    const std::string data = SlurpFile(event_log);
    uint32_t n = 0;
    if (data.size() >= 4) std::memcpy(&n, data.data(), 4);
    return n;
  }

  static TempHome* files_;
  TempHome dir_;
};
TempHome* ProbeReplay::files_ = nullptr;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The probe raises what netvane-report raises on the same frames, naming
// the addresses by what it has learnt into its book by then; netvane-report
// names them by the home's book. So a first run is compared with the
// report on an empty home by its severities and times (its texts name the
// stations), and a restart, which starts from the book the first run
// learnt, with the report on a copy of that book, text for text (a
// station's name may differ in case only: the first run learnt it from
// NetBIOS and DHCP both).
TEST_F(ProbeReplay, SameAlarmsAsTheReportAndARestartCarriesOn) {
  const std::string probe_home = dir_.file("probe"), report_home = dir_.file("report");
  ASSERT_EQ(RunToEnd(probe_home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  auto report = [&](const std::string& home) {
    return std::system(
        ("TZ=UTC " + kReport + " --replay " + Demo() + " --table alarms --home " + home + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(report(report_home), 0);
  const EventLogContents mine = ReadEventLog(probe_home + "/event.log"),
                         theirs = ReadEventLog(report_home + "/event.log");
  ASSERT_GT(mine.records.size(), 5u);  // the demo's logins and its duplicate address
  ASSERT_EQ(mine.records.size(), theirs.records.size());
  for (size_t i = 0; i < mine.records.size(); ++i) {
    const AlarmRecord &a = mine.records[i], &b = theirs.records[i];
    EXPECT_EQ(a.Severity, b.Severity) << i;
    EXPECT_EQ(a.TimeStamp, b.TimeStamp) << i << ": " << a.Description;
    EXPECT_EQ(std::string(a.Description).substr(0, 4), std::string(b.Description).substr(0, 4)) << i;
  }
  // Named by what it learnt: the FTP login between the accounting PC and the file server.
  bool named = false;
  for (const AlarmRecord& a : mine.records)
    named |= std::string(a.Description).find("FTP  password transaction between Accounting-pc and Fileserver") == 0;
  EXPECT_TRUE(named);

  size_t hosts = 0;
  {
    CPeerlist book(probe_home);
    ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
    hosts = book.Size();
  }
  EXPECT_GT(hosts, 10u) << "the probe learns the stations into the home's address book";
  {
    // The stations' names it learnt from the wire are those of netvane-report's names table.
    const std::string names = dir_.file("names.tsv");
    ASSERT_EQ(std::system(("TZ=UTC " + kReport + " --replay " + Demo() + " --table names --home " + dir_.file("empty") +
                           " >" + names + " 2>/dev/null")
                              .c_str()),
              0);
    std::set<std::string> expected, learnt;
    std::istringstream in(SlurpFile(names));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream cells(line);
      for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
      if (f.size() >= 3 && !f[0].empty()) expected.insert(f[0] + " " + f[1] + " " + Lower(f[2]));
    }
    CPeerlist book(probe_home);
    ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
    unsigned count = 0;
    book.GetHost(nullptr, count, nullptr);
    std::vector<Host> all(count);
    if (count) book.GetHost(all.data(), count, nullptr);
    for (unsigned i = 0; i < count; ++i) {
      const Host& h = all[i];
      if (!h.name[0]) continue;
      char mac[13], ip[INET6_ADDRSTRLEN];
      std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", h.mac[0], h.mac[1], h.mac[2], h.mac[3], h.mac[4],
                    h.mac[5]);
      const bool v6 = std::any_of(std::begin(h.ip6), std::end(h.ip6), [](uint8_t b) { return b != 0; });
      inet_ntop(v6 ? AF_INET6 : AF_INET, v6 ? static_cast<const void*>(h.ip6) : h.ip, ip, sizeof ip);
      learnt.insert(std::string(mac) + " " + ip + " " + Lower(h.name));
    }
    // The book holds more: the remote addresses its pass saw behind the
    // router's MAC, as the program's book does.
    EXPECT_GT(expected.size(), 20u);
    for (const std::string& e : expected) EXPECT_TRUE(learnt.count(e)) << "not learnt: " << e;
  }
  const std::string named_home = dir_.file("named");
  fs::create_directories(named_home + "/db");
  fs::copy_file(probe_home + "/db/host.dbd", named_home + "/db/host.dbd");
  ASSERT_EQ(report(named_home), 0);

  // A restart appends to the same log and learns into the same book.
  const std::string before = SlurpFile(probe_home + "/event.log");
  ASSERT_EQ(RunToEnd(probe_home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  const std::string after = SlurpFile(probe_home + "/event.log");
  const size_t n = mine.records.size();
  EXPECT_EQ(Count(probe_home + "/event.log"), 2 * n);
  ASSERT_EQ(after.size(), 4 + 2 * (before.size() - 4));
  EXPECT_EQ(after.substr(4, before.size() - 4), before.substr(4)) << "the first run's alarms are kept as they were";
  const EventLogContents again = ReadEventLog(probe_home + "/event.log"),
                         named_report = ReadEventLog(named_home + "/event.log");
  ASSERT_EQ(named_report.records.size(), n);
  for (size_t i = 0; i < n; ++i) {
    const AlarmRecord &a = again.records[n + i], &b = named_report.records[i];
    EXPECT_EQ(a.Severity, b.Severity) << i;
    EXPECT_EQ(a.TimeStamp, b.TimeStamp) << i;
    EXPECT_EQ(Lower(a.Description), Lower(b.Description)) << i;
  }
  CPeerlist book(probe_home);
  ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
  EXPECT_EQ(book.Size(), hosts) << "the same stations, not a second entry each";
}

// SIGTERM while frames flow and while it waits after the file's end: a
// clean end, with what was raised in the log.
TEST_F(ProbeReplay, SigtermEndsCleanly) {
  struct Case {
    const char* name;
    const char* speed;
    const char* wait_for;
  } cases[] = {
      {"during the replay", "1", "netvane-probe"},  // any first message: the capture is bound
      {"after the replay", "0", "replay ended after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    const std::string log = home.file("probe.log");
    ProbeProcess p({"--replay", Demo(), "--speed", c.speed, "--home", home.file("h")}, log);
    ASSERT_TRUE(p.started());
    if (std::string(c.speed) == "1") {
      ASSERT_TRUE(nv::testing::WaitUntil([&] { return fs::exists(home.file("h/db/host.dbd")); }));
    } else {
      ASSERT_TRUE(p.WaitForLog(c.wait_for)) << p.Log();
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Log();
    EXPECT_NE(p.Log().find("stopped"), std::string::npos) << p.Log();
    if (std::string(c.speed) == "0") EXPECT_GT(Count(home.file("h/event.log")), 5u);
  }
}

// One probe to a home: a second is refused, saying which process has it,
// and may run once the first has gone (however it went).
TEST_F(ProbeReplay, ASecondProbeOnTheSameHomeIsRefused) {
  const std::string home = dir_.file("h");
  ProbeProcess first({"--replay", Demo(), "--speed", "1", "--home", home}, dir_.file("first.log"));
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return fs::exists(home + "/db/host.dbd"); })) << first.Log();
  {
    ProbeProcess second({"--replay", Short(), "--speed", "0", "--exit-at-end", "--home", home}, dir_.file("second.log"));
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Log().find("another Netvane program uses this home (process " + std::to_string(first.pid()) + ")"),
              std::string::npos)
        << second.Log();
  }
  first.Signal(SIGKILL);
  ASSERT_EQ(first.Wait(), 128 + SIGKILL);
  ProbeProcess third({"--replay", Short(), "--speed", "0", "--exit-at-end", "--home", home}, dir_.file("third.log"));
  EXPECT_EQ(third.Wait(), 0) << third.Log();
}

// A damaged alarm log and address book are moved aside with a message, never
// overwritten, and the probe goes on with new ones.
TEST_F(ProbeReplay, DamagedHomeFilesAreSetAsideAndItGoesOn) {
  const std::string home = dir_.file("h");
  fs::create_directories(home + "/db");
  std::string garbage(4 + 10 * sizeof(AlarmRecord), '\x7f');  // severities and times no writer makes
  std::ofstream(home + "/event.log", std::ios::binary) << garbage;
  std::ofstream(home + "/db/host.dbd", std::ios::binary) << "this is no address book" << std::string(4096, 'x');
  ASSERT_EQ(RunToEnd(home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  const std::string log = SlurpFile(dir_.file("probe.log"));
  size_t aside = 0;
  for (const auto& e : fs::recursive_directory_iterator(home)) {
    const std::string name = e.path().filename().string();
    if (name.find(".damaged-") == std::string::npos) continue;
    ++aside;
    // Kept as it was, and named in what the probe said.
    const std::string kept = SlurpFile(e.path().string());
    EXPECT_TRUE(kept == garbage || kept.rfind("this is no address book", 0) == 0) << name;
    EXPECT_NE(log.find(name), std::string::npos) << log;
  }
  EXPECT_EQ(aside, 2u) << log;
  EXPECT_GE(ReadEventLog(home + "/event.log").records.size(), 9u);
  CPeerlist book(home);
  ASSERT_TRUE(book.Open(nullptr, kRdmOpenReadOnly));
  EXPECT_GT(book.Size(), 10u);
}

// SIGHUP reads the file again: a new file to replay is bound anew, an
// unchanged binding is kept running, a broken file is refused and the
// running configuration kept.
TEST_F(ProbeReplay, SighupReadsTheConfigurationAgain) {
  const std::string conf = dir_.file("probe.conf"), home = dir_.file("h"), log = dir_.file("p.log");
  auto write = [&](const std::string& text) {
    std::ofstream(conf + ".new") << text;
    fs::rename(conf + ".new", conf);
  };
  write("[Probe]\nReplay=" + Short() + "\nSpeed=0\nHome=" + home + "\n");
  ProbeProcess p({"--config", conf}, log);
  ASSERT_TRUE(p.WaitForLog("replay ended after")) << p.Log();
  const uint32_t first = Count(home + "/event.log");

  auto hup_and_wait = [&](const std::string& expect, size_t nth) {
    p.Signal(SIGHUP);
    return nv::testing::WaitUntil([&] {
      const std::string text = p.Log();
      size_t at = 0, seen = 0;
      while ((at = text.find(expect, at)) != std::string::npos) ++seen, at += expect.size();
      return seen >= nth;
    });
  };
  // Unchanged: nothing is bound again, nothing replayed twice.
  ASSERT_TRUE(hup_and_wait("configuration read again", 1)) << p.Log();
  EXPECT_EQ(p.Log().find("bound anew"), std::string::npos) << p.Log();
  // Broken: said, and the probe goes on.
  write("[Probe]\nReplay=" + Short() + "\nnot an ini line\n");
  ASSERT_TRUE(hup_and_wait("the configuration in use is kept", 1)) << p.Log();
  // Another file: bound anew and replayed into the same log.
  write("[Probe]\nReplay=" + Demo() + "\nSpeed=0\nHome=" + home + "\n");
  ASSERT_TRUE(hup_and_wait("bound anew", 1)) << p.Log();
  ASSERT_TRUE(p.WaitForLog("replay ended after 22077 frames")) << p.Log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
  EXPECT_GT(Count(home + "/event.log"), first);
}

// settings.ini changed under a running probe: a flow port (as a live
// interface) is bound anew on SIGHUP to take the new preferences; a change
// of the active blocking policy alone ([Block], which the driver follows by
// itself) is no reason to; a replay would start over, so it keeps its binding.
TEST_F(ProbeReplay, SighupTakesChangedPreferences) {
  const std::string home = dir_.file("h"), log = dir_.file("p.log");
  const std::string port = std::to_string(20000 + getpid() % 20000);
  ProbeProcess p({"--flows", "udp:" + port, "--home", home}, log);
  ASSERT_TRUE(p.WaitForLog("capturing on udp:" + port)) << p.Log();
  auto count = [&](const std::string& text) {
    const std::string all = p.Log();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  };
  auto hup = [&](size_t nth) {
    p.Signal(SIGHUP);
    return nv::testing::WaitUntil([&] { return count("configuration read again") >= nth; });
  };
  ASSERT_TRUE(ProfileWriteInt(home + "/settings.ini", "Block", "CurSel", 0));
  ASSERT_TRUE(hup(1)) << p.Log();
  EXPECT_EQ(count("bound anew"), 0u) << p.Log();
  ASSERT_TRUE(ProfileWriteInt(home + "/settings.ini", "Preference", "StationAlarm", 1));
  ASSERT_TRUE(hup(2)) << p.Log();
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return count("capturing on udp:" + port) == 2; })) << p.Log();
  EXPECT_EQ(count("bound anew"), 1u) << p.Log();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();

  // A replay says so and goes on.
  ProbeProcess r({"--replay", Short(), "--speed", "0", "--home", home}, dir_.file("r.log"));
  ASSERT_TRUE(r.WaitForLog("replay ended after")) << r.Log();
  ASSERT_TRUE(ProfileWriteInt(home + "/settings.ini", "Preference", "StationAlarm", 0));
  r.Signal(SIGHUP);
  EXPECT_TRUE(r.WaitForLog("settings.ini changed; it is read again with the next binding")) << r.Log();
  EXPECT_EQ(r.Log().find("bound anew"), std::string::npos) << r.Log();
  r.Signal(SIGTERM);
  EXPECT_EQ(r.Wait(), 0) << r.Log();
}

// With a blocking policy active in the home, every connection attempt it
// names is logged in blocklog.ini, as many as tshark counts in the file (a
// replayed file is never injected into).
TEST_F(ProbeReplay, ActivePolicyLogsTheAttemptsItBlocks) {
  const std::string home = dir_.file("h");
  fs::create_directories(home);
  BlockProfileList list;
  list.Load(home + "/block.ini");
  ASSERT_GE(list.profiles.size(), 2u);
  BlockRule& rule = list.profiles[1].rules.rules[0];
  const uint8_t fileserver[4] = {192, 168, 10, 3};
  std::memcpy(rule.address, fileserver, 4);
  rule.Port = 21;
  rule.direction = static_cast<uint16_t>(BlockDirection::kToAddress);
  rule.ScheduleId = 0;  // the first built-in schedule: always
  ASSERT_TRUE(list.Save(home + "/block.ini"));
  WeekTimerList timers;
  timers.Load(home + "/weektime.ini");
  ASSERT_TRUE(timers.Save(home + "/weektime.ini"));
  ASSERT_TRUE(ProfileWriteInt(home + "/settings.ini", "Block", "CurSel", 1));

  FILE* t = popen(
      ("tshark -r " + Demo() +
       " -Y 'tcp.flags.syn==1 && tcp.flags.ack==0 && ip.dst==192.168.10.3 && tcp.dstport==21' 2>/dev/null | wc -l")
          .c_str(),
      "r");
  ASSERT_NE(t, nullptr);
  unsigned expected = 0;
  if (fscanf(t, "%u", &expected) != 1) expected = 0;
  pclose(t);
  if (expected == 0) GTEST_SKIP() << "tshark is not here to count the FTP connection attempts";

  ASSERT_EQ(RunToEnd(home, Demo()), 0) << SlurpFile(dir_.file("probe.log"));
  EXPECT_NE(SlurpFile(dir_.file("probe.log")).find("blocking by the active policy"), std::string::npos);
  const std::vector<BlockRecord> rows = LoadBlockLog(home + "/blocklog.ini");
  EXPECT_EQ(rows.size(), expected);
  for (const BlockRecord& r : rows) {
    EXPECT_EQ(std::memcmp(r.dst_ip, fileserver, 4), 0);
    EXPECT_EQ(r.dst_port, 21);
  }
}

}  // namespace
}  // namespace nv
