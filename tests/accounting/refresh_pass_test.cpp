// SPDX-License-Identifier: GPL-3.0-or-later
// The Traffic Matrix, Host and Service refresh passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "accounting/refresh_pass.h"
#include "accounting/table_text.h"
#include "traffic_fixtures.h"

using namespace nvtest;
using nv::LogEntry;

namespace {

const uint32_t kA = Ip(10, 0, 0, 1), kB = Ip(10, 0, 0, 2), kC = Ip(192, 168, 1, 1);
const Mac kMacA = M(1), kMacB = M(2), kMacC = M(3);
const Mac kGroupMac{0x01, 0x00, 0x5E, 0x00, 0x00, 0x09};
const Mac kZeroMac{};

struct PassFixture : ::testing::Test {
  nv::TrafficState state{1024, 512};
  FakeNames db;
  nv::DisplayNames names{&db, nullptr};
  std::atomic<bool> stop{false};
  int32_t stamp = 1000;

  PassFixture() {
    state.StartTrafficLookup();
    state.AddTrafficUser();
    EXPECT_TRUE(state.StartServiceLookup());
    state.AddServiceUser();
  }
  void Feed(const std::vector<LogEntry>& e) { Merge(state, e, stamp++); }

  nv::MatrixTable Matrix(const nv::MatrixPassOptions& o, uint32_t cap = 256) {
    nv::MatrixTable t(cap);
    EXPECT_TRUE(nv::MatrixRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop));
    return t;
  }
  bool Pass(const nv::MatrixPassOptions& o, nv::MatrixTable& t) {
    return nv::MatrixRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop);
  }
  bool Pass(const nv::HostPassOptions& o, nv::HostTable& t) {
    return nv::HostRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop);
  }
  bool Pass(const nv::ServicePassOptions& o, nv::ServiceTable& t) {
    return nv::ServiceRefreshPass(*state.Service(), o, names, t, stop);
  }
};

// Rows of a matrix table as "source>destination packets".
std::multiset<std::string> MatrixRows(const nv::MatrixTable& t) {
  std::multiset<std::string> rows;
  for (uint32_t i = 0; i < t.count; ++i)
    rows.insert(std::string(t.entries[i].name2) + ">" + t.entries[i].name1 + " " + std::to_string(t.entries[i].packets));
  return rows;
}

const nv::HostEntry* HostRow(const nv::HostTable& t, const std::string& name) {
  for (uint32_t i = 0; i < t.count; ++i)
    if (name == t.entries[i].name) return &t.entries[i];
  return nullptr;
}

// ---------------------------------------------------------------- Traffic Matrix

struct MatrixCase {
  const char* name;
  uint32_t two_way, no_cast;
  uint16_t layer;
  std::multiset<std::string> rows;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class MatrixOptions : public PassFixture, public ::testing::WithParamInterface<MatrixCase> {};

// One mixed capture seen through every option.
TEST_P(MatrixOptions, RowsFollowTheOptions) {
  const MatrixCase& c = GetParam();
  db.vendors.clear();
  Feed(Times(Entry(kMacB, kMacA, kB, kA), 10));                  // A -> B
  Feed(Times(Entry(kMacA, kMacB, kA, kB), 5));                   // B -> A
  Feed(Times(Entry(kBroadcastMac, kMacA, Ip(10, 0, 0, 255), kA), 3));  // subnet broadcast
  Feed(Times(Entry(kBroadcastMac, kMacA, 0xFFFFFFFFu, kA), 2));        // limited broadcast
  Feed(Times(Entry(kGroupMac, kMacA, Ip(224, 0, 0, 9), kA), 4));       // IP multicast
  Feed(Times(Entry(kMacC, kMacA, Ip(239, 1, 1, 1), kA), 6));           // 239 to a unicast MAC
  Feed(Times(Entry(kMacB, kMacA, 0, 0), 7));                           // non-IP: A -> B at the MAC layer only
  Feed(Times(Entry(kMacC, kMacB, 0, 0, 60), 8));                       // non-IP only
  Feed(Times(Entry(kZeroMac, kMacA, kC, kA), 9));                      // all-zero MAC: never shown
  // One lookup record per pair, as fed: the rows below could hide a merge
  // that makes a record per frame (the pass adds them up again).
  EXPECT_EQ(state.Traffic()->Count(), 9u);
  nv::MatrixPassOptions o;
  o.TwoWay = c.two_way;
  o.NoCast = c.no_cast;
  o.ProtocolLayer = c.layer;
  o.AddrMode = 0;  // plain addresses
  EXPECT_EQ(MatrixRows(Matrix(o)), c.rows);
}

const std::string A = "10.0.0.1", B = "10.0.0.2", MA = "001122334401", MB = "001122334402",
                  MC = "001122334403", MG = "01005E000009";

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixOptions,
    ::testing::Values(
        MatrixCase{"ip_one_way", 0, 0, 1,
                   {A + ">" + B + " 10", B + ">" + A + " 5", A + ">Broadcast 5", A + ">224.0.0.9 4",
                    A + ">239.1.1.1 6"}},
        MatrixCase{"ip_two_way", 1, 0, 1,
                   {A + ">" + B + " 15", A + ">Broadcast 5", A + ">224.0.0.9 4", A + ">239.1.1.1 6"}},
        MatrixCase{"ip_no_cast", 0, 1, 1, {A + ">" + B + " 10", B + ">" + A + " 5", A + ">239.1.1.1 6"}},
        MatrixCase{"mac_one_way", 0, 0, 0,
                   {MA + ">" + MB + " 17", MB + ">" + MA + " 5", MA + ">Broadcast 5", MA + ">" + MG + " 4",
                    MA + ">" + MC + " 6", MB + ">" + MC + " 8"}},
        MatrixCase{"mac_no_cast", 0, 1, 0,
                   {MA + ">" + MB + " 17", MB + ">" + MA + " 5", MA + ">" + MC + " 6", MB + ">" + MC + " 8"}},
        MatrixCase{"mac_two_way", 1, 0, 0,
                   {MA + ">" + MB + " 22", MA + ">Broadcast 5", MA + ">" + MG + " 4", MA + ">" + MC + " 6",
                    MB + ">" + MC + " 8"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassFixture, TwoWayRowIsAddressedAsFirstSeenAndKeptAcrossPasses) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA), 10));
  Feed(Times(Entry(kMacA, kMacB, kA, kB), 5));
  nv::MatrixPassOptions o;
  o.TwoWay = 1;
  o.AddrMode = 0;
  nv::MatrixTable t(256);
  ASSERT_TRUE(Pass(o, t));
  ASSERT_EQ(t.count, 1u);
  EXPECT_STREQ(t.entries[0].name2, "10.0.0.1");
  EXPECT_STREQ(t.entries[0].name1, "10.0.0.2");
  EXPECT_EQ(t.entries[0].packets, 15u);
  // The next pass refills the counters of the kept row instead of adding up.
  ASSERT_TRUE(Pass(o, t));
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(t.entries[0].packets, 15u);
  EXPECT_EQ(t.entries[0].activity, 2u);
}

