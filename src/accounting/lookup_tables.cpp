// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/lookup_tables.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/clock.h"

namespace nv {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Bits 24-25 of a record's flags word: which index holds it.
constexpr uint32_t kKeyIp4 = 1;  // by IPv4 pair
constexpr uint32_t kKeyMac = 2;  // by MAC pair: a record without an IP pair
constexpr uint32_t kKeyIp6 = 3;  // by IPv6 pair
uint32_t KeyOf(uint32_t flags) { return (flags >> 24) & 3; }
uint32_t FamilyOf(uint32_t flags) { return (flags >> 16) & 0xFF; }

// Keys of an entry, laid out as the records keep them.
struct EntryKeys {
  uint64_t ips;      // IPv4 pair; for IPv6 the pair's fingerprint (Hash6)
  uint64_t ip6[4];   // IPv6 pair (IPv4: unused)
  uint64_t macs_lo;
  uint32_t macs_hi;
  bool v6;
  bool by_ip;        // matched by IP pair, else by MAC pair
};

uint64_t Hash6(const uint64_t* w) {
  return MixHash(w[0] ^ MixHash(w[1] ^ MixHash(w[2] ^ MixHash(w[3] + 0x9e3779b97f4a7c15ULL))));
}

EntryKeys KeysOf(const LogEntry& e) {
  EntryKeys k;
  std::memcpy(&k.macs_lo, e.dst_mac, 8);
  std::memcpy(&k.macs_hi, e.src_mac + 2, 4);
  k.v6 = e.family == kFamilyIPv6;
  bool both;
  if (k.v6) {
    std::memcpy(k.ip6, e.dst_ip, 32);  // dst_ip and src_ip are adjacent
    k.ips = Hash6(k.ip6);
    both = (k.ip6[0] | k.ip6[1]) != 0 && (k.ip6[2] | k.ip6[3]) != 0;
  } else {
    // IPv4 (an entry of no family carries zeros here).
    uint32_t d = Load32(e.dst_ip), s = Load32(e.src_ip);
    k.ips = uint64_t{d} | uint64_t{s} << 32;
    both = d != 0 && s != 0;
  }
  // A flow record is an IP conversation even with an unset address (a
  // station's first packets from ::): its MACs are made up per exporter
  // interface and would lump it in with every flow through that interface.
  k.by_ip = both || (e.segment != 0 && e.family != kFamilyNone);
  return k;
}

// The segment joins every key; segment 0 (a network adapter) hashes as
// the pair alone.
constexpr uint64_t kSegmentSpread = 0xd6e8feb86659fd93ULL;
uint64_t WithSegment(uint64_t hash, uint32_t seg) { return seg ? MixHash(hash ^ (seg * kSegmentSpread)) : hash; }
uint64_t MacHash(uint64_t lo, uint32_t hi) { return HashKey(IndexKey{lo, hi}); }

// Memory for `bytes` from the budget. Growth past the minimum asks the
// budget in steps of 16 KiB and keeps the rest as credit, rather than once
// for every record; a forced request (below the minimum) takes just what it
// needs, so that it never leaves credit for growth the budget did not
// grant. Without a budget only forced requests are granted.
constexpr uint64_t kChargeStep = 16 << 10;
bool TakeCredit(LookupBudget* budget, uint64_t* credit, uint64_t bytes, bool forced) {
  if (*credit < bytes) {
    const uint64_t need = bytes - *credit;
    const uint64_t step = forced ? need : std::max(need, kChargeStep);
    if (!budget) {
      if (!forced) return false;
      *credit += need;
    } else if (budget->Take(step, forced)) {
      *credit += step;
    } else if (step != need && budget->Take(need, false)) {
      *credit += need;
    } else {
      return false;
    }
  }
  *credit -= bytes;
  return true;
}

// An index that must grow: twice the keys (at least 64), positions to twice
// the one asked for (at least `floor`).
void NextSizes(const PositionIndex& x, int32_t pos, uint32_t floor, size_t* items, size_t* max_pos) {
  // A first index holds the guaranteed records (`floor`, at most 2^16) at
  // once, so that a lookup within its old fixed size is never rebuilt.
  *items = x.size() < x.max_items() ? x.max_items()
           : x.max_items() == 0     ? std::max<size_t>(64, std::min<size_t>(floor, 1u << 16))
                                    : x.max_items() * 2;
  *max_pos = std::max<size_t>({size_t{2} * (static_cast<size_t>(pos) + 1), size_t{floor}, *items});
  *max_pos = std::min<size_t>(*max_pos, kMaxLookupRecords);
}

}  // namespace

