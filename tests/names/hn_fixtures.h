// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builders of DHCP, mDNS, LLMNR and DNS messages laid out as on the wire,
// for the host-name collectors' tests and the fuzzer's seeds.
#include <cstdint>
#include <string>
#include <vector>

#include "nb_fixtures.h"

namespace nvtest {

// A name in DNS wire form, uncompressed, ending with the root label.
inline Bytes DnsName(const std::string& name) {
  Bytes b;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    Put8(b, static_cast<unsigned>(dot - start));
    b.insert(b.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  Put8(b, 0);
  return b;
}

struct Rr {
  Bytes name;    // wire form (DnsName, or raw bytes with pointers)
  uint16_t type;
  uint32_t ttl;
  Bytes rdata;
  uint16_t cls = 1;
};

inline Bytes Ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return Bytes{a, b, c, d}; }
inline Bytes Ip6LinkLocal(uint8_t last) {
  Bytes b(16, 0);
  b[0] = 0xFE;
  b[1] = 0x80;
  b[15] = last;
  return b;
}

// A DNS message: the header, questions (type A, class IN) and the records,
// all given as answers unless `additional` says how many at the end are
// additional records.
inline Bytes DnsMessage(uint16_t flags, const std::vector<Bytes>& questions, const std::vector<Rr>& records,
                        size_t additional = 0, uint16_t id = 0x1234) {
  Bytes b;
  Put16(b, id);
  Put16(b, flags);
  Put16(b, static_cast<unsigned>(questions.size()));
  Put16(b, static_cast<unsigned>(records.size() - additional));
  Put16(b, 0);
  Put16(b, static_cast<unsigned>(additional));
  for (const auto& q : questions) {
    Append(b, q);
    Put16(b, 1);
    Put16(b, 1);
  }
  for (const auto& r : records) {
    Append(b, r.name);
    Put16(b, r.type);
    Put16(b, r.cls);
    Put32(b, r.ttl);
    Put16(b, static_cast<unsigned>(r.rdata.size()));
    Append(b, r.rdata);
  }
  return b;
}

// SRV data: priority, weight, port, target.
inline Bytes SrvData(uint16_t port, const std::string& target) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 0);
  Put16(b, port);
  Append(b, DnsName(target));
  return b;
}

struct DhcpOpt {
  uint8_t code;
  Bytes value;
};

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A BOOTP message with the DHCP cookie: op 1 request / 2 reply, the client's
// hardware address, ciaddr and yiaddr, option 53 of `type` (when not 0)
// and then `options`, then END unless `end` is false.
inline Bytes DhcpMessage(uint8_t op, uint8_t type, const uint8_t mac[6], const Bytes& ciaddr, const Bytes& yiaddr,
                         const std::vector<DhcpOpt>& options, bool end = true, uint8_t htype = 1) {
  Bytes b(236, 0);
  b[0] = op;
  b[1] = htype;
  b[2] = 6;
  b[4] = 0x39;  // xid
  for (int i = 0; i < 4; ++i) b[12 + i] = ciaddr[i];
  for (int i = 0; i < 4; ++i) b[16 + i] = yiaddr[i];
  for (int i = 0; i < 6; ++i) b[28 + i] = mac[i];
  Append(b, Bytes{99, 130, 83, 99});
  if (type) Append(b, Bytes{53, 1, type});
  for (const auto& o : options) {
    Put8(b, o.code);
    Put8(b, static_cast<unsigned>(o.value.size()));
    Append(b, o.value);
  }
  if (end) Put8(b, 255);
  return b;
}

// Option 81's value: flags (E set: the name in wire form), two rcodes, the name.
inline Bytes FqdnOption(const std::string& name, bool encoded) {
  Bytes b{static_cast<uint8_t>(encoded ? 0x05 : 0x01), 0, 0};
  Append(b, encoded ? DnsName(name) : Text(name));
  return b;
}

// Ethernet II, IPv6 (no extension headers), UDP around `payload`.
inline Bytes Udp6Frame(const uint8_t src_mac[6], const Bytes& src_ip, const Bytes& dst_ip, uint16_t sport,
                       uint16_t dport, const Bytes& payload) {
  static const uint8_t kGroupMac[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0xFB};
  Bytes f(kGroupMac, kGroupMac + 6);
  f.insert(f.end(), src_mac, src_mac + 6);
  Put16(f, 0x86DD);
  Put32(f, 0x60000000);
  Put16(f, 8 + payload.size());
  Put8(f, 17);
  Put8(f, 255);
  Append(f, src_ip);
  Append(f, dst_ip);
  Put16(f, sport);
  Put16(f, dport);
  Put16(f, 8 + payload.size());
  Put16(f, 0);
  Append(f, payload);
  return f;
}

// A DHCPv6 message: type, transaction id, then (code, value) options.
inline Bytes Dhcpv6Message(uint8_t type, const std::vector<std::pair<uint16_t, Bytes>>& options) {
  Bytes b{type, 0x12, 0x34, 0x56};
  for (const auto& [code, value] : options) {
    Put16(b, code);
    Put16(b, static_cast<unsigned>(value.size()));
    Append(b, value);
  }
  return b;
}

}  // namespace nvtest