TEST_F(PassFixture, OneWayTableIsRebuiltEveryPass) {
  Feed({Entry(kMacB, kMacA, kB, kA)});
  nv::MatrixTable t(256);
  nv::MatrixPassOptions o;
  ASSERT_TRUE(Pass(o, t));
  ASSERT_TRUE(Pass(o, t));
  EXPECT_EQ(t.count, 1u);
  EXPECT_EQ(t.entries[0].packets, 1u);
}

TEST_F(PassFixture, BroadcastsFromOneHostShareOneRowAndTheLookupIsUntouched) {
  Feed({Entry(kBroadcastMac, kMacA, Ip(10, 0, 0, 255), kA), Entry(kBroadcastMac, kMacA, Ip(10, 255, 255, 255), kA)});
  nv::MatrixPassOptions o;
  o.AddrMode = 0;
  auto t = Matrix(o);
  ASSERT_EQ(t.count, 1u);
  EXPECT_STREQ(t.entries[0].name1, "Broadcast");
  EXPECT_EQ(RecIp(t.entries[0].addr1), 0xFFFFFFFFu);
  EXPECT_EQ(t.entries[0].packets, 2u);
  // The rewrite is on the pass's copy only.
  EXPECT_EQ(RecIp(state.Traffic()->Read(0).dst_ip), Ip(10, 0, 0, 255));
}

TEST_F(PassFixture, FullMatrixTableDropsNewPairsForThePass) {
  std::vector<LogEntry> e;
  for (int i = 0; i < 300; ++i) e.push_back(Entry(kMacB, kMacA, Ip(10, 1, static_cast<uint8_t>(i / 250), static_cast<uint8_t>(i % 250 + 1)), kA));
  Feed(e);
  nv::MatrixPassOptions o;
  auto t = Matrix(o, 256);
  EXPECT_EQ(t.count, 256u);
}

TEST_F(PassFixture, StoppedPassEndsEarly) {
  Feed({Entry(kMacB, kMacA, kB, kA)});
  stop = true;
  nv::MatrixTable t(256);
  EXPECT_FALSE(Pass(nv::MatrixPassOptions{}, t));
  EXPECT_EQ(t.count, 0u);
}

// ---------------------------------------------------------------- display filter

nv::FilterContent Filter(uint32_t mode, std::vector<std::pair<uint32_t, uint32_t>> ranges, uint32_t mask = 0xFFFFFFFF) {
  nv::FilterContent f = nv::InitialFilterContent();
  f.ProtocolMask = mask;
  f.FilterMode = mode;
  f.RangeCount = static_cast<uint16_t>(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) f.Ranges[i] = nv::MakeRange(ranges[i].first, ranges[i].second);
  return f;
}

