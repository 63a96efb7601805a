// SPDX-License-Identifier: GPL-3.0-or-later
// Segments (a flow exporter and one of its interfaces): the book that
// numbers them, the lookups that keep each segment's traffic apart, and the
// tables that show a row per segment, add the segments up, or keep only the
// segments a filter names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "accounting/refresh_pass.h"
#include "accounting/table_text.h"
#include "base/segments.h"
#include "filters/filter_profile.h"
#include "traffic_fixtures.h"

using namespace nvtest;
using nv::LogEntry;

namespace {

std::array<uint8_t, 16> Mapped4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}
const std::array<uint8_t, 16> kExporterA = Mapped4(192, 0, 2, 1);
const std::array<uint8_t, 16> kExporterB = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07};

TEST(SegmentBook, NumbersOncePerExporterAndInterfaceWithTheirTexts) {
  const uint16_t a3 = nv::SegmentNumber(kExporterA, 3);
  const uint16_t a4 = nv::SegmentNumber(kExporterA, 4);
  const uint16_t b3 = nv::SegmentNumber(kExporterB, 3);
  EXPECT_NE(a3, nv::kNoSegment);
  EXPECT_NE(a3, a4);
  EXPECT_NE(a3, b3);
  EXPECT_EQ(nv::SegmentNumber(kExporterA, 3), a3);
  EXPECT_EQ(nv::SegmentText(a3), "192.0.2.1 if 3");
  EXPECT_EQ(nv::SegmentText(b3), "2001:db8::7 if 3");
  EXPECT_EQ(nv::SegmentText(nv::kNoSegment), "");
  EXPECT_EQ(nv::SegmentText(0xFFFE), "");  // never given out
  nv::SegmentKey k;
  ASSERT_TRUE(nv::ParseSegmentText("2001:DB8:0:0::7 if 3", &k));
  EXPECT_EQ(nv::FindSegment(k), b3);
  EXPECT_EQ(nv::SegmentKeyText(k), "2001:db8::7 if 3");

  struct Case { const char* text; bool ok; };
  const Case cases[] = {
      {"192.0.2.1 if 0", true},     {"192.0.2.1 if 4294967295", true}, {"192.0.2.1 if 4294967296", false},
      {"192.0.2.1 if", false},      {"192.0.2.1 if -1", false},        {"192.0.2.1", false},
      {" if 3", false},             {"host.example if 3", false},      {"192.0.2.1 if 3x", false},
      {"fe80::1%eth0 if 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::ParseSegmentText(c.text, &k), c.ok) << c.text;
}

struct SegmentFixture : ::testing::Test {
  nv::TrafficState state{1024, 512};
  FakeNames db;
  nv::DisplayNames names{&db, nullptr};
  std::atomic<bool> stop{false};
  int32_t stamp = 1000;
  uint16_t a3 = nv::SegmentNumber(kExporterA, 3);
  uint16_t a4 = nv::SegmentNumber(kExporterA, 4);
  uint16_t b3 = nv::SegmentNumber(kExporterB, 3);
  const uint32_t kX = Ip(10, 0, 0, 1), kY = Ip(10, 0, 0, 2);

  SegmentFixture() {
    state.StartTrafficLookup();
    state.AddTrafficUser();
    EXPECT_TRUE(state.StartServiceLookup());
    state.AddServiceUser();
    // The same conversation (X -> Y, web) on three segments and on a
    // network adapter (segment 0), with its own packet count each.
    Feed(a3, 3, 300);
    Feed(a4, 5, 500);
    Feed(b3, 7, 700);
    Feed(nv::kNoSegment, 11, 1100);
  }
  void Feed(uint16_t segment, uint32_t packets, uint32_t octets) {
    LogEntry e = Entry(M(2), M(1), kY, kX, octets, nv::kPtIP | nv::kPtTCP | nv::kPtHTTP, 80, 40000);
    e.packets = packets;
    e.segment = segment;
    Merge(state, {e}, stamp++);
  }
  std::map<std::string, uint64_t> MatrixBySegment(const nv::MatrixPassOptions& o) {
    nv::MatrixTable t(256);
    EXPECT_TRUE(nv::MatrixRefreshPass(*state.Traffic(), o, state.Medium(), names, t, stop));
    std::map<std::string, uint64_t> rows;
    for (uint32_t i = 0; i < t.count; ++i) {
      EXPECT_EQ(t.entries[i].octets, t.entries[i].packets * 100);
      rows[nv::SegmentText(t.entries[i].segment)] += t.entries[i].packets;
    }
    EXPECT_EQ(rows.size(), t.count) << "one row per segment";
    return rows;
  }
};

TEST_F(SegmentFixture, TheLookupKeepsEachSegmentApart) {
  EXPECT_EQ(state.Traffic()->Count(), 4u);
  EXPECT_EQ(state.Service()->Count(), 4u);
  std::map<uint16_t, uint64_t> by_segment;
  for (uint32_t i = 0; i < state.Traffic()->Count(); ++i)
    by_segment[state.Traffic()->Read(i).segment] += state.Traffic()->Read(i).packets;
  EXPECT_EQ(by_segment, (std::map<uint16_t, uint64_t>{{0, 11}, {a3, 3}, {a4, 5}, {b3, 7}}));
  // More of the same segment lands on its record.
  Feed(a4, 1, 100);
  EXPECT_EQ(state.Traffic()->Count(), 4u);
  LogEntry probe = Entry(M(2), M(1), kY, kX);
  probe.segment = a4;
  const int32_t at = state.Traffic()->FindFor(probe);
  ASSERT_GE(at, 0);
  EXPECT_EQ(state.Traffic()->Read(at).packets, 6u);
  EXPECT_EQ(state.Service()->Read(1).segment, a4);
}

TEST_F(SegmentFixture, MatrixRowsPerSegmentOrAddedUp) {
  nv::MatrixPassOptions o;
  o.segments = true;
  EXPECT_EQ(MatrixBySegment(o), (std::map<std::string, uint64_t>{
                                    {"", 11}, {"192.0.2.1 if 3", 3}, {"192.0.2.1 if 4", 5}, {"2001:db8::7 if 3", 7}}));
  o.segments = false;
  EXPECT_EQ(MatrixBySegment(o), (std::map<std::string, uint64_t>{{"", 26}}));
  // The MAC layer and two-way tables keep the segments apart as well.
  o.segments = true;
  o.ProtocolLayer = 0;
  o.TwoWay = 1;
  EXPECT_EQ(MatrixBySegment(o).size(), 4u);
}

TEST_F(SegmentFixture, FilterKeepsOnlyTheChosenSegments) {
  nv::MatrixPassOptions o;
  o.segments = true;
  o.segment_filter = {"192.0.2.1 if 4", "2001:db8::7 if 3"};
  EXPECT_EQ(MatrixBySegment(o), (std::map<std::string, uint64_t>{{"192.0.2.1 if 4", 5}, {"2001:db8::7 if 3", 7}}));
  // Without the column the chosen segments are added up.
  o.segments = false;
  EXPECT_EQ(MatrixBySegment(o), (std::map<std::string, uint64_t>{{"", 12}}));
  // A segment not seen (yet) shows nothing, rather than everything.
  o.segment_filter = {"192.0.2.99 if 1"};
  EXPECT_TRUE(MatrixBySegment(o).empty());

  nv::HostPassOptions h;
  h.segments = true;
  h.segment_filter = {"192.0.2.1 if 3"};
  nv::HostTable ht(256);
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), h, state.Medium(), names, ht, stop));
  ASSERT_EQ(ht.count, 2u);  // X and Y of that segment
  for (uint32_t i = 0; i < ht.count; ++i) {
    EXPECT_EQ(ht.entries[i].segment, a3);
    EXPECT_EQ(ht.entries[i].packets_in + ht.entries[i].packets_out, 3u);
  }

  nv::ServicePassOptions s;
  s.segments = true;
  s.segment_filter = {"192.0.2.1 if 3", "192.0.2.1 if 4"};
  nv::ServiceTable st(256);
  ASSERT_TRUE(nv::ServiceRefreshPass(*state.Service(), s, names, st, stop));
  std::map<std::pair<uint16_t, uint16_t>, uint64_t> ports;
  for (uint32_t i = 0; i < st.count; ++i)
    ports[{st.entries[i].port, st.entries[i].segment}] = st.entries[i].packets_in + st.entries[i].packets_out;
  EXPECT_EQ(ports, (std::map<std::pair<uint16_t, uint16_t>, uint64_t>{
                       {{80, a3}, 3}, {{40000, a3}, 3}, {{80, a4}, 5}, {{40000, a4}, 5}}));
}

