#include "accounting/refresh_pass.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "external/rdm/rdm_mutexes.h"

namespace nv {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool AllZeroMac(const uint8_t mac[6]) {
  static const uint8_t kZero[6] = {};
  return std::memcmp(mac, kZero, 6) == 0;
}

// An 8-byte entry address: the IP in bytes 0-3 or the MAC in bytes 0-5.
void MakeAddress(uint8_t out[8], bool ip_layer, const uint8_t* ip, const uint8_t* mac) {
  std::memset(out, 0, 8);
  if (ip_layer)
    std::memcpy(out, ip, 4);
  else
    std::memcpy(out, mac, 6);
}

// The lookup record a pass works on: its own copy, with a broadcast
// destination shown as 255.255.255.255.
TrafficRecord PassCopy(const TrafficRecord& r, MediumType medium) {
  TrafficRecord c = r;
  if (IsBroadcastMac(c.dst_mac, medium)) std::memset(c.dst_ip, 0xFF, 4);
  return c;
}

template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}
int CmpText(const char* a, const char* b) { return std::strcmp(a, b); }

// Sorts with a three-way comparison of the column, descending unless
// ascending. The sort is stable, which is one of the orders allowed for ties
// and makes repeated passes and reports reproducible.
template <class Entry, class ThreeWay>
void SortEntries(std::vector<Entry>& v, uint32_t n, bool ascending, ThreeWay cmp) {
  if (ascending)
    std::stable_sort(v.begin(), v.begin() + n, [&](const Entry& a, const Entry& b) { return cmp(a, b) < 0; });
  else
    std::stable_sort(v.begin(), v.begin() + n, [&](const Entry& a, const Entry& b) { return cmp(a, b) > 0; });
}

// The chart sort of every kind: a single entry is sorted together with a
// copy of itself, so that it has a chart value too; then the feed takes the
// top 15 and adds up the rest as "others".
template <class Table, class Value, class Label>
void BuildChart(Table& t, Value value, Label label) {
  if (t.count == 1) t.entries[1] = t.entries[0];
  uint32_t m = std::max<uint32_t>(t.count, 2);
  for (uint32_t i = 0; i < m; ++i) t.entries[i].chart_value = value(t.entries[i]);
  using Entry = typename Table::EntryType;
  std::stable_sort(t.entries.begin(), t.entries.begin() + m,
                   [](const Entry& a, const Entry& b) { return a.chart_value > b.chart_value; });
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

uint16_t MatrixSortColumn(uint16_t sort_by) {
  uint16_t c = sort_by & 0x7FFF;
  return (c >= 1 && c <= kMatrixColumns) ? c : kMatrixTableSortDefault;
}
uint16_t HostSortColumn(uint16_t sort_by) {
  uint16_t c = sort_by & 0x7FFF;
  return (c >= 1 && c <= kHostColumns) ? c : kHostTableSortDefault;
}
uint16_t ServiceSortColumn(uint16_t sort_by) {
  uint16_t c = sort_by & 0x7FFF;
  return (c >= 1 && c <= kServiceColumns) ? c : kServiceTableSortDefault;
}

uint64_t MatrixChartValue(const MatrixEntry& e, uint16_t s) {
  uint64_t v = 0;
  if (s & (1u << 3)) v += e.packets;
  if (s & (1u << 4)) v += e.octets;
  if (s & (1u << 5)) v += e.activity;
  return v;
}

uint64_t HostChartValue(const HostEntry& e, uint16_t s) {
  uint64_t v = 0;
  if (s & (1u << 4)) v += e.activity;
  if (s & (1u << 5)) v += e.packets_in;
  if (s & (1u << 6)) v += e.octets_in;
  if (s & (1u << 7)) v += e.packets_out;
  if (s & (1u << 8)) v += e.octets_out;
  if (s & (1u << 9)) v += e.broadcast;
  if (s & (1u << 10)) v += e.multicast;
  return v;
}

uint64_t ServiceChartValue(const ServiceEntry& e, uint16_t s) {
  uint64_t v = 0;
  if (s & (1u << 4)) v += e.activity;
  if (s & (1u << 5)) v += e.packets_in;
  if (s & (1u << 6)) v += e.octets_in;
  if (s & (1u << 7)) v += e.packets_out;
  if (s & (1u << 8)) v += e.octets_out;
  return v;
}

bool ExcludePair(const TrafficRecord& r, uint16_t layer, uint32_t no_cast, MediumType medium) {
  const bool ip_layer = layer == 1;
  if (ip_layer && (Load32(r.dst_ip) == 0 || Load32(r.src_ip) == 0)) return true;
  if (AllZeroMac(r.dst_mac) || AllZeroMac(r.src_mac)) return true;
  if (no_cast == 0) return false;
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(r.dst_mac, kAllOnes, 6) == 0) return true;
  if (ip_layer && r.dst_ip[0] == 224) return true;
  if (medium == kMediumTokenRing) return r.dst_mac[0] == 0xC0 && r.dst_mac[1] == 0x00;
  return (r.dst_mac[0] & 0x01) != 0;
}

