// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traffic log between the capture thread (the only producer) and the
// caller of PollLog (the only consumer): a lock-free single-producer,
// single-consumer ring of LogEntry records. It holds one second of gigabit
// line rate at minimum frame size (1.49 million frames); when it is full the
// new entry is dropped and counted. Beside each entry the second of its
// frame (capture time) is kept, so a reader can stamp what it merges with
// the frames' own time however late it drains them. A consumer that polls
// on a timer can also be woken once the ring fills up to a mark, so a burst
// faster than its ticks is drained as it comes rather than dropped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/capture_records.h"

namespace nv {

class TrafficLogRing {
 public:
  static constexpr size_t kDefaultCapacity = 1'500'000;

  explicit TrafficLogRing(size_t capacity = kDefaultCapacity)
      : cap_(capacity < 1 ? 1 : capacity),
        // Left uninitialised: the pages are touched only as traffic fills them.
        slots_(new LogEntry[cap_]),
        seconds_(new int64_t[cap_]) {}

  size_t capacity() const { return cap_; }

  // Producer. `second`: the frame's time stamp in whole seconds.
  bool Push(const LogEntry& e, int64_t second = 0) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_cache_ >= cap_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head - tail_cache_ >= cap_) {
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
      }
    }
    slots_[write_] = e;
    seconds_[write_] = second;
    if (++write_ == cap_) write_ = 0;
    head_.store(head + 1, std::memory_order_release);
    if (armed_.load(std::memory_order_relaxed) && head + 1 - tail_cache_ >= mark_.load(std::memory_order_relaxed)) MaybeWake(head + 1);
    return true;
  }

  // Any thread: `wake` is called on the producer's thread once the ring
  // holds `mark` entries (at least 1), then again only after the consumer
  // has drained. An empty function stops it; once SetWake returns, the old
  // function is not running and is never called again.
  void SetWake(size_t mark, std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    wake_ = std::move(wake);
    mark_.store(mark < 1 ? 1 : mark > cap_ ? cap_ : mark, std::memory_order_relaxed);
    has_wake_.store(static_cast<bool>(wake_), std::memory_order_relaxed);
    armed_.store(static_cast<bool>(wake_), std::memory_order_release);
  }

  // Consumer: copies up to `max` entries to `out`, oldest first.
  size_t Drain(LogEntry* out, size_t max) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    uint64_t head = head_.load(std::memory_order_acquire);
    size_t n = static_cast<size_t>(head - tail);
    if (n > max) n = max;
    size_t first = n < cap_ - read_ ? n : cap_ - read_;
    std::memcpy(static_cast<void*>(out), &slots_[read_], first * sizeof(LogEntry));
    if (n > first) std::memcpy(static_cast<void*>(out + first), &slots_[0], (n - first) * sizeof(LogEntry));
    read_ = (read_ + n) % cap_;
    tail_.store(tail + n, std::memory_order_release);
    if (has_wake_.load(std::memory_order_relaxed)) armed_.store(true, std::memory_order_release);
    return n;
  }

  // Consumer: like Drain, but stops before the first entry of another
  // second than the oldest one; *second is that second (untouched when
  // nothing is pending).
  size_t DrainSecond(LogEntry* out, size_t max, int64_t* second) {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    uint64_t head = head_.load(std::memory_order_acquire);
    size_t n = static_cast<size_t>(head - tail);
    if (n > max) n = max;
    if (n == 0) return 0;
    const int64_t s = seconds_[read_];
    size_t k = 0;
    for (size_t i = read_; k < n && seconds_[i] == s; i = i + 1 == cap_ ? 0 : i + 1) ++k;
    *second = s;
    return Drain(out, k);
  }

  // Consumer: forgets everything written so far.
  void Discard() {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    uint64_t head = head_.load(std::memory_order_acquire);
    read_ = static_cast<size_t>((read_ + (head - tail)) % cap_);
    tail_.store(head, std::memory_order_release);
  }

  // Any thread.
  size_t Pending() const {
    return static_cast<size_t>(head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire));
  }
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  // Producer: the cached tail said the mark was reached; the true one decides.
  void MaybeWake(uint64_t head) {
    tail_cache_ = tail_.load(std::memory_order_acquire);
    if (head - tail_cache_ < mark_.load(std::memory_order_relaxed) || !armed_.exchange(false, std::memory_order_acq_rel)) return;
    std::lock_guard<std::mutex> lock(wake_mutex_);
    if (wake_) wake_();
  }

  const size_t cap_;
  std::unique_ptr<LogEntry[]> slots_;
  std::unique_ptr<int64_t[]> seconds_;
  // Producer side.
  alignas(64) std::atomic<uint64_t> head_{0};
  size_t write_ = 0;
  uint64_t tail_cache_ = 0;
  std::atomic<uint64_t> dropped_{0};
  // Consumer side.
  alignas(64) std::atomic<uint64_t> tail_{0};
  size_t read_ = 0;
  // The wake, set by anyone, called by the producer.
  alignas(64) std::atomic<bool> armed_{false};
  std::atomic<bool> has_wake_{false};
  std::atomic<size_t> mark_{SIZE_MAX};
  std::mutex wake_mutex_;
  std::function<void()> wake_;
};

}  // namespace nv
