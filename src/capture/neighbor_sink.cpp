// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/neighbor_sink.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"

namespace nv {
namespace {

constexpr uint8_t kSolicitation = 135;
constexpr uint8_t kAdvertisement = 136;
constexpr uint8_t kOptSourceLinkAddr = 1;
constexpr uint8_t kOptTargetLinkAddr = 2;

// The first link-layer address option of `type` among the options at `p`.
const uint8_t* FindLinkOption(const uint8_t* p, uint32_t len, uint8_t type) {
  while (len >= 2) {
    uint32_t olen = uint32_t(p[1]) * 8;
    if (olen == 0 || olen > len) return nullptr;  // damaged options end the search
    if (p[0] == type && olen >= 8) return p + 2;
    p += olen;
    len -= olen;
  }
  return nullptr;
}

// ARP over Ethernet (after any VLAN tags): operation, sender and target.
struct Arp {
  uint16_t op;
  const uint8_t* sha;
  const uint8_t* spa;
  const uint8_t* tpa;
};
bool ArpOf(const FrameView& f, Arp* out) {
  if (f.medium != kMediumEthernet || !f.data || f.caplen < 14) return false;
  size_t off = 12;
  uint16_t type = uint16_t(f.data[off] << 8 | f.data[off + 1]);
  while ((type == 0x8100 || type == 0x88A8) && off + 6 <= f.caplen) {
    off += 4;
    type = uint16_t(f.data[off] << 8 | f.data[off + 1]);
  }
  off += 2;
  if (type != 0x0806 || off + 28 > f.caplen) return false;
  const uint8_t* a = f.data + off;
  if (a[0] != 0 || a[1] != 1 || a[2] != 0x08 || a[3] != 0x00 || a[4] != 6 || a[5] != 4) return false;
  out->op = uint16_t(a[6] << 8 | a[7]);
  out->sha = a + 8;
  out->spa = a + 14;
  out->tpa = a + 24;
  return true;
}

bool Unspecified(const uint8_t* a) {
  for (int i = 0; i < 16; ++i)
    if (a[i]) return false;
  return true;
}

}  // namespace

bool NeighborClaimOf(const FrameView& f, NeighborClaim* out) {
  if (!f.has_ipv6 || !f.is_icmp6 || !f.payload || !f.ip_header) return false;
  if (f.ip_header[7] != 255) return false;
  const uint8_t* m = f.payload;
  const uint32_t n = f.payload_len;
  if (n < 24 || m[1] != 0) return false;
  const uint8_t* opts = m + 24;
  const uint32_t opts_len = n - 24;
  if (m[0] == kAdvertisement) {
    const uint8_t* target = m + 8;
    if (target[0] == 0xFF || Unspecified(target)) return false;
    const uint8_t* mac = FindLinkOption(opts, opts_len, kOptTargetLinkAddr);
    if (!mac) mac = f.src_mac;
    if (!mac) return false;
    std::memcpy(out->ip, target, 16);
    std::memcpy(out->mac, mac, 6);
    return true;
  }
  if (m[0] == kSolicitation) {
    if (Unspecified(f.src_ip6) || f.src_ip6[0] == 0xFF) return false;
    const uint8_t* mac = FindLinkOption(opts, opts_len, kOptSourceLinkAddr);
    if (!mac) return false;
    std::memcpy(out->ip, f.src_ip6, 16);
    std::memcpy(out->mac, mac, 6);
    return true;
  }
  return false;
}

size_t NeighborSink::IpHash::operator()(const Ip& a) const {
  uint64_t x, y;
  std::memcpy(&x, a.data() + 1, 8);
  std::memcpy(&y, a.data() + 9, 8);
  uint64_t h = (x ^ (y * 0x9E3779B97F4A7C15ULL) ^ a[0]) * 0xff51afd7ed558ccdULL;
  return static_cast<size_t>(h ^ (h >> 32));
}

size_t NeighborSink::HolderTable::Home(const Ip& ip) const {
  uint64_t h = IpHash()(ip);
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 29;
  return static_cast<size_t>(h) & (slots_.size() - 1);
}

NeighborSink::Holder* NeighborSink::HolderTable::Find(const Ip& ip) {
  if (count_ == 0) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t i = Home(ip);; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.used) return nullptr;
    if (s.ip == ip) return &s.h;
  }
}

void NeighborSink::HolderTable::Add(const Ip& ip, const Holder& h) {
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old(std::max<size_t>(256, slots_.size() * 2));
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& o : old) {
      if (!o.used) continue;
      size_t i = Home(o.ip);
      while (slots_[i].used) i = (i + 1) & mask;
      slots_[i] = o;
    }
  }
  const size_t mask = slots_.size() - 1;
  size_t i = Home(ip);
  while (slots_[i].used) i = (i + 1) & mask;
  slots_[i].used = true;
  slots_[i].ip = ip;
  slots_[i].h = h;
  ++count_;
}

