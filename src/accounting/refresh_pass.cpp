// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/refresh_pass.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "base/clock.h"
#include "base/ip_text.h"
#include "base/segments.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "refdb/rdm_mutexes.h"

namespace nv {
namespace {

constexpr unsigned kStrClientPorts = 65430;

constexpr auto kRelaxed = std::memory_order_relaxed;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool AllZeroMac(const uint8_t mac[6]) {
  static const uint8_t kZero[6] = {};
  return std::memcmp(mac, kZero, 6) == 0;
}

// An entry address: the 16-byte IP (IP layer) or the MAC in bytes 0-5.
void MakeAddress(uint8_t out[kEntryAddrSize], bool ip_layer, const uint8_t* ip, const uint8_t* mac) {
  std::memset(out, 0, kEntryAddrSize);
  if (ip_layer)
    std::memcpy(out, ip, kEntryAddrSize);
  else
    std::memcpy(out, mac, 6);
}

uint8_t EntryFamily(bool ip_layer, const TrafficRecord& r) { return ip_layer ? r.family : uint8_t{kFamilyNone}; }

// Row keys; `segment` is 0 unless the window keeps a row per segment.
WideKey PairKey(const uint8_t* a1, const uint8_t* a2, uint8_t family, uint16_t segment = 0) {
  WideKey k;
  std::memcpy(k.w, a1, 16);
  std::memcpy(k.w + 2, a2, 16);
  k.w[4] = family | uint64_t{segment} << 8;
  return k;
}
WideKey HostKey(const uint8_t* a, uint8_t family, uint16_t segment = 0) {
  WideKey k;
  std::memcpy(k.w, a, 16);
  k.w[2] = family | uint64_t{segment} << 8;
  return k;
}
WideKey PortKey(uint16_t port, uint16_t segment = 0) {
  WideKey k;
  k.w[0] = port | uint64_t{segment} << 16;
  return k;
}

// The key a row was made with, to confirm an index candidate.
WideKey RowKeyOf(const MatrixEntry& e) { return PairKey(e.addr1, e.addr2, e.family, e.segment); }
WideKey RowKeyOf(const HostEntry& e) { return HostKey(e.addr, e.family, e.segment); }
// The client ports' row has a key no port can have.
WideKey ClientPortsKey(uint16_t segment) {
  WideKey k = PortKey(0, segment);
  k.w[0] |= uint64_t{1} << 32;
  return k;
}

WideKey RowKeyOf(const ServiceEntry& e) { return e.client_ports ? ClientPortsKey(e.segment) : PortKey(e.port, e.segment); }

template <class Table>
int32_t FindRow(const Table& t, const WideKey& k) {
  return t.index.Find(HashKey(k), [&](int32_t row) { return RowKeyOf(t.entries[static_cast<uint32_t>(row)]) == k; });
}
template <class Table>
void IndexRow(Table& t, const WideKey& k, int32_t row) {
  t.index.InsertFirst(HashKey(k), row, [&](int32_t r) { return RowKeyOf(t.entries[static_cast<uint32_t>(r)]) == k; });
}

// A record the window's segment filter hides.
bool SegmentHidden(const std::vector<uint8_t>& shown, uint16_t segment) {
  return !shown.empty() && (segment >= shown.size() || !shown[segment]);
}

bool ZeroIp(const uint8_t* ip, uint8_t family) {
  static const uint8_t kZero[16] = {};
  return std::memcmp(ip, kZero, family == kFamilyIPv6 ? 16 : 4) == 0;
}

// Multicast destinations at the IP layer: 224.x, and ff00::/8.
bool IpMulticast(const uint8_t* ip, uint8_t family) { return family == kFamilyIPv6 ? ip[0] == 0xFF : ip[0] == 224; }

// The IPv4 address a MAC-layer name pairs with the address book, or 0.
uint32_t Ip4Of(const TrafficRecord& r, const uint8_t* ip) { return r.family == kFamilyIPv6 ? 0 : Load32(ip); }

// The lookup record a pass works on: its own copy, with a broadcast
// destination shown as 255.255.255.255 (IPv4 has broadcasts, IPv6 has none).
TrafficRecord PassCopy(const TrafficRecord& r, MediumType medium) {
  TrafficRecord c = r;
  if (c.family != kFamilyIPv6 && IsBroadcastMac(c.dst_mac, medium)) std::memset(c.dst_ip, 0xFF, 4);
  return c;
}

// Moves the rows into `order` (order[k] is the row that goes to k), each
// row once, instead of moving whole rows at every step of a sort. In place,
// cycle by cycle: a copy of a million-row table would double its memory.
template <class Entry, class Pos, class Rows>
void Permute(Rows& v, const std::vector<Pos>& order, uint32_t (*pos_of)(const Pos&)) {
  std::vector<bool> placed(order.size(), false);
  for (size_t start = 0; start < order.size(); ++start) {
    if (placed[start]) continue;
    Entry held = v[start];
    size_t k = start;
    for (;;) {
      placed[k] = true;
      const size_t from = pos_of(order[k]);
      if (from == start) {
        v[k] = held;
        break;
      }
      v[k] = v[from];
      k = from;
    }
  }
}

// Rows 0..n-1 by a 64-bit key, descending unless ascending; ties keep table
// order, which is one of the orders allowed for ties and makes repeated
// passes and reports reproducible. Keys and positions are sorted as 16-byte
// pairs, so a million rows sort in well under a second.
template <class Rows, class Key>
void SortByKey(Rows& v, uint32_t n, bool ascending, Key key) {
  using Entry = std::remove_cvref_t<decltype(v[0])>;
  std::vector<std::pair<uint64_t, uint32_t>> k(n);
  for (uint32_t i = 0; i < n; ++i) k[i] = {ascending ? key(v[i]) : ~key(v[i]), i};
  std::sort(k.begin(), k.end());
  Permute<Entry, std::pair<uint64_t, uint32_t>>(v, k, [](const std::pair<uint64_t, uint32_t>& p) { return p.second; });
}

// The same by a text column (display names), stable.
template <class Rows, class Text>
void SortByText(Rows& v, uint32_t n, bool ascending, Text text) {
  using Entry = std::remove_cvref_t<decltype(v[0])>;
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = std::strcmp(text(v[a]), text(v[b]));
    return ascending ? c < 0 : c > 0;
  });
  Permute<Entry, uint32_t>(v, order, [](const uint32_t& p) { return p; });
}

