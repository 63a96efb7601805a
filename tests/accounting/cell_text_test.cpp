// SPDX-License-Identifier: GPL-3.0-or-later
// Cell texts, headers and the delimited export.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "accounting/cell_text.h"
#include "accounting/table_text.h"

namespace {

TEST(CellText, Activity) {
  EXPECT_EQ(nv::ActivityText(300), "1.00");
  EXPECT_EQ(nv::ActivityText(1), "0.00");
  EXPECT_EQ(nv::ActivityText(450), "1.50");
  EXPECT_EQ(nv::ActivityText(0), "0.00");
  EXPECT_EQ(nv::ActivityText(2), "0.01");  // two thirds of a hundredth round up
}

// The text is printf's "%.2f" of activity / 300 for every count: each
// remainder near every rounding step, large counts, and both sides of the
// bound where printf takes over.
TEST(CellText, ActivityIsPrintfsRounding) {
  auto printf_text = [](uint64_t a) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(a) * (1.0 / 300.0));
    return std::string(buf);
  };
  std::vector<uint64_t> cases;
  for (uint64_t a = 0; a < 100000; ++a) cases.push_back(a);
  for (uint64_t base : {uint64_t{1} << 32, uint64_t{1} << 40, (uint64_t{1} << 50) - 3000, uint64_t{1} << 50,
                        uint64_t{1} << 60, ~uint64_t{0} - 3000})
    for (uint64_t d = 0; d < 3000; ++d) cases.push_back(base + d);
  for (uint64_t a : cases) ASSERT_EQ(nv::ActivityText(a), printf_text(a)) << a;
}

TEST(CellText, PacketType) {
  struct Case {
    uint16_t flags;
    bool ip;
    const char* text;
  };
  for (Case c : std::vector<Case>{{0x0003, true, "TCP"},
                                  {0x0007, true, "TCP,UDP"},
                                  {0x0001, true, "N/A"},
                                  {0x0000, true, "N/A"},
                                  {0x0043, true, "TCP,HTTP"},
                                  {0x4000, true, "Others"},
                                  {0x7FFE, true, "TCP,UDP,FTP,Telnet,SMTP,HTTP,NNTP,HTTPS,POP3,IMAP4,DNS,LDAP,NTP,Others"},
                                  {0x8000, true, "N/A"},
                                  {0x0007, false, "N/A"}})
    EXPECT_EQ(nv::PacketTypeText(c.flags, c.ip), c.text) << c.flags;
}

TEST(CellText, TimeStampInLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(nv::TimeStampText(0), "01/01 12:00:00 AM");
  EXPECT_EQ(nv::TimeStampText(1700000000), "11/14 10:13:20 PM");
}

TEST(TableText, HeadersOneWayAndTwoWay) {
  EXPECT_EQ(nv::MatrixHeader(1, false), "Source");
  EXPECT_EQ(nv::MatrixHeader(2, false), "Destination");
  EXPECT_EQ(nv::MatrixHeader(1, true), "Address 1");
  EXPECT_EQ(nv::MatrixHeader(8, true), "Last Time Stamp");
  EXPECT_EQ(nv::HostHeader(9), "Broadcast");
  EXPECT_EQ(nv::ServiceHeader(1), "Service");
  EXPECT_EQ(nv::ServiceHeader(10), "Last Time Stamp");
}

TEST(TableText, ColumnPositionsMoveColumns) {
  nv::ServiceTable t(4);
  t.count = 1;
  t.entries[0].port = 80;
  std::strcpy(t.entries[0].name, "http (80)");
  t.entries[0].octets_out = 7;
  // Octets Out (logical 8) shown first, Service second.
  uint8_t rec[10] = {2, 3, 4, 5, 6, 7, 8, 1, 9, 10};
  auto rows = nv::ServiceTableRows(t, nv::ColumnPositions(rec, 10));
  EXPECT_EQ(rows[0][0], "Octets Out");
  EXPECT_EQ(rows[0][1], "Service");
  EXPECT_EQ(rows[1][0], "7");
  uint8_t bad[10] = {1, 1, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(nv::ColumnPositions(bad, 10), nv::ColumnPositions(nullptr, 10));
}

// Time stamps and packet types are made once per value while a table is
// written: rows whose values share a cache slot (4096 seconds apart, flags
// 256 apart) still each show their own text.
TEST(TableText, StreamedCellsKeepEachRowsOwnTimeAndTypes) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Row {
    int32_t first, last;
    uint16_t flags;
  } rows[] = {{1700000000, 1700000000, 0x0003},
              {1700000000 + 4096, 1700000000 + 2 * 4096, 0x0103},
              {1700000000, 1700000000 + 4096, 0x0003},
              {-5, 1700000001, 0x0007},
              {1700000000 + 4096, 1700000000 + 4096, 0x0103}};
  nv::MatrixTable t;
  for (const Row& r : rows) {
    ASSERT_TRUE(t.Room());
    nv::MatrixEntry& e = t.entries[t.count++];
    e.first = r.first;
    e.last = r.last;
    e.flags = r.flags;
    e.packets = 1000000007ull * t.count;
    std::snprintf(e.name1, sizeof e.name1, "10.0.0.%u", t.count);
    std::strcpy(e.name2, "a,b");
  }
  const nv::TextRows out = nv::MatrixTableRows(t, false, true, nv::ColumnPositions(nullptr, 8));
  ASSERT_EQ(out.size(), std::size(rows) + 1);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::vector<std::string>& cells = out[i + 1];
    ASSERT_EQ(cells.size(), 8u);
    EXPECT_EQ(cells[0], "a,b");
    EXPECT_EQ(cells[1], "10.0.0." + std::to_string(i + 1));
    EXPECT_EQ(cells[2], std::to_string(1000000007ull * (i + 1)));
    EXPECT_EQ(cells[5], nv::PacketTypeText(rows[i].flags, true)) << i;
    EXPECT_EQ(cells[6], nv::TimeStampText(rows[i].first)) << i;
    EXPECT_EQ(cells[7], nv::TimeStampText(rows[i].last)) << i;
  }
  EXPECT_EQ(out[2][6], "11/14 11:21:36 PM");
  EXPECT_EQ(out[2][5], "TCP,HTTPS");
}

}  // namespace
