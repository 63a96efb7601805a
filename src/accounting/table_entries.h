// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rows the Traffic Matrix, Host and Service windows keep, their chart
// feeds, and the bounded tables that hold them.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "accounting/first_index.h"
#include "accounting/record_range.h"

namespace nv {

// Display-name field sizes, NUL included.
constexpr size_t kMatrixNameSize = 41;
constexpr size_t kHostNameSize = 44;
constexpr size_t kServiceNameSize = 50;
constexpr size_t kServiceLabelSize = 52;

// Entry addresses: at the IP layer the 16-byte IP (IPv4 in bytes 0-3) with
// its AddressFamily in `family`; at the MAC layer the MAC in bytes 0-5 and
// family kFamilyNone. Every other byte is 0.
constexpr size_t kEntryAddrSize = 16;

// The key and counters come first, the names last: a pass that finds a row
// by its key and adds to it touches the row's first two cache lines only.
struct MatrixEntry {
  uint8_t addr1[kEntryAddrSize];  // destination
  uint8_t addr2[kEntryAddrSize];  // source, same form
  uint8_t family;
  uint16_t segment;  // rows by segment (the window shows the Segment column); else 0
  uint16_t flags;
  int32_t first;
  int32_t last;
  uint64_t packets;
  uint64_t octets;
  uint64_t activity;
  uint64_t chart_value;
  char name1[kMatrixNameSize];
  char name2[kMatrixNameSize];
};

struct HostEntry {
  uint8_t addr[kEntryAddrSize];
  uint8_t family;
  uint16_t segment;
  uint16_t flags;
  int32_t first;
  int32_t last;
  uint64_t packets_in;
  uint64_t packets_out;
  uint64_t octets_in;
  uint64_t octets_out;
  uint64_t broadcast;  // broadcast packets sent
  uint64_t multicast;  // multicast packets sent
  uint64_t activity;
  uint64_t chart_value;
  char name[kHostNameSize];
};

struct ServiceEntry {
  uint16_t port;
  char name[kServiceNameSize];
  uint64_t packets_in;
  uint64_t packets_out;
  uint64_t octets_in;
  uint64_t octets_out;
  uint64_t activity;
  int32_t first;
  int32_t last;
  uint64_t chart_value;
  uint16_t segment;
  uint8_t client_ports;  // 1: the row of every client port (port is then 0)
};

struct MatrixChartItem {
  char label1[kMatrixNameSize];  // copy of name 1
  char label2[kMatrixNameSize];  // copy of name 2
  uint64_t value;
};
struct HostChartItem {
  char label[kHostNameSize];
  uint64_t value;
};
struct ServiceChartItem {
  char label[kServiceLabelSize];
  uint64_t value;
};

constexpr uint32_t kChartTopSlots = 15;
constexpr size_t kChartSlots = 16;

// Slots 0 .. top-1 are the top entries after the chart sort; slot `top`
// holds the chart values of all other entries added up.
template <class Item>
struct ChartFeed {
  std::array<Item, kChartSlots> items;
  uint32_t top = 0;

  ChartFeed() { Clear(); }
  void Clear() {
    std::memset(static_cast<void*>(items.data()), 0, sizeof(Item) * kChartSlots);
    top = 0;
  }
  uint64_t others() const { return items[top].value; }
};

// A window's table: the rows, the entry count and the chart feed. The rows
// are allocated as they arrive (never at the table's maximum); every row
// from `count` on is zero, and there are always at least two (the chart
// sort pairs a single row with a copy of itself).
constexpr uint32_t kUnlimitedRows = 0xFFFFFFFEu;

// A table's rows in a range of address space of their own (RecordRange):
// growing never copies the rows (a vector doubling a million rows held the
// old and the new array at once), and memory is committed only as rows are
// written. Rows not yet written read as zero.
template <class Entry>
class RowStore {
 public:
  explicit RowStore(size_t n = 2) : range_(std::make_unique<RecordRange<Entry>>()), base_(&(*range_)[0]) {
    resize(n);
  }

  size_t size() const { return size_; }
  Entry* data() const { return base_; }
  Entry& operator[](size_t i) const { return base_[i]; }

  // Grows to `n` rows (zero); throws std::bad_alloc when the range cannot
  // open that far.
  void resize(size_t n) {
    if (n <= size_) return;
    if (n > kMaxLookupRecords || !range_->Ensure(static_cast<uint32_t>(n - 1))) throw std::bad_alloc();
    size_ = n;
  }
  // Back to `n` zero rows, the memory of the rest handed back.
  void Reset(size_t n) {
    range_->Zero();
    size_ = 0;
    resize(n);
  }

 private:
  std::unique_ptr<RecordRange<Entry>> range_;
  Entry* base_;  // the range's first row; it never moves
  size_t size_ = 0;
};

template <class Entry, class Item>
struct EntryTable {
  using EntryType = Entry;
  using ItemType = Item;

  RowStore<Entry> entries;
  uint32_t count = 0;
  ChartFeed<Item> chart;
  // The pass's own index from an entry key to its row, rebuilt at the start
  // of every pass; nobody else touches it. It grows with the rows.
  RowIndex index;

  // At most `max_rows` rows (a window's tables have no limit but memory).
  explicit EntryTable(uint32_t max_rows = kUnlimitedRows) : entries(2), max_rows_(max_rows < 2 ? 2 : max_rows) {
    ZeroEntries();
  }

  uint32_t capacity() const { return max_rows_; }
  const Entry& operator[](uint32_t i) const { return entries[i]; }
  Entry& operator[](uint32_t i) { return entries[i]; }

  // Room for row `count`, growing the rows when needed. False when the
  // table holds its maximum, or memory for more rows cannot be had (the
  // table is then full at what it has).
  bool Room() {
    if (count < entries.size()) return true;
    if (count >= max_rows_) return false;
    const size_t want = std::min<size_t>(std::max<size_t>(entries.size() * 2, 64), max_rows_);
    try {
      entries.resize(want);  // the new rows are zero
    } catch (const std::bad_alloc&) {
      max_rows_ = count;
      return false;
    }
    return true;
  }

  // Room for `rows` rows at once, when a pass knows how many it can make
  // at most: a table grown by doubling holds up to twice what it shows.
  void ReserveRows(uint32_t rows) {
    const size_t want = std::min<size_t>(rows, max_rows_);
    if (want <= entries.size()) return;
    try {
      entries.resize(want);
    } catch (const std::bad_alloc&) {
      // Room() grows step by step instead.
    }
  }

  void ZeroEntries() { std::memset(static_cast<void*>(entries.data()), 0, sizeof(Entry) * entries.size()); }
  // ResetTable: no entries, every entry and the whole chart feed zero; the
  // memory of the rows goes back.
  void Reset() {
    count = 0;
    entries.Reset(2);
    index = RowIndex();
    chart.Clear();
  }

 private:
  uint32_t max_rows_;
};

using MatrixTable = EntryTable<MatrixEntry, MatrixChartItem>;
using HostTable = EntryTable<HostEntry, HostChartItem>;
using ServiceTable = EntryTable<ServiceEntry, ServiceChartItem>;

}  // namespace nv
