// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Growing record storage for the lookups, and the memory budget they share.
//
// Records live in one range of address space reserved when the lookup is
// made (no memory behind it, and nothing the kernel counts) and opened for
// use as records arrive. The records never move: a lock-free reader that has
// loaded a lookup's count (acquire) may read every record below it while the
// writer appends and opens more of the range. Memory is committed only as
// records are written, so a lookup costs what it holds, not what it could;
// and a record is found by one multiplication, as in a plain array.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace nv {

// Relaxed atomic access to a plain field of a record (records are plain
// structs so that zero pages are valid records).
template <class T>
inline T LoadRelaxed(const T& x) {
  return std::atomic_ref<T>(const_cast<T&>(x)).load(std::memory_order_relaxed);
}
template <class T>
inline void StoreRelaxed(T& x, T v) {
  std::atomic_ref<T>(x).store(v, std::memory_order_relaxed);
}
template <class T>
inline void AddRelaxed(T& x, T v) {
  StoreRelaxed(x, static_cast<T>(LoadRelaxed(x) + v));  // one writer: no read-modify-write needed
}

// The memory the lookups of one state may hold together, in bytes. Records
// below a lookup's guaranteed minimum are always granted (the old fixed
// sizes keep working whatever the budget); beyond it a request that does
// not fit is refused and the lookup stops growing.
class LookupBudget {
 public:
  explicit LookupBudget(uint64_t limit) : limit_(limit) {}
  uint64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  void SetLimit(uint64_t limit) { limit_.store(limit, std::memory_order_relaxed); }
  // `forced`: granted even past the limit.
  bool Take(uint64_t bytes, bool forced) {
    uint64_t u = used_.load(std::memory_order_relaxed);
    do {
      if (!forced && u + bytes > limit()) return false;
    } while (!used_.compare_exchange_weak(u, u + bytes, std::memory_order_relaxed));
    return true;
  }
  void Give(uint64_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> limit_;
  std::atomic<uint64_t> used_{0};
};

// Positions are int32 in the indexes.
constexpr uint32_t kMaxLookupRecords = 0x7FFFFFFF;
// The address space a lookup reserves for its records: 2^28 records, more
// than the largest budget holds (16 GiB at 64 bytes a pair), and few enough
// that many lookups fit in any process.
constexpr size_t kReservedRecords = size_t{1} << 28;

template <class T>
class RecordRange {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  // Reserves room for `max_records` (less where the address space will not
  // have that much: then as much as it will).
  explicit RecordRange(size_t max_records = kReservedRecords) {
    for (size_t want = max_records; want >= kOpenStep; want /= 2) {
      void* p = mmap(nullptr, want * sizeof(T), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (p == MAP_FAILED) continue;
      base_ = static_cast<T*>(p);
      reserved_ = want;
      break;
    }
  }
  RecordRange(const RecordRange&) = delete;
  RecordRange& operator=(const RecordRange&) = delete;
  ~RecordRange() {
    if (base_) munmap(base_, reserved_ * sizeof(T));
  }

  // Record i, opened already (a reader: i below a count it loaded).
  T& operator[](uint32_t i) const { return base_[i]; }
  // Record i, or null while that part of the range was never opened.
  T* Find(uint32_t i) const { return i < open_.load(std::memory_order_acquire) ? base_ + i : nullptr; }

  // Writer: makes sure record i can be written (zero until then). Opens
  // the range in steps that double, so that calls are rare. False when the
  // reserved range ends there or the kernel refuses.
  bool Ensure(uint32_t i) {
    const size_t open = open_.load(std::memory_order_relaxed);
    if (i < open) return true;
    if (!base_ || i >= reserved_) return false;
    size_t want = open * 2 > i + size_t{1} ? open * 2 : i + size_t{1};
    if (want < kOpenStep) want = kOpenStep;
    if (want > reserved_) want = reserved_;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (want * sizeof(T) + page - 1) / page * page;
    if (mprotect(base_, bytes, PROT_READ | PROT_WRITE) != 0) return false;
    open_.store(bytes / sizeof(T) < reserved_ ? bytes / sizeof(T) : reserved_, std::memory_order_release);
    return true;
  }

  // Writer: every record zero again and its memory handed back. A reader
  // still walking the records sees each one either as it was or as zeros.
  void Zero() {
    const size_t open = open_.load(std::memory_order_relaxed);
    if (open) madvise(base_, open * sizeof(T), MADV_DONTNEED);
  }

 private:
  static constexpr size_t kOpenStep = 1024;
  T* base_ = nullptr;
  size_t reserved_ = 0;
  std::atomic<size_t> open_{0};
};

}  // namespace nv
