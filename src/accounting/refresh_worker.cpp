// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/refresh_worker.h"

#include <algorithm>

#include <chrono>

namespace nv {
namespace {
// The count of worker threads still running, for the wait at exit. Never
// destroyed: the last thread may still be inside ThreadEnded (notifying)
// when its waiter has seen the count reach 0 and the program ends.
struct LiveCount {
  std::atomic<int> threads{0};
  std::mutex mutex;
  std::condition_variable cv;
};
LiveCount& Live() {
  static LiveCount* live = new LiveCount;
  return *live;
}

void ThreadStarted() { Live().threads.fetch_add(1, std::memory_order_acq_rel); }
void ThreadEnded() {
  LiveCount& live = Live();
  {
    std::lock_guard<std::mutex> lock(live.mutex);
    live.threads.fetch_sub(1, std::memory_order_acq_rel);
  }
  live.cv.notify_all();
}
}  // namespace

void WorkerRun::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool WorkerRun::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done(); });
}

RefreshWorker::RefreshWorker() : flags_(std::make_shared<Flags>()) {}

RefreshWorker::~RefreshWorker() {
  SetStopFlag(true);
  StopWorkers();
  if (pass_thread_.joinable()) pass_thread_.detach();
  if (row_thread_.joinable()) row_thread_.detach();
}

void RefreshWorker::SetStopFlag(bool on) {
  stop_.store(on, std::memory_order_release);
  if (on && pass_run_) pass_run_->Stop();
}

void RefreshWorker::Reap() {
  if (pass_run_ && pass_run_->done() && pass_thread_.joinable()) pass_thread_.join();
  if (row_run_ && row_run_->done() && row_thread_.joinable()) row_thread_.join();
}

bool RefreshWorker::StartPass(std::function<bool(const WorkerRun& run)> body, std::function<void()> on_update) {
  if (Busy()) return false;
  Reap();
  auto run = std::make_shared<WorkerRun>();
  if (StopFlag()) run->Stop();
  pass_run_ = run;
  std::shared_ptr<Flags> flags = flags_;
  ThreadStarted();
  pass_thread_ = std::thread(
      [run, flags](std::function<bool(const WorkerRun&)> body, std::function<void()> on_update) {
        bool complete = body(*run);
        if (complete && !run->stopped() && !flags->closing.load(std::memory_order_acquire) && on_update)
          on_update();
        // Drop what the pass held (its table, the lookup) before it counts as ended.
        body = nullptr;
        on_update = nullptr;
        run->Finish();
        ThreadEnded();
      },
      std::move(body), std::move(on_update));
  return true;
}

bool RefreshWorker::StartRowFeed(uint32_t count, RowFeed feed) {
  if (Busy()) return false;
  Reap();
  auto run = std::make_shared<WorkerRun>();
  row_run_ = run;
  std::shared_ptr<Flags> flags = flags_;
  ThreadStarted();
  row_thread_ = std::thread(
      [run, flags, count](RowFeed feed) {
        auto going = [&] { return !run->stopped() && !flags->closing.load(std::memory_order_acquire); };
        if (feed.begin) feed.begin(*run, count);
        if (feed.rows) {
          const uint32_t chunk = feed.chunk == 0 ? 1 : feed.chunk;
          for (uint32_t i = 0; i < count && going(); i += chunk) feed.rows(*run, i, std::min(chunk, count - i));
        } else {
          for (uint32_t i = 0; i < count && going(); ++i)
            if (feed.row) feed.row(*run, i);
        }
        if (going() && feed.fit_size && feed.resize) feed.resize(*run);
        feed = RowFeed{};
        run->Finish();
        ThreadEnded();
      },
      std::move(feed));
  return true;
}

void RefreshWorker::EndRowFeed() {
  if (!row_run_) return;
  row_run_->Stop();
  // The feed may be blocked handing a row to this very thread: never wait.
  if (row_run_->done()) {
    if (row_thread_.joinable()) row_thread_.join();
  } else if (row_thread_.joinable()) {
    row_thread_.detach();
  }
  row_run_.reset();
}

bool RefreshWorker::StopWorkers(int wait_ms) {
  bool ended = true;
  if (pass_run_) {
    if (!pass_run_->done()) ended = pass_run_->WaitDone(wait_ms);
    if (ended) {
      if (pass_thread_.joinable()) pass_thread_.join();
    } else {
      // Abandoned: it sees its stop flag at its next step and posts nothing.
      pass_run_->Stop();
      if (pass_thread_.joinable()) pass_thread_.detach();
    }
    pass_run_.reset();
  }
  EndRowFeed();
  return ended;
}

int RefreshWorker::LiveThreads() { return Live().threads.load(std::memory_order_acquire); }

bool RefreshWorker::WaitForAllThreads(int ms) {
  LiveCount& live = Live();
  std::unique_lock<std::mutex> lock(live.mutex);
  return live.cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return LiveThreads() == 0; });
}

}  // namespace nv
