// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "capture/blocking/packet_forge.h"
#include "capture/frame_parser.h"
#include "capture/sinks.h"
#include "test_home.h"

namespace {

using nv::testing::TempHome;

struct Wire {
  uint8_t frame[128] = {};
  uint8_t client_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t server_mac[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
};

nv::FrameView Segment(Wire& w, const char* src, const char* dst, uint16_t sport, uint16_t dport, uint8_t flags,
                      uint32_t seq, uint32_t ack, bool from_client = true) {
  nv::FrameView f;
  f.data = w.frame;
  f.caplen = f.wirelen = 60;
  f.ts_usec = 1766491200LL * 1000000;  // 2026-12-23 12:00 UTC, a Wednesday
  f.dst_mac = from_client ? w.server_mac : w.client_mac;
  f.src_mac = from_client ? w.client_mac : w.server_mac;
  f.has_ipv4 = true;
  inet_pton(AF_INET, src, f.src_ip);
  inet_pton(AF_INET, dst, f.dst_ip);
  f.ip_header = w.frame + 14;
  f.ip_header_len = 20;
  std::memcpy(w.frame + 14 + 12, f.src_ip, 4);
  std::memcpy(w.frame + 14 + 16, f.dst_ip, 4);
  w.frame[14] = 0x45;
  f.is_tcp = flags != 0;
  f.is_udp = flags == 0;
  f.ip_proto = f.is_tcp ? 6 : 17;
  f.src_port = sport;
  f.dst_port = dport;
  f.tcp_flags = flags;
  f.tcp_seq = seq;
  f.tcp_ack = ack;
  return f;
}

class BlockSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    nv::WeekTimerList::PrepareFile(home.file("weektime.ini"));
    nv::BlockProfileList list;
    list.Load(home.file("block.ini"));
    auto& r = list.profiles[1].rules.rules[0];
    inet_pton(AF_INET, "10.0.0.9", r.address);
    r.Port = 80;
    r.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    r.ScheduleId = 0;
    auto& u = list.profiles[1].rules.rules[1];
    inet_pton(AF_INET, "10.0.0.9", u.address);
    u.Port = 53;
    u.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    ASSERT_TRUE(list.Save(home.file("block.ini")));
    ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 1));
  }
  std::unique_ptr<nv::PollingSink> Make(bool live) {
    nv::BlockSinkContext ctx;
    ctx.home = home.str();
    ctx.live = live;
    ctx.inject = [this](const uint8_t* p, uint32_t n) {
      sent.emplace_back(p, p + n);
      return true;
    };
    return nv::MakeBlockSink(ctx);
  }
  std::vector<nv::BlockRecord> PollAll(nv::PollingSink& s) {
    std::vector<uint8_t> buf(nv::kBlockBufferSize);
    EXPECT_TRUE(s.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
    return nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 7);
  }
  TempHome home;
  std::vector<std::vector<uint8_t>> sent;
};

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool TcpChecksumOk(const std::vector<uint8_t>& fr) {
  const uint8_t* ip = fr.data() + 14;
  if (nv::InetChecksum(ip, 20) != 0) return false;
  uint32_t sum = 0;
  for (int i = 12; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
  sum += 6 + 20;
  return nv::InetChecksum(ip + 20, 20, sum) == 0;
}

TEST_F(BlockSinkTest, ABlockedSynIsRecordedAndResetBothWays) {
  Wire w;
  auto sink = Make(true);
  ASSERT_TRUE(sink);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  auto rows = PollAll(*sink);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src_port, 40000);
  EXPECT_EQ(rows[0].dst_port, 80);
  ASSERT_EQ(sent.size(), 2u);
  // To the server, as the client: RST at the client's next sequence number.
  EXPECT_EQ(std::memcmp(sent[0].data(), w.server_mac, 6), 0);
  EXPECT_EQ(Get32(sent[0].data() + 38), 1001u);
  EXPECT_EQ(sent[0][47], 0x04);
  // To the client, as the server: RST+ACK acknowledging the SYN.
  EXPECT_EQ(std::memcmp(sent[1].data(), w.client_mac, 6), 0);
  EXPECT_EQ(Get32(sent[1].data() + 42), 1001u);
  EXPECT_EQ(sent[1][47], 0x14);
  for (const auto& fr : sent) {
    EXPECT_EQ(fr.size(), 60u);
    EXPECT_TRUE(TcpChecksumOk(fr));
  }
  // The server's SYN-ACK of that connection is reset too, in its own space.
  sent.clear();
  sink->OnFrame(Segment(w, "10.0.0.9", "10.0.0.1", 80, 40000, 0x12, 5000, 1001, false));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Get32(sent[0].data() + 38), 5001u);  // to the client, seq = server ISN + 1
  EXPECT_EQ(Get32(sent[1].data() + 38), 1001u);  // to the server, seq = what it acknowledged
  EXPECT_TRUE(PollAll(*sink).empty());           // one attempt, one record
}

