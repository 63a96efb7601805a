// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "base/strings.h"
#include "capture/stat_counters.h"
#include "statistics/console_model.h"
#include "statistics/console_report.h"

namespace {

nv::tagStat Zero() {
  nv::tagStat s;
  std::memset(&s, 0, sizeof s);
  return s;
}

TEST(Console, CellTexts) {
  EXPECT_EQ(nv::ConsoleCount(0), "0");
  EXPECT_EQ(nv::ConsoleCount(3000000000u), "3000000000");  // above 2^31: unsigned
  EXPECT_EQ(nv::ConsoleCount(4542000000ull), "4542000000");  // above 2^32
  EXPECT_EQ(nv::ConsoleCount(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(nv::ConsoleShare(4542000000ull, 9084000000ull, false), "50.00%");
  EXPECT_EQ(nv::ConsoleShare(0, 0, false), "");
  EXPECT_EQ(nv::ConsoleShare(5, 0, true), "");
  EXPECT_EQ(nv::ConsoleShare(1, 3, false), "33.33%");
  EXPECT_EQ(nv::ConsoleShare(7, 7, true), "100.00%");
}

TEST(Console, TablesLabelsAndOrder) {
  nv::tagStat s = Zero();
  s.ProtocolPackets[5] = 11;  // NetBIOS is slot 5 but the first row
  s.FrameTypePackets[1] = 9;  // Ethernet II is the last row of the Packets tab
  s.ProtocolPackets[0] = 30;  // IP, of which IPv6:
  s.Unused[nv::kStatIpv6Packets] = 12;
  s.Unused[nv::kStatIpv6Octets] = 1200;
  auto proto = nv::BuildConsoleTable(nv::ConsoleTab::kProtocols, s, nv::kMediumEthernet);
  ASSERT_EQ(proto.items.size(), 11u);
  EXPECT_EQ(nv::Str(proto.items[0].label_id), "NetBIOS");
  EXPECT_EQ(proto.items[0].packets, 11u);
  EXPECT_EQ(nv::Str(proto.items[1].label_id), "IP");
  EXPECT_EQ(proto.items[1].packets, 30u);
  EXPECT_EQ(nv::Str(proto.items[2].label_id), "IPv6");
  EXPECT_EQ(proto.items[2].packets, 12u);
  EXPECT_EQ(proto.items[2].octets, 1200u);
  EXPECT_EQ(nv::Str(proto.items[3].label_id), "IPX");
  EXPECT_EQ(nv::Str(proto.items[10].label_id), "Others");

  auto eth = nv::BuildConsoleTable(nv::ConsoleTab::kPackets, s, nv::kMediumEthernet);
  EXPECT_EQ(nv::Str(eth.items[4].label_id), "Raw");
  EXPECT_EQ(nv::Str(eth.items[7].label_id), "Ethernet II");
  EXPECT_EQ(eth.items[7].packets, 9u);
  EXPECT_TRUE(eth.items[0].is_total);
  auto tr = nv::BuildConsoleTable(nv::ConsoleTab::kPackets, s, nv::kMediumTokenRing);
  EXPECT_EQ(nv::Str(tr.items[4].label_id), "MAC Control");
  EXPECT_EQ(nv::Str(tr.items[7].label_id), "Src. Route");
  auto size_tr = nv::BuildConsoleTable(nv::ConsoleTab::kPacketSize, s, nv::kMediumTokenRing);
  EXPECT_EQ(nv::Str(size_tr.items[0].label_id), "18-63");
  EXPECT_EQ(nv::Str(size_tr.items[5].label_id), "1024-18000");
  EXPECT_FALSE(size_tr.has_octets);
}

TEST(Console, Positions) {
  nv::tagStat s = Zero();
  auto t = nv::BuildConsoleTable(nv::ConsoleTab::kProtocols, s, nv::kMediumEthernet);  // R = 6 with IPv6
  auto p0 = nv::ConsolePosition(t, 0), p5 = nv::ConsolePosition(t, 5), p6 = nv::ConsolePosition(t, 6),
       p10 = nv::ConsolePosition(t, 10);
  EXPECT_EQ(p0.row, 1);
  EXPECT_EQ(p0.label_col, 1);
  EXPECT_EQ(p0.count_col, 2);
  EXPECT_EQ(p0.share_col, 3);
  EXPECT_EQ(p5.row, 6);
  EXPECT_EQ(p5.label_col, 1);
  EXPECT_EQ(p6.row, 1);
  EXPECT_EQ(p6.label_col, 4);
  EXPECT_EQ(p6.count_col, 5);
  EXPECT_EQ(p10.row, 5);  // Others: the second block's fifth row, one row free below it
  auto tcp = nv::BuildConsoleTable(nv::ConsoleTab::kTcpUdp, s, nv::kMediumEthernet);  // R = 4
  EXPECT_EQ(nv::ConsolePosition(tcp, 4).row, 1);
  EXPECT_EQ(nv::ConsolePosition(tcp, 4).label_col, 4);
}

TEST(Console, ResetKeepsAdapterCountersAndTheTwoWords) {
  nv::tagStat s;
  std::memset(&s, 0x5A, sizeof s);
  nv::ResetConsoleRecord(s);
  EXPECT_EQ(s.TotalPackets, 0u);
  EXPECT_EQ(s.ServiceOctets[7], 0u);
  EXPECT_EQ(s.Unused[63], 0u);
  EXPECT_EQ(s.Reserved[0], 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(s.Reserved[1], 0x5A5A5A5A5A5A5A5Aull);
  EXPECT_EQ(s.AdapterCounters[0], 0x5A5A5A5Au);
  EXPECT_EQ(s.AdapterCounters[15], 0x5A5A5A5Au);
}

// The driver's counters, snapshot and console rows with more than 2^32
// octets: 70,000 unicast frames of 65,535 octets and 70,000 broadcasts of 64.
TEST(Console, CountsPastTwoToTheThirtyTwoFromTheDriverCounters) {
  nv::StatCounters counters;
  nv::ParsedFrame big;
  big.length = 65535;
  big.cast = nv::kCastUnicast;
  big.frame_type = 1;  // Ethernet II
  big.protocol = 0;    // IP
  big.service = 3;     // HTTP(S)
  big.size_bucket = 5;
  nv::ParsedFrame small = big;
  small.length = 64;
  small.cast = nv::kCastBroadcast;
  small.size_bucket = 0;
  for (int i = 0; i < 70000; ++i) {
    counters.Count(big);
    counters.Count(small);
  }
  nv::StatCounters::Words w{};
  counters.Snapshot(w.data());
  nv::tagStat s = Zero();
  std::memcpy(static_cast<void*>(&s), w.data(), sizeof w);
  EXPECT_EQ(s.TotalOctets, 4591930000ull);
  EXPECT_EQ(s.UnicastOctets, 4587450000ull);
  EXPECT_EQ(s.ServiceOctets[3], 4591930000ull);
  EXPECT_EQ(s.SizePackets[5], 70000u);

  const auto rows = nv::ConsoleReportRows(s, nv::kMediumEthernet);
  auto row = [&](const std::string& tab, const std::string& label) -> std::vector<std::string> {
    for (const auto& r : rows)
      if (r[0] == tab && r[1] == label) return r;
    ADD_FAILURE() << tab << " / " << label;
    return std::vector<std::string>(6);
  };
  const auto total = row("Packets", "Total");
  EXPECT_EQ(total[2], "140000");
  EXPECT_EQ(total[4], "4591930000");
  EXPECT_EQ(total[5], "100.00%");
  const auto unicast = row("Packets", "Unicast");
  EXPECT_EQ(unicast[4], "4587450000");
  EXPECT_EQ(unicast[5], "99.90%");  // modulo 2^32 it would read 98.49%
  EXPECT_EQ(row("Packets", "Broadcast")[5], "0.10%");
  EXPECT_EQ(row("Protocols", "IP")[4], "4591930000");
}

// libpcap's drop counts are 32-bit words; the driver carries them on.
TEST(Console, DropCountsFromThirtyTwoBitWordsCarryOnPastTheWrap) {
  nv::WrappingTotal t;
  struct { uint32_t raw; uint64_t total; } steps[] = {
      {0, 0}, {100, 100}, {0xFFFFFFF0u, 0xFFFFFFF0u}, {0x10, 0x100000010ull}, {0x10, 0x100000010ull}, {0x20, 0x100000020ull}};
  for (auto s : steps) {
    t.Update(s.raw);
    EXPECT_EQ(t.Total(), s.total) << s.raw;
  }
  t.Reset();
  t.Update(5);
  EXPECT_EQ(t.Total(), 5u);
}

}  // namespace

namespace {

// Flow records name no frame type or size: the console says "N/A" for those
// rows rather than 0, and an sFlow sampled header (a real frame) brings
// them back. The rest (totals, casts, protocols, services) counts as usual.
TEST(Console, FlowRecordsShowNotAvailableForFrameTypesAndSizes) {
  nv::ParsedFrame flow;
  flow.frame_type = nv::kFrameNone;
  flow.cast = nv::kCastUnicast;
  flow.protocol = 0;
  flow.service = 3;
  nv::StatCounters counters;
  counters.CountWeighted(flow, 10, 15000, false);
  auto rows_of = [&] {
    nv::StatCounters::Words w{};
    counters.Snapshot(w.data());
    nv::tagStat s = Zero();
    std::memcpy(static_cast<void*>(&s), w.data(), sizeof w);
    return nv::ConsoleReportRows(s, nv::kMediumEthernet);
  };
  auto find = [](const std::vector<std::vector<std::string>>& rows, const std::string& tab,
                 const std::string& label) -> std::vector<std::string> {
    for (const auto& r : rows)
      if (r[0] == tab && r[1] == label) return r;
    ADD_FAILURE() << tab << " / " << label;
    return std::vector<std::string>(6);
  };
  auto rows = rows_of();
  struct Expect { const char* tab; const char* label; const char* packets; const char* share; };
  const Expect flows_only[] = {
      {"Packets", "Total", "10", "100.00%"},   {"Packets", "Unicast", "10", "100.00%"},
      {"Packets", "Ethernet II", "N/A", ""},  {"Packets", "LLC", "N/A", ""},
      {"Packets", "SNAP", "N/A", ""},         {"Packets", "Raw", "N/A", ""},
      {"Protocols", "IP", "10", "100.00%"},   {"Packet Size", "64", "N/A", ""},
      {"Packet Size", "1024-1518", "N/A", ""},
  };
  for (const Expect& e : flows_only) {
    SCOPED_TRACE(std::string(e.tab) + " / " + e.label);
    const auto r = find(rows, e.tab, e.label);
    EXPECT_EQ(r[2], e.packets);
    EXPECT_EQ(r[3], e.share);
  }
  EXPECT_EQ(find(rows, "Packets", "LLC")[4], "N/A");  // the octets half too

  // A sampled Ethernet II frame of 1514 octets, weighted by its rate.
  nv::ParsedFrame sampled = flow;
  sampled.frame_type = 1;
  sampled.size_bucket = 5;
  sampled.length = 1514;
  counters.CountWeighted(sampled, 4, 4 * 1514, true);
  rows = rows_of();
  EXPECT_EQ(find(rows, "Packets", "Ethernet II")[2], "4");
  EXPECT_EQ(find(rows, "Packets", "LLC")[2], "0");
  EXPECT_EQ(find(rows, "Packet Size", "1024-1518")[2], "4");
  EXPECT_EQ(find(rows, "Packet Size", "64")[2], "0");

  // A capture of frames alone never shows "N/A", not even with no frames.
  const auto none = nv::ConsoleReportRows(Zero(), nv::kMediumEthernet);
  for (const auto& r : none) EXPECT_NE(r[2], "N/A") << r[1];
}

}  // namespace
