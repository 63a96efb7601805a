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

// Keys of an entry, laid out as the records keep them.
struct EntryKeys {
  uint64_t ips;      // IPv4 pair, 0 for IPv6
  uint64_t ip6[4];   // IPv6 pair (IPv4: unused)
  uint64_t macs_lo;
  uint32_t macs_hi;
  bool v6;
  bool both_ips;     // matched by IP pair
};

EntryKeys KeysOf(const LogEntry& e) {
  EntryKeys k;
  std::memcpy(&k.macs_lo, e.dst_mac, 8);
  std::memcpy(&k.macs_hi, e.src_mac + 2, 4);
  k.v6 = e.family == kFamilyIPv6;
  if (k.v6) {
    k.ips = 0;
    std::memcpy(k.ip6, e.dst_ip, 32);  // dst_ip and src_ip are adjacent
    k.both_ips = (k.ip6[0] | k.ip6[1]) != 0 && (k.ip6[2] | k.ip6[3]) != 0;
  } else {
    // IPv4 (an entry of no family carries zeros here).
    uint32_t d = Load32(e.dst_ip), s = Load32(e.src_ip);
    k.ips = uint64_t{d} | uint64_t{s} << 32;
    k.both_ips = d != 0 && s != 0;
  }
  return k;
}

uint64_t Hash6(const uint64_t* w) {
  return MixHash(w[0] ^ MixHash(w[1] ^ MixHash(w[2] ^ MixHash(w[3] + 0x9e3779b97f4a7c15ULL))));
}

// The segment joins every key; segment 0 (a network adapter) hashes as
// the pair alone.
constexpr uint64_t kSegmentSpread = 0xd6e8feb86659fd93ULL;
uint64_t WithSegment(uint64_t hash, uint32_t seg) { return seg ? MixHash(hash ^ (seg * kSegmentSpread)) : hash; }

template <class T>
void Add(std::atomic<T>& a, T v) {
  a.store(a.load(kRelaxed) + v, kRelaxed);
}

}  // namespace

// ---------------------------------------------------------------- TrafficLookup

TrafficLookup::TrafficLookup(uint32_t capacity)
    : slots_(new detail::TrafficSlot[capacity]), capacity_(capacity), ip_index_(capacity), mac_index_(capacity) {}

TrafficRecord TrafficLookup::Read(uint32_t i) const {
  const detail::TrafficSlot& s = slots_[i];
  TrafficRecord r;
  uint64_t ips = s.ips.load(kRelaxed), lo = s.macs_lo.load(kRelaxed);
  uint32_t hi = s.macs_hi.load(kRelaxed);
  const uint32_t flags = s.flags.load(kRelaxed);
  r.family = static_cast<uint8_t>(flags >> 16);
  std::memset(r.dst_ip, 0, sizeof r.dst_ip + sizeof r.src_ip);
  if (r.family == kFamilyIPv6) {
    uint64_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = ip6_[i].w[k].load(kRelaxed);
    std::memcpy(r.dst_ip, w, 16);
    std::memcpy(r.src_ip, w + 2, 16);
  } else {
    std::memcpy(r.dst_ip, &ips, 4);
    std::memcpy(r.src_ip, reinterpret_cast<const uint8_t*>(&ips) + 4, 4);
  }
  std::memcpy(r.dst_mac, &lo, 6);
  std::memcpy(r.src_mac, reinterpret_cast<const uint8_t*>(&lo) + 6, 2);
  std::memcpy(r.src_mac + 2, &hi, 4);
  r.packets = s.packets.load(kRelaxed);
  r.octets = s.octets.load(kRelaxed);
  r.flags = static_cast<uint16_t>(s.flags.load(kRelaxed));
  r.activity = s.activity.load(kRelaxed);
  r.first = s.first.load(kRelaxed);
  r.last = s.last.load(kRelaxed);
  r.segment = static_cast<uint16_t>(s.segment.load(kRelaxed));
  return r;
}