// ---------------------------------------------------------------- TrafficLookup

TrafficLookup::TrafficLookup(uint32_t min_records, std::shared_ptr<LookupBudget> budget)
    : min_records_(std::min(min_records, kMaxLookupRecords)), budget_(std::move(budget)) {}

TrafficLookup::~TrafficLookup() {
  if (budget_) budget_->Give(charged_.load(kRelaxed) + credit_);
}

TrafficRecord TrafficLookup::Read(uint32_t i) const {
  const detail::TrafficSlot& s = slots_[i];
  TrafficRecord r;
  uint64_t ips = LoadRelaxed(s.ips), lo = LoadRelaxed(s.macs_lo);
  uint32_t hi = LoadRelaxed(s.macs_hi);
  const uint32_t flags = LoadRelaxed(s.flags);
  r.family = static_cast<uint8_t>(FamilyOf(flags));
  std::memset(r.dst_ip, 0, sizeof r.dst_ip + sizeof r.src_ip);
  if (r.family == kFamilyIPv6) {
    const detail::Ip6Slot& a = ip6_[i];
    uint64_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = LoadRelaxed(a.w[k]);
    std::memcpy(r.dst_ip, w, 16);
    std::memcpy(r.src_ip, w + 2, 16);
  } else {
    std::memcpy(r.dst_ip, &ips, 4);
    std::memcpy(r.src_ip, reinterpret_cast<const uint8_t*>(&ips) + 4, 4);
  }
  std::memcpy(r.dst_mac, &lo, 6);
  std::memcpy(r.src_mac, reinterpret_cast<const uint8_t*>(&lo) + 6, 2);
  std::memcpy(r.src_mac + 2, &hi, 4);
  r.packets = LoadRelaxed(s.packets);
  r.octets = LoadRelaxed(s.octets);
  r.flags = static_cast<uint16_t>(flags);
  r.activity = LoadRelaxed(s.activity);
  r.first = LoadRelaxed(s.first);
  r.last = LoadRelaxed(s.last);
  r.segment = static_cast<uint16_t>(LoadRelaxed(s.segment));
  return r;
}

void TrafficLookup::Clear() {
  count_.store(0, std::memory_order_release);
  slots_.Zero();
  ip6_.Zero();
  ip_index_ = PositionIndex();
  ip6_index_ = PositionIndex();
  mac_index_ = PositionIndex();
  if (budget_) budget_->Give(charged_.load(kRelaxed) + credit_);
  charged_.store(0, kRelaxed);
  credit_ = 0;
  dropped_.store(0, kRelaxed);
  full_.store(false, kRelaxed);
}

bool TrafficLookup::Charge(uint64_t bytes, bool forced) {
  if (!TakeCredit(budget_.get(), &credit_, bytes, forced)) return false;
  charged_.store(charged_.load(kRelaxed) + bytes, kRelaxed);
  return true;
}

bool TrafficLookup::Refuse(const LogEntry& e) {
  dropped_.store(dropped_.load(kRelaxed) + FramesOf(e), kRelaxed);
  full_.store(true, kRelaxed);
  return false;
}

// IPv4 pairs have an index of their own, so a candidate is confirmed by
// the key alone; the record found is handed back as well, so that counting
// it does not look its chunk up again.
inline int32_t TrafficLookup::FindIp(uint64_t ips, uint32_t seg, detail::TrafficSlot** slot) const {
  return ip_index_.Find(WithSegment(MixHash(ips), seg), [&](int32_t i) {
    detail::TrafficSlot& s = slots_[static_cast<uint32_t>(i)];
    if (LoadRelaxed(s.ips) != ips || LoadRelaxed(s.segment) != seg) return false;
    *slot = &s;
    return true;
  });
}

