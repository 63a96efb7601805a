// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Exclusion between the one thread that feeds frames, all the time, and the
// others that read (or feed flow records) now and then. The feeder's way in
// is a plain store and a load, no read-modify-write and no fence: one
// atomic read-modify-write pair a frame was a visible share of the capture
// thread. The cost moves to the rare side: another thread takes the mutex,
// announces itself, makes every thread of the process pass a full memory
// barrier (membarrier) so that the feeder either sees the announcement or
// has its own mark seen, then waits for the frame in hand to finish.
// A feeder that finds someone announced waits on the mutex instead.
// Without membarrier the feeder pays a full fence, still one instead of two
// read-modify-writes.
#include <atomic>
#include <mutex>
#include <thread>

namespace nv::apps {

class FrameGate {
 public:
  FrameGate();
  FrameGate(const FrameGate&) = delete;
  FrameGate& operator=(const FrameGate&) = delete;

  // Everyone but the feeder's fast way (a std::lock_guard can hold it).
  void lock();
  void unlock();

  // The feeder's way in for one frame. The thread that last fed under the
  // mutex owns the fast way; another feeding thread goes through the mutex
  // and takes the ownership over.
  class Feed {
   public:
    explicit Feed(FrameGate& g) : g_(g) {
      const std::thread::id me = std::this_thread::get_id();
      g_.busy_.store(true, std::memory_order_relaxed);
      g_.LightBarrier();
      fast_ = !g_.wanted_.load(std::memory_order_acquire) && g_.owner_.load(std::memory_order_relaxed) == me;
      if (fast_) return;
      g_.busy_.store(false, std::memory_order_release);
      g_.lock();
      g_.owner_.store(me, std::memory_order_relaxed);
    }
    ~Feed() {
      if (fast_) g_.busy_.store(false, std::memory_order_release);
      else g_.unlock();
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

   private:
    FrameGate& g_;
    bool fast_;
  };

 private:
  void LightBarrier() {
    if (heavy_ok_) std::atomic_signal_fence(std::memory_order_seq_cst);
    else std::atomic_thread_fence(std::memory_order_seq_cst);
  }
  void HeavyBarrier();

  std::mutex mu_;
  std::atomic<bool> wanted_{false};  // someone holds or waits for the mutex's side
  std::atomic<bool> busy_{false};    // the feeder is inside a frame by the fast way
  std::atomic<std::thread::id> owner_{};
  bool heavy_ok_ = false;  // membarrier is there
};

}  // namespace nv::apps