TEST_F(BlockSinkTest, WhatTheRulesDoNotCoverPasses) {
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 443, 0x02, 1, 0));  // other port
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.8", 40000, 80, 0x02, 1, 0));   // other server
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x10, 1, 1));   // not a new connection
  EXPECT_TRUE(PollAll(*sink).empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(BlockSinkTest, UdpGetsPortUnreachable) {
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 5353, 53, 0, 0, 0));
  ASSERT_EQ(PollAll(*sink).size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  const auto& fr = sent[0];
  EXPECT_EQ(std::memcmp(fr.data(), w.client_mac, 6), 0);
  EXPECT_EQ(fr[23], 1);           // ICMP
  EXPECT_EQ(fr[34], 3);           // destination unreachable
  EXPECT_EQ(fr[35], 3);           // port unreachable
  EXPECT_EQ(nv::InetChecksum(fr.data() + 34, 8 + 28), 0);
}

TEST_F(BlockSinkTest, AReplayIsOnlyReported) {
  Wire w;
  auto sink = Make(false);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  EXPECT_EQ(PollAll(*sink).size(), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(BlockSinkTest, PolicyNoneBlocksNothing) {
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 0));
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  EXPECT_TRUE(PollAll(*sink).empty());
  EXPECT_TRUE(sent.empty());
}

// --- IPv6 ---

// An Ethernet frame with an IPv6 header and a TCP (flags != 0) or UDP header,
// parsed by the capture's own parser as the capture thread would.
struct Frame6 {
  std::vector<uint8_t> bytes;
  nv::ParsedFrame parsed;
};

