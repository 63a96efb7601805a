// SPDX-License-Identifier: GPL-3.0-or-later
// Vendor names from the IEEE registry and the built-in cast-name table.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "../base/test_home.h"
#include "rdm_test_util.h"
#include "refdb/nicvend.h"

namespace nv {
namespace {

using nvtest::Ip;
using nvtest::Mac;

// The registry's shape: quoted names with commas and doubled quotes,
// addresses with line breaks, other registries' rows mixed in.
constexpr const char* kOui =
    "Registry,Assignment,Organization Name,Organization Address\r\n"
    "MA-L,00000C,\"Cisco Systems, Inc\",170 West Tasman Drive San Jose CA US 95134 \r\n"
    "MA-L,001EFC,\"JSC \"\"MASSA-K\"\"\",\"15, A, Pirogovskaya nab.\nSaint-Petersburg RU 194044 \"\r\n"
    "MA-L,A047D7,  Best IT World (India) Pvt Ltd  ,\"87, Mistry Complex,, Road \"\"A\"\", Mumbai IN \"\r\n"
    "MA-M,A047D7F,Not An MA-L Row,Nowhere\r\n"
    "MA-L,ZZZZZZ,Broken Row,Nowhere\r\n"
    "MA-L,0050C2,,No name\r\n"
    "MA-L,F4BD9E,\"Cisco Systems, Inc\",80 West Tasman Drive San Jose CA US 94568 ";

class NicvendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.Write("oui.csv", kOui);
    ASSERT_NE(nic.Open(nullptr, 0), 0);
  }
  testing::TempHome home;
  CNicvend nic{home.file("oui.csv")};
};

TEST_F(NicvendTest, VendorNamesFromTheRegistry) {
  struct {
    Mac mac;
    int result;
    const char* name;
  } cases[] = {
      {{0x00, 0x00, 0x0C, 0x12, 0x34, 0x56}, kRdmOk, "Cisco Systems, Inc"},
      {{0x00, 0x1E, 0xFC, 0, 0, 1}, kRdmOk, "JSC \"MASSA-K\""},
      {{0xA0, 0x47, 0xD7, 0xF0, 0, 1}, kRdmOk, "Best IT World (India) Pvt Ltd"},
      {{0xF4, 0xBD, 0x9E, 0, 0, 0}, kRdmOk, "Cisco Systems, Inc"},  // last line, no line end
      {{0x00, 0x50, 0xC2, 0, 0, 0}, kRdmNotFound, ""},             // empty name
      {{0x02, 0x00, 0x00, 0, 0, 0}, kRdmNotFound, ""},
  };
  for (const auto& t : cases) {
    std::string v = "stale";
    EXPECT_EQ(nic.GetVendorString(t.mac.data(), v, -1), t.result) << t.name;
    EXPECT_EQ(v, t.name);
  }
  EXPECT_EQ(nic.VendorCount(), 4u);
  std::string v;
  ASSERT_EQ(nic.GetVendorString(cases[0].mac.data(), v, 5), kRdmOk);
  EXPECT_EQ(v, "Cisco");
}

TEST(Nicvend, MissingRegistryLeavesCastNamesWorking) {
  CNicvend nic("/nonexistent/oui.csv");
  ASSERT_NE(nic.Open(nullptr, 0), 0);
  EXPECT_EQ(nic.VendorCount(), 0u);
  EXPECT_FALSE(nic.LoadNotes().empty());
  Mac m{0x00, 0x00, 0x0C, 1, 2, 3};
  std::string t;
  EXPECT_EQ(nic.GetVendorString(m.data(), t), kRdmNotFound);
  Mac stp{0x01, 0x80, 0xC2, 0, 0, 0};
  EXPECT_EQ(nic.GetMacCastString(stp.data(), t), kRdmOk);
  EXPECT_EQ(nic.GetIpCastString(Ip(224, 0, 0, 1), t), kRdmOk);
}