void NeighborSink::HolderTable::Clear() {
  std::vector<Slot>().swap(slots_);
  count_ = 0;
}

namespace {
std::array<uint8_t, 17> Key(uint8_t family, const uint8_t* ip) {
  std::array<uint8_t, 17> k{};
  k[0] = family;
  std::memcpy(k.data() + 1, ip, family == kFamilyIPv4 ? 4 : 16);
  return k;
}
std::array<uint8_t, 6> MacOf(const uint8_t* m) {
  std::array<uint8_t, 6> a;
  std::memcpy(a.data(), m, 6);
  return a;
}
bool UsableIpv4(const uint8_t* ip) {
  return (ip[0] | ip[1] | ip[2] | ip[3]) && ip[0] < 224 && ip[0] != 127;
}
}  // namespace

void NeighborSink::Emit(NeighborEvent kind, const Ip& ip, const Mac& now_mac, const Mac& before, int64_t t) {
  // Once per address, kind and pair (a duplicate's pair in either order).
  std::array<uint8_t, 30> key{};
  std::memcpy(key.data(), ip.data(), 17);
  Mac a = now_mac, b = before;
  if (kind == kNeighborDuplicate && b < a) std::swap(a, b);
  std::memcpy(key.data() + 17, a.data(), 6);
  std::memcpy(key.data() + 23, b.data(), 6);
  key[29] = kind;
  if (!reported_.insert(key).second) return;
  if (reported_.size() > kMaxAddresses) reported_.clear();
  NeighborRecord r{};
  std::memcpy(r.ip, ip.data() + 1, 16);
  std::memcpy(r.claiming_mac, now_mac.data(), 6);
  std::memcpy(r.holding_mac, before.data(), 6);
  const int64_t seen = t / 1000000 + int64_t(ClockOffset()) * 60;
  if (seen > 0 && seen <= UINT32_MAX) r.seen = static_cast<uint32_t>(seen);
  r.kind = kind;
  r.family = ip[0];
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.size() < kMaxNeighborRecords * 4) queue_.push_back(r);
}

void NeighborSink::Shared(const Ip& ip, const Holder& h, int64_t t) {
  if (h.cur == h.first)
    Emit(kNeighborDuplicate, ip, h.prev, h.cur, t);
  else
    Emit(kNeighborDuplicate, ip, h.cur, h.prev, t);
}

void NeighborSink::Decide(int64_t now) {
  while (!pending_.empty()) {
    Holder* found = holders_.Find(pending_.front());
    if (!found || !found->pending) {
      pending_.pop_front();
      continue;
    }
    Holder& h = *found;
    if (now - h.pending_since < kDecideUsec) break;
    // The MAC it left stayed quiet once the other had taken over.
    h.pending = false;
    Emit(h.pending_kind, pending_.front(), h.cur, h.prev, h.pending_since);
    pending_.pop_front();
  }
  while (!probes_.empty() && now - probes_.front().at > kProbeUsec) probes_.pop_front();
}

void NeighborSink::ProbeFor(const Ip& ip, const Mac& prober, int64_t t) {
  const Holder* h = holders_.Find(ip);
  if (!h || h->cur == prober) return;
  if (probes_.size() >= 256) probes_.pop_front();
  probes_.push_back({ip, prober, t});
}