bool TrafficLookup::Same6(int32_t i, const uint64_t* w, uint64_t fp, uint32_t seg) const {
  const detail::TrafficSlot& s = slots_[static_cast<uint32_t>(i)];
  if (LoadRelaxed(s.ips) != fp || LoadRelaxed(s.segment) != seg) return false;
  const detail::Ip6Slot& a = ip6_[static_cast<uint32_t>(i)];
  return LoadRelaxed(a.w[0]) == w[0] && LoadRelaxed(a.w[1]) == w[1] && LoadRelaxed(a.w[2]) == w[2] &&
         LoadRelaxed(a.w[3]) == w[3];
}

int32_t TrafficLookup::FindIp6(const uint64_t* w, uint64_t fp, uint32_t seg) const {
  return ip6_index_.Find(WithSegment(fp, seg), [&](int32_t i) { return Same6(i, w, fp, seg); });
}

int32_t TrafficLookup::FindMac(uint64_t lo, uint32_t hi, uint32_t seg) const {
  return mac_index_.Find(WithSegment(MacHash(lo, hi), seg), [&](int32_t i) {
    const detail::TrafficSlot& s = slots_[static_cast<uint32_t>(i)];
    return LoadRelaxed(s.macs_lo) == lo && LoadRelaxed(s.macs_hi) == hi && LoadRelaxed(s.segment) == seg;
  });
}

int32_t TrafficLookup::FindFor(const LogEntry& e) const {
  EntryKeys k = KeysOf(e);
  if (!k.by_ip) return FindMac(k.macs_lo, k.macs_hi, e.segment);
  detail::TrafficSlot* slot;
  return k.v6 ? FindIp6(k.ip6, k.ips, e.segment) : FindIp(k.ips, e.segment, &slot);
}

bool TrafficLookup::Put(const TrafficRecord& r) {
  LogEntry e{};
  std::memcpy(e.dst_ip, r.dst_ip, 16);
  std::memcpy(e.src_ip, r.src_ip, 16);
  std::memcpy(e.dst_mac, r.dst_mac, 6);
  std::memcpy(e.src_mac, r.src_mac, 6);
  e.family = r.family;
  e.segment = r.segment;
  e.flags = r.flags;
  const uint32_t n = Count();
  if (!Merge(e, r.first) || Count() != n + 1) return false;
  // Published by the merge; the counts are set before any pass is started
  // on the lookup, so no reader sees them change.
  detail::TrafficSlot& s = slots_[n];
  StoreRelaxed<uint64_t>(s.packets, r.packets);
  StoreRelaxed<uint64_t>(s.octets, r.octets);
  StoreRelaxed<uint32_t>(s.activity, r.activity);
  StoreRelaxed(s.last, r.last);
  return true;
}

inline void TrafficLookup::Count(detail::TrafficSlot& s, const LogEntry& e, int32_t stamp) {
  AddRelaxed<uint64_t>(s.packets, FramesOf(e));
  AddRelaxed<uint64_t>(s.octets, OctetsOf(e));
  StoreRelaxed(s.flags, LoadRelaxed(s.flags) | e.flags);
  if (stamp > LoadRelaxed(s.last)) {
    StoreRelaxed(s.last, stamp);
    AddRelaxed<uint32_t>(s.activity, 1);
  }
}

void TrafficLookup::PrefetchIndex(const LogEntry& e) const {
  if (e.family == kFamilyIPv6) return;
  const uint32_t d = Load32(e.dst_ip), src = Load32(e.src_ip);
  if (d != 0 && src != 0) ip_index_.Prefetch(WithSegment(MixHash(uint64_t{d} | uint64_t{src} << 32), e.segment));
}

void TrafficLookup::PrefetchRecord(const LogEntry& e) const {
  if (e.family == kFamilyIPv6) return;
  const uint32_t d = Load32(e.dst_ip), src = Load32(e.src_ip);
  if (d == 0 || src == 0) return;
  const int32_t pos = ip_index_.HomeGuess(WithSegment(MixHash(uint64_t{d} | uint64_t{src} << 32), e.segment));
  if (pos >= 0 && static_cast<uint32_t>(pos) < count_.load(kRelaxed)) __builtin_prefetch(&slots_[static_cast<uint32_t>(pos)]);
}

