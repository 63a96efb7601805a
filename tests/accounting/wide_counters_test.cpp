// SPDX-License-Identifier: GPL-3.0-or-later
// Counts and sums past 2^32 octets: one address pair that carries more than
// 4 GiB must show its true total in every table, its cell texts and its
// chart feed, never the total modulo 2^32.
#include <gtest/gtest.h>

#include "accounting/refresh_pass.h"
#include "accounting/table_text.h"
#include "traffic_fixtures.h"

using namespace nvtest;
using nv::LogEntry;

namespace {

const uint32_t kA = Ip(10, 0, 0, 1), kB = Ip(10, 0, 0, 2);
const Mac kMacA = M(1), kMacB = M(2);
constexpr uint32_t kJumbo = 65535;  // largest IPv4 datagram, as a segmentation-offload capture shows it

struct WideFixture : ::testing::Test {
  nv::TrafficState state{1024, 512};
  FakeNames db;
  nv::DisplayNames names{&db, nullptr};
  std::atomic<bool> stop{false};
  int32_t stamp = 1000;

  WideFixture() {
    state.StartTrafficLookup();
    state.AddTrafficUser();
    EXPECT_TRUE(state.StartServiceLookup());
    state.AddServiceUser();
  }
  // `n` copies of `e`, in poll buffers of at most 8192 entries as the driver delivers them.
  void Feed(const LogEntry& e, uint32_t n) {
    while (n > 0) {
      const uint32_t k = std::min<uint32_t>(n, nv::kMaxLogEntries);
      Merge(state, Times(e, static_cast<int>(k)), stamp++);
      n -= k;
    }
  }
};

// 70,000 frames of 65,535 octets: 4,587,450,000 octets, past 2^32 = 4,294,967,296.
constexpr uint64_t kFrames = 70000;
constexpr uint64_t kOctets = kFrames * kJumbo;
static_assert(kOctets > (uint64_t{1} << 32));

TEST_F(WideFixture, OnePairPastFourGibibytesInEveryTable) {
  Feed(Entry(kMacB, kMacA, kB, kA, kJumbo, nv::kPtIP | nv::kPtTCP, 445, 50000), kFrames);
  // A small second pair, so sorting sees the big one next to an ordinary one.
  Feed(Entry(kMacA, kMacB, kA, kB, 60, nv::kPtIP | nv::kPtTCP, 50000, 445), 10);

  const nv::TrafficLookup& lookup = *state.Traffic();
  ASSERT_EQ(lookup.Count(), 2u);
  EXPECT_EQ(lookup.Read(0).packets, kFrames);
  EXPECT_EQ(lookup.Read(0).octets, kOctets);
  const nv::ServiceLookup& service = *state.Service();
  ASSERT_EQ(service.Count(), 2u);
  EXPECT_EQ(service.Read(0).octets, kOctets);

  nv::MatrixPassOptions mo;
  mo.AddrMode = 0;
  nv::MatrixTable m(256);
  ASSERT_TRUE(nv::MatrixRefreshPass(lookup, mo, state.Medium(), names, m, stop));
  ASSERT_EQ(m.count, 2u);
  // Octets descending: the 4.5 GB pair first.
  EXPECT_EQ(m.entries[0].octets, kOctets);
  EXPECT_EQ(nv::MatrixCell(m.entries[0], 4, true), "4587450000");
  EXPECT_EQ(nv::MatrixCell(m.entries[0], 3, true), "70000");

  nv::HostPassOptions ho;
  ho.AddrMode = 0;
  nv::HostTable h(256);
  ASSERT_TRUE(nv::HostRefreshPass(lookup, ho, state.Medium(), names, h, stop));
  ASSERT_EQ(h.count, 2u);
  const nv::HostEntry* src = nullptr;
  const nv::HostEntry* dst = nullptr;
  for (uint32_t i = 0; i < h.count; ++i) (std::string(h.entries[i].name) == "10.0.0.1" ? src : dst) = &h.entries[i];
  ASSERT_TRUE(src && dst);
  EXPECT_EQ(src->octets_out, kOctets);
  EXPECT_EQ(dst->octets_in, kOctets);
  EXPECT_EQ(nv::HostCell(*src, 8, true), "4587450000");                    // Octets Out
  EXPECT_EQ(nv::HostCell(*src, 3, true), std::to_string(kOctets + 600));   // Octets: in + out
  EXPECT_EQ(nv::HostCell(*dst, 6, true), "4587450000");                    // Octets In
  // Octets Out descending puts the sender first.
  EXPECT_EQ(&h.entries[0], src);

  nv::ServicePassOptions so;
  nv::ServiceTable s(256);
  ASSERT_TRUE(nv::ServiceRefreshPass(service, so, names, s, stop));
  const nv::ServiceEntry* smb = nullptr;
  for (uint32_t i = 0; i < s.count; ++i)
    if (s.entries[i].port == 445) smb = &s.entries[i];
  ASSERT_NE(smb, nullptr);
  EXPECT_EQ(smb->octets_in, kOctets);
  EXPECT_EQ(smb->octets_out, 600u);
  EXPECT_EQ(nv::ServiceCell(*smb, 6), "4587450000");
  EXPECT_EQ(nv::ServiceCell(*smb, 3), std::to_string(kOctets + 600));
}

// Three pairs whose octet totals differ only above bit 31: taken modulo
// 2^32 their order would be reversed.
TEST_F(WideFixture, ChartFeedOrdersValuesAboveTwoToTheThirtyTwo) {
  const uint32_t kC = Ip(10, 0, 0, 3), kD = Ip(10, 0, 0, 4);
  // 2^32 + 1 * 65535 * k: 65,537 frames = 4,295,032,831 (low word 65,535),
  // 66,000 frames = 4,325,310,000 (low word 30,342,704), 10,000 frames = 655,350,000.
  Feed(Entry(M(3), kMacA, kC, kA, kJumbo), 65537);
  Feed(Entry(M(4), kMacA, kD, kA, kJumbo), 66000);
  Feed(Entry(kMacB, kMacA, kB, kA, kJumbo), 10000);

  nv::MatrixPassOptions o;
  o.chart = true;
  o.SortBy = nv::kMatrixChartSortDefault;  // octets
  o.AddrMode = 0;
  nv::MatrixTable t(256);
  ASSERT_TRUE(nv::MatrixRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop));
  ASSERT_EQ(t.chart.top, 3u);
  EXPECT_STREQ(t.chart.items[0].label1, "10.0.0.4");
  EXPECT_EQ(t.chart.items[0].value, 66000ull * kJumbo);
  EXPECT_STREQ(t.chart.items[1].label1, "10.0.0.3");
  EXPECT_EQ(t.chart.items[1].value, 65537ull * kJumbo);
  EXPECT_STREQ(t.chart.items[2].label1, "10.0.0.2");
  EXPECT_EQ(t.chart.items[2].value, 10000ull * kJumbo);