TEST(Nicvend, DebiansRegistryWhenInstalled) {
  if (!std::filesystem::exists(kDefaultOuiCsv)) GTEST_SKIP() << "package ieee-data not installed";
  CNicvend nic;
  ASSERT_NE(nic.Open(nullptr, 0), 0);
  EXPECT_GT(nic.VendorCount(), 20000u);
  Mac m{0x00, 0x00, 0x0C, 1, 2, 3};
  std::string t;
  ASSERT_EQ(nic.GetVendorString(m.data(), t), kRdmOk);
  EXPECT_NE(t.find("Cisco"), std::string::npos) << t;
}

TEST(Nicvend, GroupMacNames) {
  CNicvend nic("/nonexistent");
  ASSERT_NE(nic.Open(nullptr, 0), 0);
  // Every line of the built-in table is read (only the registry is missing).
  ASSERT_EQ(nic.LoadNotes().size(), 1u) << nic.LoadNotes().back();
  struct {
    Mac mac;
    const char* name;  // null: not known
  } cases[] = {
      {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x00}, "Spanning Tree (STP)"},
      {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E}, "LLDP"},
      {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x3A}, "Connectivity Fault Management"},  // /44 beats /40
      {{0x01, 0x80, 0xC2, 0x00, 0x00, 0x0F}, "IEEE 802.1 Reserved"},
      {{0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC}, "CDP/VTP/DTP (Cisco)"},
      {{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB}, "IPv4 Multicast"},
      {{0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA}, "IPv4 Multicast"},
      {{0x01, 0x00, 0x5E, 0x80, 0x00, 0x01}, nullptr},  // outside the 25-bit block
      {{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}, "IPv6 All Nodes"},  // exact beats prefix
      {{0x33, 0x33, 0xFF, 0x12, 0x34, 0x56}, "IPv6 Solicited Node"},
      {{0x33, 0x33, 0x00, 0x00, 0x12, 0x34}, "IPv6 Multicast"},
      {{0x09, 0x00, 0x07, 0xFF, 0xFF, 0xFF}, "AppleTalk Broadcast"},
      {{0x09, 0x00, 0x07, 0x00, 0x00, 0x42}, "AppleTalk Zone Multicast"},
      {{0x09, 0x00, 0x2B, 0x00, 0x00, 0x0F}, "DEC LAT"},
      {{0x03, 0x00, 0x00, 0x00, 0x00, 0x01}, "NetBIOS (Token Ring functional)"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, nullptr},
      {{0x00, 0x1B, 0x21, 0x00, 0x00, 0x01}, nullptr},
  };
  for (const auto& t : cases) {
    std::string s;
    int r = nic.GetMacCastString(t.mac.data(), s);
    if (t.name) {
      EXPECT_EQ(r, kRdmOk) << t.name;
      EXPECT_EQ(s, t.name);
    } else {
      EXPECT_EQ(r, kRdmNotFound) << s;
      EXPECT_EQ(s, "");
    }
  }
}

TEST(Nicvend, IpCastNamesAndTheirList) {
  CNicvend nic("/nonexistent");
  ASSERT_NE(nic.Open(nullptr, 0), 0);
  std::string s;
  for (auto [ip, name] : {std::pair{Ip(224, 0, 0, 1), "All Hosts"}, {Ip(224, 0, 0, 2), "All Routers"},
                          {Ip(224, 0, 0, 5), "OSPF All Routers"}, {Ip(224, 0, 0, 9), "RIPv2 Routers"},
                          {Ip(224, 0, 0, 22), "IGMPv3"}, {Ip(224, 0, 0, 251), "mDNS"},
                          {Ip(224, 0, 0, 252), "LLMNR"}, {Ip(224, 0, 1, 1), "NTP"}}) {
    EXPECT_EQ(nic.GetIpCastString(ip, s), kRdmOk) << name;
    EXPECT_EQ(s, name);
  }
  EXPECT_EQ(nic.GetIpCastString(Ip(224, 0, 0, 3), s), kRdmNotFound);
  EXPECT_EQ(nic.GetIpCastString(Ip(225, 0, 0, 1), s), kRdmNotFound);
  uint8_t bytes[4] = {224, 0, 0, 13};
  EXPECT_EQ(nic.GetIpCastString(bytes, s), kRdmOk);

  unsigned n = 0;
  ASSERT_EQ(nic.GetIpCastAddr(nullptr, n), kRdmOk);
  ASSERT_GE(n, 20u);
  std::vector<IpCastAddr> all(n);
  ASSERT_EQ(nic.GetIpCastAddr(all.data(), n), kRdmOk);
  ASSERT_EQ(n, all.size());
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(IpKey(IpFromBytes(all[i - 1].ip)), IpKey(IpFromBytes(all[i].ip)));
  for (const auto& e : all) {
    std::string name;
    EXPECT_EQ(nic.GetIpCastString(e.ip, name), kRdmOk);
    EXPECT_EQ(name, e.name);
  }
  EXPECT_EQ(IpFromBytes(all[1].ip), Ip(224, 0, 0, 1));
  // A short buffer is filled, not overrun.
  std::vector<IpCastAddr> few(4);
  IpCastAddr canary;
  std::memset(&canary, 0x5A, sizeof canary);
  few.push_back(canary);
  unsigned cap = 4;
  ASSERT_EQ(nic.GetIpCastAddr(few.data(), cap), kRdmOk);
  EXPECT_EQ(cap, 4u);
  EXPECT_EQ(std::memcmp(&few[4], &canary, sizeof canary), 0);
}

