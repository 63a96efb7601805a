// SPDX-License-Identifier: GPL-3.0-or-later
// The Display Filter dialog's rules without a widget: range cells, the
// Address page's store, protocol masks and the profile list's limits.
#include <gtest/gtest.h>

#include <cstring>

#include "base/ip_text.h"
#include "filters/filter_edit.h"

namespace nv {
namespace {

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t x[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, x, 4);
  return v;
}

struct CellCase {
  const char* name;
  const char* text;
  CellState state;
  uint32_t addr;
};

class RangeCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(RangeCell, ParsesAsTheGridReadsIt) {
  const CellCase& c = GetParam();
  CellAddress a = ParseRangeCell(c.text);
  EXPECT_EQ(a.state, c.state);
  EXPECT_EQ(a.addr, c.addr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCell,
    ::testing::Values(
        CellCase{"empty", "", CellState::kEmpty, 0},
        CellCase{"dotted", "10.1.1.7", CellState::kAddress, Ip(10, 1, 1, 7)},
        CellCase{"with_host_name", "10.1.1.7, printer", CellState::kAddress, Ip(10, 1, 1, 7)},
        CellCase{"empty_parts_skipped", "10..1.5", CellState::kAddress, Ip(10, 1, 5, 0)},
        CellCase{"short_form", "192.168", CellState::kAddress, Ip(192, 168, 0, 0)},
        CellCase{"octet_low_bits", "10.1.1.300", CellState::kAddress, Ip(10, 1, 1, 44)},
        CellCase{"signed_and_blanks", " 10. -1.2x.3", CellState::kAddress, Ip(10, 255, 2, 3)},
        CellCase{"fifth_part_ignored", "1.2.3.4.5", CellState::kAddress, Ip(1, 2, 3, 4)},
        CellCase{"zero_is_no_address", "0.0.0.0", CellState::kEmpty, 0},
        CellCase{"no_dot_no_address", "printer", CellState::kEmpty, 0},
        CellCase{"leading_dot_only", ".5", CellState::kEmpty, 0},
        CellCase{"broadcast_is_an_error", "Broadcast Address (255.255.255.255)", CellState::kError, 0},
        CellCase{"multicast_group", "All Systems Multicast (224.0.0.1)", CellState::kAddress, Ip(224, 0, 0, 1)},
        CellCase{"multicast_without_parentheses", "10.0.0.9, Multicast relay", CellState::kAddress,
                 Ip(10, 0, 0, 9)},
        // Only the first 19 characters of a dotted address take part.
        CellCase{"long_text_cut", "1.2.3                .4", CellState::kAddress, Ip(1, 2, 3, 0)},
        CellCase{"last_digit_the_19th_character", "1.2.3            .4", CellState::kAddress, Ip(1, 2, 3, 4)},
        CellCase{"last_digit_the_20th_character", "1.2.3             .4", CellState::kAddress, Ip(1, 2, 3, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Cell6Case {
  const char* name;
  const char* text;
  CellState state;
  const char* addr;  // RFC 5952 text of the address as written
  int prefix_len;
};

class RangeCell6 : public ::testing::TestWithParam<Cell6Case> {};

TEST_P(RangeCell6, ParsesIpv6AddressesAndPrefixes) {
  const Cell6Case& c = GetParam();
  CellAddress a = ParseRangeCell(c.text);
  EXPECT_EQ(a.state, c.state);
  if (c.state != CellState::kAddress) return;
  EXPECT_EQ(a.family, kIpFamilyV6);
  EXPECT_EQ(Ipv6Text(a.addr6), c.addr);
  EXPECT_EQ(a.prefix_len, c.prefix_len);
  EXPECT_EQ(a.addr, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeCell6,
    ::testing::Values(
        Cell6Case{"address", "2001:db8::1", CellState::kAddress, "2001:db8::1", 128},
        Cell6Case{"long_form", "2001:0DB8:0000:0000:0000:0000:0000:0001", CellState::kAddress, "2001:db8::1", 128},
        Cell6Case{"prefix", "2001:db8::/64", CellState::kAddress, "2001:db8::", 64},
        Cell6Case{"prefix_keeps_host_bits", "2001:db8::7/127", CellState::kAddress, "2001:db8::7", 127},
        Cell6Case{"all_of_ipv6", "::/0", CellState::kAddress, "::", 0},
        Cell6Case{"blanks_and_a_name", "  fe80::1  , router", CellState::kAddress, "fe80::1", 128},
        Cell6Case{"longest_text", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", CellState::kAddress,
                  "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", 128},
        Cell6Case{"ipv4_mapped", "::ffff:10.1.1.1", CellState::kAddress, "::ffff:10.1.1.1", 128},
        Cell6Case{"unspecified_is_no_address", "::", CellState::kEmpty, "", 0},
        Cell6Case{"in_parentheses_of_a_group", "All Nodes Multicast (ff02::1)", CellState::kAddress, "ff02::1", 128},
        Cell6Case{"length_128", "2001:db8::5/128", CellState::kAddress, "2001:db8::5", 128},
        Cell6Case{"length_beyond_128", "2001:db8::/129", CellState::kInvalid, "", 0},
        Cell6Case{"empty_length", "2001:db8::/", CellState::kInvalid, "", 0},
        Cell6Case{"bad_digit", "2001:db8::g", CellState::kInvalid, "", 0},
        Cell6Case{"two_double_colons", "2001::db8::1", CellState::kInvalid, "", 0},
        Cell6Case{"nine_groups", "1:2:3:4:5:6:7:8:9", CellState::kInvalid, "", 0},
        Cell6Case{"zone", "fe80::1%eth0", CellState::kInvalid, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ipv6RangeCellTexts, PrefixesReadBackAsThemselves) {
  for (const char* text : {"2001:db8::5", "2001:db8::/64", "::/0", "2001:db8::4/127", "fe80::/10"}) {
    FilterContent f = InitialFilterContent();
    StoreAddressRows(f, true, {{text, ""}});
    ASSERT_EQ(f.Ipv6.RangeCount, 1) << text;
    const RangeRow back = Ipv6RangeCellTexts(f.Ipv6.Ranges[0]);
    EXPECT_EQ(back.from, text);
    EXPECT_EQ(back.to, "");
  }
  FilterContent f = InitialFilterContent();
  StoreAddressRows(f, true, {{"2001:db8::20", "2001:db8::10"}});
  const RangeRow back = Ipv6RangeCellTexts(f.Ipv6.Ranges[0]);
  EXPECT_EQ(back.from, "2001:db8::10");
  EXPECT_EQ(back.to, "2001:db8::20");
}

TEST(StoreAddressRows, Ipv6RowsBesideIpv4Rows) {
  FilterContent f = InitialFilterContent();
  StoreAddressRows(f, false,
                   {{"10.1.1.0", "10.1.1.255"},
                    {"2001:db8::/64", ""},
                    {"", "fe80::1"},
                    {"2001:db8::/129", ""},         // no prefix: skipped
                    {"10.2.0.1", "2001:db8::1"},    // two families: skipped
                    {"2001:db8:9::/48", "2001:db8:8::5"},
                    {"10.4.0.1", ""}});
  ASSERT_EQ(f.RangeCount, 2);
  EXPECT_EQ(f.Ranges[0].FromKey, 0x0A010100u);
  EXPECT_EQ(f.Ranges[1].FromKey, 0x0A040001u);
  ASSERT_EQ(f.Ipv6.RangeCount, 3);
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[0].From), "2001:db8::");
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[0].To), "2001:db8::ffff:ffff:ffff:ffff");
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[1].From), "fe80::1");
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[1].To), "fe80::1");
  // From the lowest address either cell names to the highest.
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[2].From), "2001:db8:8::5");
  EXPECT_EQ(Ipv6Text(f.Ipv6.Ranges[2].To), "2001:db8:9:ffff:ffff:ffff:ffff:ffff");

  // Ten rows in all, whatever their family; the store clears what it had.
  std::vector<RangeRow> rows;
  for (int i = 0; i < 12; ++i)
    rows.push_back({i % 2 ? "2001:db8::" + std::to_string(i + 1) : "10.0.0." + std::to_string(i + 1), ""});
  StoreAddressRows(f, true, rows);
  EXPECT_EQ(f.RangeCount + f.Ipv6.RangeCount, kMaxFilterRanges);
  EXPECT_EQ(f.Ipv6.RangeCount, 5);
  StoreAddressRows(f, true, {});
  EXPECT_EQ(f.Ipv6.RangeCount, 0);
  EXPECT_EQ(f.Ipv6.Ranges[0].From[0], 0);
}

