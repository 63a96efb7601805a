// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/neighbor_sink.h"

#include <cstring>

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
  std::memcpy(&x, a.data(), 8);
  std::memcpy(&y, a.data() + 8, 8);
  uint64_t h = (x ^ (y * 0x9E3779B97F4A7C15ULL)) * 0xff51afd7ed558ccdULL;
  return static_cast<size_t>(h ^ (h >> 32));
}

void NeighborSink::OnFrame(const FrameView& f) {
  NeighborClaim c;
  if (!NeighborClaimOf(f, &c)) return;
  Ip ip;
  Mac mac;
  std::memcpy(ip.data(), c.ip, 16);
  std::memcpy(mac.data(), c.mac, 6);
  auto it = holders_.find(ip);
  if (it == holders_.end()) {
    // A hostile wire cannot make the table grow without bound.
    if (holders_.size() >= kMaxAddresses) holders_.clear();
    holders_.emplace(ip, mac);
    return;
  }
  if (it->second == mac) return;
  std::array<uint8_t, 28> key;
  std::memcpy(key.data(), ip.data(), 16);
  std::memcpy(key.data() + 16, mac.data(), 6);
  std::memcpy(key.data() + 22, it->second.data(), 6);
  if (!reported_.insert(key).second) return;
  if (reported_.size() > kMaxAddresses) reported_.clear();
  NeighborRecord r;
  std::memcpy(r.ip, ip.data(), 16);
  std::memcpy(r.claiming_mac, mac.data(), 6);
  std::memcpy(r.holding_mac, it->second.data(), 6);
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue_.size() < kMaxNeighborRecords * 4) queue_.push_back(r);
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
