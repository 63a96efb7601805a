// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/hostnames/owned_names.h"

#include <cstring>

#include "capture/hostnames/host_name_collector.h"

namespace nv::hostnames {

namespace {

bool EndsWith(const std::string& name, const std::string& suffix, std::string& stem) {
  std::string n = name;
  if (!n.empty() && n.back() == '.') n.pop_back();
  if (suffix.empty()) {
    stem = n;
    return !stem.empty();
  }
  if (n.size() <= suffix.size()) return false;
  std::string tail = n.substr(n.size() - suffix.size());
  if (!dnswire::SameName(tail, suffix)) return false;
  stem = n.substr(0, n.size() - suffix.size());
  return true;
}

}  // namespace

bool EmitOwnedNames(const FrameView& f, const uint8_t* msg, uint32_t len, const dnswire::Message& m,
                    uint8_t source, const std::string& suffix, std::vector<HostNameRecord>& out) {
  (void)len;
  uint8_t family;
  const uint8_t* sender;
  SenderAddress(f, family, sender);
  // The sender's own address record: A over IPv4, AAAA over IPv6.
  const uint16_t own_type = family == 6 ? dnswire::kTypeAaaa : dnswire::kTypeA;
  const uint16_t own_len = family == 6 ? 16 : 4;
  std::vector<std::string> owned;
  for (const auto& r : m.records) {
    if (r.type != own_type || r.cls != dnswire::kClassIn || r.rdlen != own_len || r.ttl == 0) continue;
    if (std::memcmp(msg + r.rdata_off, sender, own_len) != 0) continue;
    bool known = false;
    for (const auto& o : owned) known |= dnswire::SameName(o, r.name);
    if (!known) owned.push_back(r.name);
  }
  bool any = false;
  for (const auto& name : owned) {
    std::string stem;
    if (!EndsWith(name, suffix, stem)) continue;
    any = true;
    // Every address of the owned name in the message, in the order given.
    for (const auto& r : m.records) {
      if (r.cls != dnswire::kClassIn || r.ttl == 0 || !dnswire::SameName(r.name, name)) continue;
      if (r.type == dnswire::kTypeA && r.rdlen == 4) Emit(out, source, f.src_mac, 4, msg + r.rdata_off, stem);
      if (r.type == dnswire::kTypeAaaa && r.rdlen == 16) Emit(out, source, f.src_mac, 6, msg + r.rdata_off, stem);
    }
  }
  return any;
}

}  // namespace nv::hostnames