TEST(Nicvend, TableFileWithBadLinesKeepsTheGoodOnes) {
  testing::TempHome home;
  home.Write("cast.tsv",
             "# test table\n"
             "mac\t01-02-03-04-05-06\tExact One\n"
             "mac\t01-02/15\tShort Prefix\n"
             "mac\t01-02-03-04-05-06-07\tToo Long\n"
             "mac\t0G-00-00\tBad Hex\n"
             "ip\t224.0.0.300\tBad Ip\n"
             "ip\t224.1.2.3\t\x01" "Cleaned\x7F" " " + std::string(50, 'n') + "\n"
             "tcp\t80\tWrong Kind\n"
             "no tabs here\n");
  CNicvend nic("/nonexistent", home.file("cast.tsv"));
  ASSERT_NE(nic.Open(nullptr, 0), 0);
  std::string s;
  Mac exact{1, 2, 3, 4, 5, 6}, pre{1, 3, 0, 0, 0, 0}, other{1, 4, 0, 0, 0, 0};
  EXPECT_EQ(nic.GetMacCastString(exact.data(), s), kRdmOk);
  EXPECT_EQ(s, "Exact One");
  EXPECT_EQ(nic.GetMacCastString(pre.data(), s), kRdmOk);  // 01-03 is inside 01-02/15
  EXPECT_EQ(s, "Short Prefix");
  EXPECT_EQ(nic.GetMacCastString(other.data(), s), kRdmNotFound);
  ASSERT_EQ(nic.GetIpCastString(Ip(224, 1, 2, 3), s), kRdmOk);
  EXPECT_EQ(s.size(), 40u);
  EXPECT_EQ(s.rfind("Cleaned ", 0), 0u);
  // Five unusable lines (no-tab line, bad MACs, bad IP, unknown kind), each noted.
  size_t table_notes = 0;
  for (const auto& n : nic.LoadNotes()) table_notes += n.find("cast.tsv:") != std::string::npos;
  EXPECT_EQ(table_notes, 5u) << ::testing::PrintToString(nic.LoadNotes());
}

TEST(Nicvend, CsvRecords) {
  std::istringstream in("a,\"b,c\",\"d\"\"e\"\r\n\"multi\nline\",,x\nlast");
  std::vector<std::string> f;
  ASSERT_TRUE(ReadCsvRecord(in, f));
  EXPECT_EQ(f, (std::vector<std::string>{"a", "b,c", "d\"e"}));
  ASSERT_TRUE(ReadCsvRecord(in, f));
  EXPECT_EQ(f, (std::vector<std::string>{"multi\nline", "", "x"}));
  ASSERT_TRUE(ReadCsvRecord(in, f));
  EXPECT_EQ(f, std::vector<std::string>{"last"});
  EXPECT_FALSE(ReadCsvRecord(in, f));
}

}  // namespace
}  // namespace nv