struct FilterCase {
  const char* name;
  nv::FilterContent filter;
  std::multiset<std::string> rows;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class MatrixFilter : public PassFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(MatrixFilter, RemovesWhatTheProfileHides) {
  Feed({Entry(kMacB, kMacA, Ip(10, 0, 0, 2), Ip(10, 0, 0, 1), 100, nv::kPtIP | nv::kPtTCP)});
  Feed({Entry(kMacC, kMacA, Ip(192, 168, 1, 1), Ip(10, 0, 0, 1), 100, nv::kPtIP | nv::kPtUDP)});
  Feed({Entry(kMacC, kMacB, Ip(192, 168, 1, 1), Ip(10, 0, 0, 9), 100, nv::kPtIP | nv::kPtUDP)});
  nv::MatrixPassOptions o;
  o.AddrMode = 0;
  o.filter_index = 1;
  o.filter = GetParam().filter;
  EXPECT_EQ(MatrixRows(Matrix(o)), GetParam().rows);
}

const std::string P12 = "10.0.0.1>10.0.0.2 1", P1C = "10.0.0.1>192.168.1.1 1", P9C = "10.0.0.9>192.168.1.1 1";

INSTANTIATE_TEST_SUITE_P(
    Cases, MatrixFilter,
    ::testing::Values(
        FilterCase{"exclude_range_needs_both_ends", Filter(2, {{Ip(10, 0, 0, 0), Ip(10, 0, 0, 255)}}), {P1C, P9C}},
        FilterCase{"exclude_single_either_end", Filter(2, {{Ip(10, 0, 0, 1), 0}}), {P9C}},
        FilterCase{"exclude_no_ranges", Filter(0, {}), {P12, P1C, P9C}},
        FilterCase{"include_no_ranges", Filter(1, {}), {P12, P1C, P9C}},
        FilterCase{"include_single", Filter(1, {{Ip(10, 0, 0, 9), 0}}), {P9C}},
        FilterCase{"include_range_either_end", Filter(1, {{Ip(192, 168, 0, 0), Ip(192, 168, 255, 255)}}), {P1C, P9C}},
        FilterCase{"type_mask", Filter(2, {}, nv::kPtTCP), {P12}},
        FilterCase{"count_beyond_record", [] {
                     auto f = Filter(1, {{Ip(10, 0, 0, 9), 0}});
                     f.RangeCount = 500;  // only the ten ranges of the record are read
                     return f;
                   }(), {P9C}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PassFixture, FilterIsIgnoredInTheMacLayerAndWithoutIndex) {
  Feed({Entry(kMacB, kMacA, kB, kA)});
  nv::MatrixPassOptions o;
  o.filter = Filter(2, {{kA, 0}});
  o.filter_index = 0;
  EXPECT_EQ(Matrix(o).count, 1u);
  o.filter_index = 3;
  o.ProtocolLayer = 0;
  EXPECT_EQ(Matrix(o).count, 1u);
  o.ProtocolLayer = 1;
  EXPECT_EQ(Matrix(o).count, 0u);
}

TEST_F(PassFixture, FilterRemovalKeepsTheOrderOfTheRest) {
  for (int i = 1; i <= 6; ++i) Feed(Times(Entry(kMacB, kMacA, Ip(10, 9, 0, static_cast<uint8_t>(i)), kA), 10 - i));
  nv::MatrixPassOptions o;
  o.AddrMode = 0;
  o.filter_index = 1;
  o.filter = Filter(2, {{Ip(10, 9, 0, 2), 0}, {Ip(10, 9, 0, 5), 0}});
  auto t = Matrix(o);
  std::vector<std::string> order;
  for (uint32_t i = 0; i < t.count; ++i) order.push_back(t.entries[i].name1);
  EXPECT_EQ(order, (std::vector<std::string>{"10.9.0.1", "10.9.0.3", "10.9.0.4", "10.9.0.6"}));
}

// ---------------------------------------------------------------- sorting and charts

TEST_F(PassFixture, TableSortByColumnAndDirection) {
  Feed(Times(Entry(kMacB, kMacA, Ip(10, 0, 0, 20), Ip(10, 0, 0, 3), 100), 1));
  Feed(Times(Entry(kMacB, kMacA, Ip(10, 0, 0, 30), Ip(10, 0, 0, 1), 10), 5));
  Feed(Times(Entry(kMacB, kMacA, Ip(10, 0, 0, 10), Ip(10, 0, 0, 2), 40), 2));
  struct Case {
    uint16_t sort_by;
    std::vector<std::string> sources;
  };
  const std::vector<Case> cases = {
      {4, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},                          // octets 100, 80, 50 descending
      {4 | 0x8000, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},                 // ascending
      {3, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},                          // packets
      {1 | 0x8000, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},                 // column 1 is the source name
      {2 | 0x8000, {"10.0.0.2", "10.0.0.3", "10.0.0.1"}},                 // column 2 the destination name
      {7, {"10.0.0.2", "10.0.0.1", "10.0.0.3"}},                          // first time stamp, latest first
      {99, {"10.0.0.3", "10.0.0.2", "10.0.0.1"}},                         // out of range: octets
  };
  for (const Case& c : cases) {
    nv::MatrixPassOptions o;
    o.AddrMode = 0;
    o.SortBy = c.sort_by;
    auto t = Matrix(o);
    std::vector<std::string> got;
    for (uint32_t i = 0; i < t.count; ++i) got.push_back(t.entries[i].name2);
    EXPECT_EQ(got, c.sources) << "SortBy " << c.sort_by;
  }
}

TEST(SortEncodings, DefaultsAndOutOfRangeColumns) {
  EXPECT_EQ(nv::kMatrixTableSortDefault, 4);
  EXPECT_EQ(nv::kMatrixChartSortDefault, 16);
  EXPECT_EQ(nv::kHostTableSortDefault, 8);
  EXPECT_EQ(nv::kHostChartSortDefault, 0x140);
  EXPECT_EQ(nv::kServiceChartSortDefault, 0x140);
  struct Case {
    uint16_t v, matrix, host, service;
  };
  for (Case c : std::vector<Case>{{0, 4, 8, 8}, {1, 1, 1, 1}, {8, 8, 8, 8}, {9, 4, 9, 9}, {11, 4, 11, 8},
                                  {13, 4, 13, 8}, {14, 4, 8, 8}, {0x8003, 3, 3, 3}, {0x8000, 4, 8, 8}}) {
    EXPECT_EQ(nv::MatrixSortColumn(c.v), c.matrix) << c.v;
    EXPECT_EQ(nv::HostSortColumn(c.v), c.host) << c.v;
    EXPECT_EQ(nv::ServiceSortColumn(c.v), c.service) << c.v;
  }
  nv::HostEntry h{};
  h.activity = 1;
  h.packets_in = 2;
  h.octets_in = 4;
  h.packets_out = 8;
  h.octets_out = 16;
  h.broadcast = 32;
  h.multicast = 64;
  EXPECT_EQ(nv::HostChartValue(h, 0x140), 20u);
  EXPECT_EQ(nv::HostChartValue(h, 0x7F0), 127u);
  EXPECT_EQ(nv::HostChartValue(h, 0x000F), 0u);  // bits below 4 are ignored
  nv::MatrixEntry m{};
  m.packets = 1;
  m.octets = 2;
  m.activity = 4;
  EXPECT_EQ(nv::MatrixChartValue(m, 8 | 16 | 32), 7u);
  EXPECT_EQ(nv::MatrixChartValue(m, 16), 2u);
}

class ChartFeed : public PassFixture, public ::testing::WithParamInterface<int> {};

TEST_P(ChartFeed, TopFifteenAndOthers) {
  const int rows = GetParam();
  for (int i = 1; i <= rows; ++i) Feed(Times(Entry(kMacB, kMacA, Ip(10, 1, 0, static_cast<uint8_t>(i)), kA, 10), i));
  nv::MatrixPassOptions o;
  o.chart = true;
  o.SortBy = 8;  // packets
  o.AddrMode = 0;
  auto t = Matrix(o);
  const uint32_t top = std::min(rows, 15);
  ASSERT_EQ(t.chart.top, top);
  // Largest first: row i carries i packets.
  for (uint32_t k = 0; k < top; ++k) {
    EXPECT_EQ(t.chart.items[k].value, static_cast<uint32_t>(rows - static_cast<int>(k)));
    EXPECT_STREQ(t.chart.items[k].label2, "10.0.0.1");
    EXPECT_EQ(std::string(t.chart.items[k].label1), "10.1.0." + std::to_string(rows - static_cast<int>(k)));
  }
  uint32_t others = 0;
  for (int i = 1; i <= rows - 15; ++i) others += static_cast<uint32_t>(i);
  EXPECT_EQ(t.chart.others(), others);
  auto text = nv::MatrixChartRows(t, false);
  ASSERT_EQ(text.size(), top + 1);
  EXPECT_EQ(text.back()[0], "Others");
  EXPECT_EQ(text.back()[1], std::to_string(others));
  EXPECT_EQ(text[0][0], "10.0.0.1 -> 10.1.0." + std::to_string(rows));
}

INSTANTIATE_TEST_SUITE_P(Counts, ChartFeed, ::testing::Values(1, 3, 20),
                         [](const auto& info) { return std::to_string(info.param) + "Rows"; });

TEST_F(PassFixture, ChartOfOneEntryHasItsValue) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 10), 3));
  nv::HostPassOptions o;
  o.chart = true;
  o.SortBy = 0x140;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(o, t));
  ASSERT_EQ(t.count, 2u);  // two hosts
  EXPECT_EQ(t.chart.top, 2u);
  EXPECT_EQ(t.chart.items[0].value, 30u);
  EXPECT_EQ(t.chart.items[1].value, 30u);
  EXPECT_EQ(t.chart.others(), 0u);

  nv::MatrixPassOptions m;
  m.chart = true;
  m.SortBy = 16;
  auto mt = Matrix(m);
  ASSERT_EQ(mt.count, 1u);
  EXPECT_EQ(mt.chart.top, 1u);
  EXPECT_EQ(mt.chart.items[0].value, 30u);
  EXPECT_EQ(mt.entries[0].chart_value, 30u);
  EXPECT_EQ(mt.chart.others(), 0u);
}

