// SPDX-License-Identifier: GPL-3.0-or-later
// IPv6 frames through the parser: addresses, the extension-header walk
// (hop-by-hop, routing, fragment, destination options, AH skipped by its
// length, ESP ending the walk), truncated chains, VLAN tags and ICMPv6.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/frame_parser.h"
#include "pcap_writer.h"

using namespace nvtest;

namespace {

constexpr uint8_t kSrc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a};
constexpr uint8_t kDst6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0b};

// A fixed IPv6 header from kSrc6 to kDst6 (payload length from the payload
// unless given), then the payload.
Bytes V6(uint8_t next, const Bytes& payload, int payload_len = -1, const uint8_t* dst = kDst6) {
  Bytes b{0x60, 0, 0, 0};
  AppendBe16(b, static_cast<uint16_t>(payload_len < 0 ? payload.size() : payload_len));
  Append(b, {next, 64});
  b.insert(b.end(), kSrc6, kSrc6 + 16);
  b.insert(b.end(), dst, dst + 16);
  Append(b, payload);
  return b;
}
// A generic extension header: next, length in 8-octet units beyond the
// first, padded with zeros.
Bytes Ext(uint8_t next, uint8_t units) {
  Bytes b{next, units};
  b.resize(8 * (units + 1u), 0);
  return b;
}
Bytes Frag(uint8_t next, uint16_t offset_units, bool more) {
  uint16_t v = static_cast<uint16_t>(offset_units << 3 | (more ? 1 : 0));
  return Bytes{next, 0, uint8_t(v >> 8), uint8_t(v), 0, 0, 0x12, 0x34};
}
// AH: its length is in 32-bit words minus two. 4 gives 24 octets.
Bytes Ah(uint8_t next, uint8_t words_minus2) {
  Bytes b{next, words_minus2};
  b.resize(4 * (words_minus2 + 2u), 0);
  return b;
}
Bytes Eth(const Bytes& l3, uint16_t type = 0x86DD) { return Cat(EthHeader(kMacB, kMacA, type), l3); }
Bytes Vlan(const Bytes& l3, int tags) {
  Bytes b = EthHeader(kMacB, kMacA, tags == 2 ? 0x88A8 : 0x8100);
  if (tags == 2) Append(b, {0x00, 0x64, 0x81, 0x00});
  Append(b, {0x00, 0x05, 0x86, 0xDD});
  return Cat(b, l3);
}
// ICMPv6 Neighbor Solicitation / Advertisement for target kSrc6, with a
// link-layer option (type 1 source, 2 target) when `option` is not 0.
Bytes Nd(uint8_t type, uint8_t option) {
  Bytes b{type, 0, 0, 0, type == 136 ? uint8_t(0x20) : uint8_t(0), 0, 0, 0};
  b.insert(b.end(), kSrc6, kSrc6 + 16);
  if (option) {
    Append(b, {option, 1});
    AppendMac(b, kMacA);
  }
  return b;
}

constexpr uint16_t kTcpHttps = nv::kPtIP | nv::kPtTCP | nv::kPtHTTPS;
constexpr uint16_t kUdpNtp = nv::kPtIP | nv::kPtUDP | nv::kPtNTP;
constexpr uint16_t kUdpDns = nv::kPtIP | nv::kPtUDP | nv::kPtDNS;

struct V6Case {
  const char* name;
  Bytes frame;
  uint32_t caplen;     // 0: the whole frame; else a snapshot of this many bytes
  uint16_t flags;
  uint16_t dst_port, src_port;
  uint8_t proto;       // the upper-layer header the walk ended on
  bool transport;      // the consumers get is_tcp/is_udp and a payload
  bool fragment;
  bool icmp6;
  bool malformed;
};

void PrintTo(const V6Case& c, std::ostream* os) { *os << c.name; }