// An address column at the IP layer: rows shown by a name sort by that
// text; rows shown as their address follow them in numeric order (IPv4,
// then IPv6). Stable, like the text sort.
template <class Rows, class Name, class Addr>
void SortByAddress(Rows& v, uint32_t n, bool ascending, Name name, Addr addr) {
  using Entry = std::remove_cvref_t<decltype(v[0])>;
  std::vector<uint32_t> order(n);
  std::vector<uint8_t> shows_address(n);
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = i;
    shows_address[i] = IpText(v[i].family, addr(v[i])) == name(v[i]);
  }
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    int c;
    if (shows_address[a] != shows_address[b])
      c = shows_address[a] ? 1 : -1;
    else if (shows_address[a])
      c = CompareIp(v[a].family, addr(v[a]), v[b].family, addr(v[b]));
    else
      c = std::strcmp(name(v[a]), name(v[b]));
    return ascending ? c < 0 : c > 0;
  });
  Permute<Entry, uint32_t>(v, order, [](const uint32_t& p) { return p; });
}

// How many lookup records ahead a pass asks for its table index's cells,
// and then (kRowAhead records ahead, the cells in cache by then) for the
// rows they point to: at a million rows each probe and each row is a cache
// miss, and the walk through the lookup is sequential, so the next keys
// are known early.
constexpr uint32_t kPrefetchAhead = 32;
constexpr uint32_t kRowAhead = 12;
constexpr uint32_t kHashRing = 64;  // > kPrefetchAhead, a power of two
// Rows are asked for ahead only in a table past the caches (a few MB of
// rows); a smaller one is in cache already and would only pay for asking.
constexpr uint32_t kRowPrefetchFrom = 32768;