// ---------------------------------------------------------------- Host

TEST_F(PassFixture, HostSplitsPairsIntoInOutAndCasts) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100), 10));                      // A -> B
  Feed(Times(Entry(kBroadcastMac, kMacA, Ip(10, 0, 0, 255), kA, 60), 30));  // A broadcasts
  Feed(Times(Entry(kGroupMac, kMacA, Ip(224, 0, 0, 9), kA, 60), 4));      // A multicasts (224)
  Feed(Times(Entry(kGroupMac, kMacB, Ip(239, 1, 1, 1), kB, 60), 6));      // 239 is no IP multicast
  Feed(Times(Entry(kMacC, kMacC, kC, kC, 10), 2));                        // C -> C
  nv::HostPassOptions o;
  o.AddrMode = 0;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(o, t));
  const nv::HostEntry* a = HostRow(t, "10.0.0.1");
  const nv::HostEntry* b = HostRow(t, "10.0.0.2");
  const nv::HostEntry* bc = HostRow(t, "Broadcast");
  const nv::HostEntry* c = HostRow(t, "192.168.1.1");
  ASSERT_TRUE(a && b && bc && c);
  EXPECT_EQ(a->packets_out, 44u);
  EXPECT_EQ(a->octets_out, 1000u + 1800 + 240);
  EXPECT_EQ(a->packets_in, 0u);
  EXPECT_EQ(a->broadcast, 30u);
  EXPECT_EQ(a->multicast, 4u);
  EXPECT_EQ(b->packets_in, 10u);
  EXPECT_EQ(b->octets_in, 1000u);
  EXPECT_EQ(b->packets_out, 6u);
  EXPECT_EQ(b->multicast, 0u);
  EXPECT_EQ(bc->packets_in, 30u);
  EXPECT_EQ(c->packets_in, 2u);
  EXPECT_EQ(c->packets_out, 2u);
  EXPECT_EQ(c->activity, 2u);  // the pair's activity on both ends
  EXPECT_EQ(a->activity, 3u);
  EXPECT_EQ(b->activity, 2u);

  // MAC layer: any group MAC counts as multicast.
  o.ProtocolLayer = 0;
  nv::HostTable m(256);
  ASSERT_TRUE(Pass(o, m));
  const nv::HostEntry* mb = HostRow(m, MB);
  ASSERT_TRUE(mb);
  EXPECT_EQ(mb->multicast, 6u);
}