  // The Host chart adds octets in and out: the sender holds all three.
  nv::HostPassOptions ho;
  ho.chart = true;
  ho.SortBy = nv::kHostChartSortDefault;
  ho.AddrMode = 0;
  nv::HostTable h(256);
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), ho, state.Medium(), names, h, stop));
  ASSERT_EQ(h.chart.top, 4u);
  EXPECT_STREQ(h.chart.items[0].label, "10.0.0.1");
  EXPECT_EQ(h.chart.items[0].value, (66000ull + 65537 + 10000) * kJumbo);
  EXPECT_STREQ(h.chart.items[1].label, "10.0.0.4");
  EXPECT_STREQ(h.chart.items[2].label, "10.0.0.3");
  EXPECT_STREQ(h.chart.items[3].label, "10.0.0.2");
  const nv::TextRows rows = nv::HostChartRows(h);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][1], std::to_string((66000ull + 65537 + 10000) * kJumbo));
}

// "Others" adds up every value past the top fifteen in 64 bits.
TEST_F(WideFixture, ChartOthersSumPastTwoToTheThirtyTwo) {
  // Fifteen pairs of 70,001 frames stay on top; the two of 70,000 frames
  // left over hold 9,174,900,000 octets between them.
  for (uint8_t d = 1; d <= 17; ++d)
    Feed(Entry(M(static_cast<uint8_t>(100 + d)), kMacA, Ip(10, 1, 0, d), kA, kJumbo), d <= 15 ? 70001 : 70000);
  nv::MatrixPassOptions o;
  o.chart = true;
  o.SortBy = nv::kMatrixChartSortDefault;
  o.AddrMode = 0;
  nv::MatrixTable t(256);
  ASSERT_TRUE(nv::MatrixRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop));
  ASSERT_EQ(t.chart.top, 15u);
  for (uint32_t k = 0; k < 15; ++k) EXPECT_EQ(t.chart.items[k].value, 70001ull * kJumbo) << k;
  EXPECT_EQ(t.chart.others(), 2 * 70000ull * kJumbo);
}

}  // namespace
