// SPDX-License-Identifier: GPL-3.0-or-later
// The refresh worker protocol and the window engine around it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "accounting/refresh_worker.h"
#include "accounting/table_window.h"
#include "base/ini_store.h"
#include "tests/base/wait_until.h"
#include "traffic_fixtures.h"

using namespace nvtest;
using namespace std::chrono_literals;

namespace {

// A gate a worker thread waits at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void WaitUntilReached() {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [&] { return waiting_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

bool WaitIdle(const nv::RefreshWorker& w) {
  return nv::testing::WaitUntil([&] { return !w.Busy(); });
}

// Opens the gate should the call under test not return while the gate is
// shut (a call that waits for the worker it must abandon would hang). The
// minute is only there to end such a hang; Returned() says whether it came.
class Watchdog {
 public:
  explicit Watchdog(Gate& gate)
      : thread_([this, &gate] {
          std::unique_lock<std::mutex> l(m_);
          if (!cv_.wait_for(l, nv::testing::kGenerousDeadline, [this] { return returned_; })) {
            fired_ = true;
            l.unlock();
            gate.Open();
          }
        }) {}
  ~Watchdog() { Returned(); }
  // The call returned: true when it did so with the gate still shut.
  bool Returned() {
    {
      std::lock_guard<std::mutex> l(m_);
      returned_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return !fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool returned_ = false;
  bool fired_ = false;
  std::thread thread_;
};

TEST(RefreshWorker, OnePassAtATimeAndTheUpdateComesAfterIt) {
  nv::RefreshWorker w;
  Gate gate;
  std::promise<void> updated;
  ASSERT_TRUE(w.StartPass(
      [&](const nv::WorkerRun&) {
        gate.Wait();
        return true;
      },
      [&] { updated.set_value(); }));
  gate.WaitUntilReached();
  EXPECT_TRUE(w.PassRunning());
  EXPECT_FALSE(w.StartPass([](const nv::WorkerRun&) { return true; }, nullptr));  // tick lost
  EXPECT_FALSE(w.StartRowFeed(3, {}));  // never a row feed beside a pass
  gate.Open();
  updated.get_future().wait();
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_TRUE(w.StartPass([](const nv::WorkerRun&) { return true; }, nullptr));
  EXPECT_TRUE(w.StopWorkers());
}

TEST(RefreshWorker, NoUpdateWhenStoppedIncompleteOrClosing) {
  struct Case {
    bool stop_flag, complete, closing, update;
  };
  for (Case c : std::vector<Case>{{false, true, false, true},
                                  {true, true, false, false},
                                  {false, false, false, false},
                                  {false, true, true, false}}) {
    nv::RefreshWorker w;
    if (c.stop_flag) w.SetStopFlag(true);
    if (c.closing) w.SetClosing();
    std::atomic<bool> saw_stop{false}, updated{false};
    ASSERT_TRUE(w.StartPass(
        [&](const nv::WorkerRun& run) {
          saw_stop = run.stopped();
          return c.complete;
        },
        [&] { updated = true; }));
    EXPECT_TRUE(w.StopWorkers());
    EXPECT_EQ(updated.load(), c.update);
    EXPECT_EQ(saw_stop.load(), c.stop_flag);
  }
}

TEST(RefreshWorker, StopFlagStopsTheRunningPass) {
  nv::RefreshWorker w;
  std::atomic<int> steps{0};
  ASSERT_TRUE(w.StartPass(
      [&](const nv::WorkerRun& run) {
        while (!run.stop_flag().load()) {
          ++steps;
          std::this_thread::yield();
        }
        return false;
      },
      nullptr));
  while (steps == 0) std::this_thread::yield();
  w.SetStopFlag(true);
  EXPECT_TRUE(w.StopWorkers());
  EXPECT_FALSE(w.PassRunning());
}

TEST(RefreshWorker, PassThatOutlivesTheWaitIsAbandonedAndPostsNothing) {
  nv::RefreshWorker w;
  Gate gate;
  std::atomic<bool> updated{false}, saw_stop{false};
  auto data = std::make_shared<int>(7);
  std::weak_ptr<int> watch = data;
  ASSERT_TRUE(w.StartPass(
      [&, data](const nv::WorkerRun& run) {
        gate.Wait();
        saw_stop = run.stopped();
        return true;
      },
      [&] { updated = true; }));
  data.reset();
  gate.WaitUntilReached();
  {
    Watchdog dog(gate);
    EXPECT_FALSE(w.StopWorkers(50));  // not ended within the wait
    EXPECT_TRUE(dog.Returned()) << "StopWorkers waited for the pass instead of abandoning it";
  }
  EXPECT_FALSE(w.PassRunning());  // the window may start over
  EXPECT_FALSE(watch.expired());   // what the pass holds stays alive
  gate.Open();
  ASSERT_TRUE(nv::RefreshWorker::WaitForAllThreads(5000));
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(updated);
  EXPECT_TRUE(watch.expired());
}

TEST(RefreshWorker, RowFeedRunsInOrderAndEndsWithoutWaiting) {
  nv::RefreshWorker w;
  std::vector<uint32_t> rows;
  std::mutex m;
  uint32_t begun = 0;
  bool resized = false;
  nv::RowFeed feed;
  feed.begin = [&](const nv::WorkerRun&, uint32_t n) { begun = n; };
  feed.row = [&](const nv::WorkerRun&, uint32_t i) {
    std::lock_guard<std::mutex> l(m);
    rows.push_back(i);
  };
  feed.resize = [&](const nv::WorkerRun&) { resized = true; };
  ASSERT_TRUE(w.StartRowFeed(4, feed));
  ASSERT_TRUE(WaitIdle(w));
  EXPECT_EQ(begun, 4u);
  EXPECT_EQ(rows, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(resized);

  // A feed blocked in a row (as when it waits for the very thread that
  // stops it) is ended without waiting and sends no further row.
  Gate gate;
  std::atomic<int> sent{0};
  nv::RowFeed blocking;
  blocking.row = [&](const nv::WorkerRun&, uint32_t) {
    ++sent;
    gate.Wait();
  };
  blocking.resize = [&](const nv::WorkerRun&) { resized = false; };
  ASSERT_TRUE(w.StartRowFeed(100, blocking));
  gate.WaitUntilReached();
  {
    Watchdog dog(gate);
    EXPECT_TRUE(w.StopWorkers());
    EXPECT_TRUE(dog.Returned()) << "StopWorkers waited for the blocked row";
  }
  EXPECT_FALSE(w.RowFeedRunning());
  gate.Open();
  ASSERT_TRUE(nv::RefreshWorker::WaitForAllThreads(5000));
  EXPECT_EQ(sent.load(), 1);
  EXPECT_TRUE(resized);  // no resize after a stopped feed
}

// ---------------------------------------------------------------- window engine

struct WindowFixture : ::testing::Test {
  nv::TrafficState state{1024, 512};
  FakeNames db;
  nv::DisplayNames names{&db, nullptr};
  nv::Settings settings;
  std::string home;
  nv::AccountingEnv env;

  WindowFixture() {
    home = std::filesystem::temp_directory_path() / ("nv-acc-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(home);
    env = {&state, &names, &settings, home};
  }
  ~WindowFixture() override { std::filesystem::remove_all(home); }

  template <class W>
  bool RunPass(W& w) {
    std::promise<void> done;
    auto f = done.get_future();
    if (!w.StartPass([&] { done.set_value(); })) return false;
    bool ok = f.wait_for(5s) == std::future_status::ready;
    return WaitIdle(w.worker()) && ok;
  }
};

TEST_F(WindowFixture, CreationReadsOptionsAndDefaults) {
  settings.Matrix.TwoWay = 1;
  settings.MatrixChart.SortBy = 0;
  {
    nv::MatrixWindow w(env, false);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w.TwoWay(), 1u);
    EXPECT_EQ(settings.Matrix.SortBy, 4);
    EXPECT_EQ(settings.MatrixChart.SortBy, 16);
    // Rows are allocated as they arrive, not at a capacity.
    EXPECT_LE(w.table()->entries.size(), 64u);
    EXPECT_EQ(w.options().filter_name, "None");
    EXPECT_EQ(state.TrafficUsers(), 1);
    nv::HostWindow h(env, true);
    EXPECT_EQ(settings.Log.SortBy, 8);
    EXPECT_EQ(settings.LogChart.SortBy, 0x140);
    EXPECT_EQ(h.PassOptions().SortBy, 0x140);
    EXPECT_LE(h.table()->entries.size(), 64u);
    EXPECT_EQ(state.TrafficUsers(), 2);
  }
  EXPECT_EQ(state.TrafficUsers(), 0);
}

TEST_F(WindowFixture, FilterProfileIsLoadedAtCreation) {
  nv::FilterProfileList list = nv::BuiltinFilterProfiles();
  nv::FilterContent f = nv::InitialFilterContent();
  f.FilterMode = 2;
  f.RangeCount = 1;
  f.Ranges[0] = nv::MakeRange(Ip(10, 0, 0, 2), 0);
  list.profiles.push_back({"Hide B", f});
  ASSERT_TRUE(nv::SaveFilterProfiles(home + "/filter.ini", list));
  settings.Matrix.Filter = 2;
  settings.Log.Filter = 9;  // beyond the profile count: not loaded
  nv::MatrixWindow w(env, false);
  EXPECT_EQ(w.options().filter_index, 2u);
  EXPECT_EQ(w.options().filter_name, "Hide B");
  EXPECT_EQ(w.options().filter.RangeCount, 1);
  nv::HostWindow h(env, false);
  EXPECT_EQ(h.options().filter_name, "None");
  EXPECT_EQ(h.options().filter.ProtocolMask, 0xFFFFFFFFu);

  Merge(state, {Entry(M(2), M(1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)), Entry(M(3), M(1), Ip(10, 0, 0, 3), Ip(10, 0, 0, 1))},
        100);
  ASSERT_TRUE(RunPass(w));
  ASSERT_EQ(w.table()->count, 1u);
  // Show All clears the filter: both pairs come back.
  ASSERT_TRUE(w.ShowAll());
  EXPECT_EQ(settings.Matrix.Filter, 0);
  EXPECT_EQ(w.options().filter_name, "None");
  EXPECT_EQ(w.table()->count, 0u);  // the option change reset the table
  ASSERT_TRUE(RunPass(w));
  EXPECT_EQ(w.table()->count, 2u);
}

TEST_F(WindowFixture, OptionChangesWriteTheSettingAndAreIgnoredWhileStopped) {
  nv::MatrixWindow w(env, false);
  Merge(state, {Entry(kBroadcastMac, M(1), Ip(10, 0, 0, 255), Ip(10, 0, 0, 1))}, 100);
  ASSERT_TRUE(RunPass(w));
  EXPECT_EQ(w.table()->count, 1u);
  ASSERT_TRUE(w.ToggleNoCast());
  EXPECT_EQ(settings.Matrix.NoCast, 1u);
  EXPECT_FALSE(w.worker().StopFlag());
  ASSERT_TRUE(RunPass(w));
  EXPECT_EQ(w.table()->count, 0u);
  ASSERT_TRUE(w.ToggleProtocolLayer());
  EXPECT_EQ(settings.Matrix.ProtocolLayer, 0);
  EXPECT_FALSE(w.IpLayer());
  ASSERT_TRUE(w.ToggleTwoWay());
  EXPECT_EQ(settings.Matrix.TwoWay, 1u);
  w.worker().SetStopFlag(true);
  EXPECT_FALSE(w.ToggleNoCast());
  EXPECT_EQ(settings.Matrix.NoCast, 1u);
  w.worker().SetStopFlag(false);
  w.SetSortBy(0x8003);
  EXPECT_EQ(settings.Matrix.SortBy, 0x8003);
  EXPECT_EQ(w.PassOptions().SortBy, 0x8003);
}

// A name source that holds the pass inside its first name look-up.
struct BlockingNames : FakeNames {
  Gate* gate = nullptr;
  int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, nv::Host* other, uint8_t* kind) override {
    if (gate) {
      Gate* g = gate;
      gate = nullptr;
      g->Wait();
    }
    return FakeNames::SyncHost(mac, ip, name, other, kind);
  }
};

TEST_F(WindowFixture, ResetNeverTouchesATableAPassStillWrites) {
  BlockingNames slow;
  Gate gate;
  slow.gate = &gate;
  nv::DisplayNames slow_names(&slow, nullptr);
  env.names = &slow_names;
  nv::MatrixWindow w(env, false);
  Merge(state, {Entry(M(2), M(1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1)), Entry(M(3), M(1), Ip(10, 0, 0, 3), Ip(10, 0, 0, 1))},
        100);
  std::promise<void> updated;
  auto held = w.table();
  ASSERT_TRUE(w.StartPass([&] { updated.set_value(); }));
  gate.WaitUntilReached();
  // The reset hint arrives while the pass is inside a name look-up.
  w.ResetTable();
  EXPECT_NE(w.table().get(), held.get());
  EXPECT_EQ(w.table()->count, 0u);
  gate.Open();
  updated.get_future().wait();
  ASSERT_TRUE(WaitIdle(w.worker()));
  EXPECT_EQ(held->count, 2u);        // the pass finished on its own table
  EXPECT_EQ(w.table()->count, 0u);   // the reset table stays empty until the next pass
  held.reset();
  ASSERT_TRUE(RunPass(w));
  EXPECT_EQ(w.table()->count, 2u);
  // With no pass holding it, a reset clears the table in place.
  const nv::MatrixTable* same = w.table().get();
  w.ResetTable();
  EXPECT_EQ(w.table().get(), same);
  EXPECT_EQ(w.table()->count, 0u);
}

TEST_F(WindowFixture, ServiceLookupLivesWithItsWindows) {
  {
    nv::ServiceWindow a(env, false);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(settings.Service.SortBy, 8);
    EXPECT_EQ(settings.ServiceChart.SortBy, 0x140);
    {
      nv::ServiceWindow b(env, true);
      EXPECT_EQ(state.ServiceUsers(), 2);
      EXPECT_EQ(b.SortBy(), 0x140);
    }
    EXPECT_NE(state.Service(), nullptr);
    Merge(state, {Entry(M(2), M(1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1), 10, nv::kPtIP | nv::kPtUDP, 53, 4000)}, 100);
    ASSERT_TRUE(RunPass(a));
    EXPECT_EQ(a.table()->count, 2u);
  }
  EXPECT_EQ(state.Service(), nullptr);
  EXPECT_EQ(state.TrafficUsers(), 0);
}

TEST_F(WindowFixture, RenameUsesTheCurrentBitsWithoutSynchronising) {
  db.by_ip[Ip(10, 0, 0, 1)] = "Alpha";
  settings.Log.AddrMode = 0;
  nv::HostWindow h(env, false);
  Merge(state, {Entry(M(2), M(1), Ip(10, 0, 0, 2), Ip(10, 0, 0, 1))}, 100);
  ASSERT_TRUE(RunPass(h));
  ASSERT_EQ(h.table()->count, 2u);
  size_t syncs = db.sync_calls.size();
  settings.Log.AddrMode = 4;
  ASSERT_TRUE(h.Rename(100));
  std::set<std::string> got;
  for (uint32_t i = 0; i < h.table()->count; ++i) got.insert(h.table()->entries[i].name);
  EXPECT_EQ(got, (std::set<std::string>{"Alpha", "10.0.0.2"}));
  EXPECT_EQ(db.sync_calls.size(), syncs);
}

TEST_F(WindowFixture, CloseWaitsForRunningThreads) {
  nv::MatrixWindow w(env, false);
  Gate gate;
  ASSERT_TRUE(w.worker().StartPass(
      [&](const nv::WorkerRun&) {
        gate.Wait();
        return true;
      },
      nullptr));
  gate.WaitUntilReached();
  EXPECT_FALSE(w.BeginClose());  // retried until the pass is gone
  gate.Open();
  ASSERT_TRUE(WaitIdle(w.worker()));
  EXPECT_TRUE(w.BeginClose());
}

}  // namespace
