// SPDX-License-Identifier: GPL-3.0-or-later
// DNS answers (UDP from port 53): the names monitored stations look up for
// the servers they then talk to. For each question the answer section's
// CNAME chain is followed from the question's name to its A and AAAA
// records, and each address gets the name the station asked for
// ("www.example.com", not the CDN's alias). The name belongs to an address,
// not to a station, so the records carry no MAC; the address book keeps
// them in a bounded table of its own and names addresses from it last.
#include <cstring>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_collector.h"

namespace nv {

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr int kMaxChain = 8;  // CNAME links followed; a loop ends here

class DnsAnswerCollector : public HostNameCollector {
 public:
  void OnFrame(const FrameView& f, std::vector<HostNameRecord>& out) override {
    if (!(f.has_ipv4 || f.has_ipv6) || !f.is_udp || f.ip_fragment || !f.payload || f.src_port != kDnsPort) return;
    dnswire::Message m;
    if (!dnswire::Parse(f.payload, f.payload_len, m)) return;
    if (!(m.flags & dnswire::kFlagResponse) || ((m.flags >> 11) & 0x0F) != 0 || (m.flags & 0x0F) != 0) return;
    for (const auto& q : m.questions) {
      std::vector<std::string> chain{q};
      for (int hop = 0; hop < kMaxChain; ++hop) {
        const std::string* next = nullptr;
        std::string target;
        for (uint16_t i = 0; i < m.answer_count; ++i) {
          const auto& r = m.records[i];
          if (r.type == dnswire::kTypeCname && r.cls == dnswire::kClassIn &&
              dnswire::SameName(r.name, chain.back()) &&
              dnswire::RdataName(f.payload, f.payload_len, r, 0, target)) {
            next = &target;
            break;
          }
        }
        if (!next) break;
        chain.push_back(*next);
      }
      for (uint16_t i = 0; i < m.answer_count; ++i) {
        const auto& r = m.records[i];
        // TTL 0 only says not to cache (local servers answer so); the name holds.
        if (r.cls != dnswire::kClassIn) continue;
        bool a = r.type == dnswire::kTypeA && r.rdlen == 4;
        bool aaaa = r.type == dnswire::kTypeAaaa && r.rdlen == 16;
        if (!a && !aaaa) continue;
        bool on_chain = false;
        for (const auto& c : chain) on_chain |= dnswire::SameName(c, r.name);
        if (!on_chain) continue;
        hostnames::Emit(out, kNameDnsAnswer, nullptr, a ? 4 : 6, f.payload + r.rdata_off, q);
      }
    }
  }
};

}  // namespace

std::unique_ptr<HostNameCollector> MakeDnsAnswerCollector() { return std::make_unique<DnsAnswerCollector>(); }

}  // namespace nv