TEST_F(PassFixture, HostRowsStayAndCountersRefill) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100), 10));
  nv::HostPassOptions o;
  o.AddrMode = 0;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(o, t));
  ASSERT_TRUE(Pass(o, t));
  ASSERT_EQ(t.count, 2u);
  EXPECT_EQ(HostRow(t, "10.0.0.1")->packets_out, 10u);
  EXPECT_EQ(HostRow(t, "10.0.0.1")->activity, 1u);
}

TEST_F(PassFixture, FilteredHostIsRecountedFromZeroAndNeverShown) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100), 10));
  nv::HostPassOptions o;
  o.AddrMode = 0;
  o.filter_index = 1;
  o.filter = Filter(2, {{kB, 0}});
  nv::HostTable t(256);
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(Pass(o, t));
    ASSERT_EQ(t.count, 1u);
    EXPECT_STREQ(t.entries[0].name, "10.0.0.1");
    EXPECT_EQ(t.entries[0].packets_out, 10u);
  }
  // Include mode with the same address keeps only it.
  o.filter = Filter(1, {{kB, 0}});
  nv::HostTable u(256);
  ASSERT_TRUE(Pass(o, u));
  ASSERT_EQ(u.count, 1u);
  EXPECT_STREQ(u.entries[0].name, "10.0.0.2");
}

TEST_F(PassFixture, FullHostTableKeepsItsFirstAddresses) {
  std::vector<LogEntry> e;
  for (int i = 0; i < 256; ++i) e.push_back(Entry(kMacB, kMacA, Ip(10, 2, static_cast<uint8_t>(i / 200), static_cast<uint8_t>(i % 200 + 1)), kA));
  Feed(e);
  Feed(Times(Entry(kMacC, kMacB, kC, kB, 1500), 1000));  // the biggest talker comes last
  nv::HostPassOptions o;
  o.AddrMode = 0;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(o, t));
  EXPECT_EQ(t.count, 256u);
  EXPECT_EQ(HostRow(t, "192.168.1.1"), nullptr);
  EXPECT_EQ(HostRow(t, "10.0.0.2"), nullptr);
}

