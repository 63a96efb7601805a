// SPDX-License-Identifier: GPL-3.0-or-later
// The application table behind a flow adapter: exporters' datagrams sent to
// the driver's collector on loopback. An sFlow sample's header goes through
// nDPI and counts as the frames its rate stands for; NetFlow v9 and IPFIX
// records carry no payload, so they count under the application their
// exporter named (applicationName in the record or in options data), under
// "engine:selector" for an applicationId without a name, and under
// "Unknown" without one; every frame once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "applications/app_flows.h"
#include "capture/capture_driver.h"
#include "tests/base/wait_until.h"
#include "tests/flows/flow_builder.h"
#include "tests/flows/udp_test_util.h"

namespace {

using nv::flows::test::Bytes;
using nv::flows::test::Set;

struct Row {
  uint64_t packets, octets, flows;
  bool operator==(const Row&) const = default;
};

// A DNS query from 10.0.0.1 to 10.0.0.2 as an Ethernet frame.
Bytes DnsQueryFrame() {
  Bytes dns;
  dns.u16(0x2a17).u16(0x0100).u16(1).u16(0).u16(0).u16(0);
  dns.raw({3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0}).u16(1).u16(1);
  Bytes f;
  f.raw({2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1}).u16(0x0800);
  f.raw({0x45, 0}).u16(20 + 8 + dns.size()).u32(0).u8(64).u8(17).u16(0).u32(0x0a000001).u32(0x0a000002);
  f.u16(40123).u16(53).u16(8 + dns.size()).u16(0).raw(dns.b);
  return f;
}

// An sFlow v5 datagram of one flow sample: `frame` sampled at 1 in `rate`.
std::vector<uint8_t> Sflow(const Bytes& frame, uint32_t rate) {
  Bytes hdr;
  hdr.u32(1).u32(frame.size() + 4).u32(4).u32(frame.size()).raw(frame.b).pad4();
  Bytes sample;
  sample.u32(1).u32(3).u32(rate).u32(rate).u32(0).u32(3).u32(4).u32(1).u32(1).u32(hdr.size()).raw(hdr.b);
  Bytes d;
  d.u32(5).u32(1).u32(0x7f000001).u32(0).u32(1).u32(5000).u32(1).u32(1).u32(sample.size()).raw(sample.b);
  return d.b;
}

// An IPFIX message: a template of addresses, ports, protocol, counts and an
// applicationId; options data naming 13:453 "office-suite"; and three
// records: that id, 3:443 that no options name, and one without an id
// (its template lacks the field).
std::vector<uint8_t> Ipfix() {
  Bytes tmpl;
  tmpl.u16(256).u16(8);
  for (auto [id, len] : std::vector<std::pair<int, int>>{{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {2, 4}, {1, 4}, {95, 4}})
    tmpl.u16(id).u16(len);
  tmpl.u16(258).u16(7);
  for (auto [id, len] : std::vector<std::pair<int, int>>{{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {2, 4}, {1, 4}})
    tmpl.u16(id).u16(len);
  Bytes opts;
  opts.u16(257).u16(2).u16(1).u16(95).u16(4).u16(96).u16(16);
  Bytes names;
  names.u32(0x0d0001c5);
  std::vector<uint8_t> name(16, 0);
  const std::string text = "office-suite";
  std::copy(text.begin(), text.end(), name.begin());
  names.raw(name);
  Bytes data;
  data.u32(0x0a000003).u32(0x0a000004).u16(50000).u16(8443).u8(6).u32(7).u32(7000).u32(0x0d0001c5);
  data.u32(0x0a000003).u32(0x0a000005).u16(50001).u16(443).u8(6).u32(5).u32(500).u32(0x030001bb);
  Bytes plain;
  plain.u32(0x0a000006).u32(0x0a000004).u16(50002).u16(9999).u8(17).u32(2).u32(200);
  return nv::flows::test::IpfixMessage(1700000000, 7,
                                       {Set(2, tmpl), Set(3, opts), Set(257, names), Set(256, data), Set(258, plain)})
      .b;
}

// A NetFlow v9 record naming its application itself (fields 95 and 96).
std::vector<uint8_t> V9() {
  Bytes tmpl;
  tmpl.u16(300).u16(6);
  for (auto [id, len] : std::vector<std::pair<int, int>>{{8, 4}, {12, 4}, {2, 4}, {1, 4}, {95, 4}, {96, 8}})
    tmpl.u16(id).u16(len);
  Bytes data;
  data.u32(0x0a000007).u32(0x0a000004).u32(3).u32(900).u32(0x0d000050).raw({'b', 'a', 'c', 'k', 'u', 'p', 0, 0});
  return nv::flows::test::V9Message(100000, 1700000000, 9, {Set(0, tmpl), Set(300, data.pad4())}).b;
}

TEST(FlowApplications, SampledHeadersThroughNdpiAndRecordsByTheirExportersApplication) {
  const uint16_t port = nv::flowtest::FreeUdpPort();
  const std::string name = "udp:" + std::to_string(port) + "@127.0.0.1";
  nv::DriverHandle h;
  nv::SetFlowAdapter(h, name);
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why)) << why;
  nv::MediumType m = nv::kMediumEthernet;
  int promisc = 1;
  ASSERT_TRUE(nv::OpenDriver(h, m, 0, promisc, name, &why)) << why;
  auto table = std::make_shared<nv::apps::AppFlowTable>();
  ASSERT_TRUE(table->ok());
  ASSERT_TRUE(nv::StartConsumer(h, nv::apps::MakeAppFlowSink(table)));

  const Bytes frame = DnsQueryFrame();
  ASSERT_TRUE(nv::flowtest::SendTo(port, Sflow(frame, 50)));
  ASSERT_TRUE(nv::flowtest::SendTo(port, Ipfix()));
  ASSERT_TRUE(nv::flowtest::SendTo(port, V9()));
  const uint64_t want_frames = 50 + 7 + 5 + 2 + 3;
  EXPECT_TRUE(nv::testing::WaitUntil([&] { return table->frames() >= want_frames; }, nv::testing::kGenerousDeadline))
      << table->frames();
  nv::StopConsumer(h);
  nv::CloseDevice(h);
  table->EndAll();

  std::map<std::string, Row> got;
  uint64_t frames = 0;
  for (const nv::apps::AppRow& r : table->Rows()) {
    got[r.application] = {r.packets_from_client + r.packets_to_client, r.octets_from_client + r.octets_to_client,
                          r.flows};
    frames += r.packets_from_client + r.packets_to_client;
  }
  const std::map<std::string, Row> want = {
      {"DNS", {50, 50 * frame.size(), 1}},  // the sampled query as the 50 frames it stands for
      {"office-suite", {7, 7000, 1}},
      {"3:443", {5, 500, 1}},
      {"Unknown", {2, 200, 1}},
      {"backup", {3, 900, 1}},
  };
  EXPECT_EQ(got, want);
  EXPECT_EQ(frames, want_frames);
}

}  // namespace
