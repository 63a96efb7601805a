// SPDX-License-Identifier: GPL-3.0-or-later
// Enforcement of the active blocking policy on the wire. A TCP connection
// attempt (SYN) or a UDP datagram that a rule of the active policy matches is
// reported as a blocked record; on a live adapter the connection is also
// broken: TCP by resets to both ends (and to every later segment of that
// connection, since the server's answer usually wins the race against a
// user-space monitor), UDP by an ICMP port unreachable to the sender. IPv6
// is handled alike: resets over IPv6, ICMPv6 port unreachable. No
// unreachable answers a datagram sent to a multicast or broadcast address,
// or one from an address nobody can be answered at (RFC 1122 3.2.2, RFC 4443
// 2.4); it is still reported. A replayed file is never injected into.
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/ip_text.h"
#include "blocking/block_log.h"
#include "blocking/block_match.h"
#include "capture/blocking/packet_forge.h"
#include "capture/sinks.h"

namespace nv {
namespace {

static_assert((kBlockBufferSize - 4) / sizeof(BlockPollRecord) == kMaxBlockPollRecords);

struct FlowKey {
  uint8_t a_ip[16], b_ip[16];
  uint16_t a_port, b_port;
  uint8_t family, pad[3];
  bool operator==(const FlowKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
struct FlowHash {
  size_t operator()(const FlowKey& k) const {
    uint64_t h = 1469598103934665603ull;
    const auto* p = reinterpret_cast<const uint8_t*>(&k);
    for (size_t i = 0; i < sizeof k; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};

// The frame's addresses as 16-byte fields (IPv4 in bytes 0-3).
struct Endpoints {
  uint8_t family;
  uint8_t src[16] = {}, dst[16] = {};
};
Endpoints EndpointsOf(const FrameView& f) {
  Endpoints e;
  e.family = f.has_ipv4 ? kIpFamilyV4 : kIpFamilyV6;
  if (f.has_ipv4) {
    std::memcpy(e.src, f.src_ip, 4);
    std::memcpy(e.dst, f.dst_ip, 4);
  } else {
    std::memcpy(e.src, f.src_ip6, 16);
    std::memcpy(e.dst, f.dst_ip6, 16);
  }
  return e;
}

// Both directions of a connection map to one key (lower endpoint first).
FlowKey KeyOf(const FrameView& f) {
  FlowKey k{};
  const Endpoints e = EndpointsOf(f);
  const int c = std::memcmp(e.src, e.dst, 16);
  bool swap = c > 0 || (c == 0 && f.src_port > f.dst_port);
  std::memcpy(k.a_ip, swap ? e.dst : e.src, 16);
  std::memcpy(k.b_ip, swap ? e.src : e.dst, 16);
  k.family = e.family;
  k.a_port = swap ? f.dst_port : f.src_port;
  k.b_port = swap ? f.src_port : f.dst_port;
  return k;
}

constexpr size_t kMaxFlows = 4096;
constexpr int64_t kFlowLifeUsec = 120 * 1000000LL;

class BlockSink final : public PollingSink {
 public:
  explicit BlockSink(const BlockSinkContext& ctx) : ctx_(ctx), policy_(ctx.home) { policy_.Refresh(); }

  void OnFrame(const FrameView& f) override {
    if ((!f.has_ipv4 && !f.has_ipv6) || f.ip_fragment || !f.dst_mac || !f.src_mac) return;
    if (!f.is_tcp && !f.is_udp) return;
    MaybeRefresh();
    if (f.is_tcp) {
      if (f.tcp_flags & 0x04) return;  // resets, ours included, are left alone
      FlowKey key = KeyOf(f);
      auto it = flows_.find(key);
      if (it != flows_.end()) {
        if (f.ts_usec - it->second > kFlowLifeUsec) {
          flows_.erase(it);
        } else {
          it->second = f.ts_usec;
          Reset(f);
          return;
        }
      }
      bool syn = (f.tcp_flags & 0x02) && !(f.tcp_flags & 0x10);
      if (!syn || !Blocked(f)) return;
      if (flows_.size() >= kMaxFlows) Expire(f.ts_usec);
      if (flows_.size() < kMaxFlows) flows_.emplace(key, f.ts_usec);
      Record(f);
      Reset(f);
    } else {
      if (!Blocked(f)) return;
      Record(f);
      if (!ctx_.live || !Answerable(f)) return;
      if (ctx_.unreachable)
        ctx_.unreachable(f);
      else
        Inject(f, false);
    }
  }

  bool Poll(uint8_t* buffer, uint32_t size) override {
    if (!buffer || size < 4) return false;
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t fit = (size - 4) / sizeof(BlockPollRecord);
    uint32_t n = static_cast<uint32_t>(pending_.size() < fit ? pending_.size() : fit);
    std::memcpy(buffer, &n, 4);
    if (n) std::memcpy(buffer + 4, pending_.data(), n * sizeof(BlockPollRecord));
    pending_.erase(pending_.begin(), pending_.begin() + n);
    return true;
  }

 private:
  void MaybeRefresh() {
    auto now = std::chrono::steady_clock::now();
    if (now - last_refresh_ < std::chrono::seconds(1)) return;
    last_refresh_ = now;
    policy_.Refresh();
  }

  // Whether an ICMP error may answer the datagram: not one to a group or
  // broadcast address (the MAC's group bit covers those the IP header
  // names too), nor one from an address that cannot be answered.
  static bool Answerable(const FrameView& f) {
    if (f.dst_mac[0] & 0x01) return false;
    if (f.has_ipv4) {
      const uint8_t* d = f.dst_ip;
      const uint8_t* s = f.src_ip;
      if (d[0] >= 224 || (d[0] == 255 && d[1] == 255 && d[2] == 255 && d[3] == 255)) return false;
      if (s[0] == 0 || s[0] >= 224) return false;
      return true;
    }
    return !IsIpv6Multicast(f.dst_ip6) && !IsIpv6Multicast(f.src_ip6) && !IsIpv6Unspecified(f.src_ip6);
  }

  bool Blocked(const FrameView& f) {
    ConnectionAttempt a{};
    const Endpoints e = EndpointsOf(f);
    a.family = e.family;
    std::memcpy(a.client_ip, e.src, 16);
    std::memcpy(a.server_ip, e.dst, 16);
    a.server_port = f.dst_port;
    a.time = f.ts_usec / 1000000;
    return policy_.Match(a) >= 0;
  }

  void Record(const FrameView& f) {
    BlockPollRecord r{};
    const Endpoints e = EndpointsOf(f);
    r.family = e.family;
    std::memcpy(r.src_ip, e.src, 16);
    std::memcpy(r.dst_ip, e.dst, 16);
    r.src_port = f.src_port;
    r.dst_port = f.dst_port;
    std::lock_guard<std::mutex> lock(mu_);
    // A poller that never comes back must not make us grow without end.
    if (pending_.size() < 65536) pending_.push_back(r);
  }

  void Reset(const FrameView& f) {
    if (!ctx_.live) return;
    if (ctx_.reset) {
      ctx_.reset(f);
      return;
    }
    Inject(f, true);
  }

  // Forged here and sent on the adapter, when no one else answers for us.
  void Inject(const FrameView& f, bool reset) {
    if (!ctx_.inject) return;
    for (const auto& fr : ForgeAnswer(f, reset))
      if (!fr.empty()) ctx_.inject(fr.data(), static_cast<uint32_t>(fr.size()));
  }

  void Expire(int64_t now) {
    for (auto it = flows_.begin(); it != flows_.end();) {
      if (now - it->second > kFlowLifeUsec)
        it = flows_.erase(it);
      else
        ++it;
    }
  }

  BlockSinkContext ctx_;
  ActivePolicy policy_;
  std::chrono::steady_clock::time_point last_refresh_{};
  std::unordered_map<FlowKey, int64_t, FlowHash> flows_;  // blocked connections, capture thread only
  std::mutex mu_;
  std::vector<BlockPollRecord> pending_;
};

}  // namespace

std::unique_ptr<PollingSink> MakeBlockSink(const BlockSinkContext& context) {
  return std::make_unique<BlockSink>(context);
}

}  // namespace nv