const uint8_t kClientMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kServerMac[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Build6(Frame6& f, const char* src, const char* dst, uint16_t sport, uint16_t dport, uint8_t flags,
            uint32_t seq, const uint8_t* dst_mac = kServerMac, const uint8_t* src_mac = kClientMac) {
  const bool tcp = flags != 0;
  const size_t l4 = tcp ? 20 : 8 + 4;
  f.bytes.assign(14 + 40 + l4, 0);
  uint8_t* b = f.bytes.data();
  std::memcpy(b, dst_mac, 6);
  std::memcpy(b + 6, src_mac, 6);
  Put16(b + 12, 0x86DD);
  uint8_t* ip = b + 14;
  ip[0] = 0x60;
  Put16(ip + 4, static_cast<uint16_t>(l4));
  ip[6] = tcp ? 6 : 17;
  ip[7] = 64;
  inet_pton(AF_INET6, src, ip + 8);
  inet_pton(AF_INET6, dst, ip + 24);
  uint8_t* t = ip + 40;
  Put16(t, sport);
  Put16(t + 2, dport);
  if (tcp) {
    t[4] = static_cast<uint8_t>(seq >> 24);
    t[5] = static_cast<uint8_t>(seq >> 16);
    t[6] = static_cast<uint8_t>(seq >> 8);
    t[7] = static_cast<uint8_t>(seq);
    t[12] = 5 << 4;
    t[13] = flags;
  } else {
    Put16(t + 4, static_cast<uint16_t>(l4));
    std::memcpy(t + 8, "ping", 4);
  }
  const uint32_t len = static_cast<uint32_t>(f.bytes.size());
  nv::ParseFrame(nv::kMediumEthernet, b, len, len, 1766491200LL * 1000000, &f.parsed);
  ASSERT_TRUE(f.parsed.view.has_ipv6);
}

// Checksum of an ICMPv6/TCP message over the IPv6 pseudo-header: 0 when right.
uint16_t Sum6(const std::vector<uint8_t>& fr) {
  const uint8_t* ip = fr.data() + 14;
  const uint32_t len = uint32_t(ip[4]) << 8 | ip[5];
  uint32_t sum = 0;
  for (int i = 8; i < 40; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
  sum += len + ip[6];
  return nv::InetChecksum(ip + 40, len, sum);
}

class BlockSink6Test : public BlockSinkTest {
 protected:
  void SetUp() override {
    BlockSinkTest::SetUp();
    // Profile 1 as the base class wrote it (IPv4 rules in rows 0 and 1),
    // and IPv6 rules in rows 2 (TCP 8080 to 2001:db8::9), 3 (UDP 53 to it)
    // and 4 (mDNS, to any address).
    nv::BlockProfileList list;
    list.Load(home.file("block.ini"));
    nv::BlockProfile& p = list.profiles[1];
    auto rule = [&](int row, const char* addr, uint16_t port) {
      nv::BlockRuleAddress a;
      if (*addr) {
        ASSERT_TRUE(nv::ParseAddressCell(addr, &a));
      }
      nv::SetRuleAddress(p.rules, p.address6, row, a);
      p.rules.rules[row].Port = port;
      p.rules.rules[row].direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    };
    rule(2, "2001:db8::9", 8080);
    rule(3, "2001:db8::9", 53);
    rule(4, "", 5353);
    ASSERT_TRUE(list.Save(home.file("block.ini")));
  }
  void Feed(nv::PollingSink& s, const Frame6& f) { s.OnFrame(f.parsed.view); }
};

TEST_F(BlockSink6Test, ABlockedIPv6SynIsRecordedAndResetBothWaysOverIPv6) {
  auto sink = Make(true);
  Frame6 syn;
  Build6(syn, "2001:db8::1", "2001:db8::9", 40000, 8080, 0x02, 7000);
  Feed(*sink, syn);
  auto rows = PollAll(*sink);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].family, 6);
  uint8_t client[16], server[16];
  inet_pton(AF_INET6, "2001:db8::1", client);
  inet_pton(AF_INET6, "2001:db8::9", server);
  EXPECT_EQ(std::memcmp(rows[0].src_ip, client, 16), 0);
  EXPECT_EQ(std::memcmp(rows[0].dst_ip, server, 16), 0);
  EXPECT_EQ(rows[0].src_port, 40000);
  EXPECT_EQ(rows[0].dst_port, 8080);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& fr : sent) {
    ASSERT_EQ(fr.size(), 14u + 40 + 20);
    EXPECT_EQ(fr[12], 0x86);
    EXPECT_EQ(fr[13], 0xDD);
    EXPECT_EQ(fr[14 + 6], 6) << "TCP";
    EXPECT_EQ(Sum6(fr), 0) << "TCP checksum over the IPv6 pseudo-header";
  }
  // To the server as the client: RST at the client's next sequence number.
  EXPECT_EQ(std::memcmp(sent[0].data(), kServerMac, 6), 0);
  EXPECT_EQ(std::memcmp(sent[0].data() + 14 + 8, client, 16), 0);
  EXPECT_EQ(Get32(sent[0].data() + 54 + 4), 7001u);
  EXPECT_EQ(sent[0][54 + 13], 0x04);
  // To the client as the server: RST+ACK of the SYN.
  EXPECT_EQ(std::memcmp(sent[1].data(), kClientMac, 6), 0);
  EXPECT_EQ(std::memcmp(sent[1].data() + 14 + 8, server, 16), 0);
  EXPECT_EQ(Get32(sent[1].data() + 54 + 8), 7001u);
  EXPECT_EQ(sent[1][54 + 13], 0x14);

  // The server's SYN-ACK of that connection is reset too, and not recorded again.
  sent.clear();
  Frame6 synack;
  Build6(synack, "2001:db8::9", "2001:db8::1", 8080, 40000, 0x12, 9000, kClientMac, kServerMac);
  Feed(*sink, synack);
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_TRUE(PollAll(*sink).empty());
}

