// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_writer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace nv::history {
namespace {

// A store that refuses while told to, and keeps what it took.
class Recorder : public HistoryStore {
 public:
  std::mutex mu;
  bool refuse = false;
  std::vector<int64_t> starts;
  bool Write(const HistoryPeriod& p, std::string* why) override {
    std::lock_guard lock(mu);
    if (refuse) {
      *why = "no room";
      return false;
    }
    starts.push_back(p.start);
    return true;
  }
  bool ReadMatrix(const HistoryRange&, std::vector<MatrixRow>*, std::string*) override { return true; }
  bool ReadHosts(const HistoryRange&, uint32_t, std::vector<HostRow>*, std::string*) override { return true; }
  bool ReadServices(const HistoryRange&, std::vector<ServiceRow>*, std::string*) override { return true; }
  bool ReadConsole(const HistoryRange&, ConsoleTotals*, uint8_t*, std::string*) override { return true; }
  bool ReadAlarms(const HistoryRange&, std::vector<AlarmRow>*, std::string*) override { return true; }
  bool ReadTimeline(const HistoryRange&, int64_t, std::vector<TimelinePoint>*, std::string*) override { return true; }
  bool ReadHostTimeline(const HistoryRange&, const uint8_t*, uint8_t, int64_t, std::vector<TimelinePoint>*,
                        std::string*) override {
    return true;
  }
};

HistoryPeriod At(int64_t start) {
  HistoryPeriod p;
  p.start = start;
  return p;
}

TEST(HistoryWriter, ARefusedPeriodWaitsAndIsWrittenInOrderOnceTheStoreTakesItAgain) {
  auto owned = std::make_unique<Recorder>();
  Recorder* store = owned.get();
  std::vector<std::string> messages;
  std::mutex mu;
  HistoryWriter w(std::move(owned), [&](const std::string& m) {
    std::lock_guard lock(mu);
    messages.push_back(m);
  });
  w.Submit(At(0));
  w.Flush();
  store->mu.lock();
  store->refuse = true;
  store->mu.unlock();
  for (int i = 1; i <= 5; ++i) {
    w.Submit(At(i * 60));
    w.Flush();
  }
  EXPECT_EQ(w.queued(), 5u);
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(messages.size(), 1u);  // once, not at every period
    EXPECT_EQ(messages[0], "no room");
  }
  store->mu.lock();
  store->refuse = false;
  store->mu.unlock();
  w.Submit(At(360));
  w.Flush();
  EXPECT_EQ(w.queued(), 0u);
  EXPECT_EQ(w.written(), 7u);
  EXPECT_EQ(w.dropped(), 0u);
  std::lock_guard lock(store->mu);
  EXPECT_EQ(store->starts, (std::vector<int64_t>{0, 60, 120, 180, 240, 300, 360}));
  std::lock_guard lock2(mu);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1], "history is written again");
}

TEST(HistoryWriter, ABoundedQueueDropsTheOldestAndCountsThem) {
  auto owned = std::make_unique<Recorder>();
  Recorder* store = owned.get();
  store->refuse = true;
  HistoryWriter w(std::move(owned), nullptr, 3);
  for (int i = 0; i < 10; ++i) {
    w.Submit(At(i * 60));
    w.Flush();
  }
  EXPECT_EQ(w.queued(), 3u);
  EXPECT_EQ(w.dropped(), 7u);
  store->mu.lock();
  store->refuse = false;
  store->mu.unlock();
  w.Submit(At(600));
  w.Flush();
  std::lock_guard lock(store->mu);
  EXPECT_EQ(store->starts, (std::vector<int64_t>{480, 540, 600}));
}

TEST(HistoryWriter, TheQueueIsBoundedByRowsTooNotOnlyByPeriods) {
  auto owned = std::make_unique<Recorder>();
  Recorder* store = owned.get();
  store->refuse = true;
  // Room for 250 rows: two periods of 100 wait, a third pushes the oldest out.
  HistoryWriter w(std::move(owned), nullptr, 100, 250);
  for (int i = 0; i < 4; ++i) {
    HistoryPeriod p = At(i * 60);
    p.matrix.resize(100);
    w.Submit(std::move(p));
    w.Flush();
  }
  EXPECT_EQ(w.queued(), 2u);
  EXPECT_EQ(w.dropped(), 2u);
  store->mu.lock();
  store->refuse = false;
  store->mu.unlock();
  w.Submit(At(240));
  w.Flush();
  std::lock_guard lock(store->mu);
  EXPECT_EQ(store->starts, (std::vector<int64_t>{120, 180, 240}));
}

}  // namespace
}  // namespace nv::history
