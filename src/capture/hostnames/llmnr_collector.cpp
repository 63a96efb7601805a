// SPDX-License-Identifier: GPL-3.0-or-later
// LLMNR (UDP 5355): a station answers queries for its own name from port
// 5355. A response names its sender when the answer's A record carries the
// sender's address (owned_names.h). Responses with the conflict (C) or the
// tentative (T) bit are left out: the name is not yet, or not only, theirs.
#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_collector.h"
#include "capture/hostnames/owned_names.h"

namespace nv {

namespace {

constexpr uint16_t kLlmnrPort = 5355;
constexpr uint16_t kFlagConflict = 0x0400;
constexpr uint16_t kFlagTentative = 0x0100;

class LlmnrCollector : public HostNameCollector {
 public:
  void OnFrame(const FrameView& f, std::vector<HostNameRecord>& out) override {
    if (!f.is_udp || f.ip_fragment || !f.payload || f.src_port != kLlmnrPort) return;
    if (!hostnames::IsStationSender(f)) return;
    dnswire::Message m;
    if (!dnswire::Parse(f.payload, f.payload_len, m)) return;
    if (!(m.flags & dnswire::kFlagResponse) || ((m.flags >> 11) & 0x0F) != 0 || (m.flags & 0x0F) != 0) return;
    if (m.flags & (kFlagConflict | kFlagTentative)) return;
    hostnames::EmitOwnedNames(f, f.payload, f.payload_len, m, kNameLlmnr, "", out);
  }
};

}  // namespace

std::unique_ptr<HostNameCollector> MakeLlmnrCollector() { return std::make_unique<LlmnrCollector>(); }

}  // namespace nv