// The hashes of the keys of the records ahead, kept from the cell prefetch
// to the row prefetch; up to two keys a record.
struct AheadHashes {
  uint64_t h[kHashRing][2];
  uint8_t n[kHashRing] = {};
};

template <class Table>
void PrefetchRows(const Table& t, const AheadHashes& a, uint32_t i) {
  const uint32_t s = i % kHashRing;
  for (uint8_t k = 0; k < a.n[s]; ++k) {
    const int32_t row = t.index.Candidate(a.h[s][k]);
    if (row < 0 || static_cast<uint32_t>(row) >= t.entries.size()) continue;
    const char* p = reinterpret_cast<const char*>(&t.entries[static_cast<uint32_t>(row)]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
  }
}

// Sort keys of the signed time stamps, in their order.
uint64_t TimeKey(int32_t t) { return static_cast<uint64_t>(static_cast<int64_t>(t) - INT32_MIN); }

// The chart sort of every kind: a single entry is sorted together with a
// copy of itself, so that it has a chart value too; then the feed takes the
// top 15 and adds up the rest as "others".
template <class Table, class Value, class Label>
void BuildChart(Table& t, Value value, Label label) {
  if (t.count == 1) t.entries[1] = t.entries[0];
  uint32_t m = std::max<uint32_t>(t.count, 2);
  for (uint32_t i = 0; i < m; ++i) t.entries[i].chart_value = value(t.entries[i]);
  using Entry = typename Table::EntryType;
  SortByKey(t.entries, m, false, [](const Entry& e) { return e.chart_value; });
  t.chart.Clear();
  uint32_t n = std::min(t.count, kChartTopSlots);
  for (uint32_t k = 0; k < n; ++k) {
    label(t.chart.items[k], t.entries[k]);
    t.chart.items[k].value = t.entries[k].chart_value;
  }
  uint64_t others = 0;
  for (uint32_t k = n; k < t.count; ++k) others += t.entries[k].chart_value;
  t.chart.items[n].value = others;
  t.chart.top = n;
}

// Removes the entries the filter hides, keeping the order of the rest.
template <class Table, class Hide>
void RemoveFiltered(Table& t, Hide hide) {
  uint32_t w = 0;
  for (uint32_t r = 0; r < t.count; ++r) {
    if (hide(t.entries[r])) continue;
    if (w != r) t.entries[w] = t.entries[r];
    ++w;
  }
  for (uint32_t r = w; r < t.count; ++r)
    std::memset(static_cast<void*>(&t.entries[r]), 0, sizeof(t.entries[r]));
  t.count = w;
}

}  // namespace

// ---------------------------------------------------------------- encodings

std::vector<uint8_t> SegmentsShown(const SegmentFilter& f) {
  if (f.empty()) return {};
  // Segment 0 (no segment) and numbers not named stay 0: hidden.
  std::vector<SegmentKey> wanted;
  for (const std::string& text : f) {
    SegmentKey k;
    if (ParseSegmentText(text, &k)) wanted.push_back(k);
  }
  const std::vector<SegmentKey> known = KnownSegments();
  std::vector<uint8_t> shown(known.size() + 1, 0);
  for (size_t i = 0; i < known.size(); ++i)
    for (const SegmentKey& w : wanted)
      if (known[i] == w) shown[i + 1] = 1;
  return shown;
}

namespace {

// A table's sort column from SortBy (bit 15 the direction), its default
// when the column does not exist.
uint16_t SortColumnOr(uint16_t sort_by, uint16_t columns, uint16_t fallback) {
  const uint16_t c = sort_by & 0x7FFF;
  return (c >= 1 && c <= columns) ? c : fallback;
}

// The chart measures Host and Service entries share, bits 4 to 8 of SortBy.
template <class Entry>
uint64_t InOutChartValue(const Entry& e, uint16_t s) {
  uint64_t v = 0;
  if (s & (1u << 4)) v += e.activity;
  if (s & (1u << 5)) v += e.packets_in;
  if (s & (1u << 6)) v += e.octets_in;
  if (s & (1u << 7)) v += e.packets_out;
  if (s & (1u << 8)) v += e.octets_out;
  return v;
}

}  // namespace