void TrafficLookup::Clear() {
  count_.store(0, std::memory_order_release);
  for (uint32_t i = 0; i < capacity_; ++i) {
    detail::TrafficSlot& s = slots_[i];
    s.ips.store(0, kRelaxed);
    s.macs_lo.store(0, kRelaxed);
    s.macs_hi.store(0, kRelaxed);
    s.packets.store(0, kRelaxed);
    s.octets.store(0, kRelaxed);
    s.flags.store(0, kRelaxed);
    s.activity.store(0, kRelaxed);
    s.first.store(0, kRelaxed);
    s.last.store(0, kRelaxed);
    s.segment.store(0, kRelaxed);
  }
  ip_index_.Clear();
  mac_index_.Clear();
  dropped_.store(0, kRelaxed);
}

size_t TrafficLookup::Bytes() const {
  return sizeof(*this) + sizeof(detail::TrafficSlot) * capacity_ + (ip6_ ? sizeof(detail::Ip6Slot) * capacity_ : 0) +
         ip_index_.bytes() + mac_index_.bytes();
}

inline int32_t TrafficLookup::FindIp(uint64_t ips, uint32_t seg) const {
  return ip_index_.Find(WithSegment(MixHash(ips), seg), [&](int32_t i) {
    return slots_[i].ips.load(kRelaxed) == ips && slots_[i].segment.load(kRelaxed) == seg;
  });
}

bool TrafficLookup::Same6(int32_t i, const uint64_t* w, uint32_t seg) const {
  if ((slots_[i].flags.load(kRelaxed) >> 16) != kFamilyIPv6 || slots_[i].segment.load(kRelaxed) != seg) return false;
  const detail::Ip6Slot& a = ip6_[i];
  return a.w[0].load(kRelaxed) == w[0] && a.w[1].load(kRelaxed) == w[1] && a.w[2].load(kRelaxed) == w[2] &&
         a.w[3].load(kRelaxed) == w[3];
}

int32_t TrafficLookup::FindIp6(const uint64_t* w, uint32_t seg) const {
  return ip_index_.Find(WithSegment(Hash6(w), seg), [&](int32_t i) { return Same6(i, w, seg); });
}

int32_t TrafficLookup::FindMac(uint64_t lo, uint32_t hi, uint32_t seg) const {
  return mac_index_.Find(WithSegment(HashKey(IndexKey{lo, hi}), seg), [&](int32_t i) {
    return slots_[i].macs_lo.load(kRelaxed) == lo && slots_[i].macs_hi.load(kRelaxed) == hi &&
           slots_[i].segment.load(kRelaxed) == seg;
  });
}

int32_t TrafficLookup::FindFor(const LogEntry& e) const {
  EntryKeys k = KeysOf(e);
  if (!k.both_ips) return FindMac(k.macs_lo, k.macs_hi, e.segment);
  return k.v6 ? FindIp6(k.ip6, e.segment) : FindIp(k.ips, e.segment);
}

inline void TrafficLookup::Count(detail::TrafficSlot& s, const LogEntry& e, int32_t stamp) {
  Add<uint64_t>(s.packets, FramesOf(e));
  Add<uint64_t>(s.octets, OctetsOf(e));
  s.flags.store(s.flags.load(kRelaxed) | e.flags, kRelaxed);
  if (stamp > s.last.load(kRelaxed)) {
    s.last.store(stamp, kRelaxed);
    Add<uint32_t>(s.activity, 1);
  }
}

bool TrafficLookup::Merge(const LogEntry& e, int32_t stamp) {
  // The common case first, kept small: an IPv4 pair already in the lookup.
  // Everything else (IPv6, MAC pairs, new records) goes through MergeSlow.
  const uint32_t seg = e.segment;
  if (e.family != kFamilyIPv6) {
    const uint32_t d = Load32(e.dst_ip), src = Load32(e.src_ip);
    if (d != 0 && src != 0) {
      const int32_t idx = FindIp(uint64_t{d} | uint64_t{src} << 32, seg);
      if (idx >= 0) {
        Count(slots_[idx], e, stamp);
        return true;
      }
      return MergeSlow(e, stamp, true);
    }
  }
  return MergeSlow(e, stamp, false);
}

