// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traffic log between the capture thread (the only producer) and the
// caller of PollLog (the only consumer): a lock-free single-producer,
// single-consumer ring of LogEntry records. It holds one second of gigabit
// line rate at minimum frame size (1.49 million frames); when it is full the
// new entry is dropped and counted.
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
        slots_(new LogEntry[cap_]) {}

  size_t capacity() const { return cap_; }

  // Producer.
  bool Push(const LogEntry& e) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_cache_ >= cap_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head - tail_cache_ >= cap_) {
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return false;
      }
    }
    slots_[write_] = e;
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
