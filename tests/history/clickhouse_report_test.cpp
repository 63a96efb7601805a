// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report with its history in Debian's clickhouse-server (started by
// the test): the tables of a replay read back from ClickHouse equal the
// replay's own, row for row; two probes' replays read together are their
// sum; periods written while the server is down wait in the spool and go
// out with the next run, once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "alarms/alarm_record.h"
#include "alarms/alarm_rules.h"
#include "tests/base/child_process.h"
#include "tests/base/test_home.h"
#include "tests/history/clickhouse_server.h"
#include "tests/probe/probe_process.h"

namespace nv::history {
namespace {

using nv::testing::CommandOutput;
using testing::ClickHouseServer;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";
constexpr const char* kAllTime = "2000-01-01T00:00,2040-01-01T00:00";

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ClickHouseReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Start(&why)) GTEST_SKIP() << why;
    dir_.Write("password", std::string(ClickHouseServer::kPassword) + "\n");
    chmod(dir_.file("password").c_str(), 0600);
    setenv("NETVANE_CLICKHOUSE_USER", server_.User().c_str(), 1);
    setenv("NETVANE_CLICKHOUSE_PASSWORD_FILE", dir_.file("password").c_str(), 1);
    unsetenv("NETVANE_CLICKHOUSE_SPOOL");
    capture_ = dir_.file("demo.pcapng");
    ASSERT_EQ(std::system((kDemo + " -o " + capture_ + " >/dev/null").c_str()), 0);
  }
  void TearDown() override {
    unsetenv("NETVANE_CLICKHOUSE_USER");
    unsetenv("NETVANE_CLICKHOUSE_PASSWORD_FILE");
  }
  std::string Report(const std::string& args, int* status = nullptr) {
    return CommandOutput("TZ=UTC " + kReport + " --home " + dir_.file("home") + " --numeric " + args + " 2>" +
                             dir_.file("err.txt"),
                         status);
  }
  std::string Store() const { return " --store clickhouse:" + server_.Url(); }
  std::string Errors() const { return dir_.Read("err.txt"); }

  ClickHouseServer server_;
  nv::testing::TempHome dir_;
  std::string capture_;
};

TEST_F(ClickHouseReport, TheTablesReadBackEqualTheReplaysOwn) {
  int status = -1;
  Report("--replay " + capture_ + " --name office" + Store() + " --table console", &status);
  ASSERT_EQ(status, 0) << Errors();
  for (const char* table : {"matrix", "host", "service", "console"}) {
    SCOPED_TRACE(table);
    const std::string live = Report("--replay " + capture_ + " --table " + std::string(table));
    const std::string past = Report(std::string("--history ") + kAllTime + Store() + " --table " + table, &status);
    ASSERT_EQ(status, 0) << Errors();
    EXPECT_GT(SortedLines(live).size(), 2u);
    EXPECT_EQ(SortedLines(past), SortedLines(live));
  }
}

// The console's Total row: packets and octets.
std::pair<std::string, std::string> Total(const std::string& console) {
  std::istringstream in(console);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("Packets\tTotal\t", 0) == 0) {
      std::vector<std::string> f;
      std::istringstream cells(l);
      for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
      return {f.at(2), f.at(4)};
    }
  return {};
}

