// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report --store and --history on the demo capture: the tables of
// the whole capture read back from history.db are the replay's own tables,
// byte for byte; a range split in two adds up to the whole; bad ranges are
// refused with a reason.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/test_home.h"

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

int Shell(const std::string& cmd) {
  int s = std::system(cmd.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// The demo capture's twelve minutes (2026-03-02 09:00 to 09:12 in UTC);
// every run here is in UTC so the local times below are those.
const char* const kWhole = "2026-03-02T08:00,2026-03-02T10:00";

class ReportHistory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new nv::testing::TempHome();
    capture_ = dir_->file("demo.pcapng");
    ASSERT_EQ(Shell(kDemo + " --seed 3 -o " + capture_ + " >/dev/null"), 0);
    fs::create_directories(dir_->file("home"));
    // One replay writes the history every reading test below reads.
    ASSERT_EQ(Run("--replay " + capture_ + " --store sqlite:" + Db(), nullptr), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Db() { return dir_->file("home") + "/history.db"; }

  // netvane-report in UTC with the test's home; its standard output in *out.
  static int Run(const std::string& args, std::string* out, std::string* err = nullptr) {
    const std::string o = dir_->file("out.txt"), e = dir_->file("err.txt");
    const int rc = Shell("TZ=UTC " + kReport + " --home " + dir_->file("home") + " " + args + " >" + o + " 2>" + e);
    if (out) *out = dir_->Read("out.txt");
    if (err) *err = dir_->Read("err.txt");
    return rc;
  }

  static nv::testing::TempHome* dir_;
  static std::string capture_;
};
nv::testing::TempHome* ReportHistory::dir_ = nullptr;
std::string ReportHistory::capture_;

TEST_F(ReportHistory, TheWholeRangeReadBackIsTheReplaysOwnTable) {
  struct Case {
    const char* table;
    const char* options;
  } cases[] = {
      {"matrix", ""},
      {"matrix", "--two-way"},
      {"matrix", "--layer mac"},
      {"host", ""},
      {"host", "--layer mac --no-cast"},
      {"service", ""},
      {"service", "--client-ports"},
      {"console", ""},
      {"matrix", "--chart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.options);
    const std::string shape = std::string("--table ") + c.table + " " + c.options + " --numeric";
    std::string live, past, err;
    ASSERT_EQ(Run("--replay " + capture_ + " " + shape, &live), 0);
    ASSERT_EQ(Run("--history " + std::string(kWhole) + " " + shape, &past, &err), 0) << err;
    EXPECT_GT(std::count(live.begin(), live.end(), '\n'), 3);
    EXPECT_EQ(past, live);
    // The period is said beside the table, which stays the live table's.
    EXPECT_NE(err.find("history of 2026-03-02 08:00 to 10:00"), std::string::npos) << err;
    // ... and what of it the store holds: the capture's twelve minutes.
    EXPECT_NE(err.find("holds 2026-03-02 09:00 to 09:12 of it only"), std::string::npos) << err;
  }
}

// The Host table's octets in and out, by address.
std::map<std::string, std::pair<uint64_t, uint64_t>> HostOctets(const std::string& tsv) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> m;
  std::istringstream in(tsv);
  std::string line;
  std::getline(in, line);  // headings
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) f.push_back(cell);
    if (f.size() < 8) continue;
    m[f[0]] = {std::stoull(f[5]), std::stoull(f[7])};  // Octets In, Octets Out
  }
  return m;
}

TEST_F(ReportHistory, TwoHalvesOfARangeAddUpToTheWhole) {
  std::string whole, first, second;
  ASSERT_EQ(Run("--history " + std::string(kWhole) + " --table host --numeric", &whole), 0);
  ASSERT_EQ(Run("--history 2026-03-02T08:00,2026-03-02T09:05:30 --table host --numeric", &first), 0);
  ASSERT_EQ(Run("--history 2026-03-02T09:05:30,2026-03-02T10:00 --table host --numeric", &second), 0);
  auto a = HostOctets(first), b = HostOctets(second), w = HostOctets(whole);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  for (auto& [host, v] : b) {
    a[host].first += v.first;
    a[host].second += v.second;
  }
  EXPECT_EQ(a, w);
}