TEST_F(SegmentFixture, HostAndServiceRowsPerSegment) {
  nv::HostPassOptions h;
  h.segments = true;
  nv::HostTable ht(256);
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), h, state.Medium(), names, ht, stop));
  EXPECT_EQ(ht.count, 8u);  // two hosts on four segments
  h.segments = false;
  nv::HostTable added(256);
  ASSERT_TRUE(nv::HostRefreshPass(*state.Traffic(), h, state.Medium(), names, added, stop));
  ASSERT_EQ(added.count, 2u);
  EXPECT_EQ(added.entries[0].packets_in + added.entries[0].packets_out, 26u);

  nv::ServicePassOptions s;
  s.segments = true;
  nv::ServiceTable st(256);
  ASSERT_TRUE(nv::ServiceRefreshPass(*state.Service(), s, names, st, stop));
  EXPECT_EQ(st.count, 8u);
  const nv::TextRows rows = nv::ServiceTableRows(st, nv::ColumnPositions(nullptr, nv::kServiceColumns), true);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].back(), "Segment");
  EXPECT_EQ(rows[0].size(), nv::kServiceColumns + 1u);
  std::set<std::string> cells;
  for (size_t r = 1; r < rows.size(); ++r) cells.insert(rows[r].back());
  EXPECT_EQ(cells, (std::set<std::string>{"", "192.0.2.1 if 3", "192.0.2.1 if 4", "2001:db8::7 if 3"}));
  // Without segments, no extra column.
  EXPECT_EQ(nv::ServiceTableRows(st, nv::ColumnPositions(nullptr, nv::kServiceColumns))[0].size(),
            size_t{nv::kServiceColumns});
}

