// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/settings.h"
#include "statistics/history.h"

namespace {

using nv::HistorySampler;
using nv::SampleSnapshot;
using nv::tagStat;

tagStat Zero() {
  tagStat s;
  std::memset(&s, 0, sizeof s);
  return s;
}

nv::HistoryRecord Rec(int kind) { return nv::DefaultHistory()[static_cast<size_t>(kind)]; }

TEST(History, CounterDeltaAcrossWraps) {
  struct { uint32_t cur, prev, want; } cases[] = {
      {10, 3, 7}, {5, 5, 0}, {0x0000000F, 0xFFFFFFF0, 30}, {0, 0xFFFFFFFF, 0}, {0xFFFFFFFF, 0, 0xFFFFFFFF}};
  for (auto c : cases) EXPECT_EQ(nv::CounterDelta(c.cur, c.prev), c.want) << c.cur << " " << c.prev;
}

TEST(History, CapacityRoundsUp) {
  struct { uint32_t period; uint8_t unit; uint32_t interval, want; } cases[] = {
      {6, 1, 15, 1440}, {1, 0, 15, 4}, {1, 0, 25, 3}, {1, 2, 10, 8640}, {1, 3, 60, 10080}};
  for (auto c : cases)
    EXPECT_EQ(nv::HistoryCapacity(c.period, c.unit, c.interval), c.want) << c.period << "/" << int(c.unit);
}

TEST(History, NamesByTypeAndMedium) {
  EXPECT_EQ(nv::HistoryName(7, 0xFF, nv::kMediumEthernet), "Utilization");
  EXPECT_EQ(nv::HistoryName(8, nv::kTypeOctets, nv::kMediumEthernet), "Octet Rate");
  EXPECT_EQ(nv::HistoryName(22, nv::kTypePacketsOnly, nv::kMediumTokenRing), "Lost Error Packet Rate");
  // A distribution chart's name ends in a blank that the title drops.
  EXPECT_EQ(nv::HistoryNameId(4, 0, nv::kMediumEthernet), 62624u);
  EXPECT_EQ(nv::HistoryName(4, 0, nv::kMediumEthernet), "TCP/UDP Packet Distribution");
  EXPECT_EQ(nv::RateListRows(nv::kMediumEthernet), 19);
  EXPECT_EQ(nv::RateListRows(nv::kMediumTokenRing), 17);
}

TEST(History, FirstSampleIsZeroThenRates) {
  nv::HistoryOptions opt;
  HistorySampler h(8, Rec(8), opt);  // packet rate, interval 15
  SampleSnapshot snap;
  tagStat s = Zero();
  s.TotalPackets = 1000;
  auto r0 = h.Sample(s, snap, 100);
  ASSERT_EQ(r0.values.size(), 1u);
  EXPECT_EQ(r0.values[0], 0.0);
  EXPECT_FALSE(r0.above_threshold);
  s.TotalPackets = 1000 + 15 * 400;
  auto r1 = h.Sample(s, snap, 115);
  EXPECT_DOUBLE_EQ(r1.values[0], 400.0);
}

// The last sample of a file may cover less than an interval: its rate is
// over the seconds it covers (a partial "elapsed" never longer than the
// interval), for rates and for utilisation; shares are unchanged by it.
TEST(History, APartialLastSampleIsOverTheSecondsItCovers) {
  nv::HistoryOptions opt;
  opt.line_speed = 8000;  // 1000 octets a second: 100 % utilisation
  struct Case {
    int kind;
    uint32_t elapsed;
    double want;
  } cases[] = {
      {8, 0, 4000.0 / 15},  // the interval (15 s)
      {8, 4, 1000.0},       // four seconds of a file's end
      {8, 40, 4000.0 / 15}, // never longer than the interval
      {7, 4, 100.0},        // 4000 octets in 4 s on a 1000 octet/s line
      {7, 0, 4000.0 * 800 / (8000.0 * 15)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.elapsed));
    HistorySampler h(c.kind, Rec(c.kind), opt);
    SampleSnapshot snap;
    tagStat s = Zero();
    s.TotalPackets = 100;
    s.TotalOctets = 1000;
    h.Sample(s, snap, 100);
    s.TotalPackets += 4000;
    s.TotalOctets += 4000;
    auto r = h.Sample(s, snap, 104, c.elapsed);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_DOUBLE_EQ(r.values[0], c.want);
  }
}

