// SPDX-License-Identifier: GPL-3.0-or-later
// mDNS (UDP 5353): responders announce their host name ("name.local") with
// its addresses and answer queries for it. A response names its sender when
// the sender's own address is among the name's A records (owned_names.h);
// the name is stored without ".local". A station that announces services
// but no host name of its own is named, descriptively, by its first service
// instance ("Office Printer" of "Office Printer._ipp._tcp.local").
#include <cstring>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_collector.h"
#include "capture/hostnames/owned_names.h"

namespace nv {

namespace {

constexpr uint16_t kMdnsPort = 5353;

// The instance part of a service instance name: everything before the
// first label that starts with '_' (the service type).
std::string InstanceOf(const std::string& name) {
  size_t at = name.find("._");
  if (at == std::string::npos || at == 0) return {};
  return name.substr(0, at);
}

class MdnsCollector : public HostNameCollector {
 public:
  void OnFrame(const FrameView& f, std::vector<HostNameRecord>& out) override {
    if (!f.is_udp || f.ip_fragment || !f.payload || f.src_port != kMdnsPort) return;
    if (!hostnames::IsStationSender(f)) return;
    dnswire::Message m;
    if (!dnswire::Parse(f.payload, f.payload_len, m)) return;
    if (!(m.flags & dnswire::kFlagResponse) || ((m.flags >> 11) & 0x0F) != 0 || (m.flags & 0x0F) != 0) return;
    if (hostnames::EmitOwnedNames(f, f.payload, f.payload_len, m, kNameMdns, ".local", out)) return;
    // No host name of its own: a service it announces describes it.
    for (uint16_t kind : {dnswire::kTypeSrv, dnswire::kTypePtr}) {
      for (const auto& r : m.records) {
        if (r.type != kind || r.cls != dnswire::kClassIn || r.ttl == 0) continue;
        std::string instance;
        if (kind == dnswire::kTypeSrv) {
          if (!TargetMayBeSender(f, m, r)) continue;
          instance = InstanceOf(r.name);
        } else {
          std::string target;
          if (!dnswire::RdataName(f.payload, f.payload_len, r, 0, target)) continue;
          instance = InstanceOf(target);
        }
        if (instance.empty()) continue;
        uint8_t family;
        const uint8_t* sender;
        hostnames::SenderAddress(f, family, sender);
        hostnames::Emit(out, kNameMdns, f.src_mac, family, sender, instance, kHostNameDescriptive);
        return;
      }
    }
  }

 private:
  // An SRV record whose target host is given an address other than the
  // sender's in the same message describes another station.
  static bool TargetMayBeSender(const FrameView& f, const dnswire::Message& m, const dnswire::Record& srv) {
    std::string target;
    if (!dnswire::RdataName(f.payload, f.payload_len, srv, 6, target)) return false;
    uint8_t family;
    const uint8_t* sender;
    hostnames::SenderAddress(f, family, sender);
    const uint16_t own_type = family == 6 ? dnswire::kTypeAaaa : dnswire::kTypeA;
    const uint16_t own_len = family == 6 ? 16 : 4;
    for (const auto& r : m.records)
      if (r.type == own_type && r.rdlen == own_len && dnswire::SameName(r.name, target) &&
          std::memcmp(f.payload + r.rdata_off, sender, own_len) != 0)
        return false;
    return true;
  }
};

}  // namespace

std::unique_ptr<HostNameCollector> MakeMdnsCollector() { return std::make_unique<MdnsCollector>(); }

}  // namespace nv