std::vector<V6Case> Cases() {
  const Bytes tcp = Tcp(50000, 443, 0x18, Bytes{'h', 'i'});
  const Bytes ntp = Udp(40000, 123, Bytes(4, 0));
  const Bytes dns = Udp(40001, 53);
  Bytes chain = Cat(Ext(60, 0), Cat(Ext(43, 1), Cat(Ext(44, 0), Cat(Frag(17, 0, false), dns))));
  chain[0] = 60;  // hop-by-hop -> destination options -> routing -> fragment (whole) -> UDP
  Bytes too_long;
  for (int i = 0; i < 9; ++i) too_long = Cat(too_long, Ext(60, 0));
  too_long = Cat(too_long, dns);
  Bytes cut_chain = Eth(V6(0, Cat(Ext(60, 0), Cat(Ext(6, 2), tcp))));  // the second header is cut by the snapshot
  Bytes past_datagram = Eth(V6(0, Cat(Bytes{6, 8, 0, 0, 0, 0, 0, 0}, tcp)));  // claims 72 octets, the datagram holds 30
  return {
      {"tcp", Eth(V6(6, tcp)), 0, kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"hop_by_hop_udp", Eth(V6(0, Cat(Ext(17, 0), ntp))), 0, kUdpNtp, 123, 40000, 17, true, false, false, false},
      {"routing_tcp", Eth(V6(43, Cat(Ext(6, 2), tcp))), 0, kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"destination_options_udp", Eth(V6(60, Cat(Ext(17, 1), ntp))), 0, kUdpNtp, 123, 40000, 17, true, false, false, false},
      {"fragment_first_has_ports", Eth(V6(44, Cat(Frag(17, 0, true), ntp))), 0, kUdpNtp, 123, 40000, 17, false, true, false, false},
      {"fragment_later_has_none", Eth(V6(44, Cat(Frag(17, 100, false), ntp))), 0, nv::kPtIP, 0, 0, 17, false, true, false, false},
      {"fragment_whole_atomic", Eth(V6(44, Cat(Frag(6, 0, false), tcp))), 0, kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"ah_skipped_by_its_length", Eth(V6(51, Cat(Ah(6, 4), tcp))), 0, kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"esp_ends_the_walk", Eth(V6(50, Bytes(40, 0xAB))), 0, nv::kPtIP, 0, 0, 50, false, false, false, false},
      {"ah_then_esp", Eth(V6(51, Cat(Ah(50, 1), Bytes(24, 0xAB)))), 0, nv::kPtIP, 0, 0, 50, false, false, false, false},
      {"no_next_header", Eth(V6(59, {})), 0, nv::kPtIP, 0, 0, 59, false, false, false, false},
      {"long_chain", Eth(V6(0, chain)), 0, kUdpDns, 53, 40001, 17, true, false, false, false},
      {"too_many_headers", Eth(V6(60, too_long)), 0, nv::kPtIP, 0, 0, 60, false, false, false, false},
      {"chain_cut_by_snapshot", cut_chain, 14 + 40 + 8 + 4, nv::kPtIP, 0, 0, 60, false, false, false, false},
      {"chain_past_the_datagram", past_datagram, 0, nv::kPtIP, 0, 0, 6, false, false, false, true},
      {"header_cut", Eth(V6(6, tcp)), 14 + 30, 0, 0, 0, 0, false, false, false, true},
      {"vlan_tcp", Vlan(V6(6, tcp), 1), 0, kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"qinq_udp", Vlan(V6(0, Cat(Ext(17, 0), ntp)), 2), 0, kUdpNtp, 123, 40000, 17, true, false, false, false},
      {"snap_ipv6", Cat(EthHeader(kMacB, kMacA, 0), Cat(Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x86, 0xDD}, V6(6, tcp))), 0,
       kTcpHttps, 443, 50000, 6, true, false, false, false},
      {"icmp6_ns_with_option", Eth(V6(58, Nd(135, 1))), 0, nv::kPtIP, 0, 0, 58, false, false, true, false},
      {"icmp6_na_without_option", Eth(V6(58, Nd(136, 0))), 0, nv::kPtIP, 0, 0, 58, false, false, true, false},
      {"icmp6_after_hop_by_hop", Eth(V6(0, Cat(Ext(58, 0), Nd(136, 2)))), 0, nv::kPtIP, 0, 0, 58, false, false, true, false},
  };
}

class Ipv6Frames : public ::testing::TestWithParam<V6Case> {};

