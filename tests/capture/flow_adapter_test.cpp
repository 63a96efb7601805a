// SPDX-License-Identifier: GPL-3.0-or-later
// A flow adapter bound through the driver: NetFlow datagrams sent to its
// port on loopback come out of the traffic log as weighted entries and
// count in the statistics as the frames they stand for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <set>
#include <vector>

#include "tests/base/wait_until.h"
#include "accounting/lookup_tables.h"
#include "capture/capture_driver.h"
#include "base/segments.h"
#include "capture/flow_source.h"
#include "capture/stat_counters.h"
#include "flows/flow_collector.h"
#include "tests/capture/pcap_writer.h"
#include "tests/flows/flow_builder.h"
#include "tests/flows/udp_test_util.h"

namespace nv {
namespace {

// One NetFlow v5 datagram with the given (packets, octets, dst port) records.
std::vector<uint8_t> V5(const std::vector<std::array<uint32_t, 3>>& recs) {
  std::vector<uint8_t> b;
  auto u16 = [&](uint32_t v) { b.push_back(v >> 8); b.push_back(v & 0xff); };
  auto u32 = [&](uint32_t v) { u16(v >> 16); u16(v & 0xffff); };
  u16(5); u16(recs.size()); u32(1000); u32(1700000000); u32(0); u32(0); u16(0); u16(0);
  for (const auto& r : recs) {
    u32(0xC0A80A01); u32(0xC0A80A02); u32(0); u16(1); u16(2); u32(r[0]); u32(r[1]); u32(0); u32(500);
    u16(40000); u16(r[2]); b.push_back(0); b.push_back(0x18); b.push_back(6); b.push_back(0); u16(0); u16(0);
    b.push_back(24); b.push_back(24); u16(0);
  }
  return b;
}

using flowtest::FreeUdpPort;
using flowtest::SendTo;

TEST(FlowAdapter, NamesAreCheckedBeforeBinding) {
  struct Case { const char* name; bool ok; uint16_t port; const char* addr; };
  const Case cases[] = {
      {"udp:2055", true, 2055, ""},
      {"udp:4739@127.0.0.1", true, 4739, "127.0.0.1"},
      {"udp:6343@[::1]", true, 6343, "::1"},
      {"udp:0", false, 0, ""},
      {"udp:65536", false, 0, ""},
      {"udp:", false, 0, ""},
      {"udp:20x5", false, 0, ""},
      {"udp:2055@host.example", false, 0, ""},
      {"eth0", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowAdapterSpec s;
    std::string why;
    EXPECT_EQ(ParseFlowAdapter(c.name, &s, &why), c.ok);
    if (c.ok) {
      EXPECT_EQ(s.port, c.port);
      EXPECT_EQ(s.address, c.addr);
    } else {
      EXPECT_NE(why.find(c.name), std::string::npos);
    }
  }
}

// A flow's counts, however large, are kept exactly in a bounded number of
// entries: one up to 2^40 - 1 frames and 2^48 - 1 octets, a few past that,
// none (refused) where more than kMaxFlowEntries would be needed.
TEST(FlowAdapter, FlowsBecomeABoundedNumberOfExactEntries) {
  struct Case { const char* name; uint64_t packets, octets; size_t entries; };
  const Case cases[] = {
      {"small", 3, 180, 1},
      {"past 32 bits", 7'000'000, 10'000'000'000ull, 1},
      {"one packet of 2^40 octets", 1, 1ull << 40, 1},
      {"sFlow 1:3,000,000 of 1514 octets", 3'000'000, 4'542'000'000ull, 1},
      {"the widest entry", kMaxEntryFrames, kMaxEntryOctets, 1},
      {"just past it", kMaxEntryFrames + 1, 10, 2},
      {"sixteen entries' worth", 16 * kMaxEntryFrames, 16 * kMaxEntryOctets, 16},
      {"more than sixteen", 16 * kMaxEntryFrames + 1, 0, 0},
      {"2^62 octets", 1, 1ull << 62, 0},
      {"everything", ~0ull, ~0ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    flows::FlowRecord r;
    r.family = 4;
    r.src = {10, 0, 0, 1};
    r.dst = {224, 0, 0, 251};
    r.protocol = 17;
    r.src_port = 5353;
    r.dst_port = 5353;
    r.packets = c.packets;
    r.octets = c.octets;
    FlowEntries out;
    EXPECT_EQ(FlowToEntries(r, &out), c.entries != 0);
    ASSERT_EQ(out.entries.size(), c.entries);
    if (c.entries == 0) continue;
    uint64_t p = 0, o = 0;
    for (const LogEntry& e : out.entries) {
      p += FramesOf(e);
      o += OctetsOf(e);
      EXPECT_EQ(e.flags & (kPtIP | kPtUDP), kPtIP | kPtUDP);
      EXPECT_EQ(e.dst_port, 5353);
    }
    EXPECT_EQ(p, c.packets);
    EXPECT_EQ(o, c.octets);
    EXPECT_EQ(out.packets, c.packets);
    EXPECT_EQ(out.octets, c.octets);
    EXPECT_EQ(out.frame.cast, kCastMulticast);
  }
}

TEST(FlowAdapter, RecordsBecomeWeightedLogEntriesAndCounts) {
  const uint16_t port = FreeUdpPort();
  const std::string name = "udp:" + std::to_string(port) + "@127.0.0.1";
  DriverHandle h;
  SetFlowAdapter(h, name);
  std::string why;
  ASSERT_TRUE(OpenDevice(h, &why)) << why;
  auto list = GetAdapterList(h);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front(), name);
  EXPECT_TRUE(IsLanAdapter(h, name));
  MediumType m = kMediumEthernet;
  int promisc = 1;
  ASSERT_TRUE(OpenDriver(h, m, 0, promisc, name, &why)) << why;
  EXPECT_TRUE(IsFlowBinding(h));
  ASSERT_TRUE(ClearStatistics(h));
  ASSERT_TRUE(StartLog(h));
  SendTo(port, V5({{3, 180, 80}, {2, 3000, 21}}));
  SendTo(port, {1, 2, 3});  // not a flow datagram: counted and dropped

  std::vector<LogEntry> got;
  std::vector<uint8_t> buf(kLogBufferSize);
  nv::testing::WaitUntil([&] {
    if (!PollLog(h, buf.data(), buf.size())) return true;
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    for (uint32_t k = 0; k < n; ++k) {
      LogEntry e;
      std::memcpy(&e, buf.data() + 4 + k * sizeof(LogEntry), sizeof e);
      got.push_back(e);
    }
    return got.size() >= 2;
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(FramesOf(got[0]), 3u);
  EXPECT_EQ(got[0].length, 180u);
  EXPECT_EQ(got[0].dst_port, 80);
  EXPECT_NE(got[0].flags & kPtHTTP, 0);
  EXPECT_EQ(FramesOf(got[1]), 2u);
  EXPECT_NE(got[1].flags & kPtFTP, 0);
  const uint8_t src[4] = {192, 168, 10, 1};
  EXPECT_EQ(std::memcmp(got[0].src_ip, src, 4), 0);

  nv::testing::WaitUntil([&] { return GetFlowCounts(h).dropped != 0; });
  FlowAdapterCounts c = GetFlowCounts(h);
  EXPECT_EQ(c.records, 2u);
  EXPECT_EQ(c.dropped, 1u);
  tagStat st;
  ASSERT_TRUE(GetStatistics(h, &st));
  EXPECT_EQ(st.TotalPackets, 5u);
  EXPECT_EQ(st.TotalOctets, 3180u);
  EXPECT_EQ(st.ProtocolPackets[0], 5u);  // IP
  CloseDevice(h);
}

// Without an address a collector port hears this machine only: 127.0.0.1
// and ::1, not 127.0.0.2 (another local address, as a LAN address would
// be); "@0.0.0.0" and "@::" hear every address.
TEST(FlowAdapter, ListensOnLoopbackUnlessAnAddressIsGiven) {
  int probe = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 lo6{};
  lo6.sin6_family = AF_INET6;
  lo6.sin6_addr = in6addr_loopback;
  const bool have6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&lo6), sizeof lo6) == 0;
  if (probe >= 0) close(probe);
  struct Sink : flows::FlowSink {
    std::set<uint16_t> ports;
    void OnFlow(const flows::FlowRecord& r) override { ports.insert(r.dst_port); }
  };
  struct Case { const char* at; bool lo4, other4, lo6; };
  const Case cases[] = {
      {"", true, false, true},
      {"@0.0.0.0", true, true, false},
      {"@::", true, true, true},
      {"@127.0.0.2", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    if (!have6 && std::string(c.at) == "@::") continue;  // no IPv6 here to listen on
    const uint16_t port = FreeUdpPort();
    FlowSource src;
    std::string why;
    ASSERT_TRUE(src.Open("udp:" + std::to_string(port) + c.at, &why)) << why;
    // Each address's datagram names it by its record's port; loopback
    // delivers a datagram before sendto returns, so what is not queued
    // when the last one arrives never will be.
    ASSERT_TRUE(SendTo(port, V5({{1, 60, 2}}), "127.0.0.2"));
    if (have6) {
      ASSERT_TRUE(SendTo(port, V5({{1, 60, 3}}), "::1"));
    }
    ASSERT_TRUE(SendTo(port, V5({{1, 60, 1}}), "127.0.0.1"));
    Sink sink;
    const size_t want = c.lo4 + c.other4 + (have6 && c.lo6);
    for (int i = 0; i < 250 && sink.ports.size() < want; ++i) src.Receive(20, 1'700'000'000'000, sink);
    src.Receive(0, 1'700'000'000'000, sink);
    EXPECT_EQ(sink.ports.count(1), c.lo4 ? 1u : 0u);
    EXPECT_EQ(sink.ports.count(2), c.other4 ? 1u : 0u);
    if (have6) {
      EXPECT_EQ(sink.ports.count(3), c.lo6 ? 1u : 0u);
    }
  }
}

// Datagrams an exporter sends faster than they are read are lost in the
// socket's queue: the kernel's count of them is taken from the next datagram
// read, so what was read and what was dropped add up to what was sent.
TEST(FlowAdapter, DatagramsTheKernelDroppedAreCounted) {
  const uint16_t port = FreeUdpPort();
  FlowSource src;
  std::string why;
  ASSERT_TRUE(src.Open("udp:" + std::to_string(port) + "@127.0.0.1", &why)) << why;
  struct Sink : flows::FlowSink {
    void OnFlow(const flows::FlowRecord&) override {}
  } sink;
  // Far more than any receive queue holds (each costs a buffer of its own).
  constexpr uint64_t kBurst = 60000;
  const std::vector<uint8_t> d = V5({{1, 60, 2}});
  for (uint64_t i = 0; i < kBurst; ++i) ASSERT_TRUE(SendTo(port, d));
  auto drain = [&] {
    uint64_t before;
    do {
      before = src.stats().datagrams;
      src.Receive(0, 1'700'000'000'000, sink);
    } while (src.stats().datagrams != before);
  };
  drain();
  ASSERT_LT(src.stats().datagrams, kBurst) << "the queue took the whole burst: nothing to count";
  ASSERT_TRUE(SendTo(port, d));  // carries the count of what was dropped before it
  ASSERT_TRUE(nv::testing::WaitUntil([&] {
    src.Receive(20, 1'700'000'000'000, sink);
    return src.stats().datagrams + src.KernelDrops() >= kBurst + 1;
  }));
  EXPECT_EQ(src.stats().datagrams + src.KernelDrops(), kBurst + 1);
  EXPECT_GT(src.KernelDrops(), 0u);
}

// The reviewer's datagrams through a bound adapter: dropped and counted, the
// collector lives on; then an sFlow sample of 1 in 3,000,000 of a 1514-octet
// frame counts 4,542,000,000 octets both in the statistics (the console)
// and in the entries the tables merge.
TEST(FlowAdapter, HostileCountsAreDroppedAndLargeSamplesCountExactly) {
  using flows::test::Bytes;
  const uint16_t port = FreeUdpPort();
  const std::string name = "udp:" + std::to_string(port);
  DriverHandle h;
  SetFlowAdapter(h, name);
  std::string why;
  ASSERT_TRUE(OpenDevice(h, &why)) << why;
  MediumType m = kMediumEthernet;
  int promisc = 1;
  ASSERT_TRUE(OpenDriver(h, m, 0, promisc, name, &why)) << why;
  ASSERT_TRUE(ClearStatistics(h));
  ASSERT_TRUE(StartLog(h));

  Bytes tmpl;
  tmpl.u16(256).u16(4).u16(8).u16(4).u16(12).u16(4).u16(1).u16(8).u16(2).u16(8);
  Bytes rec;
  rec.u32(0x0a000001).u32(0x0a000002).u64(1ull << 62).u64(1);
  const Bytes ipfix = flows::test::IpfixMessage(1'700'000'000, 1, {flows::test::Set(2, tmpl), flows::test::Set(256, rec)});
  // A TCP frame between 10.0.0.1 and 10.0.0.2: its first 54 octets.
  Bytes frame;
  frame.raw({2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1}).u16(0x0800);
  frame.raw({0x45, 0}).u16(1500).u32(0).u8(64).u8(6).u16(0).u32(0x0a000001).u32(0x0a000002);
  frame.u16(40000).u16(443).u32(1).u32(1).u16(0x5010).u16(1000).u32(0);
  auto sflow = [&](uint32_t rate, uint32_t frame_length) {
    Bytes hdr;
    hdr.u32(1).u32(frame_length).u32(4).u32(frame.size()).raw(frame.b).pad4();
    Bytes sample;
    sample.u32(1).u32(3).u32(rate).u32(rate).u32(0).u32(3).u32(4).u32(1).u32(1).u32(hdr.size()).raw(hdr.b);
    Bytes d;
    d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(5000).u32(1).u32(1).u32(sample.size()).raw(sample.b);
    return d.b;
  };
  ASSERT_TRUE(SendTo(port, ipfix.b));
  ASSERT_TRUE(SendTo(port, sflow(0xffffffffu, 0xffffffffu)));
  // sFlow's frame length counts the FCS: a 1514-octet frame is 1518.
  ASSERT_TRUE(SendTo(port, sflow(3'000'000, 1518)));
  tagStat st{};
  for (int i = 0; i < 250; ++i) {
    ASSERT_TRUE(GetStatistics(h, &st));
    if (st.TotalPackets >= 3'000'000 && GetFlowCounts(h).dropped >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(st.TotalPackets, 3'000'000u);
  EXPECT_EQ(st.TotalOctets, 4'542'000'000ull);
  EXPECT_EQ(GetFlowCounts(h).dropped, 2u);
  EXPECT_EQ(GetFlowCounts(h).records, 1u);

  TrafficLookup matrix(64);
  std::vector<uint8_t> buf(kLogBufferSize);
  size_t entries = 0;
  for (int i = 0; i < 250 && entries == 0; ++i) {
    ASSERT_TRUE(PollLog(h, buf.data(), buf.size()));
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    for (uint32_t k = 0; k < n; ++k) {
      LogEntry e;
      std::memcpy(&e, buf.data() + 4 + k * sizeof(LogEntry), sizeof e);
      matrix.Merge(e, 1);
      ++entries;
    }
    if (!entries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(entries, 1u);
  ASSERT_EQ(matrix.Count(), 1u);
  const TrafficRecord r = matrix.Read(0);
  EXPECT_EQ(r.packets, 3'000'000u);
  EXPECT_EQ(r.octets, 4'542'000'000ull);
  CloseDevice(h);
}

// sFlow counter samples: the last one of every exporter interface, added
// up, is what a flow binding's adapter counters say (frames sent, send and
// receive errors, discards); flow records count as frames of no type or
// size; the entries carry the segment each flow entered by.
TEST(FlowAdapter, SflowCountersFeedTheAdapterCountersAndEntriesTheirSegment) {
  using flows::test::Bytes;
  auto counters = [](uint32_t ifindex, uint32_t in_errors, uint32_t in_discards, uint32_t out_ucast,
                     uint32_t out_errors) {
    Bytes c;
    c.u32(ifindex).u32(6).u64(1000000000).u32(1).u32(3);
    c.u64(5000).u32(10).u32(0).u32(0).u32(in_discards).u32(in_errors).u32(0);
    c.u64(7000).u32(out_ucast).u32(1).u32(2).u32(0).u32(out_errors).u32(0);
    Bytes sample;
    sample.u32(1).u32(ifindex).u32(1).u32(1).u32(c.size()).raw(c.b);
    return sample;
  };
  auto datagram = [&](uint32_t seq, std::initializer_list<Bytes> samples) {
    Bytes d;
    d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(seq).u32(5000).u32(static_cast<uint32_t>(samples.size()));
    for (const Bytes& s : samples) d.u32(2).u32(s.size()).raw(s.b);
    return d.b;
  };
  const uint16_t port = FreeUdpPort();
  const std::string name = "udp:" + std::to_string(port) + "@127.0.0.1";
  DriverHandle h;
  SetFlowAdapter(h, name);
  std::string why;
  ASSERT_TRUE(OpenDevice(h, &why)) << why;
  MediumType m = kMediumEthernet;
  int promisc = 1;
  ASSERT_TRUE(OpenDriver(h, m, 0, promisc, name, &why)) << why;
  ASSERT_TRUE(ClearStatistics(h));
  ASSERT_TRUE(StartLog(h));
  tagStat st;
  ASSERT_TRUE(GetStatistics(h, &st));
  EXPECT_EQ(st.AdapterCounters[11], 0xFFFFFFFFu);  // nothing said yet
  ASSERT_TRUE(SendTo(port, datagram(1, {counters(3, 5, 7, 100, 1), counters(4, 2, 0, 50, 0)})));
  // A later sample of interface 3 replaces its earlier one.
  ASSERT_TRUE(SendTo(port, datagram(2, {counters(3, 6, 8, 110, 1)})));
  ASSERT_TRUE(SendTo(port, V5({{3, 180, 80}})));
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(GetStatistics(h, &st));
    if (st.AdapterCounters[11] == 8 && st.TotalPackets == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(st.AdapterCounters[11], 6u + 2u);       // receive errors
  EXPECT_EQ(st.AdapterCounters[12], 8u);            // discards
  EXPECT_EQ(st.AdapterCounters[1], 1u);             // send errors
  EXPECT_EQ(st.AdapterCounters[0], 113u + 53u);     // frames sent: unicast, multicast, broadcast
  EXPECT_EQ(st.AdapterCounters[10], 3u);            // frames counted: the flow record's
  EXPECT_EQ(st.TotalPackets, 3u);                   // counters are not traffic of their own
  EXPECT_EQ(st.Unused[kDiagUntyped], 3u);

  std::vector<uint8_t> buf(kLogBufferSize);
  LogEntry e{};
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(PollLog(h, buf.data(), buf.size()));
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    if (n) {
      std::memcpy(&e, buf.data() + 4, sizeof e);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(FramesOf(e), 3u);
  EXPECT_EQ(SegmentText(e.segment), "127.0.0.1 if 1");  // the v5 record's input interface
  CloseDevice(h);
}

// The driver sends a bound replay on as IPFIX while an export target is
// set (Preferences' check box and collector, or --export-ipfix): a
// collector on loopback reads the file's frames and octets back.
TEST(FlowExport, ABoundReplayIsSentOnAsIpfix) {
  using namespace nvtest;
  const std::string path = ::testing::TempDir() + "nv-export-" + std::to_string(getpid()) + ".pcap";
  std::vector<PcapRecord> recs;
  uint64_t octets = 0;
  for (int i = 0; i < 30; ++i) {
    Bytes f = Cat(EthHeader(kMacB, kMacA, 0x0800),
                  Ipv4(Ip4{{10, 0, 0, 1}}, Ip4{{10, 0, 0, uint8_t(2 + i % 3)}}, 17, Udp(5000, 53, Bytes(20 + i))));
    octets += f.size();
    recs.push_back({1'700'000'000'000'000 + i * 1000, f, 0});
  }
  ASSERT_TRUE(WritePcap(path, kLinkEthernet, recs));
  uint16_t port = 0;
  const int fd = flowtest::BoundSocket(&port);
  ASSERT_GE(fd, 0);

  DriverHandle h;
  SetReplayFile(h, path, 0, false);
  SetFlowExport(h, "127.0.0.1:" + std::to_string(port));
  std::string why;
  ASSERT_TRUE(OpenDevice(h, &why)) << why;
  GetAdapterList(h);
  MediumType m = kMediumEthernet;
  int promisc = 1;
  ASSERT_TRUE(OpenDriver(h, m, 0, promisc, path, &why)) << why;
  ASSERT_TRUE(ClearStatistics(h));
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return ReplayFinished(h); }));
  CloseDriver(h);  // what the flow cache still holds goes out now

  struct Totals : flows::FlowSink {
    uint64_t packets = 0, octets = 0, records = 0;
    void OnFlow(const flows::FlowRecord& r) override {
      packets += r.packets;
      octets += r.octets;
      ++records;
    }
  } got;
  flows::FlowCollector collector;
  std::vector<uint8_t> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) break;
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    ASSERT_EQ(buf[1], 10);  // IPFIX
    collector.Decode(flows::EndpointFromIPv4(htonl(INADDR_LOOPBACK), 0), buf.data(), static_cast<size_t>(n),
                     1'700'000'000'000, got);
  }
  close(fd);
  CloseDevice(h);
  std::remove(path.c_str());
  EXPECT_EQ(collector.stats().DroppedTotal(), 0u);
  EXPECT_EQ(got.records, 3u);  // one flow per address pair and ports
  EXPECT_EQ(got.packets, 30u);
  EXPECT_EQ(got.octets, octets);
}

}  // namespace
}  // namespace nv
