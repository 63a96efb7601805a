// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An insert-once hash index from a key to the first array position that
// carried it. Arrays that only grow by appending get, from Find, exactly the
// answer a linear search from index 0 would give: the smallest index whose
// key matches. Open addressing with linear probing; no removal, only Clear.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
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

// 40-byte key: two 16-byte addresses and their family (table rows of
// either IP family).
struct WideKey {
  uint64_t w[5] = {};
  bool operator==(const WideKey&) const = default;
};

inline uint64_t HashKey(const WideKey& k) {
  uint64_t h = k.w[4];
  for (int i = 0; i < 4; ++i) h = MixHash(h ^ (k.w[i] + 0x9e3779b97f4a7c15ULL * (i + 1)));
  return h;
}

template <class Key>
class BasicFirstIndex {
 public:
  BasicFirstIndex() = default;
  // Room for `max_items` keys at a load factor of at most one half.
  explicit BasicFirstIndex(size_t max_items) { Reserve(max_items); }

  void Reserve(size_t max_items) {
    size_t cap = 16;
    while (cap < max_items * 2) cap <<= 1;
    cells_.assign(cap, Cell{});
    mask_ = cap - 1;
    size_ = 0;
  }

  void Clear() {
    if (size_ == 0) return;
    std::fill(cells_.begin(), cells_.end(), Cell{});
    size_ = 0;
  }

  size_t size() const { return size_; }

  // Asks the cache for the key's home cell ahead of a Find.
  void Prefetch(const Key& k) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[HashKey(k) & mask_]);
  }

  // Index stored for the key, or -1.
  int32_t Find(const Key& k) const {
    if (cells_.empty()) return -1;
    for (size_t p = HashKey(k) & mask_;; p = (p + 1) & mask_) {
      const Cell& c = cells_[p];
      if (c.slot < 0) return -1;
      if (c.key == k) return c.slot;
    }
  }

  // Stores the index unless the key is already there (the earlier index
  // stays). An index past half its cells doubles first, so it grows with
  // what it holds (throws std::bad_alloc when it cannot).
  bool InsertFirst(const Key& k, int32_t index) {
    if (cells_.empty() || (size_ + 1) * 2 > cells_.size()) Grow();
    for (size_t p = HashKey(k) & mask_;; p = (p + 1) & mask_) {
      Cell& c = cells_[p];
      if (c.slot < 0) {
        c.key = k;
        c.slot = index;
        ++size_;
        return true;
      }
      if (c.key == k) return true;
    }
  }

 private:
  // Key and position side by side: a probe touches one cache line, not two.
  struct Cell {
    Key key;
    int32_t slot = -1;
  };
  void Grow() {
    std::vector<Cell> old;
    old.swap(cells_);
    const size_t cap = old.empty() ? 16 : old.size() * 2;
    cells_.assign(cap, Cell{});
    mask_ = cap - 1;
    for (const Cell& c : old) {
      if (c.slot < 0) continue;
      size_t p = HashKey(c.key) & mask_;
      while (cells_[p].slot >= 0) p = (p + 1) & mask_;
      cells_[p] = c;
    }
  }
  std::vector<Cell> cells_;
  size_t mask_ = 0;
  size_t size_ = 0;
};

using FirstIndex = BasicFirstIndex<IndexKey>;
using WideFirstIndex = BasicFirstIndex<WideKey>;

// The first-match index of a window's table, whose rows hold their own keys:
// a cell keeps the row and 32 bits of the key's hash (eight cells to a cache
// line, whatever the key's size), and a candidate is confirmed by asking the
// rows (`same(row)`), so a probe of an IPv6 key reads one line of cells and
// compares the key's words only on a hash match. It grows with the rows:
// past half its cells it doubles, placing the cells again from the hash
// bits they keep (the home cell is taken from the top of them).
class RowIndex {
 public:
  void Clear() {
    if (size_ == 0) return;
    std::fill(cells_.begin(), cells_.end(), Cell{});
    size_ = 0;
  }
  size_t size() const { return size_; }
  size_t bytes() const { return cells_.size() * sizeof(Cell); }
  // Room for `rows` rows without growing, when a pass knows how many it
  // can make at most (growing rehashes every cell, and holds the old cells
  // and the new at once). Only on an empty index.
  void Reserve(size_t rows) {
    if (size_ != 0) return;
    size_t cap = 64;
    while (cap < rows * 2 + 2) cap <<= 1;
    if (cap > cells_.size()) cells_.assign(cap, Cell{});
  }

  void Prefetch(uint64_t hash) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[Home(Tag(hash))]);
  }
  // The row a Find of the key will most likely confirm (the first cell
  // near its home with its tag), or -1: with the cells already fetched, a
  // caller can ask the cache for that row too before the Find reads it.
  int32_t Candidate(uint64_t hash) const {
    if (cells_.empty()) return -1;
    const uint32_t tag = Tag(hash);
    size_t p = Home(tag);
    for (int n = 0; n < 4; ++n, p = Next(p)) {
      const Cell& c = cells_[p];
      if (c.row < 0) return -1;
      if (c.tag == tag) return c.row;
    }
    return -1;
  }

  template <class Same>
  int32_t Find(uint64_t hash, Same&& same) const {
    if (cells_.empty()) return -1;
    const uint32_t tag = Tag(hash);
    for (size_t p = Home(tag);; p = Next(p)) {
      const Cell& c = cells_[p];
      if (c.row < 0) return -1;
      if (c.tag == tag && same(c.row)) return c.row;
    }
  }

  // Stores `row` unless an earlier row with the key is there (throws
  // std::bad_alloc when the index cannot grow).
  template <class Same>
  void InsertFirst(uint64_t hash, int32_t row, Same&& same) {
    if (cells_.empty() || (size_ + 1) * 2 > cells_.size()) Grow();
    const uint32_t tag = Tag(hash);
    for (size_t p = Home(tag);; p = Next(p)) {
      Cell& c = cells_[p];
      if (c.row < 0) {
        c = Cell{tag, row};
        ++size_;
        return;
      }
      if (c.tag == tag && same(c.row)) return;
    }
  }

 private:
  struct Cell {
    uint32_t tag = 0;
    int32_t row = -1;
  };
  static uint32_t Tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }
  size_t Home(uint32_t tag) const { return static_cast<size_t>((uint64_t{tag} * cells_.size()) >> 32); }
  size_t Next(size_t p) const { return p + 1 == cells_.size() ? 0 : p + 1; }
  void Grow() {
    std::vector<Cell> old;
    old.swap(cells_);
    cells_.assign(old.empty() ? 64 : old.size() * 2, Cell{});
    for (const Cell& c : old) {
      if (c.row < 0) continue;
      size_t p = Home(c.tag);
      while (cells_[p].row >= 0) p = Next(p);
      cells_[p] = c;
    }
  }
  std::vector<Cell> cells_;
  size_t size_ = 0;
};