bool TrafficLookup::MergeSlow(const LogEntry& e, int32_t stamp, bool new_ip4_pair) {
  EntryKeys k = KeysOf(e);
  // An entry with both IPs matches by IP pair, any other by MAC pair; the
  // indexes hold the first record of each key, as a search from 0 would find.
  // (An IPv4 pair that Merge searched for already is known to be new.)
  const uint32_t seg = e.segment;
  int32_t idx = new_ip4_pair ? -1
                : !k.both_ips ? FindMac(k.macs_lo, k.macs_hi, seg)
                : k.v6        ? FindIp6(k.ip6, seg)
                              : FindIp(k.ips, seg);
  if (idx >= 0) {
    Count(slots_[idx], e, stamp);
    return true;
  }
  uint32_t n = count_.load(kRelaxed);
  if (n >= capacity_) {
    dropped_.store(dropped_.load(kRelaxed) + 1, kRelaxed);
    return false;
  }
  detail::TrafficSlot& s = slots_[n];
  s.ips.store(k.ips, kRelaxed);
  if (k.v6) {
    if (!ip6_) {
      try {
        ip6_.reset(new detail::Ip6Slot[capacity_]);
      } catch (const std::bad_alloc&) {
        dropped_.store(dropped_.load(kRelaxed) + 1, kRelaxed);
        return false;
      }
    }
    for (int w = 0; w < 4; ++w) ip6_[n].w[w].store(k.ip6[w], kRelaxed);
  }
  const uint32_t family = k.v6 ? kFamilyIPv6 : (e.family == kFamilyIPv4 || k.ips != 0) ? kFamilyIPv4 : kFamilyNone;
  s.macs_lo.store(k.macs_lo, kRelaxed);
  s.macs_hi.store(k.macs_hi, kRelaxed);
  s.packets.store(FramesOf(e), kRelaxed);
  s.octets.store(OctetsOf(e), kRelaxed);
  s.flags.store(uint32_t{e.flags} | family << 16, kRelaxed);
  s.activity.store(1, kRelaxed);
  s.first.store(stamp, kRelaxed);
  s.last.store(stamp, kRelaxed);
  s.segment.store(seg, kRelaxed);
  // Publish: the record is complete before a reader can count it.
  count_.store(n + 1, std::memory_order_release);
  // A record whose IP pair has a zero can never match an IP search.
  const int32_t pos = static_cast<int32_t>(n);
  if (k.both_ips && k.v6)
    ip_index_.InsertFirst(WithSegment(Hash6(k.ip6), seg), pos, [&](int32_t i) { return Same6(i, k.ip6, seg); });
  else if (k.both_ips)
    ip_index_.InsertFirst(WithSegment(MixHash(k.ips), seg), pos, [&](int32_t i) {
      return slots_[i].ips.load(kRelaxed) == k.ips && slots_[i].segment.load(kRelaxed) == seg;
    });
  mac_index_.InsertFirst(WithSegment(HashKey(IndexKey{k.macs_lo, k.macs_hi}), seg), pos, [&](int32_t i) {
    return slots_[i].macs_lo.load(kRelaxed) == k.macs_lo && slots_[i].macs_hi.load(kRelaxed) == k.macs_hi &&
           slots_[i].segment.load(kRelaxed) == seg;
  });
  return true;
}

// ---------------------------------------------------------------- ServiceLookup

ServiceLookup::ServiceLookup(uint32_t capacity)
    : slots_(new detail::ServiceSlot[capacity]), capacity_(capacity), port_index_(capacity) {}

ServiceRecord ServiceLookup::Read(uint32_t i) const {
  const detail::ServiceSlot& s = slots_[i];
  ServiceRecord r;
  uint32_t ports = s.ports.load(kRelaxed);
  r.dst_port = static_cast<uint16_t>(ports & 0xFFFF);
  r.src_port = static_cast<uint16_t>(ports >> 16);
  r.packets = s.packets.load(kRelaxed);
  r.octets = s.octets.load(kRelaxed);
  r.activity = s.activity.load(kRelaxed);
  r.first = s.first.load(kRelaxed);
  r.last = s.last.load(kRelaxed);
  r.segment = static_cast<uint16_t>(SegmentAt(i));
  return r;
}