// A 10 Gbit/s link moves 18.75 GB in 15 s: the difference and the sum of a
// sample are taken in 64 bits, past several 2^32 wraps of the old counters.
TEST(History, RatesAndSharesPastTwoToTheThirtyTwoInOneInterval) {
  nv::HistoryOptions opt;
  nv::HistoryRecord rec = Rec(8);
  rec.type = nv::kTypeOctets;
  HistorySampler rate(8, rec, opt);  // Total, octets
  SampleSnapshot snap;
  tagStat s = Zero();
  s.TotalOctets = 5000000000ull;  // already past 2^32
  rate.Sample(s, snap, 0);
  s.TotalOctets += 15ull * 1250000000ull;
  EXPECT_DOUBLE_EQ(rate.Sample(s, snap, 15).values[0], 1250000000.0);

  // Shares: unicast 3/4 and broadcast 1/4 of 20 GB.
  nv::HistoryRecord share = Rec(0);
  share.type = nv::kTypeOctets;
  HistorySampler dist(0, share, opt);
  SampleSnapshot snap2;
  tagStat t = Zero();
  dist.Sample(t, snap2, 0);
  t.TotalOctets = 20000000000ull;
  t.UnicastOctets = 15000000000ull;
  t.BroadcastOctets = 5000000000ull;
  auto r = dist.Sample(t, snap2, 15);
  ASSERT_EQ(r.values.size(), 3u);  // broadcast, multicast, unicast
  EXPECT_DOUBLE_EQ(r.values[0], 25.0);
  EXPECT_DOUBLE_EQ(r.values[1], 0.0);
  EXPECT_DOUBLE_EQ(r.values[2], 75.0);
}

TEST(History, ThresholdIsStrictlyAbove) {
  nv::HistoryRecord rec = Rec(8);
  rec.packet_threshold = 100;
  nv::HistoryOptions opt;
  struct { uint32_t per_second; bool alarm; } cases[] = {{100, false}, {101, true}, {99, false}};
  for (auto c : cases) {
    HistorySampler h(8, rec, opt);
    SampleSnapshot snap;
    tagStat s = Zero();
    h.Sample(s, snap, 0);
    s.TotalPackets = c.per_second * 15;
    EXPECT_EQ(h.Sample(s, snap, 15).above_threshold, c.alarm) << c.per_second;
  }
  EXPECT_EQ(HistorySampler::ThresholdBand(100), (std::pair<int64_t, int64_t>{100, 110}));
  EXPECT_EQ(HistorySampler::ThresholdBand(5), (std::pair<int64_t, int64_t>{5, 6}));
}

TEST(History, UtilizationIsCappedAndZeroAfterAReset) {
  nv::HistoryOptions opt;
  opt.line_speed = 10000000;
  HistorySampler h(7, Rec(7), opt);
  SampleSnapshot snap;
  tagStat s = Zero();
  s.TotalOctets = 1000;
  h.Sample(s, snap, 0);
  s.TotalOctets += 15 * 625000;  // 5 Mbit/s for 15 s on a 10 Mbit/s line
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 15).values[0], 50.0);
  s.TotalOctets += 15 * 10000000u;  // far beyond the line
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 30).values[0], 100.0);
  snap.ResetCounters();
  s.TotalOctets = 5000;
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 45).values[0], 0.0);
  s.TotalOctets += 15 * 125000;
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 60).values[0], 10.0);
}

TEST(History, UtilizationOnLinesPast32BitsOfBitsPerSecond) {
  // 25 and 100 Gbit/s lines: the speed and an interval's octets are both
  // beyond 32 bits, and neither may wrap.
  struct Case {
    uint64_t line_speed;
    uint64_t octets_per_second;
    double percent;
  } cases[] = {
      {100000000000ull, 6250000000ull, 50.0},  // 50 Gbit/s on 100
      {100000000000ull, 125000000ull, 1.0},    // 1 Gbit/s on 100
      {25000000000ull, 3125000000ull, 100.0},  // 25 on 25
      {40000000000ull, 500000000ull, 10.0},    // 4 on 40
      {4294967296ull, 53687091ull, 10.0},      // just past 32 bits (rounded octets)
  };
  for (const Case& c : cases) {
    nv::HistoryOptions opt;
    opt.line_speed = c.line_speed;
    HistorySampler h(7, Rec(7), opt);
    SampleSnapshot snap;
    tagStat s = Zero();
    s.TotalOctets = 1000;
    h.Sample(s, snap, 0);
    s.TotalOctets += 15 * c.octets_per_second;
    EXPECT_NEAR(h.Sample(s, snap, 15).values[0], c.percent, 1e-6) << c.line_speed;
  }
}

