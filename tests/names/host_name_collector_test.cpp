// SPDX-License-Identifier: GPL-3.0-or-later
// The host-name collectors of the capture driver: which DHCP, mDNS, LLMNR
// and DNS frames name what, with which address, and what is refused.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_name_source.h"
#include "capture/hostnames/dns_wire.h"
#include "capture/hostnames/host_name_sink.h"
#include "hn_fixtures.h"

using namespace nvtest;

namespace {

const uint8_t kMac[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};
const uint8_t kClientMac[6] = {0x3C, 0x22, 0xFB, 0x01, 0x02, 0x03};
const uint8_t kIp[4] = {192, 168, 10, 21};
const uint8_t kOther[4] = {192, 168, 10, 99};
const uint8_t kZero[4] = {0, 0, 0, 0};
const uint8_t kBcast[4] = {255, 255, 255, 255};
const uint8_t kMdnsGroup[4] = {224, 0, 0, 251};
const uint8_t kServer[4] = {192, 168, 10, 1};

constexpr uint32_t kAll = nv::HostNameSourceBit(nv::kNameDhcp) | nv::HostNameSourceBit(nv::kNameMdns) |
                          nv::HostNameSourceBit(nv::kNameLlmnr) | nv::HostNameSourceBit(nv::kNameDnsAnswer);

std::string MacText(const uint8_t* m) {
  char b[18];
  std::snprintf(b, sizeof b, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}

// "source mac family address name [d]" of a record.
std::string Describe(const nv::HostNameRecord& r) {
  char ip[64] = "-";
  if (r.family == 4) inet_ntop(AF_INET, r.ip, ip, sizeof ip);
  if (r.family == 6) inet_ntop(AF_INET6, r.ip, ip, sizeof ip);
  std::string s = std::to_string(r.source) + " " + MacText(r.mac) + " " + ip + " " +
                  std::string(r.name, strnlen(r.name, sizeof r.name));
  if (r.flags & nv::kHostNameDescriptive) s += " d";
  return s;
}

std::vector<std::string> Feed(nv::HostNameSink& sink, const Bytes& frame) {
  nv::ParsedFrame pf = Parse(frame);
  std::vector<nv::HostNameRecord> recs;
  sink.Collect(pf.view, recs);
  std::vector<std::string> out;
  for (const auto& r : recs) out.push_back(Describe(r));
  return out;
}

std::vector<std::string> RunOne(const Bytes& frame) {
  nv::HostNameSink sink(kAll);
  return Feed(sink, frame);
}

std::string Mac(const uint8_t* m) { return MacText(m); }
const std::string kNoMac = "000000000000";

Bytes DhcpFrame(const Bytes& msg) { return UdpFrame(kClientMac, kZero, kBcast, 68, 67, msg); }
Bytes MdnsFrame(const Bytes& msg, uint16_t sport = 5353) { return UdpFrame(kMac, kIp, kMdnsGroup, sport, 5353, msg); }
Bytes LlmnrFrame(const Bytes& msg) { return UdpFrame(kMac, kIp, kOther, 5355, 50000, msg); }
Bytes DnsFrame(const Bytes& msg) { return UdpFrame(kMac, kServer, kIp, 53, 40000, msg); }

constexpr uint16_t kResponse = 0x8400;  // QR, AA
constexpr uint16_t kA = 1, kCname = 5, kPtr = 12, kAaaa = 28, kSrv = 33;

// An mDNS message whose only answer's name is the raw bytes `name` after a
// question for "laptop.local" (at offset 12).
Bytes MdnsWithAnswerName(const Bytes& name) {
  return DnsMessage(kResponse, {DnsName("laptop.local")}, {{name, kA, 120, Ip4(192, 168, 10, 21)}});
}

struct Case {
  const char* what;
  Bytes frame;
  std::vector<std::string> records;
};

TEST(HostNameCollectors, FramesTable) {
  const std::string dhcp = "5 " + Mac(kClientMac) + " - ";
  const std::string mdns = "6 " + Mac(kMac) + " 192.168.10.21 ";
  const std::string mdns6 = "6 " + Mac(kMac) + " fe80::1 ";
  const std::string llmnr = "7 " + Mac(kMac) + " 192.168.10.21 ";
  const std::string dns = "8 " + kNoMac + " ";
  Bytes long_name(60, 'x');

  // A pointer at the answer that points to itself (offset 30: after the
  // 12-byte header and the 18-byte question "laptop.local").
  Bytes self_pointer{0xC0, 30};
  // A pointer beyond the end of the message.
  Bytes past_end{0xC3, 0xFF};
  // A pointer to the question's name: ordinary compression.
  Bytes to_question{0xC0, 12};

  std::vector<Case> cases = {
      {"DHCP DISCOVER with option 12", DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("tablet")}})),
       {dhcp + "tablet"}},
      {"DHCP REQUEST with option 81 in wire form",
       DhcpFrame(DhcpMessage(1, 3, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{81, FqdnOption("laptop.example.com", true)}})),
       {dhcp + "laptop.example.com"}},
      {"DHCP REQUEST with option 81 in ASCII",
       DhcpFrame(DhcpMessage(1, 3, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{81, FqdnOption("pc9.example.org", false)}})),
       {dhcp + "pc9.example.org"}},
      {"DHCP with both: option 12 wins",
       DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0),
                             {{81, FqdnOption("long.example.net", true)}, {12, Text("shorty")}})),
       {dhcp + "shorty"}},
      {"DHCP name with bad characters: control bytes dropped, cut at NUL",
       DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0),
                             {{12, Bytes{'l', 'a', 0x07, 'p', 0x1B, 't', 'o', 0x7F, 'p', 0, 'j', 'u', 'n', 'k'}}})),
       {dhcp + "laptop"}},
      {"DHCP name of control bytes only", DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Bytes{0x01, 0x02, ' '}}})),
       {}},
      {"DHCP option 12 truncated by the end of the frame",
       [] {
         Bytes m = DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("truncated-name")}}, false);
         m.resize(m.size() - 5);
         return DhcpFrame(m);
       }(),
       {}},
      {"DHCP option 12 whose length runs past the end",
       [] {
         Bytes m = DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {}, false);
         Append(m, Bytes{12, 40, 'a', 'b', 'c'});
         return DhcpFrame(m);
       }(),
       {}},
      {"DHCP truncated option after a complete option 81 keeps 81",
       [] {
         Bytes m = DhcpMessage(1, 3, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{81, FqdnOption("kept.example", true)}}, false);
         Append(m, Bytes{12, 200, 'x'});
         return DhcpFrame(m);
       }(),
       {dhcp + "kept.example"}},
      {"DHCP INFORM carries the client's address",
       UdpFrame(kClientMac, kIp, kServer, 68, 67, DhcpMessage(1, 8, kClientMac, Ip4(192, 168, 10, 21), Ip4(0, 0, 0, 0), {{12, Text("desk")}})),
       {"5 " + Mac(kClientMac) + " 192.168.10.21 desk"}},
      {"DHCP name cut at 40 bytes loses the dot the cut left at its end",
       DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text(std::string(39, 'a') + ".example")}})),
       {dhcp + std::string(39, 'a')}},
      {"DHCP OFFER from the server names nobody",
       UdpFrame(kMac, kServer, kBcast, 67, 68, DhcpMessage(2, 2, kClientMac, Ip4(0, 0, 0, 0), Ip4(192, 168, 10, 50), {{12, Text("tablet")}})),
       {}},
      {"DHCP with a non-Ethernet hardware type",
       DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("tablet")}}, true, 6)), {}},
      {"DHCP without the cookie", [] {
         Bytes m = DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("tablet")}});
         m[236] = 0;
         return DhcpFrame(m);
       }(), {}},
      {"DHCP option 81 whose wire name runs past its option",
       DhcpFrame(DhcpMessage(1, 3, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{81, Bytes{0x05, 0, 0, 9, 'a', 'b'}}})), {}},

      {"mDNS announcement: A and AAAA of the sender's own name",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("Laptop.local"), kA, 120, Ip4(192, 168, 10, 21)},
                                            {DnsName("Laptop.local"), kAaaa, 120, Ip6LinkLocal(1)}})),
       {mdns + "Laptop", mdns6 + "Laptop"}},
      {"mDNS cache-flush bit in the class",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("printer.local"), kA, 120, Ip4(192, 168, 10, 21), 0x8001}})),
       {mdns + "printer"}},
      {"mDNS goodbye (TTL 0)", MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("laptop.local"), kA, 0, Ip4(192, 168, 10, 21)}})), {}},
      {"mDNS answer for another station's address",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("other.local"), kA, 120, Ip4(192, 168, 10, 99)}})), {}},
      {"mDNS query with a known answer", MdnsFrame(DnsMessage(0x0000, {DnsName("laptop.local")}, {{DnsName("laptop.local"), kA, 120, Ip4(192, 168, 10, 21)}})), {}},
      {"mDNS name outside .local", MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("laptop.example"), kA, 120, Ip4(192, 168, 10, 21)}})), {}},
      {"mDNS from another port than 5353", MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("laptop.local"), kA, 120, Ip4(192, 168, 10, 21)}}), 40000), {}},
      {"mDNS answer compressed onto the question", MdnsFrame(MdnsWithAnswerName(to_question)), {mdns + "laptop"}},
      {"mDNS compression loop", MdnsFrame(MdnsWithAnswerName(self_pointer)), {}},
      {"mDNS pointer past the end", MdnsFrame(MdnsWithAnswerName(past_end)), {}},
      {"mDNS name longer than 40 bytes is cut",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName(std::string(long_name.begin(), long_name.end()) + ".local"), kA, 120, Ip4(192, 168, 10, 21)}})),
       {mdns + std::string(40, 'x')}},
      {"mDNS services without a host name: the instance describes the station",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("_ipp._tcp.local"), kPtr, 4500, DnsName("Office Printer._ipp._tcp.local")},
                                            {DnsName("Office Printer._ipp._tcp.local"), kSrv, 120, SrvData(631, "npi1.local")}})),
       {mdns + "Office Printer d"}},
      {"mDNS service whose target is another station's address",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("Other._ipp._tcp.local"), kSrv, 120, SrvData(631, "far.local")},
                                            {DnsName("far.local"), kA, 120, Ip4(192, 168, 10, 99)}})),
       {}},
      {"mDNS reverse-lookup PTR is no service instance",
       MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("21.10.168.192.in-addr.arpa"), kPtr, 120, DnsName("laptop.local")}})), {}},

      {"LLMNR answer for the sender's own name",
       LlmnrFrame(DnsMessage(0x8000, {DnsName("wks7")}, {{DnsName("wks7"), kA, 30, Ip4(192, 168, 10, 21)}})), {llmnr + "wks7"}},
      {"LLMNR answer compressed onto the question",
       LlmnrFrame(DnsMessage(0x8000, {DnsName("wks7")}, {{to_question, kA, 30, Ip4(192, 168, 10, 21)}})), {llmnr + "wks7"}},
      {"LLMNR answer naming another address",
       LlmnrFrame(DnsMessage(0x8000, {DnsName("wks8")}, {{DnsName("wks8"), kA, 30, Ip4(192, 168, 10, 99)}})), {}},
      {"LLMNR answer with the conflict bit",
       LlmnrFrame(DnsMessage(0x8400, {DnsName("wks7")}, {{DnsName("wks7"), kA, 30, Ip4(192, 168, 10, 21)}})), {}},
      {"LLMNR query", LlmnrFrame(DnsMessage(0x0000, {DnsName("wks7")}, {{DnsName("wks7"), kA, 30, Ip4(192, 168, 10, 21)}})), {}},

      {"DNS answer through a CNAME chain",
       DnsFrame(DnsMessage(0x8180, {DnsName("www.example.com")},
                           {{DnsName("www.example.com"), kCname, 300, DnsName("edge.cdn.example.net")},
                            {DnsName("edge.cdn.example.net"), kCname, 300, DnsName("e7.cdn.example.net")},
                            {DnsName("e7.cdn.example.net"), kA, 60, Ip4(93, 184, 216, 34)},
                            {DnsName("e7.cdn.example.net"), kAaaa, 60, Ip6LinkLocal(7)}})),
       {dns + "93.184.216.34 www.example.com", dns + "fe80::7 www.example.com"}},
      {"DNS answer compressed onto the question",
       DnsFrame(DnsMessage(0x8180, {DnsName("media.example.org")}, {{to_question, kA, 60, Ip4(203, 0, 113, 9)}})),
       {dns + "203.0.113.9 media.example.org"}},
      {"DNS answer with TTL 0 (not to be cached) still names the address",
       DnsFrame(DnsMessage(0x8580, {DnsName("media.example.org")}, {{DnsName("media.example.org"), kA, 0, Ip4(203, 0, 113, 9)}})),
       {dns + "203.0.113.9 media.example.org"}},
      {"DNS A record off the chain",
       DnsFrame(DnsMessage(0x8180, {DnsName("www.example.com")}, {{DnsName("evil.example.net"), kA, 60, Ip4(203, 0, 113, 66)}})), {}},
      {"DNS CNAME loop without an address",
       DnsFrame(DnsMessage(0x8180, {DnsName("a.example")},
                           {{DnsName("a.example"), kCname, 60, DnsName("b.example")}, {DnsName("b.example"), kCname, 60, DnsName("a.example")}})),
       {}},
      {"DNS error answer", DnsFrame(DnsMessage(0x8183, {DnsName("www.example.com")}, {{DnsName("www.example.com"), kA, 60, Ip4(93, 184, 216, 34)}})), {}},
      {"DNS query to port 53 is no answer",
       UdpFrame(kMac, kIp, kServer, 40000, 53, DnsMessage(0x0100, {DnsName("www.example.com")}, {})), {}},
      {"DNS A in the additional section is not an answer",
       DnsFrame(DnsMessage(0x8180, {DnsName("www.example.com")}, {{DnsName("www.example.com"), kA, 60, Ip4(93, 184, 216, 34)}}, 1)), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.records, RunOne(c.frame)) << c.what;
}

