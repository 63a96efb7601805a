// SPDX-License-Identifier: GPL-3.0-or-later
// DHCPv6: a client names itself with option 39 (client FQDN: a flags byte,
// then the name in DNS wire form, possibly only its first labels) in
// SOLICIT, REQUEST, RENEW, REBIND and INFORMATION-REQUEST, sent from its own
// link-local address and MAC. Relayed messages name the relay's neighbour,
// not the frame's sender, and are left out.
#include <cstring>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_collector.h"

namespace nv {

namespace {

constexpr uint16_t kClientPort = 546;
constexpr uint16_t kServerPort = 547;
constexpr uint16_t kOptClientFqdn = 39;

bool FromClient(uint8_t type) {
  switch (type) {
    case 1:   // SOLICIT
    case 3:   // REQUEST
    case 5:   // RENEW
    case 6:   // REBIND
    case 11:  // INFORMATION-REQUEST
      return true;
    default:
      return false;
  }
}

class Dhcpv6Collector : public HostNameCollector {
 public:
  void OnFrame(const FrameView& f, std::vector<HostNameRecord>& out) override {
    if (!f.has_ipv6 || !f.is_udp || f.ip_fragment || !f.payload || f.src_port != kClientPort ||
        f.dst_port != kServerPort)
      return;
    if (!hostnames::IsStationSender(f)) return;
    const uint8_t* p = f.payload;
    uint32_t len = f.payload_len;
    if (len < 4 || !FromClient(p[0])) return;
    uint32_t off = 4;
    while (len - off >= 4) {
      uint16_t code = static_cast<uint16_t>(p[off] << 8 | p[off + 1]);
      uint16_t n = static_cast<uint16_t>(p[off + 2] << 8 | p[off + 3]);
      off += 4;
      if (len - off < n) return;  // truncated: the rest cannot be read
      if (code == kOptClientFqdn && n > 1) {
        uint32_t at = 1;
        std::string name;
        if (dnswire::ReadNameUncompressed(p + off, n, at, name))
          hostnames::Emit(out, kNameDhcp, f.src_mac, 6, f.src_ip6, name);
        return;
      }
      off += n;
    }
  }
};

}  // namespace

std::unique_ptr<HostNameCollector> MakeDhcpv6Collector() { return std::make_unique<Dhcpv6Collector>(); }

}  // namespace nv
