// SPDX-License-Identifier: GPL-3.0-or-later
// DHCP: a client names itself in DISCOVER, REQUEST and INFORM with option 12
// (host name) or option 81 (client FQDN). Its hardware address (chaddr) is
// the station; its IPv4 address is known at once only from ciaddr (INFORM,
// renewals). Otherwise the name is remembered for the MAC until the
// server's ACK (yiaddr) or the client's own traffic shows the address, and
// delivered then as well; without either it is delivered for the MAC alone.
// Option 12 wins over 81 when both are there: it is the name the station's
// owner gave it, 81 often only its domain form.
#include <cstring>
#include <unordered_map>
#include <string>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_collector.h"

namespace nv {

namespace {

constexpr uint16_t kServerPort = 67;
constexpr uint16_t kClientPort = 68;
constexpr uint32_t kFixedLen = 236;
constexpr uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kOptPad = 0, kOptEnd = 255, kOptHostName = 12, kOptMessageType = 53,
                  kOptClientFqdn = 81;
constexpr uint8_t kDiscover = 1, kRequest = 3, kAck = 5, kInform = 8;
constexpr uint8_t kFqdnEncoded = 0x04;  // option 81's E flag: the name is in DNS wire form
constexpr size_t kMaxAwaiting = 256;    // names waiting for their station's address

bool NonZero4(const uint8_t* p) { return (p[0] | p[1] | p[2] | p[3]) != 0; }

bool HostIp(const uint8_t* ip) {
  return NonZero4(ip) && ip[0] != 127 && ip[0] < 224 && (ip[0] & ip[1] & ip[2] & ip[3]) != 0xFF;
}

struct Options {
  uint8_t type = 0;
  std::string host_name;
  std::string fqdn;
};

// Options after the cookie. An option running past the end is dropped with
// everything after it; what came before still counts.
void ReadOptions(const uint8_t* p, uint32_t len, Options& o) {
  uint32_t off = kFixedLen + 4;
  while (off < len) {
    uint8_t code = p[off++];
    if (code == kOptPad) continue;
    if (code == kOptEnd) break;
    if (off >= len) break;
    uint8_t n = p[off++];
    if (len - off < n) break;
    const uint8_t* v = p + off;
    switch (code) {
      case kOptMessageType:
        if (n == 1) o.type = v[0];
        break;
      case kOptHostName:
        o.host_name.assign(reinterpret_cast<const char*>(v), n);
        break;
      case kOptClientFqdn:
        // flags, two obsolete rcodes, then the name.
        if (n > 3) {
          if (v[0] & kFqdnEncoded) {
            uint32_t at = 3;
            std::string name;
            if (dnswire::ReadNameUncompressed(v, n, at, name)) o.fqdn = name;
          } else {
            o.fqdn.assign(reinterpret_cast<const char*>(v + 3), n - 3u);
          }
        }
        break;
      default:
        break;
    }
    off += n;
  }
}

class DhcpCollector : public HostNameCollector {
 public:
  void OnFrame(const FrameView& f, std::vector<HostNameRecord>& out) override {
    if (f.has_ipv4 && f.is_udp && !f.ip_fragment && f.payload &&
        ((f.src_port == kClientPort && f.dst_port == kServerPort) ||
         (f.src_port == kServerPort && (f.dst_port == kClientPort || f.dst_port == kServerPort)))) {
      Message(f, out);
      return;
    }
    if (!awaiting_.empty()) OwnTraffic(f, out);
  }

 private:
  struct Awaiting {
    std::string name;
    uint64_t seq = 0;  // the oldest is dropped when the table is full
  };

  void Message(const FrameView& f, std::vector<HostNameRecord>& out) {
    const uint8_t* p = f.payload;
    uint32_t len = f.payload_len;
    if (len < kFixedLen + 4 || std::memcmp(p + kFixedLen, kCookie, 4) != 0) return;
    uint8_t op = p[0], htype = p[1], hlen = p[2];
    if (htype != 1 || hlen != 6) return;  // only Ethernet hardware addresses name a MAC
    const uint8_t* mac = p + 28;
    if ((mac[0] & 0x01) || !(mac[0] | mac[1] | mac[2] | mac[3] | mac[4] | mac[5])) return;
    Options o;
    ReadOptions(p, len, o);
    if (op == 1 && (o.type == kDiscover || o.type == kRequest || o.type == kInform)) {
      std::string name = hostnames::CleanHostName(o.host_name);
      if (name.empty()) name = hostnames::CleanHostName(o.fqdn);
      if (name.empty()) return;
      const uint8_t* ciaddr = p + 12;
      if (HostIp(ciaddr)) {
        hostnames::Emit(out, kNameDhcp, mac, 4, ciaddr, name);
        Forget(mac);
      } else {
        hostnames::Emit(out, kNameDhcp, mac, 0, nullptr, name);
        Remember(mac, name);
      }
    } else if (op == 2 && o.type == kAck) {
      const uint8_t* yiaddr = p + 16;
      const uint8_t* ip = HostIp(yiaddr) ? yiaddr : (HostIp(p + 12) ? p + 12 : nullptr);
      if (!ip) return;
      auto it = awaiting_.find(Key(mac));
      if (it == awaiting_.end()) return;
      hostnames::Emit(out, kNameDhcp, mac, 4, ip, it->second.name);
      awaiting_.erase(it);
    }
  }

  static uint64_t Key(const uint8_t* mac) {
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i) k = k << 8 | mac[i];
    return k;
  }

  // A frame the client sends itself, from the address it was given.
  void OwnTraffic(const FrameView& f, std::vector<HostNameRecord>& out) {
    if (!hostnames::IsStationSender(f)) return;
    auto it = awaiting_.find(Key(f.src_mac));
    if (it == awaiting_.end()) return;
    hostnames::Emit(out, kNameDhcp, f.src_mac, 4, f.src_ip, it->second.name);
    awaiting_.erase(it);
  }

  void Remember(const uint8_t* mac, const std::string& name) {
    if (awaiting_.size() >= kMaxAwaiting && !awaiting_.count(Key(mac))) {
      auto oldest = awaiting_.begin();
      for (auto it = awaiting_.begin(); it != awaiting_.end(); ++it)
        if (it->second.seq < oldest->second.seq) oldest = it;
      awaiting_.erase(oldest);
    }
    awaiting_[Key(mac)] = Awaiting{name, ++seq_};
  }

  void Forget(const uint8_t* mac) { awaiting_.erase(Key(mac)); }

  // Looked up for every frame while not empty, so by key, not by scanning.
  std::unordered_map<uint64_t, Awaiting> awaiting_;
  uint64_t seq_ = 0;
};
}  // namespace

std::unique_ptr<HostNameCollector> MakeDhcpCollector() { return std::make_unique<DhcpCollector>(); }

}  // namespace nv