bool TrafficLookup::Merge(const LogEntry& e, int32_t stamp) {
  // The common case first, kept small: an IPv4 pair already in the lookup.
  // Everything else (IPv6, MAC pairs, new records) goes through MergeSlow.
  const uint32_t seg = e.segment;
  if (e.family != kFamilyIPv6) {
    const uint32_t d = Load32(e.dst_ip), src = Load32(e.src_ip);
    if (d != 0 && src != 0) {
      detail::TrafficSlot* slot = nullptr;
      if (FindIp(uint64_t{d} | uint64_t{src} << 32, seg, &slot) >= 0) {
        Count(*slot, e, stamp);
        return true;
      }
      return MergeSlow(e, stamp, true);
    }
  }
  return MergeSlow(e, stamp, false);
}

PositionIndex& TrafficLookup::IndexOf(uint32_t key) {
  return key == kKeyIp4 ? ip_index_ : key == kKeyIp6 ? ip6_index_ : mac_index_;
}

void TrafficLookup::Rebuild(uint32_t key, size_t max_items, size_t max_pos) {
  PositionIndex& x = IndexOf(key);
  x.Reserve(max_items, max_pos);
  const uint32_t n = count_.load(kRelaxed);
  for (uint32_t i = 0; i < n; ++i) {
    const detail::TrafficSlot& s = slots_[i];
    const uint32_t flags = LoadRelaxed(s.flags);
    if (KeyOf(flags) != key) continue;
    const uint32_t seg = LoadRelaxed(s.segment);
    // Keys are unique in either index (a second record of a key is never
    // made), so the records go in without a search for an earlier one.
    const uint64_t h = key == kKeyIp4   ? WithSegment(MixHash(LoadRelaxed(s.ips)), seg)
                       : key == kKeyIp6 ? WithSegment(LoadRelaxed(s.ips), seg)
                                        : WithSegment(MacHash(LoadRelaxed(s.macs_lo), LoadRelaxed(s.macs_hi)), seg);
    x.InsertFirst(h, static_cast<int32_t>(i), [](int32_t) { return false; });
  }
}

bool TrafficLookup::IndexRoom(uint32_t key, int32_t pos, bool forced) {
  PositionIndex& x = IndexOf(key);
  size_t items, max_pos;
  NextSizes(x, pos, std::min<uint32_t>(min_records_, 1u << 20), &items, &max_pos);
  const uint64_t old_bytes = x.bytes();
  const uint64_t new_bytes = std::max<size_t>(16, items * 2) * sizeof(uint32_t);
  if (!Charge(new_bytes, forced)) return false;
  try {
    Rebuild(key, items, max_pos);
  } catch (const std::bad_alloc&) {
    // The cells are had before anything changes: the old index stands.
    if (budget_) budget_->Give(new_bytes);
    charged_.store(charged_.load(kRelaxed) - new_bytes, kRelaxed);
    return false;
  }
  if (budget_) budget_->Give(old_bytes);
  charged_.store(charged_.load(kRelaxed) - old_bytes, kRelaxed);
  return true;
}