uint16_t MatrixSortColumn(uint16_t sort_by) { return SortColumnOr(sort_by, kMatrixColumns, kMatrixTableSortDefault); }
uint16_t HostSortColumn(uint16_t sort_by) { return SortColumnOr(sort_by, kHostColumns, kHostTableSortDefault); }
uint16_t ServiceSortColumn(uint16_t sort_by) {
  return SortColumnOr(sort_by, kServiceColumns, kServiceTableSortDefault);
}

uint64_t MatrixChartValue(const MatrixEntry& e, uint16_t s) {
  uint64_t v = 0;
  if (s & (1u << 3)) v += e.packets;
  if (s & (1u << 4)) v += e.octets;
  if (s & (1u << 5)) v += e.activity;
  return v;
}

uint64_t HostChartValue(const HostEntry& e, uint16_t s) {
  uint64_t v = InOutChartValue(e, s);
  if (s & (1u << 9)) v += e.broadcast;
  if (s & (1u << 10)) v += e.multicast;
  return v;
}

uint64_t ServiceChartValue(const ServiceEntry& e, uint16_t s) { return InOutChartValue(e, s); }

bool ExcludePair(const TrafficRecord& r, uint16_t layer, uint32_t no_cast, MediumType medium) {
  const bool ip_layer = layer == 1;
  if (ip_layer && (r.family == kFamilyNone || ZeroIp(r.dst_ip, r.family) || ZeroIp(r.src_ip, r.family))) return true;
  if (AllZeroMac(r.dst_mac) || AllZeroMac(r.src_mac)) return true;
  if (no_cast == 0) return false;
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(r.dst_mac, kAllOnes, 6) == 0) return true;
  if (ip_layer && IpMulticast(r.dst_ip, r.family)) return true;
  if (medium == kMediumTokenRing) return r.dst_mac[0] == 0xC0 && r.dst_mac[1] == 0x00;
  return (r.dst_mac[0] & 0x01) != 0;
}

bool DisplayFilterTest(const FilterContent& f, const MatrixEntry& e) {
  return DisplayFilterTest(f, e.family, e.addr1, e.addr2, e.flags);
}

bool DisplayFilterTest(const FilterContent& f, const HostEntry& e) {
  return DisplayFilterTest(f, e.family, e.addr, e.flags);
}

uint32_t SyncNewPairs(const TrafficLookup& lookup, uint32_t from, uint32_t to, MediumType medium, DisplayNames& names) {
  to = std::min(to, lookup.Count());
  for (uint32_t i = from; i < to; ++i) {
    const TrafficRecord src = lookup.Read(i);
    if (ExcludePair(src, 1, 0, medium)) continue;
    const TrafficRecord r = PassCopy(src, medium);
    char scratch[kMatrixNameSize];
    FrameTimeScope seen(r.first);
    std::scoped_lock lock(NameMutex, AddrBookMutex);
    names.IpName(r.family, r.src_ip, scratch, sizeof scratch, kAddrNetwork, r.src_mac);
    names.IpName(r.family, r.dst_ip, scratch, sizeof scratch, kAddrNetwork, r.dst_mac);
  }
  return to;
}

// ---------------------------------------------------------------- Traffic Matrix

