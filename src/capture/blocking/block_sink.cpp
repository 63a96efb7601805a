// Enforcement of the active blocking policy on the wire. A TCP connection
// attempt (SYN) or a UDP datagram that a rule of the active policy matches is
// reported as a blocked record; on a live adapter the connection is also
// broken: TCP by resets to both ends (and to every later segment of that
// connection, since the server's answer usually wins the race against a
// user-space monitor), UDP by an ICMP port unreachable to the sender. A
// replayed file is never injected into.
#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "blocking/block_log.h"
#include "blocking/block_match.h"
#include "capture/blocking/packet_forge.h"
#include "capture/sinks.h"

namespace nv {
namespace {

struct FlowKey {
  uint8_t a_ip[4], b_ip[4];
  uint16_t a_port, b_port;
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

// Both directions of a connection map to one key (lower endpoint first).
FlowKey KeyOf(const FrameView& f) {
  FlowKey k{};
  bool swap = std::memcmp(f.src_ip, f.dst_ip, 4) > 0 || (std::memcmp(f.src_ip, f.dst_ip, 4) == 0 && f.src_port > f.dst_port);
  const uint8_t* a = swap ? f.dst_ip : f.src_ip;
  const uint8_t* b = swap ? f.src_ip : f.dst_ip;
  std::memcpy(k.a_ip, a, 4);
  std::memcpy(k.b_ip, b, 4);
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
    if (!f.has_ipv4 || f.ip_fragment || !f.dst_mac || !f.src_mac) return;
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
      if (ctx_.live && ctx_.unreachable) {
        ctx_.unreachable(f);
      } else if (ctx_.live && ctx_.inject) {
        std::vector<uint8_t> out = ForgePortUnreachable(f);
        if (!out.empty()) ctx_.inject(out.data(), static_cast<uint32_t>(out.size()));
      }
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

  bool Blocked(const FrameView& f) {
    ConnectionAttempt a{};
    std::memcpy(a.client_ip, f.src_ip, 4);
    std::memcpy(a.server_ip, f.dst_ip, 4);
    a.server_port = f.dst_port;
    a.time = f.ts_usec / 1000000;
    return policy_.Match(a) >= 0;
  }

  void Record(const FrameView& f) {
    BlockPollRecord r{};
    std::memcpy(r.src_ip, f.src_ip, 4);
    std::memcpy(r.dst_ip, f.dst_ip, 4);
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
    if (!ctx_.inject) return;
    for (const auto& out : ForgeResets(f))
      if (!out.empty()) ctx_.inject(out.data(), static_cast<uint32_t>(out.size()));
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