bool TrafficLookup::MergeSlow(const LogEntry& e, int32_t stamp, bool new_ip4_pair) {
  EntryKeys k = KeysOf(e);
  // An entry with an IP pair matches by it, any other by MAC pair among the
  // records that have no IP pair either; the indexes hold the first record
  // of each key, as a search from 0 would find. (An IPv4 pair that Merge
  // searched for already is known to be new.)
  const uint32_t seg = e.segment;
  detail::TrafficSlot* slot = nullptr;
  int32_t idx = new_ip4_pair ? -1
                : !k.by_ip  ? FindMac(k.macs_lo, k.macs_hi, seg)
                : k.v6      ? FindIp6(k.ip6, k.ips, seg)
                            : FindIp(k.ips, seg, &slot);
  if (idx >= 0) {
    Count(slot ? *slot : slots_[static_cast<uint32_t>(idx)], e, stamp);
    return true;
  }
  const uint32_t n = count_.load(kRelaxed);
  if (n >= kMaxLookupRecords) return Refuse(e);
  // Records below the minimum are always granted; the rest only within the
  // budget.
  const bool forced = n < min_records_;
  const int32_t pos = static_cast<int32_t>(n);
  const uint32_t key = !k.by_ip ? kKeyMac : k.v6 ? kKeyIp6 : kKeyIp4;
  PositionIndex& index = IndexOf(key);
  if (!index.Fits(pos) && !IndexRoom(key, pos, forced)) return Refuse(e);
  const uint64_t bytes = sizeof(detail::TrafficSlot) + (k.v6 ? sizeof(detail::Ip6Slot) : 0);
  if (!slots_.Ensure(n) || (k.v6 && !ip6_.Ensure(n))) return Refuse(e);
  if (!Charge(bytes, forced)) return Refuse(e);
  detail::TrafficSlot& s = slots_[n];
  StoreRelaxed(s.ips, k.ips);
  if (k.v6)
    for (int w = 0; w < 4; ++w) StoreRelaxed(ip6_[n].w[w], k.ip6[w]);
  const uint32_t family = k.v6 ? kFamilyIPv6 : (e.family == kFamilyIPv4 || k.ips != 0) ? kFamilyIPv4 : kFamilyNone;
  StoreRelaxed(s.macs_lo, k.macs_lo);
  StoreRelaxed(s.macs_hi, k.macs_hi);
  StoreRelaxed<uint64_t>(s.packets, FramesOf(e));
  StoreRelaxed<uint64_t>(s.octets, OctetsOf(e));
  StoreRelaxed(s.flags, uint32_t{e.flags} | family << 16 | key << 24);
  StoreRelaxed<uint32_t>(s.activity, 1);
  StoreRelaxed(s.first, stamp);
  StoreRelaxed(s.last, stamp);
  StoreRelaxed(s.segment, seg);
  // Publish: the record is complete before a reader can count it.
  count_.store(n + 1, std::memory_order_release);
  if (key == kKeyIp6)
    ip6_index_.InsertFirst(WithSegment(k.ips, seg), pos, [](int32_t) { return false; });
  else if (key == kKeyIp4)
    ip_index_.InsertFirst(WithSegment(MixHash(k.ips), seg), pos, [](int32_t) { return false; });
  else
    mac_index_.InsertFirst(WithSegment(MacHash(k.macs_lo, k.macs_hi), seg), pos, [](int32_t) { return false; });
  return true;
}

// ---------------------------------------------------------------- ServiceLookup

ServiceLookup::ServiceLookup(uint32_t min_records, std::shared_ptr<LookupBudget> budget)
    : min_records_(std::min(min_records, kMaxLookupRecords)), budget_(std::move(budget)) {}

ServiceLookup::~ServiceLookup() {
  if (budget_) budget_->Give(charged_.load(kRelaxed) + credit_);
}

ServiceRecord ServiceLookup::Read(uint32_t i) const {
  const detail::ServiceSlot& s = slots_[i];
  ServiceRecord r;
  uint32_t ports = LoadRelaxed(s.ports);
  r.dst_port = static_cast<uint16_t>(ports & 0xFFFF);
  r.src_port = static_cast<uint16_t>(ports >> 16);
  r.packets = LoadRelaxed(s.packets);
  r.octets = LoadRelaxed(s.octets);
  r.activity = LoadRelaxed(s.activity);
  r.first = LoadRelaxed(s.first);
  r.last = LoadRelaxed(s.last);
  r.segment = static_cast<uint16_t>(SegmentAt(i));
  return r;
}

uint32_t ServiceLookup::SegmentAt(uint32_t i) const {
  const uint16_t* seg = segments_.Find(i);
  return seg ? LoadRelaxed(*seg) : 0;
}

void ServiceLookup::Clear() {
  count_.store(0, std::memory_order_release);
  slots_.Zero();
  segments_.Zero();
  port_index_ = PositionIndex();
  if (budget_) budget_->Give(charged_.load(kRelaxed) + credit_);
  charged_.store(0, kRelaxed);
  credit_ = 0;
  dropped_.store(0, kRelaxed);
  full_.store(false, kRelaxed);
}

bool ServiceLookup::Charge(uint64_t bytes, bool forced) {
  if (!TakeCredit(budget_.get(), &credit_, bytes, forced)) return false;
  charged_.store(charged_.load(kRelaxed) + bytes, kRelaxed);
  return true;
}

bool ServiceLookup::Refuse(const LogEntry& e) {
  dropped_.store(dropped_.load(kRelaxed) + FramesOf(e), kRelaxed);
  full_.store(true, kRelaxed);
  return false;
}

