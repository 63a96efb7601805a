// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traffic lookup as it was before it grew: one array of a fixed
// capacity and indexes reserved for all of it at once. Kept for the
// benchmarks only, to weigh the growing lookup against it.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "accounting/first_index.h"
#include "capture/capture_records.h"

namespace nvbench::fixed {
using nv::FramesOf;
using nv::HashKey;
using nv::IndexKey;
using nv::kFamilyIPv4;
using nv::kFamilyIPv6;
using nv::kFamilyNone;
using nv::LogEntry;
using nv::MixHash;
using nv::PositionIndex;

namespace detail {
struct TrafficSlot {
  std::atomic<uint64_t> ips{0};      // IPv4: dst_ip then src_ip, in memory order; IPv6: 0
  // Part of the key: the same pair seen on two segments is two records.
  // Beside the IP pair, so that a search mostly reads one cache line, and
  // in what was padding, so that a record stays 56 bytes.
  std::atomic<uint32_t> segment{0};
  std::atomic<uint32_t> macs_hi{0};  // the last 4 bytes of src_mac
  std::atomic<uint64_t> macs_lo{0};  // dst_mac and the first 2 bytes of src_mac
  std::atomic<uint32_t> flags{0};    // PacketTypeFlags; bits 16-23 the AddressFamily
  std::atomic<uint32_t> activity{0};
  std::atomic<uint64_t> packets{0};
  std::atomic<uint64_t> octets{0};
  std::atomic<int32_t> first{0};
  std::atomic<int32_t> last{0};
};
static_assert(sizeof(TrafficSlot) == 56);
// The IPv6 pair of a record, kept beside the records so that the IPv4
// records stay as small (and as fast to walk) as before.
struct Ip6Slot {
  std::atomic<uint64_t> w[4] = {};   // dst_ip then src_ip, 16 bytes each
};
}  // namespace detail

class TrafficLookup {
 public:
  // Allocates `capacity` records; throws std::bad_alloc when it cannot.
  explicit TrafficLookup(uint32_t capacity);

  uint32_t capacity() const { return capacity_; }
  // Readers: load the count first, then read records below it.
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }

  // Writer only.
  void Clear();
  // Folds one entry in. Returns false when the lookup is full and the
  // entry's pair is new (the entry is then not counted).
  bool Merge(const LogEntry& e, int32_t stamp);
  // The index the merge would choose for `e`, or -1 (tests and benchmarks).
  int32_t FindFor(const LogEntry& e) const;

  // Entries of new pairs that found the lookup full, since the last Clear.
  // Any thread.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  bool Full() const { return Count() >= capacity_; }
  // Memory held: records and indexes.
  size_t Bytes() const;

 private:
  [[gnu::always_inline]] int32_t FindIp(uint64_t ips, uint32_t seg) const;
  [[gnu::always_inline]] static void Count(detail::TrafficSlot& s, const LogEntry& e, int32_t stamp);
  // Everything but a known IPv4 pair: MAC pairs, IPv6 pairs, new records.
  [[gnu::noinline]] bool MergeSlow(const LogEntry& e, int32_t stamp, bool new_ip4_pair);
  int32_t FindIp6(const uint64_t* ip6, uint32_t seg) const;
  bool Same6(int32_t i, const uint64_t* ip6, uint32_t seg) const;
  int32_t FindMac(uint64_t lo, uint32_t hi, uint32_t seg) const;

  std::unique_ptr<detail::TrafficSlot[]> slots_;
  // Allocated with the first IPv6 record; written before the record is
  // published, so a reader that sees an IPv6 record sees it.
  std::unique_ptr<detail::Ip6Slot[]> ip6_;
  uint32_t capacity_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint64_t> dropped_{0};
  // Writer-side indexes: IP pair (either family) and MAC pair to the first
  // record carrying it; the keys are read back from the records.
  PositionIndex ip_index_;
  PositionIndex mac_index_;
};

namespace fixed_detail {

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

}  // namespace fixed_detail
using namespace fixed_detail;

// ---------------------------------------------------------------- TrafficLookup

inline TrafficLookup::TrafficLookup(uint32_t capacity)
    : slots_(new detail::TrafficSlot[capacity]), capacity_(capacity), ip_index_(capacity), mac_index_(capacity) {}

inline void TrafficLookup::Clear() {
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

inline size_t TrafficLookup::Bytes() const {
  return sizeof(*this) + sizeof(detail::TrafficSlot) * capacity_ + (ip6_ ? sizeof(detail::Ip6Slot) * capacity_ : 0) +
         ip_index_.bytes() + mac_index_.bytes();
}

inline int32_t TrafficLookup::FindIp(uint64_t ips, uint32_t seg) const {
  return ip_index_.Find(WithSegment(MixHash(ips), seg), [&](int32_t i) {
    return slots_[i].ips.load(kRelaxed) == ips && slots_[i].segment.load(kRelaxed) == seg;
  });
}

inline bool TrafficLookup::Same6(int32_t i, const uint64_t* w, uint32_t seg) const {
  if ((slots_[i].flags.load(kRelaxed) >> 16) != kFamilyIPv6 || slots_[i].segment.load(kRelaxed) != seg) return false;
  const detail::Ip6Slot& a = ip6_[i];
  return a.w[0].load(kRelaxed) == w[0] && a.w[1].load(kRelaxed) == w[1] && a.w[2].load(kRelaxed) == w[2] &&
         a.w[3].load(kRelaxed) == w[3];
}

inline int32_t TrafficLookup::FindIp6(const uint64_t* w, uint32_t seg) const {
  return ip_index_.Find(WithSegment(Hash6(w), seg), [&](int32_t i) { return Same6(i, w, seg); });
}

inline int32_t TrafficLookup::FindMac(uint64_t lo, uint32_t hi, uint32_t seg) const {
  return mac_index_.Find(WithSegment(HashKey(IndexKey{lo, hi}), seg), [&](int32_t i) {
    return slots_[i].macs_lo.load(kRelaxed) == lo && slots_[i].macs_hi.load(kRelaxed) == hi &&
           slots_[i].segment.load(kRelaxed) == seg;
  });
}

inline int32_t TrafficLookup::FindFor(const LogEntry& e) const {
  EntryKeys k = KeysOf(e);
  if (!k.both_ips) return FindMac(k.macs_lo, k.macs_hi, e.segment);
  return k.v6 ? FindIp6(k.ip6, e.segment) : FindIp(k.ips, e.segment);
}

inline void TrafficLookup::Count(detail::TrafficSlot& s, const LogEntry& e, int32_t stamp) {
  Add<uint64_t>(s.packets, FramesOf(e));
  Add<uint64_t>(s.octets, nv::OctetsOf(e));
  s.flags.store(s.flags.load(kRelaxed) | e.flags, kRelaxed);
  if (stamp > s.last.load(kRelaxed)) {
    s.last.store(stamp, kRelaxed);
    Add<uint32_t>(s.activity, 1);
  }
}

inline bool TrafficLookup::Merge(const LogEntry& e, int32_t stamp) {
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

// Not inline: it is noinline, as it was; this header goes into one file only.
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
  s.octets.store(nv::OctetsOf(e), kRelaxed);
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


}  // namespace nvbench::fixed