TEST(CheckRangeRow, PointsAtBadIpv6TextAndMixedRows) {
  struct Case {
    RangeRow row;
    RowProblem problem;
    int cell;
  } cases[] = {
      {{"2001:db8::/64", ""}, RowProblem::kFine, 0},
      {{"2001:db8::1", "2001:db8::9"}, RowProblem::kFine, 0},
      {{"10.1.1.1", "10.1.1.9"}, RowProblem::kFine, 0},
      {{"", ""}, RowProblem::kFine, 0},
      {{"Broadcast Address (255.255.255.255)", ""}, RowProblem::kFine, 0},
      {{"2001:db8::/200", ""}, RowProblem::kBadIpv6, 0},
      {{"2001:db8::1", "2001:zz8::9"}, RowProblem::kBadIpv6, 1},
      {{"10.1.1.1", "2001:db8::9"}, RowProblem::kMixedFamilies, 1},
      {{"", "2001:db8::1:"}, RowProblem::kBadIpv6, 1},
  };
  for (const Case& c : cases) {
    const RowCheck r = CheckRangeRow(c.row);
    EXPECT_EQ(r.problem, c.problem) << c.row.from << " / " << c.row.to;
    if (c.problem != RowProblem::kFine) EXPECT_EQ(r.cell, c.cell) << c.row.from << " / " << c.row.to;
  }
}

