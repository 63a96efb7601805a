// SPDX-License-Identifier: GPL-3.0-or-later
// Decoders on datagrams built octet by octet: what each format carries
// arrives in a FlowRecord, and every malformed datagram is counted and
// dropped without a record.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "flows/flow_collector.h"
#include "flows/ipfix_exporter.h"
#include "tests/flows/flow_builder.h"

namespace nv::flows {
namespace {

using test::Bytes;
using test::IpfixMessage;
using test::Set;
using test::V9Message;

struct Collect : FlowSink {
  std::vector<FlowRecord> flows;
  std::vector<SampledFrame> frames;
  std::vector<std::vector<uint8_t>> headers;
  std::vector<InterfaceCounters> counters;
  void OnFlow(const FlowRecord& r) override { flows.push_back(r); }
  void OnSampledFrame(const SampledFrame& f) override {
    frames.push_back(f);
    headers.emplace_back(f.header, f.header + f.header_length);
  }
  void OnCounters(const InterfaceCounters& c) override { counters.push_back(c); }
};

const Endpoint kExporter = EndpointFromIPv4(htonl(0x7f000001), 9995);
const Endpoint kOther = EndpointFromIPv4(htonl(0x7f000002), 9995);

std::string Ip4(const std::array<uint8_t, 16>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

void Feed(FlowCollector& c, Collect& s, const Bytes& m, int64_t now_ms = 1'700'000'000'000, const Endpoint& from = kExporter) {
  c.Decode(from, m.b.data(), m.b.size(), now_ms, s);
}

// --- NetFlow v5 ----------------------------------------------------------

Bytes V5Record(uint32_t src, uint32_t dst, uint32_t pkts, uint32_t octets, uint32_t first, uint32_t last,
               uint16_t sport, uint16_t dport, uint8_t proto) {
  Bytes r;
  r.u32(src).u32(dst).u32(0).u16(3).u16(7).u32(pkts).u32(octets).u32(first).u32(last)
   .u16(sport).u16(dport).u8(0).u8(0x12).u8(proto).u8(0).u16(0).u16(0).u8(24).u8(24).u16(0);
  return r;
}

TEST(NetFlow5, RecordsWithTimesInterfacesAndSampling) {
  Bytes m;
  // uptime 10 s at 1,700,000,000.5 s; sampling mode 1, 1 in 10.
  m.u16(5).u16(2).u32(10000).u32(1700000000).u32(500000000).u32(77).u8(0).u8(3).u16(0x4000 | 10);
  m.raw(V5Record(0xC0A80A01, 0xC0A80A02, 3, 180, 4000, 9000, 40000, 80, 6).b);
  m.raw(V5Record(0x0A000001, 0x0A000002, 1, 76, 9500, 9500, 53, 5353, 17).b);
  FlowCollector c;
  Collect s;
  Feed(c, s, m);
  ASSERT_EQ(s.flows.size(), 2u);
  const FlowRecord& r = s.flows[0];
  EXPECT_EQ(r.format, FlowFormat::kNetFlow5);
  EXPECT_EQ(Ip4(r.src), "192.168.10.1");
  EXPECT_EQ(Ip4(r.dst), "192.168.10.2");
  EXPECT_EQ(r.family, 4);
  EXPECT_EQ(r.packets, 30u);
  EXPECT_EQ(r.octets, 1800u);
  EXPECT_EQ(r.sampling, 10u);
  EXPECT_EQ(r.src_port, 40000);
  EXPECT_EQ(r.dst_port, 80);
  EXPECT_EQ(r.protocol, 6);
  EXPECT_EQ(r.input_if, 3u);
  EXPECT_EQ(r.output_if, 7u);
  EXPECT_EQ(r.domain, 3u);
  // boot = 1,700,000,000,500 - 10,000 ms
  EXPECT_EQ(r.first_ms, 1'699'999'990'500 + 4000);
  EXPECT_EQ(r.last_ms, 1'699'999'990'500 + 9000);
  EXPECT_EQ(s.flows[1].protocol, 17);
  EXPECT_EQ(c.stats().records, 2u);
  EXPECT_EQ(c.stats().DroppedTotal(), 0u);
}

// --- NetFlow v9 ----------------------------------------------------------

Bytes V9Template(uint16_t id) {
  Bytes t;
  // src, dst, sport, dport, proto, IN_BYTES(4), IN_PKTS(4), FIRST, LAST, IN_SRC_MAC, IN_DST_MAC, sampler id
  t.u16(id).u16(12);
  t.u16(8).u16(4).u16(12).u16(4).u16(7).u16(2).u16(11).u16(2).u16(4).u16(1);
  t.u16(1).u16(4).u16(2).u16(4).u16(22).u16(4).u16(21).u16(4).u16(56).u16(6).u16(80).u16(6).u16(48).u16(1);
  return t;
}
Bytes V9Data(uint32_t src, uint32_t dst, uint32_t octets, uint32_t pkts, uint8_t sampler) {
  Bytes d;
  d.u32(src).u32(dst).u16(1024).u16(21).u8(6).u32(octets).u32(pkts).u32(1000).u32(2000);
  d.raw({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).raw({0x00, 0x66, 0x77, 0x88, 0x99, 0xaa}).u8(sampler);
  return d;
}

TEST(NetFlow9, DataBeforeItsTemplateIsDroppedThenDecoded) {
  FlowCollector c;
  Collect s;
  Bytes data = V9Data(0x0A000001, 0x0A000002, 1000, 10, 0);
  data.pad4();
  Feed(c, s, V9Message(5000, 1700000000, 42, {Set(300, data)}));
  EXPECT_TRUE(s.flows.empty());
  EXPECT_EQ(c.stats().Dropped(Drop::kNoTemplate), 1u);

  Feed(c, s, V9Message(6000, 1700000001, 42, {Set(0, V9Template(300)), Set(300, data)}));
  ASSERT_EQ(s.flows.size(), 1u);
  const FlowRecord& r = s.flows[0];
  EXPECT_EQ(r.format, FlowFormat::kNetFlow9);
  EXPECT_EQ(r.domain, 42u);
  EXPECT_EQ(r.octets, 1000u);
  EXPECT_EQ(r.packets, 10u);
  EXPECT_EQ(r.dst_port, 21);
  EXPECT_TRUE(r.has_src_mac && r.has_dst_mac);
  EXPECT_EQ(r.src_mac[5], 0x55);
  EXPECT_EQ(r.dst_mac[1], 0x66);
  // boot = 1,700,000,001,000 - 6000
  EXPECT_EQ(r.first_ms, 1'700'000'001'000 - 6000 + 1000);
  EXPECT_EQ(r.last_ms, 1'700'000'001'000 - 6000 + 2000);

  // Same template id from another source id is another template space.
  Feed(c, s, V9Message(6000, 1700000001, 43, {Set(300, data)}));
  EXPECT_EQ(s.flows.size(), 1u);
  EXPECT_EQ(c.stats().Dropped(Drop::kNoTemplate), 2u);
}

TEST(NetFlow9, OptionsDataGivesTheSamplersRate) {
  FlowCollector c;
  Collect s;
  Bytes opt;
  // options template 400: scope System(1) len 4; options FLOW_SAMPLER_ID(48) 1, SAMPLING_INTERVAL(34) 4
  opt.u16(400).u16(4).u16(8).u16(1).u16(4).u16(48).u16(1).u16(34).u16(4).pad4();
  Bytes optdata;
  optdata.u32(0).u8(7).u32(100).pad4();
  Bytes data = V9Data(0x0A000001, 0x0A000002, 1500, 1, 7);
  data.pad4();
  Feed(c, s, V9Message(1000, 1700000000, 1, {Set(1, opt), Set(400, optdata), Set(0, V9Template(300)), Set(300, data)}));
  ASSERT_EQ(s.flows.size(), 1u);
  EXPECT_EQ(s.flows[0].sampling, 100u);
  EXPECT_EQ(s.flows[0].packets, 100u);
  EXPECT_EQ(s.flows[0].octets, 150000u);
}

// --- IPFIX ---------------------------------------------------------------

// src4, dst4, sport, dport, proto, octetDeltaCount reduced to 4 octets, packetDeltaCount 8,
// an enterprise element of 3 octets, a variable-length element (interfaceName 82), flowStart/EndMilliseconds.
Bytes IpfixTemplate(uint16_t id) {
  Bytes t;
  t.u16(id).u16(10);
  t.u16(8).u16(4).u16(12).u16(4).u16(7).u16(2).u16(11).u16(2).u16(4).u16(1);
  t.u16(1).u16(4).u16(2).u16(8);
  t.u16(0x8000 | 1234).u16(3).u32(29305);
  t.u16(82).u16(65535);
  t.u16(152).u16(8);
  return t;
}
Bytes IpfixRecord(uint32_t src, uint32_t dst, uint32_t octets, uint64_t packets, const std::string& ifname,
                  bool long_form = false) {
  Bytes d;
  d.u32(src).u32(dst).u16(5000).u16(443).u8(6).u32(octets).u64(packets).raw({9, 9, 9});
  if (long_form) d.u8(255).u16(ifname.size()); else d.u8(ifname.size());
  for (char ch : ifname) d.u8(static_cast<uint8_t>(ch));
  d.u64(1'700'000'000'123);
  return d;
}

TEST(Ipfix, EnterpriseAndVariableLengthFieldsAreSkippedByLength) {
  FlowCollector c;
  Collect s;
  Bytes tmpl = IpfixTemplate(256);
  Bytes data = IpfixRecord(0xC0A80001, 0xC0A80002, 4000, 5, "eth0");
  data.raw(IpfixRecord(0xC0A80003, 0xC0A80004, 70000, 1ull << 33, std::string(300, 'x'), true).b);
  data.u8(0).u8(0);  // padding shorter than a record
  Feed(c, s, IpfixMessage(1700000001, 7, {Set(2, tmpl), Set(256, data)}));
  ASSERT_EQ(s.flows.size(), 2u);
  EXPECT_EQ(Ip4(s.flows[0].src), "192.168.0.1");
  EXPECT_EQ(s.flows[0].octets, 4000u);
  EXPECT_EQ(s.flows[0].packets, 5u);
  EXPECT_EQ(s.flows[0].dst_port, 443);
  EXPECT_EQ(s.flows[0].domain, 7u);
  EXPECT_EQ(s.flows[0].first_ms, 1'700'000'000'123);
  EXPECT_EQ(s.flows[0].last_ms, 1'700'000'000'123);  // no end: the start
  EXPECT_EQ(Ip4(s.flows[1].dst), "192.168.0.4");
  EXPECT_EQ(s.flows[1].packets, 1ull << 33);
  EXPECT_EQ(c.stats().DroppedTotal(), 0u);
}

TEST(Ipfix, WithdrawalAndExpiryForgetTemplates) {
  CollectorLimits lim;
  lim.template_lifetime_ms = 60'000;
  FlowCollector c(lim);
  Collect s;
  const int64_t t0 = 1'700'000'000'000;
  Bytes rec = IpfixRecord(1, 2, 10, 1, "a");
  Feed(c, s, IpfixMessage(1, 1, {Set(2, IpfixTemplate(256)), Set(2, IpfixTemplate(257))}), t0);
  EXPECT_EQ(c.template_count(), 2u);
  Feed(c, s, IpfixMessage(1, 1, {Set(256, rec)}), t0 + 1000);
  EXPECT_EQ(s.flows.size(), 1u);

  Bytes withdraw;
  withdraw.u16(256).u16(0);
  Feed(c, s, IpfixMessage(1, 1, {Set(2, withdraw), Set(256, rec), Set(257, rec)}), t0 + 2000);
  EXPECT_EQ(s.flows.size(), 2u);  // only 257 is left
  EXPECT_EQ(c.stats().Dropped(Drop::kNoTemplate), 1u);

  // Lifetime passes without a refresh: 257 is forgotten too.
  Feed(c, s, IpfixMessage(1, 1, {Set(257, rec)}), t0 + 70'000);
  EXPECT_EQ(s.flows.size(), 2u);
  EXPECT_EQ(c.template_count(), 0u);

  // Withdraw-all: the set id as template id, no fields.
  Feed(c, s, IpfixMessage(1, 1, {Set(2, IpfixTemplate(256)), Set(2, IpfixTemplate(258))}), t0 + 80'000);
  Bytes all;
  all.u16(2).u16(0);
  Feed(c, s, IpfixMessage(1, 1, {Set(2, all)}), t0 + 80'001);
  EXPECT_EQ(c.template_count(), 0u);
}

TEST(Ipfix, ExportersAndDomainsHaveTheirOwnTemplates) {
  FlowCollector c;
  Collect s;
  Bytes rec = IpfixRecord(1, 2, 10, 1, "a");
  Feed(c, s, IpfixMessage(1, 1, {Set(2, IpfixTemplate(256))}));
  Feed(c, s, IpfixMessage(1, 2, {Set(256, rec)}));
  Feed(c, s, IpfixMessage(1, 1, {Set(256, rec)}), 1'700'000'000'000, kOther);
  EXPECT_TRUE(s.flows.empty());
  EXPECT_EQ(c.stats().Dropped(Drop::kNoTemplate), 2u);
  Feed(c, s, IpfixMessage(1, 1, {Set(256, rec)}));
  EXPECT_EQ(s.flows.size(), 1u);
}

TEST(Ipfix, OptionsTemplateSamplingAndIpv6) {
  FlowCollector c;
  Collect s;
  Bytes opt;
  // options template 300: 2 fields, 1 scope: selectorId(302) 2 octets; samplingPacketInterval(305) 4,
  // then a second options template with a samplingInterval(34) and no sampler scope (observationDomainId 149 scope).
  opt.u16(300).u16(3).u16(1).u16(302).u16(2).u16(305).u16(4).u16(306).u16(4);
  Bytes optdata;
  optdata.u16(9).u32(1).u32(63);  // 1 of every 64
  Bytes tmpl;
  tmpl.u16(256).u16(5).u16(27).u16(16).u16(28).u16(16).u16(1).u16(8).u16(2).u16(8).u16(302).u16(2);
  Bytes data;
  std::array<uint8_t, 16> a{0x20, 0x01, 0x0d, 0xb8};
  a[15] = 1;
  std::array<uint8_t, 16> b = a;
  b[15] = 2;
  data.raw(std::vector<uint8_t>(a.begin(), a.end())).raw(std::vector<uint8_t>(b.begin(), b.end()));
  data.u64(1000).u64(2).u16(9);
  Feed(c, s, IpfixMessage(1, 1, {Set(3, opt), Set(300, optdata), Set(2, tmpl), Set(256, data)}));
  ASSERT_EQ(s.flows.size(), 1u);
  EXPECT_EQ(s.flows[0].family, 6);
  EXPECT_EQ(s.flows[0].src, a);
  EXPECT_EQ(s.flows[0].dst, b);
  EXPECT_EQ(s.flows[0].sampling, 64u);
  EXPECT_EQ(s.flows[0].packets, 128u);
  EXPECT_EQ(s.flows[0].octets, 64000u);
}

// Every malformed datagram is counted under its reason and yields nothing;
// each limit has a row just inside (delivered whole) beside the one just
// outside, so a limit moved by one fails a row.
TEST(FlowDecoders, MalformedInputIsCountedAndDropped) {
  Bytes good_tmpl = IpfixTemplate(256);
  Bytes zero_len;  // a template whose records have no octets: would loop for ever
  zero_len.u16(256).u16(2).u16(1).u16(0).u16(2).u16(0);
  Bytes low_id;
  low_id.u16(12).u16(1).u16(1).u16(4);
  Bytes many;
  many.u16(256).u16(1000);
  for (int i = 0; i < 1000; ++i) many.u16(1).u16(1);
  Bytes truncated_var;
  truncated_var.u32(1).u32(2).u16(1).u16(2).u8(6).u32(1).u64(1).raw({1, 2, 3}).u8(200).u64(0);  // claims 200 octets
  Bytes scope_zero;
  scope_zero.u16(300).u16(1).u16(0).u16(1).u16(4);
  Bytes v5_short;
  v5_short.u16(5).u16(3).u32(0).u32(0).u32(0).u32(0).u32(0);  // claims 3 records, holds none
  Bytes v5_many;
  v5_many.u16(5).u16(31).u32(0).u32(0).u32(0).u32(0).u32(0);
  Bytes ipfix_len = IpfixMessage(1, 1, {Set(2, good_tmpl)});
  ipfix_len.set16(2, ipfix_len.size() + 10);  // message length past the datagram
  Bytes set_len = IpfixMessage(1, 1, {Set(2, good_tmpl)});
  set_len.set16(18, 2);  // a set shorter than its own header
  Bytes sflow_addr;
  sflow_addr.u32(5).u32(7).u32(0);
  Bytes sflow_samples;
  sflow_samples.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(0).u32(1).u32(1).u32(1000);  // sample past the end

  // NetFlow v5: `count` in the header, `present` whole records, then `extra`
  // octets (negative: the last record cut short).
  auto v5 = [](int count, int present, int extra = 0) {
    Bytes m;
    m.u16(5).u16(count).u32(10000).u32(1700000000).u32(0).u32(1).u8(0).u8(0).u16(0);
    for (int i = 0; i < present; ++i) m.raw(V5Record(0x0A000001 + i, 0x0A0000FE, 1, 60, 9000, 9000, 1000 + i, 80, 6).b);
    if (extra < 0) m.b.resize(m.b.size() + extra);
    for (int i = 0; i < extra; ++i) m.u8(0);
    return m;
  };
  // IPFIX data set of one record with the variable-length field claiming
  // `claim` octets and `have` present.
  auto var_record = [](int claim, int have) {
    Bytes d;
    d.u32(1).u32(2).u16(1).u16(2).u8(6).u32(1).u64(1).raw({1, 2, 3}).u8(claim);
    for (int i = 0; i < have; ++i) d.u8('x');
    d.u64(1'700'000'000'123);
    return d;
  };
  // A message whose last set's length says `delta` octets more than it holds.
  auto set_off_by = [](Bytes m, int delta) {
    const size_t last_set = m.size() - (IpfixRecord(1, 2, 10, 1, "a").size() + 4);
    m.set16(last_set + 2, IpfixRecord(1, 2, 10, 1, "a").size() + 4 + delta);
    return m;
  };
  Bytes ipfix_ok = IpfixMessage(1, 1, {Set(2, good_tmpl), Set(256, IpfixRecord(1, 2, 10, 1, "a"))});
  Bytes ipfix_len1 = ipfix_ok;
  ipfix_len1.set16(2, ipfix_ok.size() + 1);  // message length one past the datagram
  Bytes v9_tmpl = V9Template(300);
  Bytes v9_data = V9Data(0x0A000001, 0x0A000002, 1000, 10, 0);
  Bytes v9_ok = V9Message(6000, 1700000001, 1, {Set(0, v9_tmpl), Set(300, v9_data)});
  Bytes v9_set1 = v9_ok;
  v9_set1.set16(v9_ok.size() - v9_data.size() - 2, v9_data.size() + 4 + 1);  // flowset one past the end
  // sFlow v5 with one flow sample holding a raw header of `hlen` octets
  // claimed, `have` present; `slack` more octets claimed by the sample.
  auto sflow = [](uint32_t hlen, uint32_t have, int slack = 0) {
    Bytes raw;
    raw.u32(1).u32(64).u32(4).u32(hlen);
    for (uint32_t i = 0; i < have; ++i) raw.u8(0);
    Bytes fs;
    fs.u32(1).u32(3).u32(1).u32(1).u32(0).u32(3).u32(5).u32(1).u32(1).u32(raw.size()).raw(raw.b);
    Bytes d;
    d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(0).u32(1);
    d.u32(1).u32(fs.size() + slack).raw(fs.b);
    return d;
  };
  // sFlow v5 with `n` empty samples of another enterprise (skipped, 8 octets each).
  auto sflow_samples_n = [](uint32_t n) {
    Bytes d;
    d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(0).u32(n);
    for (uint32_t i = 0; i < n; ++i) d.u32(0x1000 | 1).u32(0);
    return d;
  };

  struct Case {
    const char* name;
    Bytes msg;
    std::optional<Drop> reason;  // none: taken whole
    size_t delivered = 0;        // flow records and sampled frames
  };
  const std::vector<Case> cases = {
      {"empty", Bytes{}, Drop::kShort},
      {"three octets", Bytes{{0, 10, 0}}, Drop::kShort},
      {"unknown version", Bytes{}.u16(7).u16(0).u32(0), Drop::kVersion},
      {"ipfix shorter than its header", Bytes{}.u16(10).u16(16).u32(0), Drop::kShort},
      {"ipfix length past the end", ipfix_len, Drop::kLength},
      {"set shorter than its header", set_len, Drop::kLength},
      {"zero-length records", IpfixMessage(1, 1, {Set(2, zero_len)}), Drop::kBadTemplate},
      {"template id below 256", IpfixMessage(1, 1, {Set(2, low_id)}), Drop::kBadTemplate},
      {"too many fields", IpfixMessage(1, 1, {Set(2, many)}), Drop::kBadTemplate},
      {"options template without scope", IpfixMessage(1, 1, {Set(3, scope_zero)}), Drop::kBadTemplate},
      {"variable length past the end", IpfixMessage(1, 1, {Set(2, good_tmpl), Set(256, truncated_var)}), Drop::kLength},
      {"v5 records missing", v5_short, Drop::kLength},
      {"v5 more than 30 records", v5_many, Drop::kLength},
      {"v9 shorter than its header", Bytes{}.u16(9).u16(0).u32(0).u32(0), Drop::kShort},
      {"sflow unknown address type", sflow_addr, Drop::kBadSample},
      {"sflow sample past the end", sflow_samples, Drop::kLength},
      // Limits, just inside and just outside.
      {"v5 30 records: the most", v5(30, 30), std::nullopt, 30},
      {"v5 31 records, all present", v5(31, 31), Drop::kLength},
      {"v5 exactly 24 + 2 x 48 octets", v5(2, 2), std::nullopt, 2},
      {"v5 one octet short of 24 + 2 x 48", v5(2, 2, -1), Drop::kLength},
      {"v5 one record", v5(1, 1), std::nullopt, 1},
      {"v5 no records", v5(0, 0), Drop::kLength},
      {"ipfix message and its last set ending with the datagram", ipfix_ok, std::nullopt, 1},
      {"ipfix length one past the datagram", ipfix_len1, Drop::kLength},
      {"ipfix set length one past the message", set_off_by(ipfix_ok, 1), Drop::kLength},
      {"variable length all present",
       IpfixMessage(1, 1, {Set(2, good_tmpl), Set(256, var_record(20, 20))}), std::nullopt, 1},
      {"variable length one octet past the end",
       IpfixMessage(1, 1, {Set(2, good_tmpl), Set(256, var_record(21, 20))}), Drop::kLength},
      {"v9 last flowset ending with the datagram", v9_ok, std::nullopt, 1},
      {"v9 flowset one octet past the end", v9_set1, Drop::kLength},
      {"sflow sample and its header exactly filling the datagram", sflow(16, 16), std::nullopt, 1},
      {"sflow sample one octet past the end", sflow(16, 16, 1), Drop::kLength},
      {"sflow header one octet past its record", sflow(17, 16), Drop::kBadSample},
      {"sflow 4096 samples: the most", sflow_samples_n(4096), std::nullopt, 0},
      {"sflow 4097 samples", sflow_samples_n(4097), Drop::kLength},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FlowCollector c;
    Collect s;
    Feed(c, s, k.msg);
    EXPECT_EQ(s.flows.size() + s.frames.size(), k.delivered);
    if (k.reason) {
      EXPECT_EQ(c.stats().Dropped(*k.reason), 1u);
      EXPECT_EQ(c.stats().DroppedTotal(), 1u);
    } else {
      EXPECT_EQ(c.stats().DroppedTotal(), 0u);
    }
  }
}

// --- sFlow v5 --------------------------------------------------------------

TEST(Sflow5, FlowSampleHeaderAndCounterSample) {
  // An Ethernet/IPv4/UDP header of 42 octets, padded to 44 in the record.
  std::vector<uint8_t> hdr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x66, 0x77, 0x88, 0x99, 0xaa, 0x08, 0x00,
                              0x45, 0, 0, 28, 0, 0, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2,
                              0x13, 0x88, 0x00, 0x35, 0, 8, 0, 0};
  Bytes raw_rec;
  raw_rec.u32(1).u32(1514).u32(4).u32(hdr.size()).raw(hdr).pad4();
  Bytes flow_sample;
  flow_sample.u32(1).u32(3).u32(512).u32(100000).u32(0).u32(3).u32(5).u32(1);
  flow_sample.u32(1).u32(raw_rec.size()).raw(raw_rec.b);
  Bytes counters;
  counters.u32(4).u32(6).u64(1000000000).u32(1).u32(3);
  counters.u64(123456789012ull).u32(10).u32(11).u32(12).u32(0).u32(1).u32(0);
  counters.u64(987654321ull).u32(20).u32(21).u32(22).u32(0).u32(2).u32(1);
  ASSERT_EQ(counters.size(), 88u);
  Bytes counter_sample;
  counter_sample.u32(1).u32(4).u32(1).u32(1).u32(counters.size()).raw(counters.b);
  Bytes d;
  d.u32(5).u32(1).u32(0x7f000001).u32(2).u32(99).u32(5000).u32(2);
  d.u32(1).u32(flow_sample.size()).raw(flow_sample.b);
  d.u32(2).u32(counter_sample.size()).raw(counter_sample.b);
  FlowCollector c;
  Collect s;
  Feed(c, s, d);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].frame_length, 1514u);
  EXPECT_EQ(s.frames[0].sampling, 512u);
  EXPECT_EQ(s.frames[0].input_if, 3u);
  EXPECT_EQ(s.frames[0].output_if, 5u);
  EXPECT_EQ(s.frames[0].domain, 2u);
  EXPECT_EQ(s.headers[0], hdr);
  ASSERT_EQ(s.counters.size(), 1u);
  EXPECT_EQ(s.counters[0].if_index, 4u);
  EXPECT_EQ(s.counters[0].in_octets, 123456789012ull);
  EXPECT_EQ(s.counters[0].out_bcast, 22u);
  EXPECT_EQ(c.stats().DroppedTotal(), 0u);
}

// --- Export ------------------------------------------------------------------

TEST(IpfixExport, WhatWeSendDecodesToTheSameTotals) {
  ExporterOptions opt;
  opt.active_timeout_ms = 10'000;
  opt.idle_timeout_ms = 3'000;
  opt.mtu = 300;  // several messages
  std::vector<std::vector<uint8_t>> sent;
  IpfixExporter ex(opt, [&](const uint8_t* p, size_t n) { sent.emplace_back(p, p + n); });
  uint64_t octets = 0, packets = 0;
  const int64_t t0 = 1'700'000'000'000;
  for (int i = 0; i < 40; ++i) {
    ExportKey k;
    k.family = (i % 4 == 0) ? 6 : 4;
    k.src[0] = 10;
    k.src[3] = static_cast<uint8_t>(i);
    k.dst[0] = 10;
    k.dst[3] = 200;
    k.protocol = 6;
    k.src_port = static_cast<uint16_t>(1000 + i);
    k.dst_port = 80;
    for (int j = 0; j <= i; ++j) {
      ex.Add(k, nullptr, nullptr, 1, 100 + j, t0 + j * 100);
      ++packets;
      octets += 100 + j;
    }
  }
  ex.Tick(t0 + 1000);  // nothing is idle or old enough yet
  EXPECT_TRUE(sent.empty());
  ex.Tick(t0 + 8'000);  // flows idle since their last frame: all out
  EXPECT_EQ(ex.flows(), 0u);
  EXPECT_GT(sent.size(), 1u);

  FlowCollector c;
  Collect s;
  for (const auto& m : sent) {
    ASSERT_LE(m.size(), 300u);
    c.Decode(kExporter, m.data(), m.size(), t0 + 9'000, s);
  }
  EXPECT_EQ(c.stats().DroppedTotal(), 0u);
  ASSERT_EQ(s.flows.size(), 40u);
  uint64_t got_o = 0, got_p = 0;
  for (const FlowRecord& r : s.flows) {
    got_o += r.octets;
    got_p += r.packets;
    EXPECT_LE(r.first_ms, r.last_ms);
  }
  EXPECT_EQ(got_o, octets);
  EXPECT_EQ(got_p, packets);
}

TEST(IpfixExport, ActiveTimeoutSplitsALongFlow) {
  ExporterOptions opt;
  opt.active_timeout_ms = 5'000;
  opt.idle_timeout_ms = 60'000;
  std::vector<std::vector<uint8_t>> sent;
  IpfixExporter ex(opt, [&](const uint8_t* p, size_t n) { sent.emplace_back(p, p + n); });
  ExportKey k;
  k.src[0] = 1;
  k.dst[0] = 2;
  const int64_t t0 = 1'000'000;
  for (int s = 0; s < 12; ++s) {
    ex.Add(k, nullptr, nullptr, 1, 1000, t0 + s * 1000);
    ex.Tick(t0 + s * 1000);
  }
  ex.Flush(t0 + 12'000);
  FlowCollector c;
  Collect got;
  for (const auto& m : sent) c.Decode(kExporter, m.data(), m.size(), t0, got);
  // Frames at 0-5 s go out when the flow is 5 s old, those at 6-11 s likewise;
  // the flush finds nothing left.
  ASSERT_EQ(got.flows.size(), 2u);
  EXPECT_EQ(got.flows[0].octets, 6'000u);
  EXPECT_EQ(got.flows[1].octets, 6'000u);
  EXPECT_EQ(got.flows[0].last_ms - got.flows[0].first_ms, 5'000);
}

}  // namespace
}  // namespace nv::flows