// The same first-match index for an array that holds its own keys (the
// lookups): a cell keeps only the position, plus as many bits of the key's
// hash as the position leaves free, and a candidate is confirmed by asking
// the array (`same(pos)`). Four bytes a cell and two cells an item, so
// 8 bytes an item whatever the key's size; a wide key costs no more.
class PositionIndex {
 public:
  PositionIndex() = default;
  explicit PositionIndex(size_t max_items) { Reserve(max_items); }

  // Room for `max_items` keys at positions below `max_pos` (by default
  // max_items). An index that grows is reserved again, larger, and filled
  // anew by its owner, which knows the keys (see the lookups).
  void Reserve(size_t max_items, size_t max_pos = 0) {
    if (max_pos < max_items) max_pos = max_items;
    size_t cells = max_items * 2 < 16 ? 16 : max_items * 2;
    cells_.assign(cells, 0);
    // Positions are stored plus one (0 is an empty cell) in the low bits.
    pos_bits_ = 1;
    while (pos_bits_ < 32 && (uint64_t{1} << pos_bits_) <= max_pos) ++pos_bits_;
    pos_mask_ = pos_bits_ >= 32 ? 0xFFFFFFFFu : (1u << pos_bits_) - 1;
    size_ = 0;
    max_items_ = max_items;
  }

  void Clear() {
    if (size_ == 0) return;
    std::fill(cells_.begin(), cells_.end(), 0u);
    size_ = 0;
  }

  size_t size() const { return size_; }
  size_t max_items() const { return max_items_; }
  size_t bytes() const { return cells_.size() * sizeof(uint32_t); }
  // Whether InsertFirst could store one more key at `pos` (it may still
  // find the key there already).
  bool Fits(int32_t pos) const {
    return !cells_.empty() && size_ < max_items_ && static_cast<uint64_t>(pos) + 1 <= pos_mask_;
  }

  // The first position whose key `same` confirms, or -1. `hash` is the
  // key's hash (MixHash or HashKey), the same for every call with the key.
  template <class Same>
  int32_t Find(uint64_t hash, Same&& same) const {
    if (cells_.empty()) return -1;
    const uint32_t tag = Tag(hash);
    for (size_t p = Home(hash);; p = Next(p)) {
      const uint32_t c = cells_[p];
      if (c == 0) return -1;
      if ((c & ~pos_mask_) == tag) {
        const int32_t pos = static_cast<int32_t>((c & pos_mask_) - 1);
        if (same(pos)) return pos;
      }
    }
  }

  // For a caller that knows its next keys: brings a key's home cell into
  // the cache ahead of its Find, and later reads the position that cell
  // names when its tag fits (-1 if none), so the record can be fetched too.
  void Prefetch(uint64_t hash) const {
    if (!cells_.empty()) __builtin_prefetch(&cells_[Home(hash)]);
  }
  int32_t HomeGuess(uint64_t hash) const {
    if (cells_.empty()) return -1;
    const uint32_t c = cells_[Home(hash)];
    return c != 0 && (c & ~pos_mask_) == Tag(hash) ? static_cast<int32_t>((c & pos_mask_) - 1) : -1;
  }

  // Stores `pos` unless an earlier position with the same key is there.
  // False when the index already holds as many items as it was reserved for.
  template <class Same>
  bool InsertFirst(uint64_t hash, int32_t pos, Same&& same) {
    if (cells_.empty() || size_ >= max_items_ || static_cast<uint64_t>(pos) + 1 > pos_mask_) return false;
    const uint32_t tag = Tag(hash);
    for (size_t p = Home(hash);; p = Next(p)) {
      const uint32_t c = cells_[p];
      if (c == 0) {
        cells_[p] = tag | (static_cast<uint32_t>(pos) + 1);
        ++size_;
        return true;
      }
      if ((c & ~pos_mask_) == tag && same(static_cast<int32_t>((c & pos_mask_) - 1))) return true;
    }
  }

 private:
  // Home cell from the high bits of the hash, tag from bits below them.
  size_t Home(uint64_t h) const { return static_cast<size_t>((static_cast<unsigned __int128>(h) * cells_.size()) >> 64); }
  uint32_t Tag(uint64_t h) const { return static_cast<uint32_t>(h) & ~pos_mask_; }
  size_t Next(size_t p) const { return p + 1 == cells_.size() ? 0 : p + 1; }

  std::vector<uint32_t> cells_;
  uint32_t pos_bits_ = 1;
  uint32_t pos_mask_ = 1;
  size_t size_ = 0;
  size_t max_items_ = 0;
};

}  // namespace nv