bool MatrixRefreshPass(const TrafficLookup& lookup, const MatrixPassOptions& o, MediumType medium,
                       DisplayNames& names, MatrixTable& t, const std::atomic<bool>& stop) {
  const bool ip_layer = o.ProtocolLayer == 1;
  const std::vector<uint8_t> shown = SegmentsShown(o.segment_filter);
  for (uint32_t k = 0; k < t.count; ++k) {
    t.entries[k].packets = 0;
    t.entries[k].octets = 0;
    t.entries[k].activity = 0;
  }
  // One-way tables are rebuilt from nothing; two-way tables keep their rows
  // and names and refill the counters.
  if (o.TwoWay == 0) t.count = 0;
  // A lookup record makes at most one row.
  t.ReserveRows(lookup.Count());
  t.index.Clear();
  t.index.Reserve(std::max(t.count, std::min(lookup.Count(), t.capacity())));
  for (uint32_t k = 0; k < t.count; ++k) IndexRow(t, RowKeyOf(t.entries[k]), static_cast<int32_t>(k));

  AheadHashes ahead_hashes;
  for (uint32_t i = 0; i < lookup.Count(); ++i) {
    if (stop.load(kRelaxed)) return false;
    if (i + kPrefetchAhead < lookup.Count()) {
      const TrafficRecord ahead = lookup.Read(i + kPrefetchAhead);
      uint8_t p1[kEntryAddrSize], p2[kEntryAddrSize];
      MakeAddress(p1, ip_layer, ahead.dst_ip, ahead.dst_mac);
      MakeAddress(p2, ip_layer, ahead.src_ip, ahead.src_mac);
      const uint8_t fam = EntryFamily(ip_layer, ahead);
      const uint16_t seg = o.segments ? ahead.segment : 0;
      const uint32_t s = (i + kPrefetchAhead) % kHashRing;
      ahead_hashes.h[s][0] = HashKey(PairKey(p1, p2, fam, seg));
      t.index.Prefetch(ahead_hashes.h[s][0]);
      ahead_hashes.n[s] = 1;
      if (o.TwoWay) {
        ahead_hashes.h[s][1] = HashKey(PairKey(p2, p1, fam, seg));
        t.index.Prefetch(ahead_hashes.h[s][1]);
        ahead_hashes.n[s] = 2;
      }
    }
    if (t.count >= kRowPrefetchFrom && i + kRowAhead < lookup.Count() && i + kRowAhead >= kPrefetchAhead)
      PrefetchRows(t, ahead_hashes, i + kRowAhead);
    const TrafficRecord src = lookup.Read(i);
    if (ExcludePair(src, o.ProtocolLayer, o.NoCast, medium)) continue;
    if (SegmentHidden(shown, src.segment)) continue;
    const TrafficRecord r = PassCopy(src, medium);
    uint8_t a1[kEntryAddrSize], a2[kEntryAddrSize];
    MakeAddress(a1, ip_layer, r.dst_ip, r.dst_mac);
    MakeAddress(a2, ip_layer, r.src_ip, r.src_mac);
    const uint8_t family = EntryFamily(ip_layer, r);
    const uint16_t segment = o.segments ? r.segment : 0;
    const WideKey key = PairKey(a1, a2, family, segment);
    int32_t idx = FindRow(t, key);
    if (o.TwoWay) {
      // Either direction; the earlier row wins, as a search from 0 would find.
      int32_t rev = FindRow(t, PairKey(a2, a1, family, segment));
      if (rev >= 0 && (idx < 0 || rev < idx)) idx = rev;
    }
    if (idx >= 0) {
      MatrixEntry& e = t.entries[idx];
      e.packets += r.packets;
      e.octets += r.octets;
      e.activity += r.activity;
      e.flags |= r.flags;
      e.first = std::min(e.first, r.first);
      e.last = std::max(e.last, r.last);
      continue;
    }
    if (!t.Room()) continue;  // full: not shown this pass
    MatrixEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.addr1, a1, kEntryAddrSize);
    std::memcpy(e.addr2, a2, kEntryAddrSize);
    e.family = family;
    e.segment = segment;
    {
      // What naming raises (a duplicate address) carries the record's time.
      FrameTimeScope seen(r.first);
      std::scoped_lock lock(NameMutex, AddrBookMutex);
      if (ip_layer) {
        names.IpName(r.family, r.src_ip, e.name2, o.AddrMode, r.src_mac);
        names.IpName(r.family, r.dst_ip, e.name1, o.AddrMode, r.dst_mac);
      } else {
        names.MacName(r.src_mac, e.name2, o.AddrMode, Ip4Of(r, r.src_ip));
        names.MacName(r.dst_mac, e.name1, o.AddrMode, Ip4Of(r, r.dst_ip));
      }
    }
    e.packets = r.packets;
    e.octets = r.octets;
    e.activity = r.activity;
    e.flags = r.flags;
    e.first = r.first;
    e.last = r.last;
    IndexRow(t, key, static_cast<int32_t>(t.count));
    ++t.count;
  }
  if (stop.load(kRelaxed)) return false;
  if (t.count == 0) return true;

  // The index is rebuilt by the next pass (the sort moves the rows it
  // points to): its memory goes back before the sort takes its own.
  t.index = RowIndex();
  if (o.filter_index != 0 && ip_layer)
    RemoveFiltered(t, [&](const MatrixEntry& e) { return DisplayFilterTest(o.filter, e); });
  if (t.count == 0) return true;

  if (o.chart) {
    BuildChart(
        t, [&](const MatrixEntry& e) { return MatrixChartValue(e, o.SortBy); },
        [](MatrixChartItem& item, const MatrixEntry& e) {
          std::memcpy(item.label1, e.name1, sizeof item.label1);
          std::memcpy(item.label2, e.name2, sizeof item.label2);
        });
  } else {
    const uint16_t col = MatrixSortColumn(o.SortBy);
    const bool asc = SortAscending(o.SortBy);
    if (col == 1 && ip_layer)
      SortByAddress(t.entries, t.count, asc, [](const MatrixEntry& e) { return e.name2; },
                    [](const MatrixEntry& e) { return e.addr2; });
    else if (col == 2 && ip_layer)
      SortByAddress(t.entries, t.count, asc, [](const MatrixEntry& e) { return e.name1; },
                    [](const MatrixEntry& e) { return e.addr1; });
    else if (col == 1)
      SortByText(t.entries, t.count, asc, [](const MatrixEntry& e) { return e.name2; });
    else if (col == 2)
      SortByText(t.entries, t.count, asc, [](const MatrixEntry& e) { return e.name1; });
    else
      SortByKey(t.entries, t.count, asc, [col](const MatrixEntry& e) -> uint64_t {
        switch (col) {
          case 3: return e.packets;
          case 5: return e.activity;
          case 6: return e.flags;
          case 7: return TimeKey(e.first);
          case 8: return TimeKey(e.last);
          default: return e.octets;
        }
      });
  }
  return true;
}