TEST_F(ClickHouseReport, TwoProbesReadTogetherAreTheirSum) {
  int status = -1;
  for (const char* probe : {"alpha", "beta"}) {
    Report("--replay " + capture_ + " --name " + probe + Store() + " --table console", &status);
    ASSERT_EQ(status, 0) << Errors();
  }
  const auto one = Total(Report("--replay " + capture_ + " --table console"));
  ASSERT_FALSE(one.first.empty());
  const auto both = Total(Report(std::string("--history ") + kAllTime + Store() + " --table console"));
  EXPECT_EQ(both.first, std::to_string(2 * std::stoull(one.first)));
  EXPECT_EQ(both.second, std::to_string(2 * std::stoull(one.second)));
  for (const char* probe : {"alpha", "beta"})
    EXPECT_EQ(Total(Report(std::string("--history ") + kAllTime + Store() + " --name " + probe + " --table console")),
              one)
        << probe;
  // Host rows add up across the probes too: each host's packets and octets twice.
  const auto hosts = [](const std::string& table) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> m;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::istringstream cells(line);
      for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
      if (f.size() > 2) m[f[0]] = {std::stoull(f[1]), std::stoull(f[2])};
    }
    return m;
  };
  const auto live = hosts(Report("--replay " + capture_ + " --table host"));
  const auto past = hosts(Report(std::string("--history ") + kAllTime + Store() + " --table host"));
  ASSERT_FALSE(live.empty());
  ASSERT_EQ(past.size(), live.size());
  for (const auto& [address, counts] : live) {
    ASSERT_TRUE(past.count(address)) << address;
    EXPECT_EQ(past.at(address).first, 2 * counts.first) << address;
    EXPECT_EQ(past.at(address).second, 2 * counts.second) << address;
  }
}

TEST_F(ClickHouseReport, PeriodsOfARunWhileTheServerIsDownGoOutWithTheNextRunOnce) {
  server_.Stop();
  int status = -1;
  Report("--replay " + capture_ + " --name early" + Store() + " --table console", &status);
  EXPECT_EQ(status, 0) << Errors();
  EXPECT_NE(Errors().find("cannot be reached"), std::string::npos) << Errors();
  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  Report("--replay " + capture_ + " --name late" + Store() + " --table console", &status);
  ASSERT_EQ(status, 0) << Errors();
  const auto one = Total(Report("--replay " + capture_ + " --table console"));
  for (const char* probe : {"early", "late"})
    EXPECT_EQ(Total(Report(std::string("--history ") + kAllTime + Store() + " --name " + probe + " --table console")),
              one)
        << probe;
}

// The probe's own configuration names the server, user and password file;
// what it kept of a replay reads back as the report's tables of the file.
TEST_F(ClickHouseReport, AProbesHistoryFromItsConfiguration) {
  dir_.Write("probe.conf", "[Probe]\nReplay=" + capture_ + "\nSpeed=0\nExitAtEnd=1\nName=gateway\nHome=" +
                               dir_.file("probe") + "\n[History]\nClickHouse=" + server_.Url() +
                               "\nClickHouseUser=" + server_.User() +
                               "\nClickHousePasswordFile=" + dir_.file("password") + "\n");
  unsetenv("NETVANE_CLICKHOUSE_USER");
  unsetenv("NETVANE_CLICKHOUSE_PASSWORD_FILE");
  nv::testing::ProbeProcess probe({"--config", dir_.file("probe.conf")}, dir_.file("probe.log"));
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  EXPECT_EQ(probe.Log().find("cannot be reached"), std::string::npos) << probe.Log();
  setenv("NETVANE_CLICKHOUSE_USER", server_.User().c_str(), 1);
  setenv("NETVANE_CLICKHOUSE_PASSWORD_FILE", dir_.file("password").c_str(), 1);
  for (const char* table : {"host", "console"}) {
    SCOPED_TRACE(table);
    int status = -1;
    const std::string live = Report("--replay " + capture_ + " --table " + std::string(table));
    const std::string past = Report(std::string("--history ") + kAllTime + Store() + " --name gateway --table " + table,
                                    &status);
    ASSERT_EQ(status, 0) << Errors();
    EXPECT_EQ(SortedLines(past), SortedLines(live));
  }
  // Its alarms of a range, as its event.log has them; the range starts and
  // ends inside periods, to the second.
  const std::string log = dir_.Read("probe/event.log");
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t from = 1772442023, to = 1772442262;  // 2026-03-02 09:00:23 to 09:04:22 UTC
  std::string want = "Severity\tTime Stamp\tDescription\n";
  size_t in_range = 0;
  for (size_t at = 4; at + sizeof(AlarmRecord) <= log.size(); at += sizeof(AlarmRecord)) {
    AlarmRecord a;
    std::memcpy(&a, log.data() + at, sizeof a);
    if (a.TimeStamp < from || a.TimeStamp >= to) continue;
    ++in_range;
    want += std::to_string(a.Severity) + "\t" + TimeStampText(a.TimeStamp, a.MinuteOnly != 0) + "\t" +
            DescriptionDisplayText(a) + "\n";
  }
  ASSERT_GT(in_range, 1u);
  int status = -1;
  EXPECT_EQ(Report("--history 2026-03-02T09:00:23,2026-03-02T09:04:22" + Store() + " --name gateway --table alarms",
                   &status),
            want);
  EXPECT_EQ(status, 0) << Errors();
}