bool DisplayFilterTest(const FilterContent& f, const MatrixEntry& e) {
  return DisplayFilterTest(f, AddrToKey(Load32(e.addr1)), AddrToKey(Load32(e.addr2)), e.flags);
}

bool DisplayFilterTest(const FilterContent& f, const HostEntry& e) {
  return DisplayFilterTest(f, AddrToKey(Load32(e.addr)), e.flags);
}

// ---------------------------------------------------------------- Traffic Matrix

bool MatrixRefreshPass(const TrafficLookup& lookup, const MatrixPassOptions& o, MediumType medium,
                       DisplayNames& names, MatrixTable& t, const std::atomic<bool>& stop) {
  const bool ip_layer = o.ProtocolLayer == 1;
  for (uint32_t k = 0; k < t.count; ++k) {
    t.entries[k].packets = 0;
    t.entries[k].octets = 0;
    t.entries[k].activity = 0;
  }
  // One-way tables are rebuilt from nothing; two-way tables keep their rows
  // and names and refill the counters.
  if (o.TwoWay == 0) t.count = 0;
  t.index.Clear();
  for (uint32_t k = 0; k < t.count; ++k)
    t.index.InsertFirst({Load64(t.entries[k].addr1), Load64(t.entries[k].addr2)}, static_cast<int32_t>(k));

  for (uint32_t i = 0; i < lookup.Count(); ++i) {
    if (stop.load(kRelaxed)) return false;
    const TrafficRecord src = lookup.Read(i);
    if (ExcludePair(src, o.ProtocolLayer, o.NoCast, medium)) continue;
    const TrafficRecord r = PassCopy(src, medium);
    uint8_t a1[8], a2[8];
    MakeAddress(a1, ip_layer, r.dst_ip, r.dst_mac);
    MakeAddress(a2, ip_layer, r.src_ip, r.src_mac);
    const uint64_t k1 = Load64(a1), k2 = Load64(a2);
    int32_t idx = t.index.Find({k1, k2});
    if (o.TwoWay) {
      // Either direction; the earlier row wins, as a search from 0 would find.
      int32_t rev = t.index.Find({k2, k1});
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
    if (t.count >= t.capacity()) continue;  // full: not shown this pass
    MatrixEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.addr1, a1, 8);
    std::memcpy(e.addr2, a2, 8);
    {
      std::scoped_lock lock(NameMutex, AddrBookMutex);
      if (ip_layer) {
        names.IpName(Load32(r.src_ip), e.name2, o.AddrMode, r.src_mac);
        names.IpName(Load32(r.dst_ip), e.name1, o.AddrMode, r.dst_mac);
      } else {
        names.MacName(r.src_mac, e.name2, o.AddrMode, Load32(r.src_ip));
        names.MacName(r.dst_mac, e.name1, o.AddrMode, Load32(r.dst_ip));
      }
    }
    e.packets = r.packets;
    e.octets = r.octets;
    e.activity = r.activity;
    e.flags = r.flags;
    e.first = r.first;
    e.last = r.last;
    t.index.InsertFirst({k1, k2}, static_cast<int32_t>(t.count));
    ++t.count;
  }
  if (stop.load(kRelaxed)) return false;
  if (t.count == 0) return true;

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
    SortEntries(t.entries, t.count, SortAscending(o.SortBy), [col](const MatrixEntry& a, const MatrixEntry& b) {
      switch (col) {
        case 1: return CmpText(a.name2, b.name2);
        case 2: return CmpText(a.name1, b.name1);
        case 3: return Cmp(a.packets, b.packets);
        case 5: return Cmp(a.activity, b.activity);
        case 6: return Cmp(a.flags, b.flags);
        case 7: return Cmp(a.first, b.first);
        case 8: return Cmp(a.last, b.last);
        default: return Cmp(a.octets, b.octets);
      }
    });
  }
  return true;
}