TEST(HostNameCollectors, OverIpv6) {
  const Bytes me = Ip6LinkLocal(1), other = Ip6LinkLocal(9);
  Bytes group(16, 0);
  group[0] = 0xFF;
  group[1] = 0x02;
  group[15] = 0xFB;
  Bytes servers(16, 0);
  servers[0] = 0xFF;
  servers[1] = 0x02;
  servers[13] = 1;
  servers[15] = 2;
  const std::string mac = Mac(kMac);
  Bytes fqdn{0x01};
  Append(fqdn, DnsName("phone6.example"));
  Bytes partial{0x00};
  Append(partial, Bytes{6, 'p', 'h', 'o', 'n', 'e', '6'});  // no root label: a partial name
  std::vector<Case> cases = {
      {"mDNS announcement from the owner of the AAAA",
       Udp6Frame(kMac, me, group, 5353, 5353,
                 DnsMessage(kResponse, {}, {{DnsName("laptop.local"), kAaaa, 120, me},
                                            {DnsName("laptop.local"), kA, 120, Ip4(192, 168, 10, 21)}})),
       {"6 " + mac + " fe80::1 laptop", "6 " + mac + " 192.168.10.21 laptop"}},
      {"mDNS AAAA of another address", Udp6Frame(kMac, me, group, 5353, 5353, DnsMessage(kResponse, {}, {{DnsName("far.local"), kAaaa, 120, other}})),
       {}},
      {"LLMNR answer over IPv6", Udp6Frame(kMac, me, other, 5355, 50000, DnsMessage(0x8000, {DnsName("wks7")}, {{DnsName("wks7"), kAaaa, 30, me}})),
       {"7 " + mac + " fe80::1 wks7"}},
      {"DHCPv6 SOLICIT with a client FQDN", Udp6Frame(kMac, me, servers, 546, 547, Dhcpv6Message(1, {{1, Bytes(10, 7)}, {39, fqdn}})),
       {"5 " + mac + " fe80::1 phone6.example"}},
      {"DHCPv6 INFORMATION-REQUEST with a partial name", Udp6Frame(kMac, me, servers, 546, 547, Dhcpv6Message(11, {{39, partial}})),
       {"5 " + mac + " fe80::1 phone6"}},
      {"DHCPv6 ADVERTISE from a server", Udp6Frame(kMac, me, servers, 547, 546, Dhcpv6Message(2, {{39, fqdn}})), {}},
      {"DHCPv6 option 39 truncated", [&] {
         Bytes m = Dhcpv6Message(3, {{39, fqdn}});
         m.resize(m.size() - 4);
         return Udp6Frame(kMac, me, servers, 546, 547, m);
       }(), {}},
      {"DHCPv6 option 39 with a pointer", Udp6Frame(kMac, me, servers, 546, 547, Dhcpv6Message(1, {{39, Bytes{0x01, 0xC0, 0x00}}})), {}},
      {"DNS answer over IPv6", Udp6Frame(kMac, other, me, 53, 40000, DnsMessage(0x8180, {DnsName("www.example.com")}, {{DnsName("www.example.com"), kAaaa, 60, Ip6LinkLocal(7)}})),
       {"8 " + kNoMac + " fe80::7 www.example.com"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.records, RunOne(c.frame)) << c.what;
}

TEST(HostNameCollectors, DhcpAddressFromTheAck) {
  nv::HostNameSink sink(nv::HostNameSourceBit(nv::kNameDhcp));
  EXPECT_EQ(Feed(sink, DhcpFrame(DhcpMessage(1, 3, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("tablet")}}))),
            std::vector<std::string>{"5 " + Mac(kClientMac) + " - tablet"});
  // An ACK for another client names nobody.
  const uint8_t other_mac[6] = {0x3C, 0x22, 0xFB, 0x09, 0x09, 0x09};
  EXPECT_TRUE(Feed(sink, UdpFrame(kMac, kServer, kBcast, 67, 68, DhcpMessage(2, 5, other_mac, Ip4(0, 0, 0, 0), Ip4(192, 168, 10, 77), {}))).empty());
  EXPECT_EQ(Feed(sink, UdpFrame(kMac, kServer, kBcast, 67, 68, DhcpMessage(2, 5, kClientMac, Ip4(0, 0, 0, 0), Ip4(192, 168, 10, 50), {}))),
            std::vector<std::string>{"5 " + Mac(kClientMac) + " 192.168.10.50 tablet"});
  // Delivered once: the client's next frame adds nothing.
  const uint8_t ip[4] = {192, 168, 10, 50};
  EXPECT_TRUE(Feed(sink, UdpFrame(kClientMac, ip, kServer, 5000, 5001, Bytes(8, 0))).empty());
}