// ---------------------------------------------------------------- Service

TEST_F(PassFixture, ServiceSplitsPortPairsIntoInAndOut) {
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 1025), 10));
  Feed(Times(Entry(kMacA, kMacB, kA, kB, 200, nv::kPtIP | nv::kPtTCP, 1025, 80), 10));
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 50, nv::kPtIP | nv::kPtUDP, 80, 2000), 2));
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 50, nv::kPtIP, 81, 81), 5));  // neither TCP nor UDP
  db.services[80] = "http";
  nv::ServiceTable t(256);
  nv::ServicePassOptions o;
  ASSERT_TRUE(Pass(o, t));
  ASSERT_EQ(t.count, 3u);
  auto row = [&](uint16_t port) -> const nv::ServiceEntry& {
    for (uint32_t i = 0; i < t.count; ++i)
      if (t.entries[i].port == port) return t.entries[i];
    ADD_FAILURE() << "no row " << port;
    return t.entries[0];
  };
  EXPECT_EQ(row(80).packets_in, 12u);
  EXPECT_EQ(row(80).packets_out, 10u);
  EXPECT_EQ(row(80).octets_in, 1100u);
  EXPECT_STREQ(row(80).name, "http (80)");
  EXPECT_EQ(row(1025).packets_in, 10u);
  EXPECT_EQ(row(1025).packets_out, 10u);
  EXPECT_STREQ(row(1025).name, "1025");
  EXPECT_EQ(row(2000).packets_out, 2u);
  EXPECT_EQ(t.entries[0].port, 80);  // sorted by octets out: 80 sent 2000
  // Activity does not grow between passes without new traffic.
  uint32_t act = row(80).activity;
  ASSERT_TRUE(Pass(o, t));
  EXPECT_EQ(row(80).activity, act);
}

// "Client ports as one row": a port neither in the service-port book nor
// below 1024 goes to one row, the others keep theirs; off, every port is a
// row of its own. Both directions of a pair count.
TEST_F(PassFixture, ClientPortsAreAddedUpInOneRow) {
  // A browser on two client ports to a web server; a booked high port
  // (8080); a low port the book does not know (999) with its client port.
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 50000), 3));
  Feed(Times(Entry(kMacA, kMacB, kA, kB, 300, nv::kPtIP | nv::kPtTCP, 50000, 80), 2));
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100, nv::kPtIP | nv::kPtTCP, 80, 51000), 4));
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 60, nv::kPtIP | nv::kPtUDP, 8080, 60000), 5));
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 70, nv::kPtIP | nv::kPtUDP, 999, 1024), 1));
  db.services[80] = "http";
  db.services[8080] = "http-alt";
  struct Row {
    uint64_t packets_in, packets_out, octets_in, octets_out;
    bool operator==(const Row&) const = default;
  };
  auto rows = [&](bool one_row) {
    nv::ServiceTable t(256);
    nv::ServicePassOptions o;
    o.client_ports = one_row;
    EXPECT_TRUE(Pass(o, t));
    std::map<std::string, Row> by_name;
    for (uint32_t i = 0; i < t.count; ++i) {
      const nv::ServiceEntry& e = t.entries[i];
      EXPECT_EQ(e.client_ports != 0, std::string(e.name) == "Client ports") << e.name;
      by_name[e.name] = {e.packets_in, e.packets_out, e.octets_in, e.octets_out};
    }
    return by_name;
  };
  const auto grouped = rows(true);
  const std::map<std::string, Row> expect = {
      {"http (80)", {7, 2, 700, 600}},
      {"http-alt (8080)", {5, 0, 300, 0}},
      {"999", {1, 0, 70, 0}},
      // 50000, 51000, 60000 and 1024: sent 3 + 4 + 5 + 1, received 2.
      {"Client ports", {2, 13, 600, 1070}},
  };
  EXPECT_EQ(grouped.size(), expect.size());
  for (const auto& [name, r] : expect) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(grouped.count(name));
    EXPECT_TRUE(grouped.at(name) == r);
  }
  // Off (the default): a row per port, the same totals.
  const auto each = rows(false);
  EXPECT_EQ(each.size(), 7u);
  EXPECT_FALSE(each.count("Client ports"));
  EXPECT_TRUE(each.count("50000") && each.count("51000") && each.count("60000") && each.count("1024"));
  uint64_t grouped_in = 0, each_in = 0;
  for (const auto& [n, r] : grouped) grouped_in += r.packets_in + r.packets_out;
  for (const auto& [n, r] : each) each_in += r.packets_in + r.packets_out;
  EXPECT_EQ(grouped_in, each_in);
}

}  // namespace