TEST(RangeCellText, ReadsBackAsTheSameAddress) {
  const std::string cast = MulticastCellName("All Systems");
  const std::string group = RangeCellText(Ip(224, 0, 0, 1), cast, "");
  EXPECT_EQ(group, "All Systems Multicast (224.0.0.1)");
  EXPECT_EQ(ParseRangeCell(group).addr, Ip(224, 0, 0, 1));
  const std::string host = RangeCellText(Ip(10, 1, 1, 5), "", "printer");
  EXPECT_EQ(host, "10.1.1.5, printer");
  EXPECT_EQ(ParseRangeCell(host).addr, Ip(10, 1, 1, 5));
  EXPECT_EQ(RangeCellText(Ip(10, 1, 1, 6), "", ""), "10.1.1.6");
  EXPECT_EQ(RangeCellText(0, "x", "y"), "");
  EXPECT_EQ(KnownMulticastText("All Systems", Ip(224, 0, 0, 1)), "All Systems Multicast (224.0.0.1)");
  EXPECT_EQ(KnownHostText(Ip(10, 0, 0, 1), ""), "10.0.0.1");
  EXPECT_EQ(KnownHostText(Ip(10, 0, 0, 1), "gw"), "10.0.0.1, gw");
}

TEST(StoreAddressRows, MovesSwapsAndSkipsRows) {
  FilterContent f = InitialFilterContent();
  f.Ranges[9] = MakeRange(Ip(1, 1, 1, 1), 0);  // cleared by the store
  StoreAddressRows(f, false,
                   {{"10.1.1.255", "10.1.1.0"},
                    {"", "10.1.1.7"},
                    {"Broadcast Address (255.255.255.255)", "10.2.0.1"},
                    {"10.3.0.1", "Broadcast"},
                    {"", ""},
                    {"10.4.0.1", ""}});
  EXPECT_EQ(f.FilterMode, kFilterExclusiveWritten);
  ASSERT_EQ(f.RangeCount, 3);
  EXPECT_EQ(f.Ranges[0].FromAddr, Ip(10, 1, 1, 0));
  EXPECT_EQ(f.Ranges[0].ToAddr, Ip(10, 1, 1, 255));
  EXPECT_EQ(f.Ranges[0].FromKey, 0x0A010100u);
  EXPECT_EQ(f.Ranges[0].ToKey, 0x0A0101FFu);
  EXPECT_EQ(f.Ranges[1].FromAddr, Ip(10, 1, 1, 7));
  EXPECT_EQ(f.Ranges[1].ToAddr, 0u);
  EXPECT_EQ(f.Ranges[1].ToKey, 0u);
  EXPECT_EQ(f.Ranges[2].FromAddr, Ip(10, 4, 0, 1));
  for (int k = 3; k < kMaxFilterRanges; ++k) EXPECT_EQ(f.Ranges[k].FromAddr, 0u) << k;
  EXPECT_EQ(f.ProtocolMask, 0xFFFFFFFFu);  // the page touches only its own fields

  StoreAddressRows(f, true, {});
  EXPECT_EQ(f.FilterMode, kFilterInclusive);
  EXPECT_EQ(f.RangeCount, 0);
}

