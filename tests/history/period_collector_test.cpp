// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/period_collector.h"

#include <gtest/gtest.h>

#include "capture/stat_counters.h"
#include "tests/history/history_test_util.h"

namespace nv::history {
namespace {

using testing::Frame;

constexpr int64_t kT0 = 1798761600;  // a whole hour

const MatrixRow* FindPair(const HistoryPeriod& p, uint8_t dst, uint8_t src) {
  for (const MatrixRow& m : p.matrix)
    if (m.dst_ip[3] == dst && m.src_ip[3] == src) return &m;
  return nullptr;
}

ConsoleTotals Console(uint64_t packets, uint64_t octets) {
  ConsoleTotals c;
  c.total_packets = packets;
  c.total_octets = octets;
  c.size_packets[2] = packets;
  return c;
}

TEST(PeriodCollector, PeriodsHoldTheirOwnTrafficNotRunningTotals) {
  TrafficLookup traffic(64);
  ServiceLookup service(64);
  PeriodCollector c("probe1", 60);
  c.Start(kT0 + 5, &traffic, &service, Console(0, 0), 0);
  EXPECT_EQ(c.start(), kT0);
  EXPECT_EQ(c.end(), kT0 + 60);

  for (int i = 0; i < 3; ++i) traffic.Merge(Frame(1, 2, 100), static_cast<int32_t>(kT0 + 10 + i));
  service.Merge(Frame(1, 2, 100, 53, 40000), static_cast<int32_t>(kT0 + 10));
  HistoryPeriod p1 = c.Roll(kT0 + 61, &traffic, &service, Console(3, 300));
  EXPECT_EQ(p1.probe, "probe1");
  EXPECT_EQ(p1.start, kT0);
  EXPECT_EQ(p1.seconds, 60u);
  ASSERT_EQ(p1.matrix.size(), 1u);
  EXPECT_EQ(p1.matrix[0].packets, 3u);
  EXPECT_EQ(p1.matrix[0].octets, 300u);
  EXPECT_EQ(p1.matrix[0].activity, 3u);
  EXPECT_EQ(p1.matrix[0].first, kT0 + 10);
  EXPECT_EQ(p1.matrix[0].last, kT0 + 12);
  ASSERT_EQ(p1.services.size(), 1u);
  EXPECT_EQ(p1.services[0].dst_port, 53);
  ASSERT_EQ(p1.hosts.size(), 2u);
  EXPECT_EQ(p1.console.total_packets, 3u);

  // The second period: one more frame of the old pair, a new pair.
  traffic.Merge(Frame(1, 2, 50), static_cast<int32_t>(kT0 + 70));
  traffic.Merge(Frame(3, 1, 40), static_cast<int32_t>(kT0 + 71));
  HistoryPeriod p2 = c.Roll(kT0 + 120, &traffic, &service, Console(5, 390));
  EXPECT_EQ(p2.start, kT0 + 60);
  ASSERT_EQ(p2.matrix.size(), 2u);
  const MatrixRow* old_pair = FindPair(p2, 1, 2);
  ASSERT_NE(old_pair, nullptr);
  EXPECT_EQ(old_pair->packets, 1u);
  EXPECT_EQ(old_pair->octets, 50u);
  EXPECT_EQ(old_pair->activity, 1u);
  // Traffic of an older record came somewhere in the period.
  EXPECT_EQ(old_pair->first, kT0 + 60);
  EXPECT_EQ(old_pair->last, kT0 + 70);
  ASSERT_NE(FindPair(p2, 3, 1), nullptr);
  EXPECT_TRUE(p2.services.empty());
  EXPECT_EQ(p2.console.total_packets, 2u);
  EXPECT_EQ(p2.console.total_octets, 90u);
  EXPECT_EQ(p2.console.size_packets[2], 2u);

  // Nothing new: the next period has no rows.
  HistoryPeriod p3 = c.Roll(kT0 + 180, &traffic, &service, Console(5, 390));
  EXPECT_TRUE(p3.matrix.empty());
  EXPECT_EQ(p3.console.total_packets, 0u);
}

TEST(PeriodCollector, ALookupResetIsCountedFromZeroEvenWhenThePairReturnsToItsPlace) {
  TrafficLookup traffic(64);
  PeriodCollector c("p", 60);
  c.Start(kT0, &traffic, nullptr, Console(0, 0), 0);
  for (int i = 0; i < 10; ++i) traffic.Merge(Frame(1, 2, 100), static_cast<int32_t>(kT0 + 1));
  c.Roll(kT0 + 60, &traffic, nullptr, Console(10, 1000));
  // Reset, then the same pair comes back at index 0 with more than before.
  traffic.Clear();
  for (int i = 0; i < 12; ++i) traffic.Merge(Frame(1, 2, 10), static_cast<int32_t>(kT0 + 65));
  HistoryPeriod p = c.Roll(kT0 + 120, &traffic, nullptr, Console(2, 20));
  ASSERT_EQ(p.matrix.size(), 1u);
  EXPECT_EQ(p.matrix[0].packets, 12u);
  EXPECT_EQ(p.matrix[0].octets, 120u);
  EXPECT_EQ(p.matrix[0].first, kT0 + 65);
  // The console was reset too: its counters start again from zero.
  EXPECT_EQ(p.console.total_packets, 2u);
}

TEST(PeriodCollector, WhatWasCountedBeforeTheStartIsInNoPeriod) {
  TrafficLookup traffic(64);
  traffic.Merge(Frame(1, 2, 1000), static_cast<int32_t>(kT0 - 500));
  PeriodCollector c("p", 30);
  c.Start(kT0 + 31, &traffic, nullptr, Console(1, 1000), 0);
  EXPECT_EQ(c.start(), kT0 + 30);
  traffic.Merge(Frame(1, 2, 7), static_cast<int32_t>(kT0 + 40));
  HistoryPeriod p = c.Finish(&traffic, nullptr, Console(2, 1007));
  ASSERT_EQ(p.matrix.size(), 1u);
  EXPECT_EQ(p.matrix[0].octets, 7u);
  EXPECT_EQ(p.console.total_octets, 7u);
  EXPECT_EQ(p.seconds, 30u);
}

TEST(PeriodCollector, QuietTimeIsSkippedAndAlarmsGoWithTheirPeriod) {
  TrafficLookup traffic(64);
  PeriodCollector c("p", 60);
  c.Start(kT0, &traffic, nullptr, Console(0, 0), 0);
  c.AddAlarm(AlarmRow{kT0 + 3, 2, "first"});
  HistoryPeriod p1 = c.Roll(kT0 + 3600 + 5, &traffic, nullptr, Console(0, 0));
  ASSERT_EQ(p1.alarms.size(), 1u);
  EXPECT_EQ(p1.alarms[0].text, "first");
  EXPECT_EQ(c.start(), kT0 + 3600);
  HistoryPeriod p2 = c.Roll(kT0 + 3660, &traffic, nullptr, Console(0, 0));
  EXPECT_TRUE(p2.alarms.empty());
}

TEST(PeriodCollector, PeriodLengthsAreDivisorsOfAnHourFromTenSecondsToTenMinutes) {
  struct Case {
    uint32_t seconds;
    bool valid;
  } cases[] = {{9, false}, {10, true}, {15, true}, {70, false}, {60, true}, {600, true}, {7, false}, {720, false}};
  for (const Case& k : cases) EXPECT_EQ(ValidPeriod(k.seconds), k.valid) << k.seconds;
}

TEST(PeriodCollector, ConsoleTotalsKeepTheStatisticsWordsButTheReservedOnes) {
  tagStat s{};
  s.TotalPackets = 1;
  s.UnicastOctets = 2;
  s.ProtocolOctets[9] = 3;
  s.Reserved[0] = 99;
  s.ServicePackets[0] = 4;
  s.ServiceOctets[7] = 5;
  s.Unused[kStatIpv6Octets] = 6;
  s.Unused[kDiagUntyped] = 7;
  s.Unused[kDiagLogDropped] = 8;
  s.Unused[20] = 9;  // nothing the console reads
  const ConsoleTotals t = ConsoleOf(s);
  EXPECT_EQ(t.ipv6_octets, 6u);
  EXPECT_EQ(t.untyped_packets, 7u);
  EXPECT_EQ(t.log_dropped, 8u);
  EXPECT_EQ(t.total_packets, 1u);
  EXPECT_EQ(t.unicast_octets, 2u);
  EXPECT_EQ(t.protocol_octets[9], 3u);
  EXPECT_EQ(t.service_packets[0], 4u);
  EXPECT_EQ(t.service_octets[7], 5u);
  const tagStat back = StatOf(t);
  EXPECT_EQ(back.Reserved[0], 0u);
  EXPECT_EQ(back.ServiceOctets[7], 5u);
  EXPECT_EQ(back.ProtocolOctets[9], 3u);
  EXPECT_EQ(back.Unused[kStatIpv6Octets], 6u);
  EXPECT_EQ(back.Unused[kDiagUntyped], 7u);
  EXPECT_EQ(back.Unused[20], 0u);
}

}  // namespace
}  // namespace nv::history