// ---------------------------------------------------------------- Host

bool HostRefreshPass(const TrafficLookup& lookup, const HostPassOptions& o, MediumType medium, DisplayNames& names,
                     HostTable& t, const std::atomic<bool>& stop) {
  const bool ip_layer = o.ProtocolLayer == 1;
  const std::vector<uint8_t> shown = SegmentsShown(o.segment_filter);
  // Rows, with their addresses and names, stay from pass to pass.
  for (uint32_t k = 0; k < t.count; ++k) {
    HostEntry& e = t.entries[k];
    e.packets_in = e.packets_out = e.octets_in = e.octets_out = 0;
    e.broadcast = e.multicast = e.activity = 0;
  }
  t.index.Clear();
  for (uint32_t k = 0; k < t.count; ++k) IndexRow(t, RowKeyOf(t.entries[k]), static_cast<int32_t>(k));

  // Finds or creates the row of one end; null when the table is full.
  auto row_of = [&](const TrafficRecord& r, const uint8_t* ip, const uint8_t* mac) -> HostEntry* {
    uint8_t a[kEntryAddrSize];
    MakeAddress(a, ip_layer, ip, mac);
    const uint8_t family = EntryFamily(ip_layer, r);
    const uint16_t segment = o.segments ? r.segment : 0;
    const WideKey key = HostKey(a, family, segment);
    int32_t idx = FindRow(t, key);
    if (idx >= 0) return &t.entries[idx];
    if (!t.Room()) return nullptr;
    HostEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.addr, a, kEntryAddrSize);
    e.family = family;
    e.segment = segment;
    {
      FrameTimeScope seen(r.first);
      std::scoped_lock lock(NameMutex, AddrBookMutex);
      if (ip_layer)
        names.IpName(r.family, ip, e.name, o.AddrMode, mac);
      else
        names.MacName(mac, e.name, o.AddrMode, Ip4Of(r, ip));
    }
    e.first = INT32_MAX;  // replaced by the record's times below
    e.last = INT32_MIN;
    IndexRow(t, key, static_cast<int32_t>(t.count));
    ++t.count;
    return &e;
  };
  auto add_common = [](HostEntry& e, const TrafficRecord& r) {
    e.activity += r.activity;
    e.flags |= r.flags;
    e.first = std::min(e.first, r.first);
    e.last = std::max(e.last, r.last);
  };

  AheadHashes ahead_hashes;
  for (uint32_t i = 0; i < lookup.Count(); ++i) {
    if (stop.load(kRelaxed)) return false;
    if (i + kPrefetchAhead < lookup.Count()) {
      const TrafficRecord ahead = lookup.Read(i + kPrefetchAhead);
      uint8_t p[kEntryAddrSize];
      const uint8_t fam = EntryFamily(ip_layer, ahead);
      const uint16_t seg = o.segments ? ahead.segment : 0;
      const uint32_t s = (i + kPrefetchAhead) % kHashRing;
      MakeAddress(p, ip_layer, ahead.dst_ip, ahead.dst_mac);
      ahead_hashes.h[s][0] = HashKey(HostKey(p, fam, seg));
      t.index.Prefetch(ahead_hashes.h[s][0]);
      MakeAddress(p, ip_layer, ahead.src_ip, ahead.src_mac);
      ahead_hashes.h[s][1] = HashKey(HostKey(p, fam, seg));
      t.index.Prefetch(ahead_hashes.h[s][1]);
      ahead_hashes.n[s] = 2;
    }
    if (t.count >= kRowPrefetchFrom && i + kRowAhead < lookup.Count() && i + kRowAhead >= kPrefetchAhead)
      PrefetchRows(t, ahead_hashes, i + kRowAhead);
    const TrafficRecord src = lookup.Read(i);
    if (ExcludePair(src, o.ProtocolLayer, o.NoCast, medium)) continue;
    if (SegmentHidden(shown, src.segment)) continue;
    const TrafficRecord r = PassCopy(src, medium);

    if (HostEntry* d = row_of(r, r.dst_ip, r.dst_mac)) {
      d->packets_in += r.packets;
      d->octets_in += r.octets;
      add_common(*d, r);
    }
    if (HostEntry* s = row_of(r, r.src_ip, r.src_mac)) {
      if (IsBroadcastMac(r.dst_mac, medium))
        s->broadcast += r.packets;
      else if (ip_layer ? IpMulticast(r.dst_ip, r.family) : IsMulticastMac(r.dst_mac, medium))
        s->multicast += r.packets;
      s->packets_out += r.packets;
      s->octets_out += r.octets;
      add_common(*s, r);
    }
  }
  if (stop.load(kRelaxed)) return false;
  if (t.count == 0) return true;

  // The index is rebuilt by the next pass (the sort moves the rows it
  // points to): its memory goes back before the sort takes its own.
  t.index = RowIndex();
  if (o.filter_index != 0 && ip_layer)
    RemoveFiltered(t, [&](const HostEntry& e) { return DisplayFilterTest(o.filter, e); });
  if (t.count == 0) return true;

  if (o.chart) {
    BuildChart(
        t, [&](const HostEntry& e) { return HostChartValue(e, o.SortBy); },
        [](HostChartItem& item, const HostEntry& e) { std::memcpy(item.label, e.name, sizeof item.label); });
  } else {
    const uint16_t col = HostSortColumn(o.SortBy);
    const bool asc = SortAscending(o.SortBy);
    if (col == 1 && ip_layer)
      SortByAddress(t.entries, t.count, asc, [](const HostEntry& e) { return e.name; },
                    [](const HostEntry& e) { return e.addr; });
    else if (col == 1)
      SortByText(t.entries, t.count, asc, [](const HostEntry& e) { return e.name; });
    else
      SortByKey(t.entries, t.count, asc, [col](const HostEntry& e) -> uint64_t {
        switch (col) {
          case 2: return e.packets_in + e.packets_out;
          case 3: return e.octets_in + e.octets_out;
          case 4: return e.activity;
          case 5: return e.packets_in;
          case 6: return e.octets_in;
          case 7: return e.packets_out;
          case 9: return e.broadcast;
          case 10: return e.multicast;
          case 11: return e.flags;
          case 12: return TimeKey(e.first);
          case 13: return TimeKey(e.last);
          default: return e.octets_out;
        }
      });
  }
  return true;
}

