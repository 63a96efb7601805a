// SPDX-License-Identifier: GPL-3.0-or-later
// Cell texts, headers and the delimited export.
#include <gtest/gtest.h>

#include "accounting/cell_text.h"
#include "accounting/table_text.h"

namespace {

TEST(CellText, Activity) {
  EXPECT_EQ(nv::ActivityText(300), "1.00");
  EXPECT_EQ(nv::ActivityText(1), "0.00");
  EXPECT_EQ(nv::ActivityText(450), "1.50");
  EXPECT_EQ(nv::ActivityText(0), "0.00");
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

}  // namespace