uint32_t ServiceLookup::SegmentAt(uint32_t i) const {
  const std::atomic<uint16_t>* seg = segments_ptr_.load(std::memory_order_acquire);
  return seg ? seg[i].load(kRelaxed) : 0;
}

void ServiceLookup::Clear() {
  count_.store(0, std::memory_order_release);
  for (uint32_t i = 0; i < capacity_; ++i) {
    detail::ServiceSlot& s = slots_[i];
    s.ports.store(0, kRelaxed);
    s.packets.store(0, kRelaxed);
    s.octets.store(0, kRelaxed);
    s.activity.store(0, kRelaxed);
    s.first.store(0, kRelaxed);
    s.last.store(0, kRelaxed);
  }
  if (segments_)
    for (uint32_t i = 0; i < capacity_; ++i) segments_[i].store(0, kRelaxed);
  port_index_.Clear();
  dropped_.store(0, kRelaxed);
}

size_t ServiceLookup::Bytes() const {
  return sizeof(*this) + sizeof(detail::ServiceSlot) * capacity_ +
         (segments_ ? sizeof(std::atomic<uint16_t>) * capacity_ : 0) + port_index_.bytes();
}

bool ServiceLookup::Merge(const LogEntry& e, int32_t stamp) {
  uint32_t ports = static_cast<uint32_t>(e.dst_port) | (static_cast<uint32_t>(e.src_port) << 16);
  const uint32_t seg = e.segment;
  auto same = [&](int32_t i) { return slots_[i].ports.load(kRelaxed) == ports && SegmentAt(i) == seg; };
  const uint64_t hash = WithSegment(MixHash(ports), seg);
  int32_t idx = port_index_.Find(hash, same);
  if (idx >= 0) {
    detail::ServiceSlot& s = slots_[idx];
    Add<uint64_t>(s.packets, FramesOf(e));
    Add<uint64_t>(s.octets, OctetsOf(e));
    if (stamp > s.last.load(kRelaxed)) {
      s.last.store(stamp, kRelaxed);
      Add<uint32_t>(s.activity, 1);
    }
    return true;
  }
  uint32_t n = count_.load(kRelaxed);
  if (n >= capacity_) {
    dropped_.store(dropped_.load(kRelaxed) + 1, kRelaxed);
    return false;
  }
  if (seg != 0 && !segments_) {
    try {
      segments_.reset(new std::atomic<uint16_t>[capacity_]);
    } catch (const std::bad_alloc&) {
      dropped_.store(dropped_.load(kRelaxed) + 1, kRelaxed);
      return false;
    }
    for (uint32_t i = 0; i < capacity_; ++i) segments_[i].store(0, kRelaxed);
    segments_ptr_.store(segments_.get(), std::memory_order_release);
  }
  if (segments_) segments_[n].store(static_cast<uint16_t>(seg), kRelaxed);
  detail::ServiceSlot& s = slots_[n];
  s.ports.store(ports, kRelaxed);
  s.packets.store(FramesOf(e), kRelaxed);
  s.octets.store(OctetsOf(e), kRelaxed);
  s.activity.store(1, kRelaxed);
  s.first.store(stamp, kRelaxed);
  s.last.store(stamp, kRelaxed);
  count_.store(n + 1, std::memory_order_release);
  port_index_.InsertFirst(hash, static_cast<int32_t>(n), same);
  return true;
}

// ---------------------------------------------------------------- TrafficState

TrafficState::TrafficState(uint32_t max_log_lookup, uint32_t max_service_lookup)
    : max_service_lookup_(max_service_lookup) {
  log_buffer_.reset(new (std::nothrow) uint8_t[kLogBufferSize]());
  try {
    traffic_ = std::make_shared<TrafficLookup>(max_log_lookup);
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
    service_ = std::make_shared<ServiceLookup>(max_service_lookup_);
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
    traffic_ = std::make_shared<TrafficLookup>(max_log_lookup);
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
    for (uint32_t i = 0; i < n; ++i) merge(entries[i]);
  } else {
    for (uint32_t i = 0; i < n; ++i) {
      LogEntry e;
      std::memcpy(&e, first + i * sizeof(LogEntry), sizeof e);
      merge(e);
    }
  }
}

}  // namespace nv