// ---------------------------------------------------------------- Service

bool ServiceRefreshPass(const ServiceLookup& lookup, const ServicePassOptions& o, DisplayNames& names,
                        ServiceTable& t, const std::atomic<bool>& stop) {
  for (uint32_t k = 0; k < t.count; ++k) {
    ServiceEntry& e = t.entries[k];
    e.packets_in = e.packets_out = e.octets_in = e.octets_out = e.activity = 0;
  }
  t.index.Clear();
  const std::vector<uint8_t> shown = SegmentsShown(o.segment_filter);
  for (uint32_t k = 0; k < t.count; ++k) IndexRow(t, RowKeyOf(t.entries[k]), static_cast<int32_t>(k));

  // Whether a port goes to the client ports' row, asked of the book once
  // per port and pass.
  std::vector<int8_t> client_port;
  if (o.client_ports) client_port.assign(65536, -1);
  auto is_client = [&](uint16_t port) {
    if (!o.client_ports || port < 1024) return false;
    int8_t& c = client_port[port];
    if (c < 0) {
      std::lock_guard<std::mutex> lock(PortDbMutex);
      c = names.InServiceBook(port) ? 0 : 1;
    }
    return c == 1;
  };
  auto row_of = [&](uint16_t port, uint16_t segment) -> ServiceEntry* {
    const bool grouped = is_client(port);
    const WideKey key = grouped ? ClientPortsKey(segment) : PortKey(port, segment);
    int32_t idx = FindRow(t, key);
    if (idx >= 0) return &t.entries[idx];
    if (!t.Room()) return nullptr;
    ServiceEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    e.port = grouped ? 0 : port;
    e.segment = segment;
    e.client_ports = grouped ? 1 : 0;
    if (grouped) {
      CopyField(e.name, sizeof e.name, Str(kStrClientPorts));
    } else {
      std::lock_guard<std::mutex> lock(PortDbMutex);
      names.ServiceName(port, e.name);
    }
    e.first = INT32_MAX;
    e.last = INT32_MIN;
    IndexRow(t, key, static_cast<int32_t>(t.count));
    ++t.count;
    return &e;
  };
  auto add_times = [](ServiceEntry& e, const ServiceRecord& r) {
    e.activity += r.activity;
    e.first = std::min(e.first, r.first);
    e.last = std::max(e.last, r.last);
  };

  for (uint32_t i = 0; i < lookup.Count(); ++i) {
    if (stop.load(kRelaxed)) return false;
    const ServiceRecord r = lookup.Read(i);
    if (SegmentHidden(shown, r.segment)) continue;
    const uint16_t segment = o.segments ? r.segment : 0;
    if (ServiceEntry* d = row_of(r.dst_port, segment)) {
      d->packets_in += r.packets;
      d->octets_in += r.octets;
      add_times(*d, r);
    }
    if (ServiceEntry* s = row_of(r.src_port, segment)) {
      s->packets_out += r.packets;
      s->octets_out += r.octets;
      add_times(*s, r);
    }
  }
  if (stop.load(kRelaxed)) return false;
  if (t.count == 0) return true;

  if (o.chart) {
    BuildChart(
        t, [&](const ServiceEntry& e) { return ServiceChartValue(e, o.SortBy); },
        [](ServiceChartItem& item, const ServiceEntry& e) { std::memcpy(item.label, e.name, sizeof e.name); });
  } else {
    const uint16_t col = ServiceSortColumn(o.SortBy);
    const bool asc = SortAscending(o.SortBy);
    if (col == 1)
      SortByText(t.entries, t.count, asc, [](const ServiceEntry& e) { return e.name; });
    else
      SortByKey(t.entries, t.count, asc, [col](const ServiceEntry& e) -> uint64_t {
        switch (col) {
          case 2: return e.packets_in + e.packets_out;
          case 3: return e.octets_in + e.octets_out;
          case 4: return e.activity;
          case 5: return e.packets_in;
          case 6: return e.octets_in;
          case 7: return e.packets_out;
          case 9: return TimeKey(e.first);
          case 10: return TimeKey(e.last);
          default: return e.octets_out;
        }
      });
  }
  return true;
}

}  // namespace nv
