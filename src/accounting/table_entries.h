// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The rows the Traffic Matrix, Host and Service windows keep, their chart
// feeds, and the bounded tables that hold them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "accounting/first_index.h"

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

struct MatrixEntry {
  uint8_t addr1[kEntryAddrSize];  // destination
  uint8_t addr2[kEntryAddrSize];  // source, same form
  uint8_t family;
  char name1[kMatrixNameSize];
  char name2[kMatrixNameSize];
  uint64_t packets;
  uint64_t octets;
  uint64_t activity;
  uint16_t flags;
  int32_t first;
  int32_t last;
  uint64_t chart_value;
  uint16_t segment;  // rows by segment (the window shows the Segment column); else 0
};

struct HostEntry {
  uint8_t addr[kEntryAddrSize];
  uint8_t family;
  char name[kHostNameSize];
  uint64_t packets_in;
  uint64_t packets_out;
  uint64_t octets_in;
  uint64_t octets_out;
  uint64_t broadcast;  // broadcast packets sent
  uint64_t multicast;  // multicast packets sent
  uint64_t activity;
  uint16_t flags;
  int32_t first;
  int32_t last;
  uint64_t chart_value;
  uint16_t segment;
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

// A window's table: a zero-filled array of fixed capacity, the entry count
// and the chart feed.
template <class Entry, class Item>
struct EntryTable {
  using EntryType = Entry;
  using ItemType = Item;

  std::vector<Entry> entries;
  uint32_t count = 0;
  ChartFeed<Item> chart;
  // The pass's own index from an entry key to its row, rebuilt at the start
  // of every pass; nobody else touches it.
  WideFirstIndex index;

  // Throws std::bad_alloc when the array cannot be had (message 64125).
  explicit EntryTable(uint32_t capacity) : entries(capacity < 2 ? 2 : capacity), index(entries.size()) {
    ZeroEntries();
  }

  uint32_t capacity() const { return static_cast<uint32_t>(entries.size()); }
  const Entry& operator[](uint32_t i) const { return entries[i]; }
  Entry& operator[](uint32_t i) { return entries[i]; }

  void ZeroEntries() { std::memset(static_cast<void*>(entries.data()), 0, sizeof(Entry) * entries.size()); }
  // ResetTable: no entries, every entry and the whole chart feed zero.
  void Reset() {
    count = 0;
    ZeroEntries();
    chart.Clear();
  }
};

using MatrixTable = EntryTable<MatrixEntry, MatrixChartItem>;
using HostTable = EntryTable<HostEntry, HostChartItem>;
using ServiceTable = EntryTable<ServiceEntry, ServiceChartItem>;

// Table capacities fixed when a window is created.
inline uint32_t MatrixCapacity(uint32_t max_log_lookup) { return max_log_lookup < 256 ? 256 : max_log_lookup; }
inline uint32_t HostCapacity(uint32_t max_log_lookup) { return max_log_lookup < 512 ? 256 : max_log_lookup / 2; }
inline uint32_t ServiceCapacity(uint32_t max_service_lookup) {
  return max_service_lookup < 512 ? 256 : max_service_lookup / 2;
}

}  // namespace nv
