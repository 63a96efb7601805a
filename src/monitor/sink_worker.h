// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A wire consumer run on a thread of its own beside the capture thread: the
// capture thread copies each frame (or flow record) into a batch and goes
// on; the worker feeds the consumer the batches in the order they came.
//
// What the consumer has collected is read at marks: Mark() puts one in the
// stream, and the worker runs `at_mark` when it gets there, having fed
// exactly the frames pushed before it, so a mark's reading is the one the
// capture thread would have made at that point. WaitMark(n) waits until
// the worker has passed mark n. A worker far behind makes the capture
// thread wait (a bounded backlog); nothing is dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/frame_view.h"

namespace nv {

class SinkWorker {
 public:
  SinkWorker(std::unique_ptr<PollingSink> consumer, std::function<void()> at_mark);
  ~SinkWorker();  // feeds what is left (marks too), then ends the thread
  SinkWorker(const SinkWorker&) = delete;
  SinkWorker& operator=(const SinkWorker&) = delete;

  void Push(const FrameView& frame);
  void Push(const flows::FlowRecord& record);
  // A mark after everything pushed so far; returns its number (1, 2, ...).
  uint64_t Mark();
  // Until the worker has passed mark `n` (and run at_mark for it).
  void WaitMark(uint64_t n);
  // Until everything pushed so far has been fed.
  void Drain();
  PollingSink& consumer() { return *consumer_; }

  // Items a batch holds before it goes to the worker unasked; the most
  // items waiting before the capture thread waits; how long the worker
  // looks for more before it sleeps.
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxWaiting = 65536;
  static constexpr std::chrono::microseconds kSpin{200};

 private:
  enum Kind : uint8_t { kFrame, kRecord, kMark };
  struct Item {
    FrameView view;      // its pointers as offsets from Batch::bytes (+1; null for none)
    uint32_t record = 0; // kRecord: index in Batch::records
    Kind kind = kFrame;
  };
  struct Batch {
    std::vector<Item> items;
    std::vector<uint8_t> bytes;
    std::vector<flows::FlowRecord> records;
    void clear() {
      items.clear();
      bytes.clear();
      records.clear();
    }
  };
  void Run();
  void Feed(Batch& batch);
  void WaitRoom(std::unique_lock<std::mutex>& lock);
  bool FeedHere(std::unique_lock<std::mutex>& lock);
  void FedHere(std::unique_lock<std::mutex>& lock, bool mark);
  void Handed(std::unique_lock<std::mutex>& lock);
  void WaitFor(const std::atomic<uint64_t>& counter, uint64_t target);

  std::unique_ptr<PollingSink> consumer_;
  std::function<void()> at_mark_;
  std::mutex mu_;
  std::condition_variable work_cv_;  // the worker waits for a batch
  std::condition_variable done_cv_;  // waiters and a full backlog wait for the worker
  Batch waiting_;                    // filled by the capture thread
  Batch working_;                    // fed by the worker
  Batch inline_;                     // fed by a waiter while the worker sleeps
  bool feeding_ = false;             // a batch is being fed (by either; under mu_)
  uint64_t pushed_ = 0;              // items handed over (under mu_)
  uint64_t marks_ = 0;               // marks handed over (under mu_)
  uint64_t since_mark_ = 0;          // frames pushed since the last mark (under mu_)
  bool sleeping_ = false;            // the worker waits on work_cv_ (under mu_)
  bool stop_ = false;
  // Each on a cache line of its own, away from mu_: the worker spins on
  // them and writes them, the capture thread takes mu_ a frame.
  alignas(64) std::atomic<uint64_t> fed_{0};  // items fed
  std::atomic<uint64_t> passed_{0};           // marks passed
  alignas(64) std::atomic<bool> ready_{false};  // waiting_ is to go to the worker
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A consumer for StartConsumer that hands every frame and record to the
// worker; its Poll drains first.
std::unique_ptr<PollingSink> MakeWorkerSink(std::shared_ptr<SinkWorker> worker);

}  // namespace nv
