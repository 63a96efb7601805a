#pragma once
// An insert-once hash index from a key to the first array position that
// carried it. Arrays that only grow by appending get, from Find, exactly the
// answer a linear search from index 0 would give: the smallest index whose
// key matches. Open addressing with linear probing; no removal, only Clear.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace nv {

inline uint64_t MixHash(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// 16-byte key (two 64-bit words); every key kind used here fits in it.
struct IndexKey {
  uint64_t a = 0;
  uint64_t b = 0;
  bool operator==(const IndexKey&) const = default;
};

inline uint64_t HashKey(const IndexKey& k) { return MixHash(k.a ^ MixHash(k.b + 0x9e3779b97f4a7c15ULL)); }

class FirstIndex {
 public:
  FirstIndex() = default;
  // Room for `max_items` keys at a load factor of at most one half.
  explicit FirstIndex(size_t max_items) { Reserve(max_items); }

  void Reserve(size_t max_items) {
    size_t cap = 16;
    while (cap < max_items * 2) cap <<= 1;
    keys_.assign(cap, IndexKey{});
    slots_.assign(cap, -1);
    mask_ = cap - 1;
    size_ = 0;
  }

  void Clear() {
    if (size_ == 0) return;
    std::fill(slots_.begin(), slots_.end(), -1);
    size_ = 0;
  }

  size_t size() const { return size_; }

  // Index stored for the key, or -1.
  int32_t Find(const IndexKey& k) const {
    if (slots_.empty()) return -1;
    for (size_t p = HashKey(k) & mask_;; p = (p + 1) & mask_) {
      if (slots_[p] < 0) return -1;
      if (keys_[p] == k) return slots_[p];
    }
  }

  // Stores the index unless the key is already there (the earlier index
  // stays). Returns false when the index is full (never at the reserved load).
  bool InsertFirst(const IndexKey& k, int32_t index) {
    if (slots_.empty() || (size_ + 1) * 2 > slots_.size()) return false;
    for (size_t p = HashKey(k) & mask_;; p = (p + 1) & mask_) {
      if (slots_[p] < 0) {
        keys_[p] = k;
        slots_[p] = index;
        ++size_;
        return true;
      }
      if (keys_[p] == k) return true;
    }
  }

 private:
  std::vector<IndexKey> keys_;
  std::vector<int32_t> slots_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

}  // namespace nv