TEST(SegmentFilterProfile, SegmentsAreStoredBesideTheContent) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("nv-segfilter-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "filter.ini").string();
  nv::FilterProfileList l = nv::BuiltinFilterProfiles();
  nv::FilterProfile p{"Sites", nv::InitialFilterContent(), {"192.0.2.1 if 3", "2001:db8::7 if 3"}};
  l.profiles.push_back(p);
  ASSERT_TRUE(nv::SaveFilterProfiles(path, l));
  nv::FilterProfileList back = nv::LoadFilterProfiles(path);
  ASSERT_EQ(back.profiles.size(), 3u);
  EXPECT_EQ(back.profiles[2].segments, p.segments);
  EXPECT_TRUE(back.profiles[1].segments.empty());
  std::string name;
  nv::FilterContent c;
  std::vector<std::string> segs;
  ASSERT_TRUE(nv::LoadWindowFilter(path, 2, name, c, segs));
  EXPECT_EQ(name, "Sites");
  EXPECT_EQ(segs, p.segments);
  // A hand-edited value: blanks trimmed, repeats and junk left out.
  EXPECT_EQ(nv::SplitSegments(" 192.0.2.1 if 3,,192.0.2.1 if 3, a\tb , 10.0.0.1 if 2 "),
            (std::vector<std::string>{"192.0.2.1 if 3", "10.0.0.1 if 2"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