TEST_F(BlockSink6Test, ABlockedIPv6DatagramGetsICMPv6PortUnreachable) {
  auto sink = Make(true);
  Frame6 dns;
  Build6(dns, "2001:db8::1", "2001:db8::9", 5300, 53, 0, 0);
  Feed(*sink, dns);
  ASSERT_EQ(PollAll(*sink).size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  const auto& fr = sent[0];
  EXPECT_EQ(std::memcmp(fr.data(), kClientMac, 6), 0);
  EXPECT_EQ(fr[14 + 6], 58) << "ICMPv6";
  EXPECT_EQ(fr[54], 1) << "destination unreachable";
  EXPECT_EQ(fr[55], 4) << "port unreachable";
  EXPECT_EQ(Sum6(fr), 0);
  // It quotes the datagram from its IPv6 header on.
  EXPECT_EQ(std::memcmp(fr.data() + 54 + 8, dns.bytes.data() + 14, dns.bytes.size() - 14), 0);
}

TEST_F(BlockSink6Test, FamiliesStayApartAndGroupAddressesGetNoError) {
  auto sink = Make(true);
  // The IPv4 rules (10.0.0.9, ports 80 and 53) do not reach IPv6 traffic;
  // nor does the IPv6 rule reach another IPv6 server.
  Frame6 f;
  Build6(f, "2001:db8::1", "2001:db8::8", 40000, 8080, 0x02, 1);
  Feed(*sink, f);
  Build6(f, "2001:db8::1", "a00:9::", 40000, 80, 0x02, 1);
  Feed(*sink, f);
  EXPECT_TRUE(PollAll(*sink).empty());
  EXPECT_TRUE(sent.empty());
  // mDNS to its group (any address, port 5353): reported, never answered.
  const uint8_t group_mac[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0xFB};
  Build6(f, "fe80::1", "ff02::fb", 5353, 5353, 0, 0, group_mac);
  Feed(*sink, f);
  EXPECT_EQ(PollAll(*sink).size(), 1u);
  EXPECT_TRUE(sent.empty());
  // The IPv4 rules still work beside the IPv6 ones.
  Wire w;
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  EXPECT_EQ(PollAll(*sink).size(), 1u);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(BlockSink6Test, AnIPv4DatagramToAGroupGetsNoError) {
  // "Any address, port 5353" blocks IPv4 multicast DNS too; no ICMP error
  // answers a datagram sent to a group.
  auto sink = Make(true);
  Wire w;
  nv::FrameView f = Segment(w, "10.0.0.1", "224.0.0.251", 5353, 5353, 0, 0, 0);
  const uint8_t group_mac[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
  f.dst_mac = group_mac;
  sink->OnFrame(f);
  EXPECT_EQ(PollAll(*sink).size(), 1u);
  EXPECT_TRUE(sent.empty());
}

// The IPv6 answers built straight from captured bytes, as the capture
// helper builds them: extension headers, VLAN tags, fragments, truncation
// and the size of the error.
struct Raw6 {
  bool vlan = false;
  std::vector<std::vector<uint8_t>> ext;  // each with its next-header byte patched in
  std::vector<uint8_t> ext_types;
  bool tcp = true;
  size_t udp_payload = 4;
};

std::vector<uint8_t> MakeRaw6(const Raw6& r) {
  std::vector<uint8_t> f(12, 0);
  std::memcpy(f.data(), kServerMac, 6);
  std::memcpy(f.data() + 6, kClientMac, 6);
  if (r.vlan) f.insert(f.end(), {0x81, 0x00, 0x00, 0x07});
  f.insert(f.end(), {0x86, 0xDD});
  const size_t ip = f.size();
  f.resize(ip + 40, 0);
  f[ip] = 0x60;
  f[ip + 7] = 64;
  inet_pton(AF_INET6, "2001:db8::1", f.data() + ip + 8);
  inet_pton(AF_INET6, "2001:db8::9", f.data() + ip + 24);
  const uint8_t l4_proto = r.tcp ? 6 : 17;
  f[ip + 6] = r.ext.empty() ? l4_proto : r.ext_types[0];
  for (size_t i = 0; i < r.ext.size(); ++i) {
    std::vector<uint8_t> x = r.ext[i];
    x[0] = i + 1 < r.ext.size() ? r.ext_types[i + 1] : l4_proto;
    f.insert(f.end(), x.begin(), x.end());
  }
  const size_t l4 = f.size();
  if (r.tcp) {
    f.resize(l4 + 20, 0);
    Put16(&f[l4], 40000);
    Put16(&f[l4 + 2], 8080);
    f[l4 + 7] = 100;  // seq 100
    f[l4 + 12] = 5 << 4;
    f[l4 + 13] = 0x02;
  } else {
    f.resize(l4 + 8 + r.udp_payload, 0x5A);
    Put16(&f[l4], 5300);
    Put16(&f[l4 + 2], 53);
    Put16(&f[l4 + 4], static_cast<uint16_t>(8 + r.udp_payload));
    f[l4 + 6] = f[l4 + 7] = 0;
  }
  Put16(&f[ip + 4], static_cast<uint16_t>(f.size() - ip - 40));
  return f;
}

TEST(PacketForge6, AnswersAfterExtensionHeadersAndWithinTheMinimumMtu) {
  const std::vector<uint8_t> hop = {0, 0, 1, 4, 0, 0, 0, 0};        // hop-by-hop, PadN
  const std::vector<uint8_t> dst = {0, 1, 1, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // 16-byte dest options
  const std::vector<uint8_t> atomic = {0, 0, 0, 0, 0, 0, 0, 1};     // fragment header, offset 0, M 0
  const std::vector<uint8_t> first = {0, 0, 0, 1, 0, 0, 0, 1};      // more fragments follow
  struct Case {
    const char* what;
    Raw6 frame;
    size_t cut;       // caplen taken off the end
    size_t frames;    // answers expected
  };
  Raw6 plain;
  Raw6 with_hop;
  with_hop.ext = {hop, dst};
  with_hop.ext_types = {0, 60};
  Raw6 tagged;
  tagged.vlan = true;
  tagged.ext = {dst};
  tagged.ext_types = {60};
  Raw6 udp_atomic;
  udp_atomic.tcp = false;
  udp_atomic.ext = {atomic};
  udp_atomic.ext_types = {44};
  Raw6 udp_fragment = udp_atomic;
  udp_fragment.ext = {first};
  Raw6 big_udp;
  big_udp.tcp = false;
  big_udp.udp_payload = 1400;
  const Case cases[] = {
      {"TCP right after the fixed header", plain, 0, 2},
      {"TCP after hop-by-hop and destination options", with_hop, 0, 2},
      {"TCP in a VLAN tag after destination options", tagged, 0, 2},
      {"TCP header cut by the snapshot", with_hop, 6, 0},
      {"UDP in an atomic fragment", udp_atomic, 0, 1},
      {"UDP in the first of several fragments", udp_fragment, 0, 0},
      {"a 1400-byte datagram", big_udp, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> f = MakeRaw6(c.frame);
    const uint32_t caplen = static_cast<uint32_t>(f.size() - c.cut);
    std::string why;
    auto out = nv::ForgeAnswer(nv::kMediumEthernet, f.data(), caplen, static_cast<uint32_t>(f.size()),
                               c.frame.tcp, &why);
    EXPECT_EQ(out.size(), c.frames) << why;
    if (out.size() != c.frames) continue;
    for (const auto& a : out) {
      ASSERT_GE(a.size(), 54u + 8);
      EXPECT_EQ(a[12], 0x86);
      EXPECT_EQ(a[13], 0xDD);
      EXPECT_EQ(Sum6(a), 0) << "checksum over the IPv6 pseudo-header";
      EXPECT_LE(a.size() - 14, 1280u) << "within the minimum IPv6 MTU";
    }
    if (out.empty()) continue;
    if (c.frame.tcp) {
      EXPECT_EQ(out[0][54 + 13], 0x04);
      EXPECT_EQ(Get32(out[0].data() + 54 + 4), 101u) << "the client's next sequence number";
      EXPECT_EQ(out[1][54 + 13], 0x14);
      EXPECT_EQ(Get32(out[1].data() + 54 + 8), 101u);
    } else {
      EXPECT_EQ(out[0][54], 1);
      EXPECT_EQ(out[0][55], 4);
      // The quote starts at the datagram's IPv6 header.
      const size_t ip = c.frame.vlan ? 18 : 14;
      EXPECT_EQ(std::memcmp(out[0].data() + 54 + 8, f.data() + ip, 40), 0);
    }
  }
}

}  // namespace