// ---------------------------------------------------------------- IPv6

namespace {

const Ip6 k6A = V6(0, 0x0a), k6B = V6(0, 0x0b), k6Big = V6(0x1, 0x0), k6AllNodes = V6(0, 1, 0xff02, 0);
const Mac kMdns6Mac{0x33, 0x33, 0x00, 0x00, 0x00, 0x01};

// IPv4 and IPv6 of the same stations side by side, and IPv6 whose first
// four bytes equal an IPv4 address: the family keeps them apart.
TEST_F(PassFixture, Ipv6RowsBesideIpv4WithNoCastAndMulticast) {
  Ip6 like_v4{};
  std::memcpy(like_v4.data(), &kA, 4);  // 0a00:0001:: looks like 10.0.0.1 in its first bytes
  Feed(Times(Entry6(kMacB, kMacA, k6B, k6A, 120), 4));
  Feed(Times(Entry6(kMacA, kMacB, k6A, k6B, 80), 2));
  Feed(Times(Entry6(kMdns6Mac, kMacA, k6AllNodes, k6A, 70), 3));  // IPv6 multicast
  Feed(Times(Entry6(kBroadcastMac, kMacA, k6Big, k6A, 60), 1));   // a broadcast MAC keeps its IPv6 address
  Feed(Times(Entry(kMacB, kMacA, kB, kA, 100), 5));
  Feed(Times(Entry6(kMacB, kMacA, k6B, like_v4, 90), 7));
  // From "::": no IP pair, so a record of its own that the IP layer does
  // not show (never counted into the IPv6 conversation of the MAC pair).
  Feed(Times(Entry6(kMacB, kMacA, k6B, Ip6{}, 90), 9));
  // One lookup record per pair however many frames it had: the tables below
  // add duplicates up again, so a merge that misses a pair shows here only.
  EXPECT_EQ(state.Traffic()->Count(), 7u);
  nv::MatrixPassOptions o;
  o.AddrMode = 0;
  const std::string a6 = "2001:db8::a", b6 = "2001:db8::b";
  EXPECT_EQ(MatrixRows(Matrix(o)),
            (std::multiset<std::string>{a6 + ">" + b6 + " 4", b6 + ">" + a6 + " 2", a6 + ">ff02::1 3",
                                        a6 + ">2001:db8::1:0 1", A + ">" + B + " 5", "a00:1::>" + b6 + " 7"}));
  o.NoCast = 1;  // ff00::/8 goes as 224.x goes; so does the broadcast frame
  EXPECT_EQ(MatrixRows(Matrix(o)), (std::multiset<std::string>{a6 + ">" + b6 + " 4", b6 + ">" + a6 + " 2",
                                                               A + ">" + B + " 5", "a00:1::>" + b6 + " 7"}));

  nv::HostPassOptions h;
  h.AddrMode = 0;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(h, t));
  const nv::HostEntry* a = HostRow(t, a6);
  const nv::HostEntry* v4 = HostRow(t, A);
  ASSERT_TRUE(a && v4);
  EXPECT_EQ(a->packets_out, 8u);
  EXPECT_EQ(a->packets_in, 2u);
  EXPECT_EQ(a->multicast, 3u);
  EXPECT_EQ(a->broadcast, 1u);
  EXPECT_EQ(a->family, nv::kFamilyIPv6);
  EXPECT_EQ(v4->packets_out, 5u);
  EXPECT_EQ(v4->family, nv::kFamilyIPv4);
  EXPECT_EQ(HostRow(t, "::"), nullptr);
}

// The address column sorts addresses by number (IPv4, then IPv6), after the
// rows that show a name.
TEST_F(PassFixture, AddressColumnSortsNumerically) {
  db.by_ip[Ip(10, 0, 0, 200)] = "zeta";
  for (const Ip6& d : {V6(0, 0x10), V6(0, 0x9), V6(0xfe80, 1, 0xfe80, 0), V6(0, 0x100, 0x2001, 0x0db9)})
    Feed({Entry6(kMacB, kMacA, d, k6A)});
  for (uint32_t d : {Ip(10, 0, 0, 10), Ip(10, 0, 0, 9), Ip(10, 0, 0, 200), Ip(9, 255, 0, 1)})
    Feed({Entry(kMacB, kMacA, d, kA)});
  nv::HostPassOptions o;
  o.AddrMode = nv::kAddrHostName;
  o.SortBy = 1 | nv::kSortAscending;
  nv::HostTable t(256);
  ASSERT_TRUE(Pass(o, t));
  std::vector<std::string> names;
  for (uint32_t i = 0; i < t.count; ++i) names.push_back(t.entries[i].name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "9.255.0.1", "10.0.0.1", "10.0.0.9", "10.0.0.10", "2001:db8::9",
                                             "2001:db8::a", "2001:db8::10", "2001:db9::100", "fe80::fe80:1"}));
}

}  // namespace

