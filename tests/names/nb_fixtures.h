// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small builders of NetBIOS messages and the Ethernet/IPv4/UDP frames that
// carry them, for the collector's tests and the fuzzer's seeds.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/frame_parser.h"

namespace nvtest {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, unsigned v) { b.push_back(static_cast<uint8_t>(v)); }
inline void Put16(Bytes& b, unsigned v) {
  Put8(b, v >> 8);
  Put8(b, v);
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
inline void PutIp(Bytes& b, const uint8_t ip[4]) { b.insert(b.end(), ip, ip + 4); }
inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The 16 raw bytes of a name: 15 characters space-padded, then the suffix.
inline Bytes RawName(const std::string& name, uint8_t suffix) {
  Bytes r(16, ' ');
  for (size_t i = 0; i < name.size() && i < 15; ++i) r[i] = static_cast<uint8_t>(name[i]);
  r[15] = suffix;
  return r;
}

// First-level encoding: length 32, the half-ASCII bytes, optional scope
// labels, the terminating zero.
inline Bytes EncodedName(const std::string& name, uint8_t suffix,
                         const std::vector<std::string>& scope = {}) {
  Bytes b;
  Put8(b, 32);
  for (uint8_t c : RawName(name, suffix)) {
    Put8(b, 'A' + (c >> 4));
    Put8(b, 'A' + (c & 0x0F));
  }
  for (const auto& label : scope) {
    Put8(b, label.size());
    b.insert(b.end(), label.begin(), label.end());
  }
  Put8(b, 0);
  return b;
}

inline Bytes WildcardName() {
  Bytes raw(16, 0);
  raw[0] = '*';
  Bytes b;
  Put8(b, 32);
  for (uint8_t c : raw) {
    Put8(b, 'A' + (c >> 4));
    Put8(b, 'A' + (c & 0x0F));
  }
  Put8(b, 0);
  return b;
}

constexpr unsigned kNbUnique = 0x0000;   // B node, unique
constexpr unsigned kNbGroup = 0x8000;

// A registration (opcode 5) or refresh (opcode 8) request: the question,
// then one additional record that points back to it.
inline Bytes NbnsRegistration(unsigned opcode, const std::string& name, uint8_t suffix,
                              unsigned nb_flags, const uint8_t ip[4]) {
  Bytes b;
  Put16(b, 0x1234);
  Put16(b, (opcode & 0x0F) << 11 | 0x0110);  // RD, B
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, 1);
  Append(b, EncodedName(name, suffix));
  Put16(b, 0x0020);
  Put16(b, 1);
  Put16(b, 0xC00C);
  Put16(b, 0x0020);
  Put16(b, 1);
  Put32(b, 300000);
  Put16(b, 6);
  Put16(b, nb_flags);
  PutIp(b, ip);
  return b;
}

struct NbEntry {
  unsigned flags;
  uint8_t ip[4];
};

// A name query response with one answer of NB entries.
inline Bytes NbnsQueryResponse(const std::string& name, uint8_t suffix,
                               const std::vector<NbEntry>& entries, unsigned rcode = 0) {
  Bytes b;
  Put16(b, 0x4321);
  Put16(b, 0x8500 | (rcode & 0x0F));  // response, query, AA, RD
  Put16(b, 0);
  Put16(b, rcode ? 0 : 1);
  Put16(b, 0);
  Put16(b, 0);
  if (rcode) return b;
  Append(b, EncodedName(name, suffix));
  Put16(b, 0x0020);
  Put16(b, 1);
  Put32(b, 300000);
  Put16(b, 6 * entries.size());
  for (const auto& e : entries) {
    Put16(b, e.flags);
    PutIp(b, e.ip);
  }
  return b;
}

struct StatusName {
  std::string name;
  uint8_t suffix;
  unsigned flags;  // 0x0400 active, 0x8000 group, 0x0800 conflict, 0x1000 deregistering
};

inline Bytes NbnsNodeStatusResponse(const std::vector<StatusName>& names) {
  Bytes b;
  Put16(b, 0x0101);
  Put16(b, 0x8400);
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, 0);
  Put16(b, 0);
  Append(b, WildcardName());
  Put16(b, 0x0021);
  Put16(b, 1);
  Put32(b, 0);
  Put16(b, 1 + 18 * names.size() + 46);
  Put8(b, names.size());
  for (const auto& n : names) {
    Append(b, RawName(n.name, n.suffix));
    Put16(b, n.flags);
  }
  for (int i = 0; i < 46; ++i) Put8(b, i < 6 ? 0x02 : 0);  // unit id, then counters
  return b;
}

// A datagram of `type` (0x10 direct unique, 0x11 direct group, 0x12
// broadcast) whose header claims `source_ip`.
inline Bytes NetbiosDatagram(unsigned type, const uint8_t source_ip[4], const std::string& src,
                             uint8_t src_suffix, const std::string& dst, uint8_t dst_suffix) {
  Bytes names = EncodedName(src, src_suffix);
  Append(names, EncodedName(dst, dst_suffix));
  const char* kUserData = "\xFFSMB%browse";  // stands in for the mailslot message
  Bytes b;
  Put8(b, type);
  Put8(b, 0x02);
  Put16(b, 0x0042);
  PutIp(b, source_ip);
  Put16(b, 138);
  Put16(b, names.size() + 11);
  Put16(b, 0);
  Append(b, names);
  b.insert(b.end(), kUserData, kUserData + 11);
  return b;
}

// Ethernet II, IPv4 (no options), UDP around `payload`.
inline Bytes UdpFrame(const uint8_t src_mac[6], const uint8_t src_ip[4], const uint8_t dst_ip[4],
                      uint16_t sport, uint16_t dport, const Bytes& payload, bool fragment = false) {
  static const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Bytes f(kBroadcastMac, kBroadcastMac + 6);
  f.insert(f.end(), src_mac, src_mac + 6);
  Put16(f, 0x0800);
  Put8(f, 0x45);
  Put8(f, 0);
  Put16(f, 20 + 8 + payload.size());
  Put16(f, 0x0001);
  Put16(f, fragment ? 0x2000 : 0x0000);  // more fragments
  Put8(f, 64);
  Put8(f, 17);
  Put16(f, 0);
  PutIp(f, src_ip);
  PutIp(f, dst_ip);
  Put16(f, sport);
  Put16(f, dport);
  Put16(f, 8 + payload.size());
  Put16(f, 0);
  Append(f, payload);
  return f;
}

inline nv::ParsedFrame Parse(const Bytes& frame) {
  nv::ParsedFrame pf;
  nv::ParseFrame(nv::kMediumEthernet, frame.data(), static_cast<uint32_t>(frame.size()),
                 static_cast<uint32_t>(frame.size()), 0, &pf);
  return pf;
}

}  // namespace nvtest