TEST(ProtocolMask, OthersBringsIpTcpAndUdp) {
  std::vector<bool> checked(kProtocolChildren, false);
  checked[11] = true;  // Others
  EXPECT_EQ(ProtocolMaskFromChecks(checked), 0x4007u);
  checked.assign(kProtocolChildren, false);
  checked[0] = checked[3] = true;  // FTP, HTTP
  EXPECT_EQ(ProtocolMaskFromChecks(checked), 0x0048u);
  EXPECT_EQ(ProtocolMaskFromChecks(std::vector<bool>(kProtocolChildren, false)), 0u);
  EXPECT_EQ(ProtocolChildLabel(0), "FTP");
  EXPECT_EQ(ProtocolChildLabel(11), "Others");
  EXPECT_EQ(ProtocolRootLabel(), "TCP");
  EXPECT_TRUE(ProtocolChildChecked(0x0008, 0));
  EXPECT_FALSE(ProtocolChildChecked(0x0007, 0));
  EXPECT_TRUE(ProtocolRootChecked(0x0001));
  EXPECT_FALSE(ProtocolRootChecked(0));
}

TEST(ProfileEditor, KeepsProfileZeroAndTheLimit) {
  FilterProfileEditor e(BuiltinFilterProfiles(), 7);  // an index beyond the list
  EXPECT_EQ(e.selected(), 0u);
  EXPECT_EQ(e.Rename("x"), ProfileEditResult::kReadOnly);
  EXPECT_EQ(e.profile(0).name, "None");
  EXPECT_EQ(e.CanDelete(), ProfileEditResult::kNotDeletable);

  e.Select(1);
  e.selectedProfile().content.ProtocolMask = 0x40;
  ASSERT_EQ(e.AddNew(), ProfileEditResult::kDone);
  EXPECT_EQ(e.selected(), 2u);
  EXPECT_EQ(e.selectedProfile().name, "New1");
  EXPECT_EQ(e.selectedProfile().content.ProtocolMask, 0x40u);  // a copy of the selected one
  EXPECT_EQ(e.list().next, 2u);
  while (e.count() < kMaxFilterProfiles) ASSERT_EQ(e.AddNew(), ProfileEditResult::kDone);
  EXPECT_EQ(e.AddNew(), ProfileEditResult::kLimit);
  EXPECT_EQ(e.count(), kMaxFilterProfiles);

  // Deleting the last profile selects the one before it; deleting another
  // keeps the position, now holding the next profile.
  e.Select(static_cast<uint32_t>(e.count() - 1));
  e.DeleteSelected();
  EXPECT_EQ(e.selected(), e.count() - 1);
  const std::string third = e.profile(3).name;
  e.Select(2);
  e.DeleteSelected();
  EXPECT_EQ(e.selected(), 2u);
  EXPECT_EQ(e.selectedProfile().name, third);

  e.Select(1);
  EXPECT_EQ(e.Rename(std::string(200, 'a')), ProfileEditResult::kDone);
  EXPECT_EQ(e.selectedProfile().name.size(), kFilterNameSize - 1);
}

}  // namespace
}  // namespace nv