void NeighborSink::Claim(const Ip& ip, const Mac& mac, int64_t t, bool answer, Holder* known) {
  // An answer to a probe for an address the prober wanted: a duplicate.
  for (auto p = probes_.begin(); p != probes_.end();) {
    if (p->ip == ip && p->prober != mac && t - p->at <= kProbeUsec) {
      Emit(kNeighborDuplicate, ip, p->prober, mac, t);
      p = probes_.erase(p);
    } else {
      ++p;
    }
  }
  Holder* found = known ? known : holders_.Find(ip);
  if (!found) {
    if (holders_.size() >= kMaxAddresses) {
      holders_.Clear();
      pending_.clear();
    }
    Holder h;
    h.cur = mac;
    h.first = mac;
    h.cur_seen = t;
    if (answer) {
      h.last_answer = mac;
      h.answer_at = t;
    }
    holders_.Add(ip, h);
    return;
  }
  Holder& h = *found;
  if (answer) {
    // Two MACs answering one request.
    if (h.answer_at >= 0 && h.last_answer != mac && t - h.answer_at >= 0 && t - h.answer_at <= kAnswerUsec) {
      Emit(kNeighborDuplicate, ip, mac, h.last_answer, t);
      // The two share the address from here on.
      if (mac != h.cur) {
        h.prev = h.cur;
        h.prev_seen = h.cur_seen;
        h.has_prev = true;
        h.cur = mac;
      }
      h.cur_seen = t;
      h.pending = false;
      h.shared = true;
      h.last_answer = mac;
      h.answer_at = t;
      return;
    }
    h.last_answer = mac;
    h.answer_at = t;
  }
  if (mac == h.cur) {
    h.cur_seen = t;
    return;
  }
  if (h.has_prev && mac == h.prev && h.shared) {
    // Two stations sharing the address take turns: reported once already.
    std::swap(h.cur, h.prev);
    h.prev_seen = h.cur_seen;
    h.cur_seen = t;
    return;
  }
  if (h.has_prev && mac == h.prev) {
    if (h.pending) {
      // The MAC it just left goes on: both use it.
      h.prev_seen = t;
      h.pending = false;
      h.shared = true;
      Shared(ip, h, t);
      return;
    }
    // Back to the MAC it had before.
    const bool cur_active = t - h.cur_seen <= kQuietUsec;
    std::swap(h.cur, h.prev);
    h.prev_seen = h.cur_seen;
    h.cur_seen = t;
    Change(ip, h, kNeighborFlipFlop, cur_active, t);
    return;
  }
  // A MAC new to the address.
  if (h.pending) Emit(h.pending_kind, ip, h.cur, h.prev, h.pending_since);
  h.shared = false;
  const bool old_active = t - h.cur_seen <= kQuietUsec;
  h.prev = h.cur;
  h.prev_seen = h.cur_seen;
  h.has_prev = true;
  h.cur = mac;
  h.cur_seen = t;
  Change(ip, h, kNeighborMoved, old_active, t);
}

void NeighborSink::Change(const Ip& ip, Holder& h, NeighborEvent kind, bool old_active, int64_t t) {
  h.pending = false;
  if (old_active) {
    // Wait a moment: the MAC it left going on makes it a duplicate.
    h.pending = true;
    h.pending_kind = kind;
    h.pending_since = t;
    pending_.push_back(ip);
  } else {
    Emit(kind, ip, h.cur, h.prev, t);
  }
}

void NeighborSink::OnFrame(const FrameView& f) {
  const int64_t t = f.ts_usec;
  if (t > now_) now_ = t;
  Decide(now_);

  Arp arp;
  if (ArpOf(f, &arp)) {
    if (UsableIpv4(arp.spa)) {
      Claim(Key(kFamilyIPv4, arp.spa), MacOf(arp.sha), t, arp.op == 2);
    } else if (arp.op == 1 && !(arp.spa[0] | arp.spa[1] | arp.spa[2] | arp.spa[3]) && UsableIpv4(arp.tpa)) {
      ProbeFor(Key(kFamilyIPv4, arp.tpa), MacOf(arp.sha), t);  // duplicate-address probe (RFC 5227)
    }
    return;
  }
  NeighborClaim c;
  if (NeighborClaimOf(f, &c)) {
    const bool solicited = f.payload[0] == 136 && (f.payload[4] & 0x40);
    Claim(Key(kFamilyIPv6, c.ip), MacOf(c.mac), t, solicited);
    return;
  }
  if (f.has_ipv6 && f.is_icmp6 && f.payload && f.payload_len >= 24 && f.payload[0] == 135 && f.src_mac &&
      Unspecified(f.src_ip6) && f.ip_header && f.ip_header[7] == 255) {
    ProbeFor(Key(kFamilyIPv6, f.payload + 8), MacOf(f.src_mac), t);  // duplicate address detection
    return;
  }
  // Any other frame from an address already seen on the link keeps its
  // MAC's claim alive (or shows a second MAC using it).
  if (!f.src_mac || (f.src_mac[0] & 1)) return;
  // One lookup per frame: the holder found is handed to the claim.
  Ip k;
  if (f.has_ipv4 && UsableIpv4(f.src_ip))
    k = Key(kFamilyIPv4, f.src_ip);
  else if (f.has_ipv6 && !Unspecified(f.src_ip6) && f.src_ip6[0] != 0xFF)
    k = Key(kFamilyIPv6, f.src_ip6);
  else
    return;
  if (Holder* h = holders_.Find(k)) Claim(k, MacOf(f.src_mac), t, false, h);
}

bool NeighborSink::Poll(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 4) return false;
  size_t cap = (size - 4) / sizeof(NeighborRecord);
  if (cap > kMaxNeighborRecords) cap = kMaxNeighborRecords;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = queue_.size() < cap ? queue_.size() : cap;
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(buffer + 4 + i * sizeof(NeighborRecord), &queue_.front(), sizeof(NeighborRecord));
    queue_.pop_front();
  }
  uint32_t count = static_cast<uint32_t>(n);
  std::memcpy(buffer, &count, 4);
  return true;
}

}  // namespace nv
