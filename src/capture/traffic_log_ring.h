// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traffic log between the capture thread (the only producer) and the
// caller of PollLog (the only consumer): a lock-free single-producer,
// single-consumer ring of LogEntry records. It holds one second of gigabit
// line rate at minimum frame size (1.49 million frames); when it is full the
// new entry is dropped and counted. Beside each entry the second of its
// frame (capture time) is kept, so a reader can stamp what it merges with
// the frames' own time however late it drains them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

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
    return true;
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
};

}  // namespace nv