void ServiceLookup::Rebuild(size_t max_items, size_t max_pos) {
  port_index_.Reserve(max_items, max_pos);
  const uint32_t n = count_.load(kRelaxed);
  for (uint32_t i = 0; i < n; ++i)
    port_index_.InsertFirst(WithSegment(MixHash(LoadRelaxed(slots_[i].ports)), SegmentAt(i)), static_cast<int32_t>(i),
                            [](int32_t) { return false; });
}

bool ServiceLookup::Merge(const LogEntry& e, int32_t stamp) {
  uint32_t ports = static_cast<uint32_t>(e.dst_port) | (static_cast<uint32_t>(e.src_port) << 16);
  const uint32_t seg = e.segment;
  auto same = [&](int32_t i) {
    return LoadRelaxed(slots_[static_cast<uint32_t>(i)].ports) == ports && SegmentAt(static_cast<uint32_t>(i)) == seg;
  };
  const uint64_t hash = WithSegment(MixHash(ports), seg);
  int32_t idx = port_index_.Find(hash, same);
  if (idx >= 0) {
    detail::ServiceSlot& s = slots_[static_cast<uint32_t>(idx)];
    AddRelaxed<uint64_t>(s.packets, FramesOf(e));
    AddRelaxed<uint64_t>(s.octets, OctetsOf(e));
    if (stamp > LoadRelaxed(s.last)) {
      StoreRelaxed(s.last, stamp);
      AddRelaxed<uint32_t>(s.activity, 1);
    }
    return true;
  }
  const uint32_t n = count_.load(kRelaxed);
  if (n >= kMaxLookupRecords) return Refuse(e);
  const bool forced = n < min_records_;
  const int32_t pos = static_cast<int32_t>(n);
  if (!port_index_.Fits(pos)) {
    size_t items, max_pos;
    NextSizes(port_index_, pos, std::min<uint32_t>(min_records_, 1u << 20), &items, &max_pos);
    const uint64_t old_bytes = port_index_.bytes();
    const uint64_t new_bytes = std::max<size_t>(16, items * 2) * sizeof(uint32_t);
    if (!Charge(new_bytes, forced)) return Refuse(e);
    try {
      Rebuild(items, max_pos);
    } catch (const std::bad_alloc&) {
      if (budget_) budget_->Give(new_bytes);
      charged_.store(charged_.load(kRelaxed) - new_bytes, kRelaxed);
      return Refuse(e);
    }
    if (budget_) budget_->Give(old_bytes);
    charged_.store(charged_.load(kRelaxed) - old_bytes, kRelaxed);
  }
  const uint64_t bytes = sizeof(detail::ServiceSlot) + (seg != 0 ? sizeof(uint16_t) : 0);
  if (!slots_.Ensure(n) || (seg != 0 && !segments_.Ensure(n))) return Refuse(e);
  if (!Charge(bytes, forced)) return Refuse(e);
  if (seg != 0) StoreRelaxed(segments_[n], static_cast<uint16_t>(seg));
  detail::ServiceSlot& s = slots_[n];
  StoreRelaxed(s.ports, ports);
  StoreRelaxed<uint64_t>(s.packets, FramesOf(e));
  StoreRelaxed<uint64_t>(s.octets, OctetsOf(e));
  StoreRelaxed<uint32_t>(s.activity, 1);
  StoreRelaxed(s.first, stamp);
  StoreRelaxed(s.last, stamp);
  count_.store(n + 1, std::memory_order_release);
  port_index_.InsertFirst(hash, pos, [](int32_t) { return false; });
  return true;
}

bool ServiceLookup::Put(const ServiceRecord& r) {
  LogEntry e{};
  e.dst_port = r.dst_port;
  e.src_port = r.src_port;
  e.segment = r.segment;
  const uint32_t n = Count();
  if (!Merge(e, r.first) || Count() != n + 1) return false;
  detail::ServiceSlot& s = slots_[n];
  StoreRelaxed<uint64_t>(s.packets, r.packets);
  StoreRelaxed<uint64_t>(s.octets, r.octets);
  StoreRelaxed<uint32_t>(s.activity, r.activity);
  StoreRelaxed(s.last, r.last);
  return true;
}