TEST_P(Ipv6Frames, WalkAsExpected) {
  V6Case c = GetParam();
  if (std::string(c.name) == "snap_ipv6") {  // the 802.3 length field of the SNAP frame
    uint16_t len = static_cast<uint16_t>(c.frame.size() - 14);
    c.frame[12] = uint8_t(len >> 8);
    c.frame[13] = uint8_t(len);
  }
  const uint32_t caplen = c.caplen ? c.caplen : static_cast<uint32_t>(c.frame.size());
  nv::ParsedFrame f;
  nv::ParseFrame(nv::kMediumEthernet, c.frame.data(), caplen, static_cast<uint32_t>(c.frame.size()), 0, &f);
  EXPECT_EQ(f.malformed, c.malformed);
  EXPECT_EQ(f.log.flags, c.flags);
  EXPECT_EQ(f.log.dst_port, c.dst_port);
  EXPECT_EQ(f.log.src_port, c.src_port);
  if (std::string(c.name) == "header_cut") {
    EXPECT_EQ(f.log.family, nv::kFamilyNone);
    EXPECT_FALSE(f.view.has_ipv6);
    return;
  }
  // Every frame with a whole fixed header logs its two addresses.
  EXPECT_EQ(f.log.family, nv::kFamilyIPv6);
  EXPECT_EQ(0, std::memcmp(f.log.src_ip, kSrc6, 16));
  EXPECT_EQ(0, std::memcmp(f.log.dst_ip, kDst6, 16));
  EXPECT_EQ(0, std::memcmp(f.log.dst_mac, kMacB.b, 6));
  EXPECT_TRUE(f.view.has_ipv6);
  EXPECT_FALSE(f.view.has_ipv4);
  EXPECT_EQ(0, std::memcmp(f.view.src_ip6, kSrc6, 16));
  EXPECT_EQ(0, std::memcmp(f.view.dst_ip6, kDst6, 16));
  EXPECT_EQ(f.view.ip_proto, c.proto);
  EXPECT_EQ(f.view.ip_fragment, c.fragment);
  EXPECT_EQ(f.view.is_tcp || f.view.is_udp, c.transport);
  EXPECT_EQ(f.view.is_icmp6, c.icmp6);
  if (c.transport) {
    EXPECT_EQ(f.view.src_port, c.src_port);
    EXPECT_EQ(f.view.dst_port, c.dst_port);
    ASSERT_NE(f.view.payload, nullptr);
    if (f.view.is_tcp) {
      ASSERT_EQ(f.view.payload_len, 2u);
      EXPECT_EQ(0, std::memcmp(f.view.payload, "hi", 2));
    }
  }
  if (c.icmp6) {
    ASSERT_NE(f.view.payload, nullptr);
    EXPECT_EQ(f.view.payload[0], c.frame[c.frame.size() - f.view.payload_len]);
    EXPECT_TRUE(f.view.payload[0] == 135 || f.view.payload[0] == 136);
  }
  // The walk never reads beyond the snapshot.
  if (f.view.payload) EXPECT_LE(f.view.payload + f.view.payload_len, c.frame.data() + caplen);
}

INSTANTIATE_TEST_SUITE_P(Table, Ipv6Frames, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The IPv4 path is untouched by the wider entry: bytes 4-15 of each
// address stay zero and the family says IPv4.
TEST(Ipv6Frames, Ipv4EntryKeepsItsForm) {
  Bytes f4 = Pad(Cat(EthHeader(kMacB, kMacA, 0x0800), Ipv4(Ip4{{10, 0, 0, 1}}, Ip4{{10, 0, 0, 2}}, 6, Tcp(1, 80))), 60);
  nv::ParsedFrame f;
  nv::ParseFrame(nv::kMediumEthernet, f4.data(), static_cast<uint32_t>(f4.size()), static_cast<uint32_t>(f4.size()), 0, &f);
  EXPECT_EQ(f.log.family, nv::kFamilyIPv4);
  const uint8_t dst[16] = {10, 0, 0, 2}, src[16] = {10, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(f.log.dst_ip, dst, 16));
  EXPECT_EQ(0, std::memcmp(f.log.src_ip, src, 16));
  EXPECT_FALSE(f.view.has_ipv6);
}

}  // namespace