// ClickHouse stopped in the middle of a probe's paced replay and started
// again: the periods written meanwhile wait in the spool and all arrive,
// once each; the history equals the report's tables of the whole file.
TEST_F(ClickHouseReport, AServerStoppedMidReplayLosesNothingAndGetsNothingTwice) {
  const std::string short_capture = dir_.file("short.pcapng");
  ASSERT_EQ(std::system((kDemo + " --minutes 2 --seed 3 -o " + short_capture + " >/dev/null").c_str()), 0);
  dir_.Write("probe.conf", "[Probe]\nReplay=" + short_capture + "\nSpeed=8\nName=paced\nHome=" +
                               dir_.file("probe") + "\n[History]\nPeriod=10\nClickHouse=" + server_.Url() +
                               "\nClickHouseUser=" + server_.User() +
                               "\nClickHousePasswordFile=" + dir_.file("password") +
                               "\n[Metrics]\nAddress=127.0.0.1:0\n");
  nv::testing::ProbeProcess probe({"--config", dir_.file("probe.conf")}, dir_.file("probe.log"));
  const auto rows = [&] { return server_.Ask("SELECT count() FROM netvane.console WHERE probe = 'paced'"); };
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return rows() != "0\n" && rows().find("error") == std::string::npos; }))
      << probe.Log();
  server_.Stop();
  const auto waiting = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_.file("probe/clickhouse-spool"), ec))
      n += e.path().extension() == ".batch";
    return n;
  };
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return waiting() >= 2; })) << probe.Log();
  // The probe's metrics say what waits.
  const std::string log = probe.Log();
  const size_t at = log.find("metrics on http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << log;
  const std::string port = log.substr(at + 28, log.find('/', at + 28) - at - 28);
  EXPECT_TRUE(nv::testing::WaitUntil([&] {
    const std::string page = CommandOutput("curl -s --max-time 10 http://127.0.0.1:" + port + "/metrics");
    const size_t p = page.find("\nnetvane_history_waiting_periods ");
    return p != std::string::npos && std::stoull(page.substr(p + 33)) >= 2;
  }));
  std::string why;
  ASSERT_TRUE(server_.Start(&why)) << why;
  // The rest goes out with the next periods or, at the latest, as the probe ends.
  ASSERT_TRUE(probe.WaitForLog("replay ended after")) << probe.Log();
  probe.Signal(SIGTERM);
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  EXPECT_NE(probe.Log().find("cannot be reached"), std::string::npos) << probe.Log();
  EXPECT_EQ(waiting(), 0u) << probe.Log();
  for (const char* table : {"matrix", "host", "console"}) {
    SCOPED_TRACE(table);
    int status = -1;
    const std::string live = Report("--replay " + short_capture + " --table " + std::string(table));
    const std::string past =
        Report(std::string("--history ") + kAllTime + Store() + " --name paced --table " + table, &status);
    ASSERT_EQ(status, 0) << Errors();
    EXPECT_EQ(SortedLines(past), SortedLines(live));
  }
}

}  // namespace
}  // namespace nv::history
