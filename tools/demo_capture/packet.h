// SPDX-License-Identifier: GPL-3.0-or-later
// Frame and protocol builders for the demo capture generator.
// All multi-byte protocol fields are written in network byte order unless a
// function's name says otherwise (le16/le32 for SMB and NetBIOS fields).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Ip4 = uint32_t; // host order: 192.168.10.1 is 0xC0A80A01
using Ip6 = std::array<uint8_t, 16>;

constexpr Ip4 ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }
constexpr Mac mac(uint32_t oui, uint32_t nic)
{
    return Mac{uint8_t(oui >> 16), uint8_t(oui >> 8), uint8_t(oui), uint8_t(nic >> 16), uint8_t(nic >> 8), uint8_t(nic)};
}
constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Mac kZeroMac{0, 0, 0, 0, 0, 0};

std::string macText(const Mac& m);
std::string ipText(Ip4 ip);

// --- byte appenders --------------------------------------------------------
inline void put8(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); }
inline void put16(Bytes& b, unsigned v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); }
inline void put32(Bytes& b, uint32_t v) { put16(b, v >> 16); put16(b, v & 0xFFFF); }
inline void le16(Bytes& b, unsigned v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
inline void le32(Bytes& b, uint32_t v) { le16(b, v & 0xFFFF); le16(b, v >> 16); }
inline void put(Bytes& b, const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
inline void put(Bytes& b, const Mac& m) { b.insert(b.end(), m.begin(), m.end()); }
inline void put(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void putIp(Bytes& b, Ip4 ip) { put32(b, ip); }
inline void zeros(Bytes& b, size_t n) { b.insert(b.end(), n, 0); }
inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline void set16(Bytes& b, size_t at, unsigned v) { b[at] = uint8_t(v >> 8); b[at + 1] = uint8_t(v); }

// One's complement sum helpers (RFC 1071).
uint64_t sum16(const uint8_t* p, size_t n, uint64_t acc = 0);
uint16_t foldSum(uint64_t acc);

// --- link layer ------------------------------------------------------------
// Ethernet II; padded with zeros to the 60-byte minimum (no FCS).
Bytes ethernet(const Mac& dst, const Mac& src, uint16_t etherType, const Bytes& payload);
// IEEE 802.3 with a length field equal to payload's size, padded to 60.
Bytes ieee8023(const Mac& dst, const Mac& src, const Bytes& payload);
// 802.2 LLC header + payload
Bytes llc(uint8_t dsap, uint8_t ssap, uint8_t control, const Bytes& payload);
// LLC AA-AA-03 + SNAP OUI + type + payload
Bytes snap(uint32_t oui, uint16_t type, const Bytes& payload);

// --- IPv4 --------------------------------------------------------------------
struct Ip4Opts {
    uint8_t ttl = 128;
    uint16_t id = 0;
    bool dontFragment = true;
    uint8_t tos = 0;
    Bytes options; // padded to a multiple of 4 by the caller
};
Bytes ipv4(Ip4 src, Ip4 dst, uint8_t proto, const Bytes& payload, const Ip4Opts& o);
Bytes udp4(Ip4 src, Ip4 dst, uint16_t sport, uint16_t dport, const Bytes& data);

enum TcpFlags : uint8_t { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10 };
struct TcpSeg {
    uint16_t sport = 0, dport = 0;
    uint32_t seq = 0, ack = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    Bytes options; // multiple of 4
    Bytes data;
};
Bytes tcp4(Ip4 src, Ip4 dst, const TcpSeg& s);
// ICMP with a 4-byte rest-of-header (identifier, sequence for echo)
Bytes icmp4(uint8_t type, uint8_t code, uint16_t id, uint16_t seq, const Bytes& data);
Bytes igmp2(uint8_t type, uint8_t maxResp, Ip4 group);

// ARP over Ethernet (hardware type 1) or IEEE 802 (hardware type 6)
Bytes arp(uint16_t op, const Mac& sha, Ip4 spa, const Mac& tha, Ip4 tpa, uint16_t htype = 1);

// IPv4 multicast group -> 01-00-5E MAC
Mac multicastMac(Ip4 group);

// --- IPv6 --------------------------------------------------------------------
Ip6 linkLocal(const Mac& m); // fe80::EUI-64
Ip6 ip6(std::initializer_list<uint16_t> groups); // all eight groups
Ip6 solicitedNode(const Ip6& a);
Mac multicastMac6(const Ip6& group); // 33-33-xx-xx-xx-xx
Bytes ipv6(const Ip6& src, const Ip6& dst, uint8_t nextHeader, const Bytes& payload, uint8_t hopLimit);
Bytes udp6(const Ip6& src, const Ip6& dst, uint16_t sport, uint16_t dport, const Bytes& data);
Bytes icmp6(const Ip6& src, const Ip6& dst, uint8_t type, uint8_t code, const Bytes& body);

// --- names -------------------------------------------------------------------
// DNS name in label form (no compression)
Bytes dnsName(std::string_view name);
// NetBIOS first-level encoded name (34 bytes: length 32, encoded, root label)
Bytes nbName(std::string_view name, uint8_t suffix);
Bytes nbWildcardName(); // "*" followed by 15 NULs
// The 16 raw bytes of a NetBIOS name: padded with spaces to 15, then suffix
std::array<uint8_t, 16> nbRaw(std::string_view name, uint8_t suffix);

// --- ASN.1 BER (LDAP, SNMP) ---------------------------------------------------
Bytes ber(uint8_t tag, const Bytes& content);
Bytes berInt(int64_t v, uint8_t tag = 0x02);
Bytes berStr(std::string_view s, uint8_t tag = 0x04);
Bytes berOid(std::initializer_list<uint32_t> arcs);
Bytes cat(std::initializer_list<Bytes> parts);

std::string base64(std::string_view in);

} // namespace demo