TEST(HostNameCollectors, DhcpAddressFromTheClientsOwnTraffic) {
  nv::HostNameSink sink(nv::HostNameSourceBit(nv::kNameDhcp));
  Feed(sink, DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("phone")}})));
  // Another station's traffic does not count.
  EXPECT_TRUE(Feed(sink, UdpFrame(kMac, kIp, kServer, 5000, 5001, Bytes(8, 0))).empty());
  const uint8_t ip[4] = {192, 168, 10, 60};
  EXPECT_EQ(Feed(sink, UdpFrame(kClientMac, ip, kServer, 5000, 5001, Bytes(8, 0))),
            std::vector<std::string>{"5 " + Mac(kClientMac) + " 192.168.10.60 phone"});
}

TEST(HostNameCollectors, OnlyTheCollectorsOfTheMaskRun) {
  Bytes mdns = MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("laptop.local"), kA, 120, Ip4(192, 168, 10, 21)}}));
  Bytes dhcp = DhcpFrame(DhcpMessage(1, 1, kClientMac, Ip4(0, 0, 0, 0), Ip4(0, 0, 0, 0), {{12, Text("tablet")}}));
  nv::HostNameSink only_dhcp(nv::HostNameSourceBit(nv::kNameDhcp));
  EXPECT_TRUE(Feed(only_dhcp, mdns).empty());
  EXPECT_EQ(1u, Feed(only_dhcp, dhcp).size());
  nv::HostNameSink only_mdns(nv::HostNameSourceBit(nv::kNameMdns));
  EXPECT_EQ(1u, Feed(only_mdns, mdns).size());
  EXPECT_TRUE(Feed(only_mdns, dhcp).empty());
}

