// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_rows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <tuple>

#include "accounting/display_names.h"
#include "accounting/refresh_pass.h"

namespace nv::history {
namespace {

using HostKey = std::tuple<std::array<uint8_t, 16>, uint8_t, uint16_t>;

TrafficRecord RecordOf(const MatrixRow& m) {
  TrafficRecord r{};
  std::memcpy(r.dst_ip, m.dst_ip, 16);
  std::memcpy(r.src_ip, m.src_ip, 16);
  std::memcpy(r.dst_mac, m.dst_mac, 6);
  std::memcpy(r.src_mac, m.src_mac, 6);
  r.family = m.family;
  r.segment = m.segment;
  r.packets = m.packets;
  r.octets = m.octets;
  return r;
}

bool Multicast(const uint8_t* ip, uint8_t family) { return family == kFamilyIPv6 ? ip[0] == 0xFF : ip[0] == 224; }

}  // namespace

std::vector<HostRow> HostsOfMatrix(const std::vector<MatrixRow>& matrix, uint8_t medium_byte) {
  const auto medium = static_cast<MediumType>(medium_byte);
  std::map<HostKey, HostRow> hosts;
  auto row_of = [&](const uint8_t* ip, uint8_t family, uint16_t segment) -> HostRow& {
    HostKey k;
    std::memcpy(std::get<0>(k).data(), ip, 16);
    std::get<1>(k) = family;
    std::get<2>(k) = segment;
    auto [it, added] = hosts.try_emplace(k);
    if (added) {
      std::memcpy(it->second.addr, ip, 16);
      it->second.family = family;
      it->second.segment = segment;
    }
    return it->second;
  };
  for (const MatrixRow& m : matrix) {
    TrafficRecord r = RecordOf(m);
    if (ExcludePair(r, 1, 0, medium)) continue;
    const bool broadcast = IsBroadcastMac(r.dst_mac, medium);
    // The window shows a broadcast destination as the IPv4 broadcast address.
    if (r.family != kFamilyIPv6 && broadcast) std::memset(r.dst_ip, 0xFF, 4);
    HostRow& d = row_of(r.dst_ip, r.family, r.segment);
    d.packets_in += r.packets;
    d.octets_in += r.octets;
    HostRow& s = row_of(r.src_ip, r.family, r.segment);
    if (broadcast)
      s.broadcast += r.packets;
    else if (Multicast(r.dst_ip, r.family))
      s.multicast += r.packets;
    s.packets_out += r.packets;
    s.octets_out += r.octets;
  }
  std::vector<HostRow> out;
  out.reserve(hosts.size());
  for (auto& [k, h] : hosts) out.push_back(h);
  return out;
}

}  // namespace nv::history