// ---------------------------------------------------------------- Host

bool HostRefreshPass(const TrafficLookup& lookup, const HostPassOptions& o, MediumType medium, DisplayNames& names,
                     HostTable& t, const std::atomic<bool>& stop) {
  const bool ip_layer = o.ProtocolLayer == 1;
  // Rows, with their addresses and names, stay from pass to pass.
  for (uint32_t k = 0; k < t.count; ++k) {
    HostEntry& e = t.entries[k];
    e.packets_in = e.packets_out = e.octets_in = e.octets_out = 0;
    e.broadcast = e.multicast = e.activity = 0;
  }
  t.index.Clear();
  for (uint32_t k = 0; k < t.count; ++k) t.index.InsertFirst({Load64(t.entries[k].addr), 0}, static_cast<int32_t>(k));

  // Finds or creates the row of one end; null when the table is full.
  auto row_of = [&](const uint8_t* ip, const uint8_t* mac) -> HostEntry* {
    uint8_t a[8];
    MakeAddress(a, ip_layer, ip, mac);
    const uint64_t key = Load64(a);
    int32_t idx = t.index.Find({key, 0});
    if (idx >= 0) return &t.entries[idx];
    if (t.count >= t.capacity()) return nullptr;
    HostEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.addr, a, 8);
    {
      std::scoped_lock lock(NameMutex, AddrBookMutex);
      if (ip_layer)
        names.IpName(Load32(ip), e.name, o.AddrMode, mac);
      else
        names.MacName(mac, e.name, o.AddrMode, Load32(ip));
    }
    e.first = INT32_MAX;  // replaced by the record's times below
    e.last = INT32_MIN;
    t.index.InsertFirst({key, 0}, static_cast<int32_t>(t.count));
    ++t.count;
    return &e;
  };
  auto add_common = [](HostEntry& e, const TrafficRecord& r) {
    e.activity += r.activity;
    e.flags |= r.flags;
    e.first = std::min(e.first, r.first);
    e.last = std::max(e.last, r.last);
  };

  for (uint32_t i = 0; i < lookup.Count(); ++i) {
    if (stop.load(kRelaxed)) return false;
    const TrafficRecord src = lookup.Read(i);
    if (ExcludePair(src, o.ProtocolLayer, o.NoCast, medium)) continue;
    const TrafficRecord r = PassCopy(src, medium);

    if (HostEntry* d = row_of(r.dst_ip, r.dst_mac)) {
      d->packets_in += r.packets;
      d->octets_in += r.octets;
      add_common(*d, r);
    }
    if (HostEntry* s = row_of(r.src_ip, r.src_mac)) {
      if (IsBroadcastMac(r.dst_mac, medium))
        s->broadcast += r.packets;
      else if (ip_layer ? r.dst_ip[0] == 224 : IsMulticastMac(r.dst_mac, medium))
        s->multicast += r.packets;
      s->packets_out += r.packets;
      s->octets_out += r.octets;
      add_common(*s, r);
    }
  }
  if (stop.load(kRelaxed)) return false;
  if (t.count == 0) return true;

  if (o.filter_index != 0 && ip_layer)
    RemoveFiltered(t, [&](const HostEntry& e) { return DisplayFilterTest(o.filter, e); });
  if (t.count == 0) return true;

  if (o.chart) {
    BuildChart(
        t, [&](const HostEntry& e) { return HostChartValue(e, o.SortBy); },
        [](HostChartItem& item, const HostEntry& e) { std::memcpy(item.label, e.name, sizeof item.label); });
  } else {
    const uint16_t col = HostSortColumn(o.SortBy);
    SortEntries(t.entries, t.count, SortAscending(o.SortBy), [col](const HostEntry& a, const HostEntry& b) {
      switch (col) {
        case 1: return CmpText(a.name, b.name);
        case 2: return Cmp(a.packets_in + a.packets_out, b.packets_in + b.packets_out);
        case 3: return Cmp(a.octets_in + a.octets_out, b.octets_in + b.octets_out);
        case 4: return Cmp(a.activity, b.activity);
        case 5: return Cmp(a.packets_in, b.packets_in);
        case 6: return Cmp(a.octets_in, b.octets_in);
        case 7: return Cmp(a.packets_out, b.packets_out);
        case 9: return Cmp(a.broadcast, b.broadcast);
        case 10: return Cmp(a.multicast, b.multicast);
        case 11: return Cmp(a.flags, b.flags);
        case 12: return Cmp(a.first, b.first);
        case 13: return Cmp(a.last, b.last);
        default: return Cmp(a.octets_out, b.octets_out);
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
  for (uint32_t k = 0; k < t.count; ++k) t.index.InsertFirst({t.entries[k].port, 0}, static_cast<int32_t>(k));

  auto row_of = [&](uint16_t port) -> ServiceEntry* {
    int32_t idx = t.index.Find({port, 0});
    if (idx >= 0) return &t.entries[idx];
    if (t.count >= t.capacity()) return nullptr;
    ServiceEntry& e = t.entries[t.count];
    std::memset(&e, 0, sizeof e);
    e.port = port;
    {
      std::lock_guard<std::mutex> lock(PortDbMutex);
      names.ServiceName(port, e.name);
    }
    e.first = INT32_MAX;
    e.last = INT32_MIN;
    t.index.InsertFirst({port, 0}, static_cast<int32_t>(t.count));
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
    if (ServiceEntry* d = row_of(r.dst_port)) {
      d->packets_in += r.packets;
      d->octets_in += r.octets;
      add_times(*d, r);
    }
    if (ServiceEntry* s = row_of(r.src_port)) {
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
    SortEntries(t.entries, t.count, SortAscending(o.SortBy), [col](const ServiceEntry& a, const ServiceEntry& b) {
      switch (col) {
        case 1: return CmpText(a.name, b.name);
        case 2: return Cmp(a.packets_in + a.packets_out, b.packets_in + b.packets_out);
        case 3: return Cmp(a.octets_in + a.octets_out, b.octets_in + b.octets_out);
        case 4: return Cmp(a.activity, b.activity);
        case 5: return Cmp(a.packets_in, b.packets_in);
        case 6: return Cmp(a.octets_in, b.octets_in);
        case 7: return Cmp(a.packets_out, b.packets_out);
        case 9: return Cmp(a.first, b.first);
        case 10: return Cmp(a.last, b.last);
        default: return Cmp(a.octets_out, b.octets_out);
      }
    });
  }
  return true;
}

}  // namespace nv