TEST(HostNameCollectors, PollDeliversEachRecordOncePerPeriod) {
  nv::HostNameSink sink(kAll);
  Bytes frame = MdnsFrame(DnsMessage(kResponse, {}, {{DnsName("laptop.local"), kA, 120, Ip4(192, 168, 10, 21)}}));
  nv::ParsedFrame pf = Parse(frame);
  for (int i = 0; i < 3; ++i) sink.OnFrame(pf.view);
  std::vector<uint8_t> buf(nv::kHostNameBufferSize);
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  uint32_t count;
  std::memcpy(&count, buf.data(), 4);
  ASSERT_EQ(1u, count);
  nv::HostNameRecord r;
  std::memcpy(&r, buf.data() + 4, sizeof r);
  EXPECT_EQ("6 " + Mac(kMac) + " 192.168.10.21 laptop", Describe(r));
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  std::memcpy(&count, buf.data(), 4);
  EXPECT_EQ(0u, count);
  // A new period delivers it again.
  sink.OnFrame(pf.view);
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  std::memcpy(&count, buf.data(), 4);
  EXPECT_EQ(1u, count);
  EXPECT_FALSE(sink.Poll(buf.data(), 3));
}

TEST(DnsWire, NamesNeverRunOutsideTheMessage) {
  struct NameCase {
    const char* what;
    Bytes msg;
    uint32_t offset;
    bool ok;
    std::string name;
  };
  std::vector<NameCase> cases = {
      {"plain", DnsName("a.bc"), 0, true, "a.bc"},
      {"pointer backwards", [] { Bytes b = DnsName("x.y"); Append(b, Bytes{1, 'w', 0xC0, 0}); return b; }(), 5, true, "w.x.y"},
      {"pointer to itself", Bytes{0xC0, 0}, 0, false, ""},
      {"pointer forwards", Bytes{0xC0, 2, 1, 'a', 0}, 0, false, ""},
      {"two pointers pointing at each other", Bytes{1, 'a', 0xC0, 4, 0xC0, 2}, 4, false, ""},
      {"label past the end", Bytes{5, 'a', 'b'}, 0, false, ""},
      {"no root label", Bytes{1, 'a'}, 0, false, ""},
      {"half a pointer", Bytes{1, 'a', 0, 0xC0}, 3, false, ""},
      {"reserved label kind", Bytes{0x41, 'a', 0}, 0, false, ""},
  };
  // The limits, each with a row on either side.
  auto labels = [](std::vector<int> sizes) {
    Bytes b;
    std::string text;
    for (int n : sizes) {
      b.push_back(static_cast<uint8_t>(n));
      for (int i = 0; i < n; ++i) b.push_back('a');
      text += (text.empty() ? "" : ".") + std::string(static_cast<size_t>(n), 'a');
    }
    b.push_back(0);
    return std::make_pair(b, text);
  };
  // A name at 0, then `hops` pointers each to the one before: read from the last.
  auto chain = [](int hops) {
    Bytes b{1, 'a', 0};
    uint32_t prev = 0;
    for (int i = 0; i < hops; ++i) {
      const uint32_t at = static_cast<uint32_t>(b.size());
      b.push_back(static_cast<uint8_t>(0xC0 | prev >> 8));
      b.push_back(static_cast<uint8_t>(prev));
      prev = at;
    }
    return std::make_pair(b, prev);
  };
  const auto l63 = labels({63}), n255 = labels({63, 63, 63, 62}), n256 = labels({63, 63, 63, 63});
  const auto c32 = chain(32), c33 = chain(33);
  cases.push_back({"label to the message's end", Bytes{2, 'a', 'b', 0}, 0, true, "ab"});
  cases.push_back({"label one past the message's end", Bytes{3, 'a', 'b', 0}, 0, false, ""});
  cases.push_back({"label of 63", l63.first, 0, true, l63.second});
  cases.push_back({"name of 255 octets", n255.first, 0, true, n255.second});
  cases.push_back({"name of 256 octets", n256.first, 0, false, ""});
  cases.push_back({"32 pointers in a row", c32.first, c32.second, true, "a"});
  cases.push_back({"33 pointers in a row", c33.first, c33.second, false, ""});
  for (const auto& c : cases) {
    uint32_t off = c.offset;
    std::string name;
    bool ok = nv::dnswire::ReadName(c.msg.data(), static_cast<uint32_t>(c.msg.size()), off, name);
    EXPECT_EQ(c.ok, ok) << c.what;
    if (ok) {
      EXPECT_EQ(c.name, name) << c.what;
      EXPECT_LE(off, c.msg.size()) << c.what;
    }
  }
}

}  // namespace