TEST(History, ErrorRateWithMissingCounters) {
  nv::HistoryOptions opt;
  HistorySampler h(18, Rec(18), opt);
  SampleSnapshot snap;
  tagStat s = Zero();
  for (auto& c : s.AdapterCounters) c = 0xFFFFFFFF;  // the adapter keeps none
  s.AdapterCounters[10] = 1000;  // received OK
  s.AdapterCounters[13] = 0;     // CRC errors
  s.TotalPackets = 1;
  h.Sample(s, snap, 0);
  s.AdapterCounters[10] += 90;
  s.AdapterCounters[13] += 10;
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 15).values[0], 10.0);
  // No good frames in the interval: 0, whatever the errors.
  s.AdapterCounters[13] += 10;
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 30).values[0], 0.0);
  // No traffic counted at all: 0.
  s.TotalPackets = 0;
  s.AdapterCounters[10] += 10;
  EXPECT_DOUBLE_EQ(h.Sample(s, snap, 45).values[0], 0.0);
}

TEST(History, SharesOfAnEmptyIntervalAreZero) {
  nv::HistoryOptions opt;
  HistorySampler h(0, Rec(0), opt);  // broadcast / multicast / unicast shares
  SampleSnapshot snap;
  tagStat s = Zero();
  h.Sample(s, snap, 0);
  s.TotalPackets = 200;
  s.BroadcastPackets = 50;
  s.UnicastPackets = 150;
  auto r = h.Sample(s, snap, 15);
  ASSERT_EQ(r.values.size(), 3u);
  EXPECT_DOUBLE_EQ(r.values[0], 25.0);
  EXPECT_DOUBLE_EQ(r.values[1], 0.0);
  EXPECT_DOUBLE_EQ(r.values[2], 75.0);
  auto idle = h.Sample(s, snap, 30);
  for (double v : idle.values) EXPECT_EQ(v, 0.0);
}

TEST(History, AxisLabelsEveryFifthSampleWithTheEightBitWrap) {
  setenv("TZ", "UTC", 1);
  nv::HistoryOptions opt;
  opt.unit = 3;  // weeks: no scrolling within this test
  HistorySampler h(8, Rec(8), opt);
  SampleSnapshot snap;
  tagStat s = Zero();
  std::vector<int> labelled;
  for (int k = 1; k <= 262; ++k)
    if (!h.Sample(s, snap, k).axis_label.empty()) labelled.push_back(k);
  ASSERT_GE(labelled.size(), 4u);
  EXPECT_EQ(labelled[0], 5);
  EXPECT_EQ(labelled[1], 10);
  EXPECT_EQ(labelled[labelled.size() - 3], 255);
  EXPECT_EQ(labelled[labelled.size() - 2], 256);
  EXPECT_EQ(labelled[labelled.size() - 1], 261);
}

TEST(History, StopEndsAfterNPlusOneSamplesAndScrollMovesTheStart) {
  for (uint32_t scroll : {0u, 1u}) {
    nv::HistoryOptions opt;
    opt.period = 1;
    opt.unit = 0;  // one minute: N = 4 at 15 s
    opt.scroll = scroll;
    HistorySampler h(8, Rec(8), opt);
    ASSERT_EQ(h.capacity(), 4u);
    SampleSnapshot snap;
    tagStat s = Zero();
    int stopped_at = 0;
    for (int k = 1; k <= 7; ++k) {
      auto r = h.Sample(s, snap, 1000 + 15 * (k - 1));
      if (r.stop_timer && !stopped_at) stopped_at = k;
      EXPECT_EQ(r.scrolled, k >= 6) << k;
    }
    // Sample N + 1 ends a Stop chart, which then shows N + 1 points.
    EXPECT_EQ(stopped_at, scroll == 0 ? 5 : 0);
  }
}

}  // namespace
