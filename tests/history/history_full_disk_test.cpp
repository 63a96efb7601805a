// SPDX-License-Identifier: GPL-3.0-or-later
// history.db on a disk that fills: the failure is said once, the periods
// keep coming and wait in order, the store stays readable, and once there
// is room again every waiting period is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "history/history_writer.h"
#include "history/sqlite_store.h"
#include "tests/base/small_tmpfs.h"
#include "tests/history/kill_periods.h"

namespace nv::history {
namespace {

TEST(HistoryFullDisk, AFullDiskIsSaidOnceCountingGoesOnAndTheStoreStaysReadable) {
  nv::testing::SmallTmpfs disk;
  const std::string why_not = disk.Mount(16384);
  if (!why_not.empty()) GTEST_SKIP() << "no small disk to fill: " << why_not;
  const std::string path = disk.str() + "/history.db";
  std::string notice, why;
  auto opened = SqliteHistoryStore::Open(path, {}, &notice, &why);
  ASSERT_NE(opened, nullptr) << why;
  std::mutex mu;
  std::vector<std::string> messages;
  HistoryWriter writer(std::move(opened), [&](const std::string& m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
  });
  uint64_t submitted_packets = 0;
  auto submit = [&](int n) {
    HistoryPeriod p = testing::KillPeriod(n);
    submitted_packets += p.console.total_packets;
    writer.Submit(std::move(p));
    writer.Flush();
  };
  submit(0);
  submit(1);
  ASSERT_EQ(writer.written(), 2u) << (messages.empty() ? "" : messages[0]);
  ASSERT_TRUE(nv::testing::FillUp(disk.str()));

  for (int n = 2; n < 8; ++n) submit(n);
  EXPECT_LT(writer.written(), 8u);
  EXPECT_GT(writer.queued(), 0u);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("the disk is full"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(path), std::string::npos) << messages[0];
  }
  // Readable meanwhile: what was written before the disk filled.
  {
    SqliteStoreOptions ro;
    ro.read_only = true;
    auto reader = SqliteHistoryStore::Open(path, ro, &notice, &why);
    ASSERT_NE(reader, nullptr) << why;
    ConsoleTotals t;
    uint8_t medium;
    ASSERT_TRUE(reader->ReadConsole({0, INT64_MAX, ""}, &t, &medium, &why)) << why;
    const uint64_t before = testing::KillPeriod(0).console.total_packets + testing::KillPeriod(1).console.total_packets;
    EXPECT_GE(t.total_packets, before);
    EXPECT_LT(t.total_packets, submitted_packets);
  }

  std::filesystem::remove(disk.str() + "/filler");
  submit(8);
  EXPECT_EQ(writer.queued(), 0u);
  EXPECT_EQ(writer.written(), 9u);
  EXPECT_EQ(writer.dropped(), 0u);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1], "history is written again");
  }
  SqliteStoreOptions ro;
  ro.read_only = true;
  auto reader = SqliteHistoryStore::Open(path, ro, &notice, &why);
  ASSERT_NE(reader, nullptr) << why;
  ConsoleTotals t;
  uint8_t medium;
  ASSERT_TRUE(reader->ReadConsole({0, INT64_MAX, ""}, &t, &medium, &why)) << why;
  EXPECT_EQ(t.total_packets, submitted_packets);
}

}  // namespace
}  // namespace nv::history
