// SPDX-License-Identifier: GPL-3.0-or-later
// The collector against hostile exporters: counts no flow can have are
// dropped under their reason; state appears only for templates and stays
// within its quotas and memory bound however many exporters and domains
// datagrams claim; a template flood does not lock a good exporter out.
// Datagrams go to the decoder in-process, so millions of them stay fast.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flows/flow_collector.h"
#include "tests/flows/flow_builder.h"

namespace nv::flows {
namespace {

using test::Bytes;
using test::IpfixMessage;
using test::Set;

constexpr int64_t kNow = 1'700'000'000'000;

struct Collect : FlowSink {
  std::vector<FlowRecord> flows;
  std::vector<SampledFrame> frames;
  void OnFlow(const FlowRecord& r) override { flows.push_back(r); }
  void OnSampledFrame(const SampledFrame& f) override { frames.push_back(f); }
};

struct Discard : FlowSink {
  uint64_t records = 0;
  void OnFlow(const FlowRecord&) override { ++records; }
};

Endpoint Exporter(uint32_t n, uint16_t port = 4739) { return EndpointFromIPv4(htonl(0x0a000000 + n), port); }

size_t RssBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A template of octets, packets, addresses, a sampling interval and the
// flow's start and end in ms; and one record of it.
Bytes CountTemplate(uint16_t id = 256) {
  Bytes t;
  t.u16(id).u16(7).u16(8).u16(4).u16(12).u16(4).u16(1).u16(8).u16(2).u16(8).u16(34).u16(4).u16(152).u16(8).u16(153).u16(8);
  return t;
}
Bytes CountRecord(uint64_t octets, uint64_t packets, uint32_t rate, int64_t first_ms, int64_t last_ms) {
  Bytes r;
  r.u32(0x0a000001).u32(0x0a000002).u64(octets).u64(packets).u32(rate).u64(first_ms).u64(last_ms);
  return r;
}

TEST(HostileFlows, ImplausibleCountsAreDroppedUnderTheirReason) {
  constexpr uint64_t kNone = ~0ull;
  struct Case {
    const char* name;
    uint64_t octets, packets;
    uint32_t rate;
    int64_t seconds;      // the record's duration
    Drop why;             // kCount_: delivered
    uint64_t want_packets = kNone, want_octets = kNone;
  };
  const Case cases[] = {
      {"2^62 octets in one packet", 1ull << 62, 1, 0, 1, Drop::kOctetsPerPacket},
      {"2^40 octets in one packet", 1ull << 40, 1, 0, 1, Drop::kOctetsPerPacket},
      {"65,536 octets in one packet", 65536, 1, 0, 1, Drop::kOctetsPerPacket},
      {"65,535 octets a packet", 2 * 65535, 2, 0, 1, Drop::kCount_, 2, 2 * 65535},
      {"2^40 packets", 64ull << 40, 1ull << 40, 0, 3600, Drop::kRecordCount},
      {"2^62 of each", 1ull << 62, 1ull << 62, 0, 3600, Drop::kRecordCount},
      {"past 2^48 octets", (1ull << 48) + 1, 1ull << 36, 0, 3600, Drop::kRecordCount},
      {"10^10 packets in a second", 640'000'000'000ull, 10'000'000'000ull, 0, 1, Drop::kLinkRate},
      {"2 TB in a second", 2'000'000'000'000ull, 2'000'000'000ull, 0, 1, Drop::kLinkRate},
      {"an hour at 10 Gbit/s", 4'500'000'000'000ull, 3'000'000'000ull, 0, 3600, Drop::kCount_, 3'000'000'000ull,
       4'500'000'000'000ull},
      {"sampled 1 in 2^32 - 1", 64, 1, 0xffffffffu, 1, Drop::kSamplingRate},
      {"sampled 1 in 3,000,000", 1514, 1, 3'000'000, 0, Drop::kCount_, 3'000'000, 4'542'000'000ull},
      {"sampled past the link's second", 100 * 1514, 100, 1'000'000'000, 0, Drop::kLinkRate},
  };
  for (const bool v9 : {false, true})
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (v9 ? " (v9)" : " (IPFIX)"));
    FlowCollector col;
    Collect s;
    const int64_t first = kNow - 10'000'000;
    const Bytes tmpl = Set(v9 ? 0 : 2, CountTemplate());
    const Bytes data = Set(256, CountRecord(c.octets, c.packets, c.rate, first, first + c.seconds * 1000));
    const Bytes m = v9 ? test::V9Message(1000, 1'700'000'000, 1, {tmpl, data})
                       : IpfixMessage(1'700'000'000, 1, {tmpl, data});
    col.Decode(Exporter(1), m.b.data(), m.b.size(), kNow, s);
    if (c.why == Drop::kCount_) {
      EXPECT_EQ(col.stats().DroppedTotal(), 0u);
      ASSERT_EQ(s.flows.size(), 1u);
      EXPECT_EQ(s.flows[0].packets, c.want_packets);
      EXPECT_EQ(s.flows[0].octets, c.want_octets);
    } else {
      EXPECT_TRUE(s.flows.empty());
      EXPECT_EQ(col.stats().records, 0u);
      EXPECT_EQ(col.stats().Dropped(c.why), 1u) << DropName(c.why);
      EXPECT_EQ(col.stats().DroppedTotal(), 1u);
    }
  }
}

// A template without a packet count cannot be checked per packet; its
// octets are still bounded.
TEST(HostileFlows, RecordsWithoutPacketsAreBoundedByOctets) {
  Bytes t;
  t.u16(256).u16(3).u16(8).u16(4).u16(12).u16(4).u16(1).u16(8);
  for (auto [octets, delivered] : {std::pair{uint64_t{1'000'000}, true}, std::pair{uint64_t{1} << 62, false}}) {
    FlowCollector col;
    Collect s;
    Bytes r;
    r.u32(0x0a000001).u32(0x0a000002).u64(octets);
    const Bytes m = IpfixMessage(1'700'000'000, 1, {Set(2, t), Set(256, r)});
    col.Decode(Exporter(1), m.b.data(), m.b.size(), kNow, s);
    EXPECT_EQ(s.flows.size(), delivered ? 1u : 0u) << octets;
    EXPECT_EQ(col.stats().Dropped(Drop::kRecordCount), delivered ? 0u : 1u) << octets;
  }
}

Bytes SflowDatagram(const Bytes& sample) {
  Bytes d;
  d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(5000).u32(1);
  d.u32(1).u32(sample.size()).raw(sample.b);
  return d;
}
// A flow sample of one record: a raw packet header, or IPv4 data.
Bytes SflowSample(uint32_t rate, uint32_t record_format, const Bytes& record) {
  Bytes s;
  s.u32(1).u32(3).u32(rate).u32(rate).u32(0).u32(3).u32(4).u32(1);
  s.u32(record_format).u32(record.size()).raw(record.b);
  return s;
}
Bytes RawHeader(uint32_t frame_length) {
  Bytes h;
  h.u32(1).u32(frame_length).u32(4).u32(16);
  for (int i = 0; i < 16; ++i) h.u8(i);
  return h;
}
Bytes Ipv4Data(uint32_t length) {
  Bytes r;
  r.u32(length).u32(6).u32(0x0a000001).u32(0x0a000002).u32(1234).u32(80).u32(0x18).u32(0);
  return r;
}

TEST(HostileFlows, ImplausibleSflowAndNetFlow5CountsAreDropped) {
  struct Case { const char* name; Bytes datagram; Drop why; };
  Bytes v5;
  v5.u16(5).u16(1).u32(10000).u32(1'700'000'000).u32(0).u32(0).u8(0).u8(0).u16(0);
  v5.u32(0x0a000001).u32(0x0a000002).u32(0).u16(1).u16(2).u32(1).u32(0xffffffffu).u32(1000).u32(2000);
  v5.u16(1).u16(2).u8(0).u8(0).u8(6).u8(0).u16(0).u16(0).u8(0).u8(0).u16(0);
  const Case cases[] = {
      {"sFlow header, length and rate 2^32 - 1", SflowDatagram(SflowSample(0xffffffffu, 1, RawHeader(0xffffffffu))),
       Drop::kSamplingRate},
      {"sFlow header of a 2^32 - 1 octet frame", SflowDatagram(SflowSample(100, 1, RawHeader(0xffffffffu))),
       Drop::kOctetsPerPacket},
      {"sFlow IPv4 data of 2^32 - 1 octets", SflowDatagram(SflowSample(1, 3, Ipv4Data(0xffffffffu))),
       Drop::kOctetsPerPacket},
      {"sFlow IPv4 data sampled 1 in 2^32 - 1", SflowDatagram(SflowSample(0xffffffffu, 3, Ipv4Data(1500))),
       Drop::kSamplingRate},
      {"v5 one packet of 2^32 - 1 octets", v5, Drop::kOctetsPerPacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowCollector col;
    Collect s;
    col.Decode(Exporter(1, 6343), c.datagram.b.data(), c.datagram.size(), kNow, s);
    EXPECT_TRUE(s.flows.empty());
    EXPECT_TRUE(s.frames.empty());
    EXPECT_EQ(col.stats().Dropped(c.why), 1u);
    EXPECT_EQ(col.stats().DroppedTotal(), 1u);
  }
  // What a real agent sends passes: 1 in 3,000,000 of a 1,518-octet frame.
  FlowCollector col;
  Collect s;
  const Bytes ok = SflowDatagram(SflowSample(3'000'000, 1, RawHeader(1518)));
  col.Decode(Exporter(1, 6343), ok.b.data(), ok.size(), kNow, s);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].sampling, 3'000'000u);
  EXPECT_EQ(s.frames[0].frame_length, 1518u);
  EXPECT_EQ(col.stats().DroppedTotal(), 0u);
}

// An interface whose counter samples gave its speed holds its samples'
// rates to one second of its packets (1 Gbit/s: 1,488,095); others are
// held to the fastest link's.
TEST(HostileFlows, SflowRatesAreHeldToTheInterfacesSpeed) {
  Bytes counters;
  counters.u32(3).u32(6).u64(1'000'000'000).u32(1).u32(3);
  counters.u64(5000).u32(10).u32(0).u32(0).u32(0).u32(0).u32(0);
  counters.u64(7000).u32(10).u32(0).u32(0).u32(0).u32(0).u32(0);
  Bytes csample;
  csample.u32(1).u32(3).u32(1).u32(1).u32(counters.size()).raw(counters.b);
  Bytes cd;
  cd.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(5000).u32(1).u32(2).u32(csample.size()).raw(csample.b);
  auto sample_of = [](uint32_t ifindex, uint32_t rate) {
    Bytes s;
    s.u32(1).u32(ifindex).u32(rate).u32(rate).u32(0).u32(ifindex).u32(4).u32(1);
    const Bytes h = RawHeader(1518);
    s.u32(1).u32(h.size()).raw(h.b);
    return SflowDatagram(s);
  };
  struct Case { const char* name; uint32_t ifindex, rate; bool counted; };
  const Case cases[] = {
      {"1 in 1,000 on the 1 Gbit/s interface", 3, 1000, true},
      {"1 in 1,488,095 there", 3, 1'488'095, true},
      {"1 in 3,000,000 there", 3, 3'000'000, false},
      {"1 in 3,000,000 on an interface of unknown speed", 4, 3'000'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowCollector col;
    Collect s;
    col.Decode(Exporter(1, 6343), cd.b.data(), cd.size(), kNow, s);
    ASSERT_EQ(col.stats().counter_samples, 1u);
    const Bytes d = sample_of(c.ifindex, c.rate);
    col.Decode(Exporter(1, 6343), d.b.data(), d.size(), kNow, s);
    EXPECT_EQ(s.frames.size(), c.counted ? 1u : 0u);
    EXPECT_EQ(col.stats().Dropped(Drop::kSamplingRate), c.counted ? 0u : 1u);
    // Another exporter's interface 3 is not the same interface.
    col.Decode(Exporter(2, 6343), d.b.data(), d.size(), kNow, s);
    EXPECT_EQ(s.frames.size(), c.counted ? 2u : 1u);
  }
}

// The reviewer's datagram again and again: nothing is delivered, nothing
// accumulates beyond the one template it carries.
TEST(HostileFlows, HugeCountDatagramsLeaveMemoryFlat) {
  FlowCollector col;
  Discard s;
  const Bytes m = IpfixMessage(1'700'000'000, 1, {Set(2, CountTemplate()),
                                                  Set(256, CountRecord(1ull << 62, 1, 0, kNow, kNow))});
  const Bytes sf = SflowDatagram(SflowSample(0xffffffffu, 1, RawHeader(0xffffffffu)));
  col.Decode(Exporter(1), m.b.data(), m.size(), kNow, s);
  const size_t mem = col.memory_bytes();
  const size_t rss = RssBytes();
  constexpr int kRounds = 200'000;
  for (int i = 0; i < kRounds; ++i) {
    col.Decode(Exporter(1), m.b.data(), m.size(), kNow, s);
    col.Decode(Exporter(2, 6343), sf.b.data(), sf.size(), kNow, s);
  }
  EXPECT_EQ(s.records, 0u);
  EXPECT_EQ(col.stats().Dropped(Drop::kOctetsPerPacket), kRounds + 1u);
  EXPECT_EQ(col.stats().Dropped(Drop::kSamplingRate), static_cast<uint64_t>(kRounds));
  EXPECT_EQ(col.memory_bytes(), mem);
  EXPECT_EQ(col.template_count(), 1u);
  EXPECT_LT(RssBytes(), rss + (4u << 20));
}

// 2,000,000 datagrams, each claiming another observation domain: headers
// alone create nothing; with a template each, the state stays within its
// quota (256 domains per exporter) and the memory bound.
TEST(HostileFlows, ChangingDomainIdsKeepMemoryBounded) {
  FlowCollector col;
  Discard s;
  const size_t rss = RssBytes();
  Bytes header = IpfixMessage(1'700'000'000, 0, {});
  for (uint32_t i = 0; i < 2'000'000; ++i) {
    header.b[12] = static_cast<uint8_t>(i >> 24);
    header.b[13] = static_cast<uint8_t>(i >> 16);
    header.b[14] = static_cast<uint8_t>(i >> 8);
    header.b[15] = static_cast<uint8_t>(i);
    col.Decode(Exporter(1), header.b.data(), header.size(), kNow, s);
  }
  EXPECT_EQ(col.stats().datagrams, 2'000'000u);
  EXPECT_EQ(col.exporter_count(), 0u);
  EXPECT_EQ(col.memory_bytes(), 0u);
  EXPECT_LT(RssBytes(), rss + (4u << 20));

  Bytes small;
  small.u16(256).u16(1).u16(8).u16(4);
  Bytes m = IpfixMessage(1'700'000'000, 0, {Set(2, small)});
  for (uint32_t i = 0; i < 2'000'000; ++i) {
    m.b[12] = static_cast<uint8_t>(i >> 24);
    m.b[13] = static_cast<uint8_t>(i >> 16);
    m.b[14] = static_cast<uint8_t>(i >> 8);
    m.b[15] = static_cast<uint8_t>(i);
    // Two hundred exporters share the domains: each fills its quota.
    col.Decode(Exporter(i % 200), m.b.data(), m.size(), kNow, s);
  }
  const CollectorLimits lim;
  EXPECT_EQ(col.exporter_count(), 200u);
  EXPECT_EQ(col.template_count(), 200u * lim.domains_per_exporter);
  EXPECT_EQ(col.stats().Dropped(Drop::kQuota), 2'000'000u - 200u * lim.domains_per_exporter);
  EXPECT_LE(col.memory_bytes(), lim.memory_bytes);
  // What the store accounts for is what it holds (allocator slack aside).
  EXPECT_LT(RssBytes(), rss + lim.memory_bytes + (16u << 20));
}

// Good exporter's records: a template and 20 records of it.
Bytes GoodMessage(uint32_t n_records, bool with_template) {
  Bytes recs;
  for (uint32_t i = 0; i < n_records; ++i) recs.raw(CountRecord(1500, 1, 0, kNow - 1000, kNow).b);
  if (with_template) return IpfixMessage(1'700'000'000, 7, {Set(2, CountTemplate()), Set(256, recs)});
  return IpfixMessage(1'700'000'000, 7, {Set(256, recs)});
}

TEST(HostileFlows, ATemplateFloodDoesNotLockOutGoodExporters) {
  struct Flood { const char* name; uint32_t exporters, templates_each, fields; };
  const Flood floods[] = {
      {"100,000 spoofed exporters, one small template each", 100'000, 1, 1},
      {"70,000 large templates from 70 exporters", 70, 1000, 200},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.name);
    FlowCollector col;
    Discard s;
    const CollectorLimits lim;
    // One exporter was established before the flood.
    const Endpoint busy = Exporter(0xffff00);
    const Bytes first = GoodMessage(20, true);
    col.Decode(busy, first.b.data(), first.size(), kNow, s);
    ASSERT_EQ(s.records, 20u);
    for (uint32_t x = 0; x < f.exporters; ++x) {
      for (uint32_t t = 0; t < f.templates_each; t += 10) {
        // Ten templates a message.
        Bytes set;
        for (uint32_t k = t; k < std::min(t + 10, f.templates_each); ++k) {
          set.u16(256 + k).u16(f.fields);
          for (uint32_t fi = 0; fi < f.fields; ++fi) set.u16(1000 + fi).u16(4);
        }
        const Bytes m = IpfixMessage(1'700'000'000, 1, {Set(2, set)});
        col.Decode(Exporter(x + 1), m.b.data(), m.size(), kNow, s);
      }
    }
    // Every flood template was taken (others made room), and the bounds held.
    EXPECT_EQ(col.stats().templates, 1u + f.exporters * f.templates_each);
    EXPECT_EQ(col.stats().DroppedTotal(), 0u);
    EXPECT_LE(col.memory_bytes(), lim.memory_bytes);
    EXPECT_LE(col.template_count(), lim.templates_total);
    // A new exporter after the flood: its template is taken, every record counted.
    const uint64_t before = s.records;
    const Bytes good = GoodMessage(20, true);
    col.Decode(Exporter(0xfffff0), good.b.data(), good.size(), kNow, s);
    EXPECT_EQ(s.records - before, 20u);
    // The established exporter kept its template through the flood.
    const Bytes more = GoodMessage(20, false);
    col.Decode(busy, more.b.data(), more.size(), kNow, s);
    EXPECT_EQ(s.records - before, 40u);
    EXPECT_EQ(col.stats().Dropped(Drop::kNoTemplate), 0u);
  }
}

TEST(HostileFlows, QuotasBindOneExporterAndRefreshesAreAlwaysTaken) {
  CollectorLimits lim;
  lim.templates_per_exporter = 8;
  lim.domains_per_exporter = 3;
  lim.templates_per_domain = 5;
  FlowCollector col(lim);
  Discard s;
  auto templates = [](uint16_t from, uint16_t n) {
    Bytes set;
    for (uint16_t k = 0; k < n; ++k) set.u16(from + k).u16(1).u16(8).u16(4);
    return set;
  };
  auto send = [&](uint32_t domain, const Bytes& set) {
    const Bytes m = IpfixMessage(1'700'000'000, domain, {Set(2, set)});
    col.Decode(Exporter(1), m.b.data(), m.size(), kNow, s);
  };
  send(1, templates(256, 6));  // one over the domain's five
  EXPECT_EQ(col.stats().Dropped(Drop::kLimit), 1u);
  send(2, templates(256, 4));  // the exporter's eight are full now
  EXPECT_EQ(col.stats().Dropped(Drop::kQuota), 1u);
  send(3, templates(256, 1));
  send(4, templates(256, 1));  // a fourth domain
  EXPECT_EQ(col.stats().Dropped(Drop::kQuota), 3u);
  EXPECT_EQ(col.template_count(), 8u);
  // Refreshes of what it has are taken, quota or not.
  const uint64_t learnt = col.stats().templates;
  send(1, templates(256, 5));
  EXPECT_EQ(col.stats().templates, learnt + 5);
  EXPECT_EQ(col.stats().Dropped(Drop::kQuota), 3u);
  // Another exporter has quotas of its own.
  const Bytes m = IpfixMessage(1'700'000'000, 1, {Set(2, templates(256, 5))});
  col.Decode(Exporter(2), m.b.data(), m.size(), kNow, s);
  EXPECT_EQ(col.template_count(), 13u);
}

TEST(HostileFlows, RefreshesAreTakenWhenTheStoreIsFull) {
  CollectorLimits lim;
  lim.templates_total = 4;
  FlowCollector col(lim);
  Discard s;
  // Four established exporters fill the store.
  for (uint32_t x = 1; x <= 4; ++x) {
    const Bytes m = GoodMessage(1, true);
    col.Decode(Exporter(x), m.b.data(), m.size(), kNow, s);
  }
  ASSERT_EQ(col.template_count(), 4u);
  const Bytes refresh = GoodMessage(1, true);
  const Bytes data = GoodMessage(1, false);
  for (uint32_t x = 1; x <= 4; ++x) col.Decode(Exporter(x), refresh.b.data(), refresh.size(), kNow, s);
  EXPECT_EQ(col.stats().templates, 8u);
  EXPECT_EQ(col.stats().DroppedTotal(), 0u);
  // A fifth takes the place of the least recently heard one (exporter 1).
  col.Decode(Exporter(5), refresh.b.data(), refresh.size(), kNow, s);
  EXPECT_EQ(col.template_count(), 4u);
  const uint64_t before = s.records;
  for (uint32_t x = 1; x <= 5; ++x) col.Decode(Exporter(x), data.b.data(), data.size(), kNow, s);
  EXPECT_EQ(s.records - before, 4u);
  EXPECT_EQ(col.stats().Dropped(Drop::kNoTemplate), 1u);
}

TEST(HostileFlows, JunkCreatesNoStateAndExpiredStateIsFreed) {
  FlowCollector col;
  Discard s;
  Bytes withdraw;
  withdraw.u16(2).u16(0);  // withdraw all templates
  const Bytes junk[] = {
      IpfixMessage(1'700'000'000, 5, {Set(256, Bytes{}.u32(1).u32(2))}),  // data without a template
      IpfixMessage(1'700'000'000, 5, {Set(2, withdraw)}),
      IpfixMessage(1'700'000'000, 5, {Set(2, Bytes{}.u16(256).u16(1).u16(8).u16(0))}),  // a record of no octets
      test::V9Message(1000, 1'700'000'000, 5, {Set(300, Bytes{}.u32(0))}),
  };
  for (uint32_t i = 0; i < 10'000; ++i)
    for (const Bytes& m : junk) col.Decode(Exporter(i), m.b.data(), m.size(), kNow, s);
  EXPECT_EQ(col.exporter_count(), 0u);
  EXPECT_EQ(col.memory_bytes(), 0u);

  const Bytes good = GoodMessage(1, true);
  col.Decode(Exporter(1), good.b.data(), good.size(), kNow, s);
  EXPECT_GT(col.memory_bytes(), 0u);
  EXPECT_EQ(col.exporter_count(), 1u);
  // Past the template lifetime the exporter's data is refused and its state freed.
  const Bytes data = GoodMessage(1, false);
  col.Decode(Exporter(1), data.b.data(), data.size(), kNow + 31 * 60 * 1000, s);
  EXPECT_EQ(col.stats().Dropped(Drop::kNoTemplate), 10'000u * 2 + 1);
  EXPECT_EQ(col.exporter_count(), 0u);
  EXPECT_EQ(col.memory_bytes(), 0u);
}

}  // namespace
}  // namespace nv::flows