TEST_F(ReportHistory, PeriodsFollowTheCapturesClockAndEachHoursSumIsItsPeriods) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    int64_t v = -1;
    if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  };
  // A minute each from 09:00 UTC on the capture's day, not the wall clock's.
  EXPECT_EQ(one("SELECT min(start) FROM console_p"), 1772442000);
  EXPECT_EQ(one("SELECT count(*) FROM console_p"), 12);
  EXPECT_EQ(one("SELECT count(*) FROM console_p WHERE start % 60 != 0"), 0);
  EXPECT_EQ(one("SELECT (SELECT sum(octets) FROM matrix_p) - (SELECT sum(octets) FROM matrix_h)"), 0);
  EXPECT_EQ(one("SELECT (SELECT sum(octets_in) FROM hosts_h) - (SELECT sum(octets_in) FROM hosts_d)"), 0);
  EXPECT_EQ(one("SELECT (SELECT sum(packets) FROM services_p) - (SELECT sum(packets) FROM services_d)"), 0);
  EXPECT_EQ(one("SELECT (SELECT sum(c4) FROM console_p) - (SELECT sum(c4) FROM console_h)"), 0);
  sqlite3_close(db);
}

// Each period's console counts the frames of its own minute (tcpdump's
// time stamps as the reference), not every frame in the last one.
TEST_F(ReportHistory, EachPeriodsConsoleCountsTheFramesOfItsMinute) {
  if (Shell("command -v tcpdump >/dev/null") != 0) GTEST_SKIP() << "tcpdump is not installed";
  std::map<int64_t, int64_t> want;
  FILE* p = popen(("tcpdump -r " + capture_ + " -tt -n 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096];
  while (fgets(line, sizeof line, p)) ++want[std::strtoll(line, nullptr, 10) / 60 * 60];
  pclose(p);
  ASSERT_GT(want.size(), 1u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT start, c0 FROM console_p ORDER BY start", -1, &st, nullptr), SQLITE_OK);
  std::map<int64_t, int64_t> got;
  while (sqlite3_step(st) == SQLITE_ROW) got[sqlite3_column_int64(st, 0)] = sqlite3_column_int64(st, 1);
  sqlite3_finalize(st);
  sqlite3_close(db);
  EXPECT_EQ(got, want);
}

TEST_F(ReportHistory, BadRangesAndStoresAreRefusedWithAReason) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--history 2026-03-02T10:00,2026-03-02T09:00 --table host", 2, "ends before it begins"},
      {"--history 2026-03-02T09:00 --table host", 2, "FROM,TO"},
      {"--history 2026-02-30T09:00,2026-03-02T09:00 --table host", 2, "does not exist"},
      {"--history 2026-03-02T9:00,2026-03-02T10:00 --table host", 2, "HH:MM"},
      {"--history 2026-03-02T09:00+01:00,2026-03-02T10:00 --table host", 2, "local"},
      {"--history 2026-03-02T09:00,2026-03-02T10:00 --table names", 2, "matrix, host, service, console or alarms"},
      {"--history 2026-03-02T09:00,2026-03-02T10:00", 2, "--table"},
      {"--history 2026-03-02T09:00,2026-03-02T10:00 --table host --replay x.pcap", 2, "no --replay"},
      {"--history 2026-03-02T09:00,2026-03-02T10:00 --table host --store mysql:x", 2, "sqlite:PATH"},
      {"--replay x.pcap --store sqlite:y --period 45", 0, ""},  // 45 divides an hour: taken (x.pcap then fails)
      {"--replay x.pcap --store sqlite:y --period 7", 2, "divide an hour"},
      {"--replay x.pcap --period 60 --table host", 2, "go with --store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string err;
    const int rc = Run(c.args, nullptr, &err);
    if (c.status == 0) {
      EXPECT_NE(rc, 2) << err;
      continue;
    }
    EXPECT_EQ(rc, c.status) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
  // A range with nothing in it is an empty table, said to be so.
  std::string out, err;
  ASSERT_EQ(Run("--history 2020-01-01T00:00,2020-01-02T00:00 --table host", &out, &err), 0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_NE(err.find("holds nothing"), std::string::npos) << err;
}

}  // namespace