// ---------------------------------------------------------------- growing tables

namespace {

// Tables take rows as they come: a lookup grown far past its minimum gives
// every pair and host a row, the rows allocated with them rather than at a
// capacity, and a reset hands the rows back.
TEST(GrowingTables, EveryRowOfAGrownLookupWithRowsAllocatedAsTheyCome) {
  nv::TrafficState state(256, 256, 64u << 20);
  state.StartTrafficLookup();
  state.AddTrafficUser();
  ASSERT_TRUE(state.StartServiceLookup());
  state.AddServiceUser();
  // 3,000 stations, each talking to the next two: 6,000 pairs.
  std::vector<LogEntry> batch;
  const uint32_t hosts = 3000;
  auto ip = [](uint32_t h) { return Ip(10, 3, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)); };
  for (uint32_t h = 0; h < hosts; ++h)
    for (uint32_t d : {1u, 2u}) {
      const uint32_t to = (h + d) % hosts;
      batch.push_back(Entry(M(static_cast<uint8_t>(to), static_cast<uint8_t>((to >> 8) << 1)),
                            M(static_cast<uint8_t>(h), static_cast<uint8_t>((h >> 8) << 1)), ip(to), ip(h), 100,
                            nv::kPtIP | nv::kPtUDP, static_cast<uint16_t>(2000 + h), 53));
    }
  Merge(state, batch, 1000);
  ASSERT_EQ(state.Traffic()->Count(), 2 * hosts);
  nv::DisplayNames names(nullptr, nullptr);
  names.SetNumeric(true);
  std::atomic<bool> stop{false};

  nv::MatrixTable m;
  ASSERT_TRUE(nv::MatrixRefreshPass(*state.Traffic(), nv::MatrixPassOptions{}, state.Medium(), names, m, stop));
  EXPECT_EQ(m.count, 2 * hosts);
  EXPECT_LE(m.entries.size(), 2 * m.count);
  nv::HostTable t;
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), nv::HostPassOptions{}, state.Medium(), names, t, stop));
  ASSERT_EQ(t.count, hosts);
  EXPECT_LE(t.entries.size(), 2 * t.count);
  for (uint32_t i = 0; i < t.count; ++i) {
    ASSERT_EQ(t.entries[i].packets_in, 2u) << i;
    ASSERT_EQ(t.entries[i].packets_out, 2u) << i;
  }
  nv::ServiceTable s;
  ASSERT_TRUE(nv::ServiceRefreshPass(*state.Service(), nv::ServicePassOptions{}, names, s, stop));
  EXPECT_EQ(s.count, hosts + 1);  // every client port and 53
  t.Reset();
  EXPECT_EQ(t.count, 0u);
  EXPECT_LE(t.entries.size(), 2u);
  // A table with a limit still stops at it and says so by its count.
  nv::HostTable small(1000);
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), nv::HostPassOptions{}, state.Medium(), names, small, stop));
  EXPECT_EQ(small.count, 1000u);
}

}  // namespace

// The rows grow in place and a reset hands them back as zero rows: a row
// kept across growth keeps its content and address, and nothing of it is
// left after Reset, however far the table had grown.
TEST(EntryTableRows, GrowInPlaceAndResetToZero) {
  nv::HostTable t;
  ASSERT_TRUE(t.Room());
  t.entries[0].packets_in = 7;
  std::memcpy(t.entries[0].name, "first", 6);
  t.count = 1;
  const nv::HostEntry* first = &t.entries[0];
  for (uint32_t k = 1; k < 100000; ++k) {
    ASSERT_TRUE(t.Room()) << k;
    EXPECT_EQ(t.entries[k].packets_in, 0u) << "row " << k << " not zero before it is written";
    t.entries[k].packets_in = k;
    ++t.count;
  }
  EXPECT_EQ(&t.entries[0], first);
  EXPECT_EQ(t.entries[0].packets_in, 7u);
  EXPECT_STREQ(t.entries[0].name, "first");
  EXPECT_EQ(t.entries[99999].packets_in, 99999u);
  t.Reset();
  EXPECT_EQ(t.count, 0u);
  EXPECT_EQ(t.entries.size(), 2u);
  for (uint32_t k = 0; k < 100000; ++k) {
    ASSERT_TRUE(t.Room());
    ASSERT_EQ(t.entries[k].packets_in, 0u) << "row " << k << " kept after Reset";
    ++t.count;
  }
}

// A table of at most N rows stops at N and its rows stay.
TEST(EntryTableRows, MaximumRowsIsHeld) {
  nv::MatrixTable t(5000);
  for (uint32_t k = 0; k < 5000; ++k) {
    ASSERT_TRUE(t.Room()) << k;
    t.entries[k].packets = k + 1;
    ++t.count;
  }
  EXPECT_FALSE(t.Room());
  EXPECT_EQ(t.entries[4999].packets, 5000u);
}
