// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Growing record storage for the lookups, and the memory budget they share.
//
// Records live in chunks that never move once handed out: chunk 0 holds
// 1024 records, each next chunk twice as many. A lock-free reader that has
// loaded a lookup's count (acquire) may read every record below it, wherever
// it sits, while the writer appends and allocates further chunks. Chunks are
// anonymous mappings reserved without backing: memory is committed only as
// records are written, so a lookup costs what it holds, not what it could.
#include <sys/mman.h>

#include <atomic>
#include <bit>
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

template <class T>
class ChunkedRecords {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);

 public:
  static constexpr uint32_t kFirstBits = 10;
  static constexpr int kChunks = 22;  // 1024 * (2^22 - 1) records > kMaxLookupRecords

  ChunkedRecords() = default;
  ChunkedRecords(const ChunkedRecords&) = delete;
  ChunkedRecords& operator=(const ChunkedRecords&) = delete;
  ~ChunkedRecords() {
    for (int j = 0; j < kChunks; ++j)
      if (T* p = chunks_[j].load(std::memory_order_relaxed)) munmap(p, ChunkBytes(j));
  }

  static int ChunkOf(uint32_t i, uint32_t* offset) {
    const uint64_t m = uint64_t{i} + (uint64_t{1} << kFirstBits);
    const int j = 63 - std::countl_zero(m) - static_cast<int>(kFirstBits);
    *offset = static_cast<uint32_t>(m - (uint64_t{1} << (j + kFirstBits)));
    return j;
  }
  static size_t ChunkRecords(int j) { return size_t{1} << (j + kFirstBits); }
  static size_t ChunkBytes(int j) { return ChunkRecords(j) * sizeof(T); }

  // Record i, whose chunk exists (a reader: i below a count it loaded).
  T& operator[](uint32_t i) const {
    uint32_t off;
    const int j = ChunkOf(i, &off);
    return chunks_[j].load(std::memory_order_relaxed)[off];
  }
  // Record i, or null while its chunk was never needed.
  T* Find(uint32_t i) const {
    uint32_t off;
    const int j = ChunkOf(i, &off);
    T* p = chunks_[j].load(std::memory_order_acquire);
    return p ? p + off : nullptr;
  }

  // Writer: makes sure record i has its chunk (zero-filled). False when the
  // address space cannot be had.
  bool Ensure(uint32_t i) {
    uint32_t off;
    const int j = ChunkOf(i, &off);
    if (chunks_[j].load(std::memory_order_relaxed)) return true;
    void* p = mmap(nullptr, ChunkBytes(j), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    chunks_[j].store(static_cast<T*>(p), std::memory_order_release);
    return true;
  }

  // Writer: every record zero again and its memory handed back. A reader
  // still walking the records sees each one either as it was or as zeros.
  void Zero() {
    for (int j = 0; j < kChunks; ++j)
      if (T* p = chunks_[j].load(std::memory_order_relaxed)) madvise(p, ChunkBytes(j), MADV_DONTNEED);
  }

 private:
  std::atomic<T*> chunks_[kChunks] = {};
};

}  // namespace nv