// ---------------------------------------------------------------- TrafficState

TrafficState::TrafficState(uint32_t max_log_lookup, uint32_t max_service_lookup, uint64_t budget_bytes)
    : budget_(std::make_shared<LookupBudget>(budget_bytes)), max_service_lookup_(max_service_lookup) {
  log_buffer_.reset(new (std::nothrow) uint8_t[kLogBufferSize]());
  try {
    traffic_ = std::make_shared<TrafficLookup>(max_log_lookup, budget_);
  } catch (const std::bad_alloc&) {
    traffic_.reset();
  } catch (const std::length_error&) {
    traffic_.reset();
  }
}

void TrafficState::ClearLogBuffer() {
  if (log_buffer_) std::memset(log_buffer_.get(), 0, kLogBufferSize);
}

void TrafficState::StartTrafficLookup() {
  if (traffic_users_ != 0 || !traffic_ || !log_buffer_) return;
  traffic_since_ = SinceText();
  traffic_->Clear();
  if (service_users_ == 0) {
    ClearLogBuffer();
    if (start_log_) start_log_();
  }
}

bool TrafficState::StartServiceLookup() {
  if (service_users_ != 0 || service_ || !log_buffer_) return true;
  service_since_ = SinceText();
  try {
    service_ = std::make_shared<ServiceLookup>(max_service_lookup_, budget_);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (traffic_users_ == 0) {
    ClearLogBuffer();
    if (start_log_) start_log_();
  }
  return true;
}

void TrafficState::ReleaseTrafficLookup() {
  if (traffic_users_ > 0) --traffic_users_;
}

void TrafficState::ReleaseServiceLookup() {
  if (service_users_ > 0 && --service_users_ == 0) service_.reset();
}

void TrafficState::ResetLookups() {
  traffic_since_ = SinceText();
  service_since_ = traffic_since_;
  ClearLogBuffer();
  if (traffic_) traffic_->Clear();
  if (service_) service_->Clear();
}

bool TrafficState::ResizeTrafficLookup(uint32_t max_log_lookup) {
  if (traffic_users_ != 0) return false;
  if (traffic_ && traffic_->capacity() == max_log_lookup) return true;
  try {
    traffic_ = std::make_shared<TrafficLookup>(max_log_lookup, budget_);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

void TrafficState::MergeLogEntries(const uint8_t* buffer, size_t size) {
  MergeLogEntries(buffer, size, StampNow());
}

void TrafficState::MergeLogEntries(const uint8_t* buffer, size_t size, int32_t stamp) {
  if (!buffer || size < 4) return;
  uint32_t n = Load32(buffer);
  n = static_cast<uint32_t>(std::min<size_t>(n, (size - 4) / sizeof(LogEntry)));
  const bool traffic = traffic_users_ != 0 && traffic_;
  const bool service = service_users_ != 0 && service_;
  if (!traffic && !service) return;
  auto merge = [&](const LogEntry& e) {
    if (traffic) traffic_->Merge(e, stamp);
    if (service && (e.flags & (kPtTCP | kPtUDP)) != 0) service_->Merge(e, stamp);
  };
  const uint8_t* first = buffer + 4;
  if (reinterpret_cast<uintptr_t>(first) % alignof(LogEntry) == 0) {
    // The entries were copied in as bytes (which makes them objects); read
    // them where they are rather than copying 64 bytes each time.
    const LogEntry* entries = reinterpret_cast<const LogEntry*>(first);
    if (!traffic) {
      for (uint32_t i = 0; i < n; ++i) merge(entries[i]);
      return;
    }
    // The index cells 16 entries ahead, their records 8 ahead.
    constexpr uint32_t kCellAhead = 32, kRecordAhead = 16;
    for (uint32_t i = 0; i < n; ++i) {
      if (i + kCellAhead < n) traffic_->PrefetchIndex(entries[i + kCellAhead]);
      if (i + kRecordAhead < n) traffic_->PrefetchRecord(entries[i + kRecordAhead]);
      merge(entries[i]);
    }
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      LogEntry e;
      std::memcpy(&e, first + i * sizeof(LogEntry), sizeof e);
      merge(e);
    }
  }
}

}  // namespace nv
