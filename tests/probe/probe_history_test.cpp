// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe keeping history ([History] Store=): the demo capture
// replayed by the probe reads back as netvane-report's own tables of the
// same file, its alarms are in the store as in event.log (and netvane-report
// --history --table alarms prints those of a range), and SIGTERM puts
// the open period into the store before the probe ends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "alarms/alarm_rules.h"
#include "tests/base/test_home.h"
#include "tests/base/wait_until.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using testing::ProbeProcess;
using testing::SlurpFile;
using testing::TempHome;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// One number from history.db, -1 when it cannot be read.
int64_t Query(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t v = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return v;
}

class ProbeHistory : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(std::system((kDemo + " -o " + Demo() + " >/dev/null").c_str()), 0); }
  std::string Demo() const { return dir_.file("demo.pcapng"); }
  TempHome dir_;
};

TEST_F(ProbeHistory, AReplayedFilesHistoryIsTheReportsTablesOfIt) {
  const std::string home = dir_.file("h");
  ProbeProcess p({"--replay", Demo(), "--speed", "0", "--exit-at-end", "--home", home, "--store", "sqlite", "--name",
                  "north"},
                 dir_.file("probe.log"));
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  fs::create_directories(dir_.file("empty"));
  for (const char* table : {"matrix", "host", "service", "console"}) {
    SCOPED_TRACE(table);
    const std::string shape = std::string(" --table ") + table + " --numeric 2>/dev/null";
    const std::string live = Output("TZ=UTC " + kReport + " --home " + dir_.file("empty") + " --replay " + Demo() + shape);
    const std::string past = Output("TZ=UTC " + kReport + " --home " + home +
                                    " --history 2026-03-02T08:00,2026-03-02T10:00 --name north" + shape);
    ASSERT_GT(std::count(live.begin(), live.end(), '\n'), 3);
    EXPECT_EQ(past, live);
  }
  // The probe's alarms, as event.log has them.
  const std::string log = SlurpFile(home + "/event.log");
  uint32_t alarms = 0;
  ASSERT_GE(log.size(), 4u);
  std::memcpy(&alarms, log.data(), 4);
  EXPECT_GT(alarms, 0u);
  EXPECT_EQ(Query(home + "/history.db", "SELECT count(*) FROM alarms"), alarms);
}

// event.log's records, in order.
std::vector<AlarmRecord> EventLog(const std::string& path) {
  const std::string log = SlurpFile(path);
  std::vector<AlarmRecord> records;
  for (size_t at = 4; at + sizeof(AlarmRecord) <= log.size(); at += sizeof(AlarmRecord)) {
    AlarmRecord r;
    std::memcpy(&r, log.data() + at, sizeof r);
    records.push_back(r);
  }
  return records;
}

TEST_F(ProbeHistory, HistoryAlarmsTableIsTheProbesEventLogOfTheRange) {
  const std::string home = dir_.file("h");
  ProbeProcess p({"--replay", Demo(), "--speed", "0", "--exit-at-end", "--home", home, "--store", "sqlite"},
                 dir_.file("probe.log"));
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  const std::vector<AlarmRecord> log = EventLog(home + "/event.log");
  ASSERT_GT(log.size(), 4u);
  // The report prints local time: both sides in UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* range;
    int64_t from, to;  // the same in seconds
  };
  const Case cases[] = {
      {"2026-03-02T08:00,2026-03-02T10:00", 1772438400, 1772445600},  // the whole file
      {"2026-03-02T09:02,2026-03-02T09:06", 1772442120, 1772442360},  // an alarm at 09:06:04 stays out
      {"2026-03-02T09:00:23,2026-03-02T09:04:22", 1772442023, 1772442262},  // to the second at both ends
      {"2026-03-03T08:00,2026-03-03T10:00", 1772524800, 1772532000},  // nothing then
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string want = "Severity\tTime Stamp\tDescription\n";
    for (const AlarmRecord& a : log)
      if (a.TimeStamp >= c.from && a.TimeStamp < c.to) {
        want += std::to_string(a.Severity) + "\t" + TimeStampText(a.TimeStamp, a.MinuteOnly != 0) + "\t" +
                DescriptionDisplayText(a) + "\n";
        ++seen;
      }
    EXPECT_EQ(Output("TZ=UTC " + kReport + " --home " + home + " --history " + c.range +
                     " --table alarms 2>/dev/null"),
              want);
  }
  // The ranges hold alarms, so the comparison is not of empty tables alone.
  EXPECT_GT(seen, log.size());
  // A table read from history adds nothing to event.log.
  EXPECT_EQ(EventLog(home + "/event.log").size(), log.size());
}

// The time stamps of event.log's alarms, in order.
std::vector<int32_t> AlarmTimes(const std::string& path) {
  const std::string log = SlurpFile(path);
  std::vector<int32_t> times;
  constexpr size_t kRecord = 140, kTime = 4;  // AlarmRecord
  for (size_t at = 4; at + kRecord <= log.size(); at += kRecord) {
    int32_t t;
    std::memcpy(&t, log.data() + at + kTime, 4);
    times.push_back(t);
  }
  return times;
}

TEST_F(ProbeHistory, SigtermWritesTheOpenPeriodBeforeTheProbeEnds) {
  const std::string home = dir_.file("h"), db = dir_.file("h/history.db");
  // A minute of the file a second; stopped once an alarm after the first
  // minute shows its frames have been counted in a later period.
  ProbeProcess p({"--replay", Demo(), "--speed", "60", "--home", home, "--store", "sqlite"}, dir_.file("probe.log"));
  ASSERT_TRUE(p.started());
  const int32_t first_minute_end = 1772442060;  // 09:01:00 UTC on the capture's day
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    const auto t = AlarmTimes(home + "/event.log");
    return !t.empty() && t.back() >= first_minute_end;
  })) << p.Log();
  p.Signal(SIGTERM);
  ASSERT_EQ(p.Wait(), 0) << p.Log();
  const auto times = AlarmTimes(home + "/event.log");
  ASSERT_FALSE(times.empty());
  // Every alarm up to the end is in the store, the open period's included,
  // and the period holding the last one has its frames.
  EXPECT_EQ(Query(db, "SELECT count(*) FROM alarms"), static_cast<int64_t>(times.size()));
  const std::string last = std::to_string(times.back());
  EXPECT_GT(Query(db, "SELECT c0 FROM console_p WHERE start <= " + last + " AND start + 60 > " + last), 0);
  EXPECT_EQ(Query(db, "SELECT (SELECT sum(c0) FROM console_p) - (SELECT sum(c0) FROM console_h)"), 0);
}

}  // namespace
}  // namespace nv
