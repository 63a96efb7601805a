// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The thread protocol of one table window: a one-shot refresh thread per
// pass, a one-shot row thread per row feed, never both at once, a stop flag,
// a closing flag and StopWorkers.
//
// What a table may not outlive: a pass holds its own references to
// everything it reads and writes (the window's table and the lookup, as
// shared pointers captured in its body). StopWorkers waits at most 5000 ms;
// a pass that has not ended by then is abandoned: its own stop flag stays
// set, so it leaves at its next step and posts nothing, and the window,
// which must not reset or free a table the pass can still write, puts a new
// table in place of the one the pass holds (see TableWindow::ResetTable).
// The old table is freed by whichever side drops the last reference.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nv {

// One run of a refresh or row thread.
class WorkerRun {
 public:
  bool stopped() const { return stop_.load(std::memory_order_acquire); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  // The stop word the pass reads at every step.
  const std::atomic<bool>& stop_flag() const { return stop_; }

 private:
  friend class RefreshWorker;
  void Stop() { stop_.store(true, std::memory_order_release); }
  void Finish();
  bool WaitDone(int ms);

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

// What a row feed tells its view. Each call is synchronous (the view fills
// the grid on its own thread and returns); a view ignores calls of a run
// that is stopped().
struct RowFeed {
  std::function<void(const WorkerRun& run, uint32_t count)> begin;  // size the grid
  std::function<void(const WorkerRun& run, uint32_t row)> row;      // fill one row
  // Fill rows first .. first + n - 1 (n at most `chunk`); when set, it is
  // called instead of `row`, so a million rows cost a few thousand calls.
  std::function<void(const WorkerRun& run, uint32_t first, uint32_t n)> rows;
  uint32_t chunk = 256;
  std::function<void(const WorkerRun& run)> resize;                 // fit columns, when fit_size
  bool fit_size = true;
};

class RefreshWorker {
 public:
  static constexpr int kStopWaitMs = 5000;

  RefreshWorker();
  // Stops like StopWorkers; a thread still running is left to finish alone.
  ~RefreshWorker();
  RefreshWorker(const RefreshWorker&) = delete;
  RefreshWorker& operator=(const RefreshWorker&) = delete;

  // The stop flag: a running pass stops early; option changes use it
  // against re-entry. Setting it also stops the running pass.
  bool StopFlag() const { return stop_.load(std::memory_order_acquire); }
  void SetStopFlag(bool on);
  // The closing flag: the pass then posts nothing and the row feed stops.
  bool Closing() const { return flags_->closing.load(std::memory_order_acquire); }
  void SetClosing() { flags_->closing.store(true, std::memory_order_release); }

  // Starts one pass on a new thread unless a pass or a row feed is running
  // (the tick is then lost and false returned). `body` runs the pass and
  // returns whether it completed; `on_update` is then called on the pass
  // thread unless the run was stopped or the window is closing (the window
  // posts "ThreadUpdate" there). The pass-done event is set after that.
  bool StartPass(std::function<bool(const WorkerRun& run)> body, std::function<void()> on_update);
  // Starts the row feed of `count` rows unless one is running.
  bool StartRowFeed(uint32_t count, RowFeed feed);

  bool PassRunning() const { return pass_run_ && !pass_run_->done(); }
  bool RowFeedRunning() const { return row_run_ && !row_run_->done(); }
  bool Busy() const { return PassRunning() || RowFeedRunning(); }

  // Waits at most kStopWaitMs for the running pass (true when none is left
  // running) and ends the row feed without waiting for it: its run is
  // stopped, so it sends no further row, and it is let go.
  bool StopWorkers(int wait_ms = kStopWaitMs);
  // Ends the row feed only (the reset hint of a table view).
  void EndRowFeed();

  // Threads of all windows that have not ended yet (abandoned ones
  // included). The application waits for them before it closes the
  // databases at exit.
  static int LiveThreads();
  static bool WaitForAllThreads(int ms);

 private:
  struct Flags {
    std::atomic<bool> closing{false};
  };
  void Reap();  // joins finished threads

  std::atomic<bool> stop_{false};
  std::shared_ptr<Flags> flags_;
  std::shared_ptr<WorkerRun> pass_run_;
  std::thread pass_thread_;
  std::shared_ptr<WorkerRun> row_run_;
  std::thread row_thread_;
};

}  // namespace nv
