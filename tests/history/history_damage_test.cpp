// SPDX-License-Identifier: GPL-3.0-or-later
// history.db damaged under a running writer: the next write finds it, the
// file is set aside as it was found (not deleted, not repaired), a new one
// takes the following periods, and the user hears of it once.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "history/history_writer.h"
#include "history/sqlite_store.h"
#include "tests/base/test_home.h"

namespace nv::history {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kStart = 1772442000;  // a whole hour

HistoryPeriod Minute(int i) {
  HistoryPeriod p;
  p.probe = "north";
  p.start = kStart + 60 * i;
  p.console.total_packets = 100 + i;
  p.console.total_octets = 6400 + i;
  for (int h = 0; h < 200; ++h) {
    HostRow r;
    r.family = 4;
    r.addr[0] = 10, r.addr[2] = static_cast<uint8_t>(h >> 8), r.addr[3] = static_cast<uint8_t>(h);
    r.packets_in = 1 + i, r.octets_in = 64 * (1 + i);
    p.hosts.push_back(r);
  }
  p.alarms.push_back(AlarmRow{p.start + 5, 5, "alarm " + std::to_string(i)});
  return p;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Damage {
  const char* what;
  size_t from_page;  // pages from this one (0: the first) to the end are overwritten
};

class HistoryDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(HistoryDamage, IsSetAsideAsFoundAndTheFollowingPeriodsGoIntoANewFile) {
  nv::testing::TempHome dir;
  const std::string db = dir.file("history.db");
  std::string notice, why;
  auto store = SqliteHistoryStore::Open(db, SqliteStoreOptions{}, &notice, &why);
  ASSERT_TRUE(store) << why;
  std::mutex mu;
  std::vector<std::string> messages;
  HistoryWriter writer(std::move(store), [&](const std::string& m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
  });
  for (int i = 0; i < 5; ++i) writer.Submit(Minute(i));
  writer.Flush();
  ASSERT_EQ(writer.written(), 5u);

  // Everything into the main file first, so the bad pages are the ones
  // read next, not newer copies in the WAL.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  {
    std::string bytes = Slurp(db);
    ASSERT_GT(bytes.size(), 8 * 4096u);
    const size_t page = (static_cast<uint8_t>(bytes[16]) << 8) | static_cast<uint8_t>(bytes[17]);
    std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(GetParam().from_page * page));
    f << std::string(bytes.size() - GetParam().from_page * page, '\x5a');
  }
  const std::string damaged = Slurp(db);

  for (int i = 5; i < 10; ++i) writer.Submit(Minute(i));
  writer.Flush();
  EXPECT_EQ(writer.written(), 10u);
  EXPECT_EQ(writer.dropped(), 0u);
  EXPECT_EQ(writer.queued(), 0u);

  // Beside it under a name that says when, byte for byte as it was found.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir.file("")))
    if (e.path().filename().string().rfind("history.db.damaged-", 0) == 0 &&
        e.path().filename().string().find("-wal") == std::string::npos &&
        e.path().filename().string().find("-shm") == std::string::npos)
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Slurp(aside[0].string()), damaged);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(messages.size(), 1u) << (messages.empty() ? "" : messages.back());
    EXPECT_NE(messages[0].find(aside[0].string()), std::string::npos) << messages[0];
  }

  // The new file holds the following periods, whole and readable.
  auto fresh = SqliteHistoryStore::Open(db, SqliteStoreOptions{.read_only = true}, &notice, &why);
  ASSERT_TRUE(fresh) << why;
  ConsoleTotals totals;
  uint8_t medium = 0;
  ASSERT_TRUE(fresh->ReadConsole(HistoryRange{kStart, kStart + 3600, ""}, &totals, &medium, &why)) << why;
  EXPECT_EQ(totals.total_packets, 105u + 106 + 107 + 108 + 109);
  std::vector<HostRow> hosts;
  ASSERT_TRUE(fresh->ReadHosts(HistoryRange{kStart, kStart + 3600, ""}, 0, &hosts, &why)) << why;
  ASSERT_EQ(hosts.size(), 200u);
  EXPECT_EQ(hosts[0].packets_in, 6u + 7 + 8 + 9 + 10);
  std::vector<AlarmRow> alarms;
  ASSERT_TRUE(fresh->ReadAlarms(HistoryRange{kStart, kStart + 3600, ""}, &alarms, &why)) << why;
  ASSERT_EQ(alarms.size(), 5u);
  EXPECT_EQ(alarms.front().text, "alarm 5");
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &check, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(check, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(check);
}

INSTANTIATE_TEST_SUITE_P(Pages, HistoryDamage,
                         ::testing::Values(Damage{"tables", 1}, Damage{"header", 0}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace nv::history
