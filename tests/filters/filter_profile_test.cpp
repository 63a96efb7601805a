// SPDX-License-Identifier: GPL-3.0-or-later
// Display filter profiles: the record, filter.ini, and the two tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <array>
#include <fstream>
#include <sstream>

#include "base/ini_store.h"
#include "base/ip_text.h"
#include "filters/filter_profile.h"

namespace {

namespace fs = std::filesystem;

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t x[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, x, 4);
  return v;
}
uint32_t Key(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return nv::AddrToKey(Ip(a, b, c, d)); }

nv::FilterContent Content(uint32_t mode, std::vector<std::pair<uint32_t, uint32_t>> ranges, uint32_t mask = ~0u) {
  nv::FilterContent f = nv::InitialFilterContent();
  f.ProtocolMask = mask;
  f.FilterMode = mode;
  f.RangeCount = static_cast<uint16_t>(ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) f.Ranges[i] = nv::MakeRange(ranges[i].first, ranges[i].second);
  return f;
}

TEST(FilterContentRecord, LayoutIsTheFileFormat) {
  nv::FilterContent f = Content(2, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&f);
  EXPECT_EQ(b[4], 2);   // FilterMode
  EXPECT_EQ(b[8], 1);   // RangeCount
  EXPECT_EQ(b[12], 10);  // FromAddr, first octet in the lowest byte
  EXPECT_EQ(b[15], 0);
  EXPECT_EQ(b[19], 255);  // ToAddr's last octet
  EXPECT_EQ(b[23], 10);   // FromKey: reversed, first octet most significant
  EXPECT_EQ(f.Ranges[0].FromKey, 0x0A010100u);
  EXPECT_EQ(f.Ranges[0].ToKey, 0x0A0101FFu);
}

struct MatrixCase {
  const char* name;
  nv::FilterContent f;
  uint32_t d, s;
  uint16_t flags;
  bool hide;
};

TEST(DisplayFilterTest, MatrixEntries) {
  const auto range = Content(2, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  const auto single = Content(2, {{Ip(10, 1, 1, 5), 0}});
  const auto incl_range = Content(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  const auto incl_none = Content(1, {});
  const auto excl_none = Content(2, {});
  const auto builtin = nv::BuiltinFilterContent();
  const std::vector<MatrixCase> cases = {
      {"flags 0 hidden even by Default", builtin, Key(10, 1, 1, 5), Key(10, 1, 1, 9), 0, true},
      {"Default shows typed entries", builtin, Key(10, 1, 1, 5), Key(10, 1, 1, 9), 1, false},
      {"mask without the entry's bits", Content(2, {}, 0x0002), Key(1, 1, 1, 1), Key(2, 2, 2, 2), 0x0005, true},
      {"only the low 16 mask bits count", Content(2, {}, 0x10000), Key(1, 1, 1, 1), Key(2, 2, 2, 2), 0x0001, true},
      {"exclusive range, both inside", range, Key(10, 1, 1, 5), Key(10, 1, 1, 9), 1, true},
      {"exclusive range, one outside", range, Key(10, 1, 1, 5), Key(10, 2, 0, 1), 1, false},
      {"exclusive single, destination", single, Key(10, 1, 1, 5), Key(10, 2, 0, 1), 1, true},
      {"exclusive single, source", single, Key(10, 2, 0, 1), Key(10, 1, 1, 5), 1, true},
      {"exclusive single, neither", single, Key(10, 1, 1, 6), Key(10, 2, 0, 1), 1, false},
      {"exclusive, no ranges", excl_none, Key(1, 2, 3, 4), Key(5, 6, 7, 8), 1, false},
      {"inclusive, no ranges", incl_none, Key(1, 2, 3, 4), Key(5, 6, 7, 8), 1, false},
      {"inclusive range, one end inside", incl_range, Key(10, 2, 0, 1), Key(10, 1, 1, 0), 1, false},
      {"inclusive range, outside", incl_range, Key(10, 2, 0, 1), Key(10, 1, 2, 0), 1, true},
      {"inclusive range ends", incl_range, Key(10, 1, 1, 255), Key(9, 9, 9, 9), 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(nv::DisplayFilterTest(c.f, c.d, c.s, c.flags), c.hide) << c.name;
}

TEST(DisplayFilterTest, HostEntries) {
  const auto excl = Content(2, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}, {Ip(192, 168, 0, 1), 0}});
  const auto incl = Content(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  struct Case {
    const nv::FilterContent& f;
    uint32_t x;
    uint16_t flags;
    bool hide;
  } cases[] = {
      {excl, Key(10, 1, 1, 7), 1, true},     {excl, Key(192, 168, 0, 1), 1, true}, {excl, Key(192, 168, 0, 2), 1, false},
      {incl, Key(10, 1, 1, 7), 1, false},    {incl, Key(10, 1, 2, 7), 1, true},    {incl, Key(10, 1, 1, 7), 0, true},
      {Content(1, {}), Key(1, 1, 1, 1), 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::DisplayFilterTest(c.f, c.x, c.flags), c.hide) << std::hex << c.x;
}

// 16-byte address fields as the table entries carry them.
using Addr = std::array<uint8_t, 16>;
Addr V6(const char* text) {
  Addr a{};
  EXPECT_TRUE(nv::ParseIpv6(text, a.data())) << text;
  return a;
}
Addr V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {a, b, c, d}; }

nv::Ipv6AddressRange Prefix(const char* addr, int len) { return nv::Ipv6PrefixRange(V6(addr).data(), len); }

// IPv4 ranges as Content() takes them, then IPv6 ranges.
nv::FilterContent Mixed(uint32_t mode, std::vector<std::pair<uint32_t, uint32_t>> v4,
                        std::vector<nv::Ipv6AddressRange> v6) {
  nv::FilterContent f = Content(mode, std::move(v4));
  f.Ipv6.RangeCount = static_cast<uint16_t>(v6.size());
  for (size_t i = 0; i < v6.size(); ++i) f.Ipv6.Ranges[i] = v6[i];
  return f;
}

TEST(Ipv6Ranges, PrefixBlocksAndTheirLengths) {
  struct Case {
    const char* addr;
    int len;
    const char* from;
    const char* to;
  } cases[] = {
      {"2001:db8::5", 128, "2001:db8::5", "2001:db8::5"},
      {"2001:db8::5", 127, "2001:db8::4", "2001:db8::5"},
      {"2001:db8:0:1:ffff::1", 64, "2001:db8:0:1::", "2001:db8:0:1:ffff:ffff:ffff:ffff"},
      {"2001:db8::", 61, "2001:db8::", "2001:db8:0:7:ffff:ffff:ffff:ffff"},
      {"fe80::1", 0, "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    const nv::Ipv6AddressRange r = Prefix(c.addr, c.len);
    EXPECT_EQ(nv::Ipv6Text(r.From), c.from) << c.addr << "/" << c.len;
    EXPECT_EQ(nv::Ipv6Text(r.To), c.to) << c.addr << "/" << c.len;
    EXPECT_EQ(nv::Ipv6RangePrefixLength(r), c.len) << c.addr << "/" << c.len;
  }
  // Two ends that are no block of one prefix.
  EXPECT_EQ(nv::Ipv6RangePrefixLength(nv::MakeIpv6Range(V6("2001:db8::1").data(), V6("2001:db8::2").data())), -1);
  EXPECT_EQ(nv::Ipv6RangePrefixLength(nv::MakeIpv6Range(V6("2001:db8::").data(), V6("2001:db8::2").data())), -1);
}

struct FamilyCase {
  const char* name;
  nv::FilterContent f;
  uint8_t family;
  Addr d, s;
  bool hide;
};

TEST(DisplayFilterTest, Ipv6AndMixedMatrixEntries) {
  const auto incl64 = Mixed(1, {}, {Prefix("2001:db8:1::", 64)});
  const auto excl64 = Mixed(2, {}, {Prefix("2001:db8:1::", 64)});
  const auto incl0 = Mixed(1, {}, {Prefix("::", 0)});
  const auto excl127 = Mixed(2, {}, {Prefix("2001:db8::", 127)});
  const auto incl128 = Mixed(1, {}, {Prefix("2001:db8::5", 128)});
  const auto excl128 = Mixed(2, {}, {Prefix("2001:db8::5", 128)});
  const auto span = Mixed(1, {}, {nv::MakeIpv6Range(V6("2001:db8::10").data(), V6("2001:db8::20").data())});
  const auto incl_v4 = Content(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  const auto excl_v4 = Content(2, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}});
  const auto incl_mixed = Mixed(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}}, {Prefix("2001:db8:1::", 64)});
  const auto excl_mixed = Mixed(2, {{Ip(10, 1, 1, 5), 0}}, {Prefix("2001:db8::5", 128)});
  const auto incl_none = Mixed(1, {}, {});
  const uint8_t v4 = nv::kIpFamilyV4, v6 = nv::kIpFamilyV6;
  const std::vector<FamilyCase> cases = {
      {"/64 inclusive, one end inside", incl64, v6, V6("2001:db8:1::9"), V6("2001:db8:2::1"), false},
      {"/64 inclusive, last address of the block", incl64, v6, V6("2001:db8:1:0:ffff:ffff:ffff:ffff"),
       V6("2001:db8:9::1"), false},
      {"/64 inclusive, next block", incl64, v6, V6("2001:db8:1:1::"), V6("2001:db8:2::1"), true},
      {"/64 exclusive, both inside", excl64, v6, V6("2001:db8:1::9"), V6("2001:db8:1::a"), true},
      {"/64 exclusive, one outside", excl64, v6, V6("2001:db8:1::9"), V6("2001:db8:2::1"), false},
      {"/0 inclusive holds every IPv6 address", incl0, v6, V6("fe80::1"), V6("ff02::1"), false},
      {"/0 is no IPv4 range", incl0, v4, V4(10, 1, 1, 1), V4(10, 1, 1, 2), true},
      {"/127 exclusive, both of its two", excl127, v6, V6("2001:db8::"), V6("2001:db8::1"), true},
      {"/127 exclusive, ::2 lies outside", excl127, v6, V6("2001:db8::1"), V6("2001:db8::2"), false},
      {"/128 inclusive, source", incl128, v6, V6("2001:db8::6"), V6("2001:db8::5"), false},
      {"/128 inclusive, neighbour", incl128, v6, V6("2001:db8::6"), V6("2001:db8::4"), true},
      {"/128 exclusive, either end hides", excl128, v6, V6("2001:db8::5"), V6("2001:db8:9::1"), true},
      {"range inclusive, inside", span, v6, V6("2001:db8::15"), V6("fe80::1"), false},
      {"range inclusive, past its end", span, v6, V6("2001:db8::21"), V6("fe80::1"), true},
      {"IPv4-only inclusive hides IPv6 rows", incl_v4, v6, V6("::a01:105"), V6("2001:db8::1"), true},
      {"IPv4-only exclusive shows IPv6 rows", excl_v4, v6, V6("::a01:105"), V6("::a01:106"), false},
      {"IPv6-only inclusive hides IPv4 rows", incl64, v4, V4(10, 1, 1, 5), V4(10, 1, 1, 6), true},
      {"IPv6-only exclusive shows IPv4 rows", excl128, v4, V4(10, 1, 1, 5), V4(0x20, 0x01, 0x0d, 0xb8), false},
      {"mixed inclusive, IPv4 row in its range", incl_mixed, v4, V4(10, 1, 1, 5), V4(10, 9, 9, 9), false},
      {"mixed inclusive, IPv6 row in its prefix", incl_mixed, v6, V6("2001:db8:1::5"), V6("2001:db8:9::9"), false},
      {"mixed inclusive, IPv4 row outside", incl_mixed, v4, V4(10, 2, 1, 5), V4(10, 9, 9, 9), true},
      {"mixed inclusive, IPv6 row outside", incl_mixed, v6, V6("2001:db8:2::5"), V6("2001:db8:9::9"), true},
      {"mixed exclusive, IPv4 single", excl_mixed, v4, V4(10, 9, 9, 9), V4(10, 1, 1, 5), true},
      {"mixed exclusive, IPv6 single", excl_mixed, v6, V6("2001:db8::5"), V6("2001:db8::6"), true},
      {"mixed exclusive, neither", excl_mixed, v6, V6("2001:db8::6"), V6("2001:db8::7"), false},
      {"inclusive without ranges shows IPv6", incl_none, v6, V6("2001:db8::1"), V6("2001:db8::2"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nv::DisplayFilterTest(c.f, c.family, c.d.data(), c.s.data(), 1), c.hide) << c.name;
    // The type test comes first for IPv6 rows too.
    EXPECT_TRUE(nv::DisplayFilterTest(c.f, c.family, c.d.data(), c.s.data(), 0)) << c.name;
  }
  // The key-based test for IPv4 agrees with the field-based one.
  EXPECT_TRUE(nv::DisplayFilterTest(incl64, Key(10, 1, 1, 5), Key(10, 1, 1, 6), 1));
  EXPECT_TRUE(nv::DisplayFilterTest(incl64, Key(10, 1, 1, 5), 1));
}

TEST(DisplayFilterTest, Ipv6HostEntries) {
  const auto incl = Mixed(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}}, {Prefix("2001:db8:1::", 64)});
  const auto excl = Mixed(2, {}, {Prefix("2001:db8:1::", 64), Prefix("fe80::1", 128)});
  const uint8_t v4 = nv::kIpFamilyV4, v6 = nv::kIpFamilyV6;
  struct Case {
    const nv::FilterContent& f;
    uint8_t family;
    Addr x;
    bool hide;
  } cases[] = {
      {incl, v6, V6("2001:db8:1::77"), false}, {incl, v6, V6("2001:db8:2::77"), true},
      {incl, v4, V4(10, 1, 1, 7), false},      {incl, v4, V4(10, 1, 2, 7), true},
      {excl, v6, V6("2001:db8:1::77"), true},  {excl, v6, V6("fe80::1"), true},
      {excl, v6, V6("fe80::2"), false},        {excl, v4, V4(10, 1, 1, 7), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nv::DisplayFilterTest(c.f, c.family, c.x.data(), 1), c.hide) << nv::IpText(c.family, c.x.data());
}

class FilterIni : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv-filter-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "filter.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string path_;
};

TEST_F(FilterIni, EmptyOrMissingFileGivesTheBuiltInProfiles) {
  for (bool create : {false, true}) {
    if (create) std::ofstream(path_) << "[General]\nCount=0\n";
    nv::FilterProfileList l = nv::LoadFilterProfiles(path_);
    ASSERT_EQ(l.profiles.size(), 2u);
    EXPECT_EQ(l.next, 1u);
    EXPECT_EQ(l.profiles[0].name, "None");
    EXPECT_EQ(l.profiles[1].name, "Default");
    EXPECT_EQ(l.profiles[1].content.ProtocolMask, 0xFFFFFFFFu);
    EXPECT_EQ(l.profiles[1].content.FilterMode, 0u);
    EXPECT_EQ(l.profiles[1].content.RangeCount, 0);
  }
}

TEST_F(FilterIni, ProfilesRoundTripAndDeletedOnesVanish) {
  nv::FilterProfileList l = nv::BuiltinFilterProfiles();
  l.next = 3;
  l.profiles.push_back({"Office", Content(1, {{Ip(192, 168, 10, 0), Ip(192, 168, 10, 255)}}, 0x4007)});
  l.profiles.push_back({"Gone soon", Content(2, {})});
  ASSERT_TRUE(nv::SaveFilterProfiles(path_, l));
  EXPECT_EQ(nv::ProfileGetInt(path_, "General", "Count", 0), 4u);
  l.profiles.pop_back();
  ASSERT_TRUE(nv::SaveFilterProfiles(path_, l));
  nv::FilterProfileList r = nv::LoadFilterProfiles(path_);
  ASSERT_EQ(r.profiles.size(), 3u);
  EXPECT_EQ(r.next, 3u);
  EXPECT_EQ(r.profiles[2].name, "Office");
  EXPECT_EQ(std::memcmp(&r.profiles[2].content, &l.profiles[2].content, sizeof(nv::FilterContent)), 0);
  nv::IniFile ini(path_);
  ASSERT_TRUE(ini.Load());
  EXPECT_FALSE(ini.HasSection("Filter3"));
}

TEST_F(FilterIni, WindowLoadsOnlyAnExistingGoodProfile) {
  nv::FilterProfileList l = nv::BuiltinFilterProfiles();
  l.profiles.push_back({"Office", Content(1, {{Ip(192, 168, 10, 0), 0}})});
  l.profiles.push_back({"Damaged", Content(2, {})});
  ASSERT_TRUE(nv::SaveFilterProfiles(path_, l));
  ASSERT_TRUE(nv::ProfileWriteString(path_, "Filter3", "Content", "00FF"));  // bad length and checksum
  struct Case {
    uint32_t index;
    bool loaded;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{0, false, "None"}, {2, true, "Office"}, {3, false, "None"}, {4, false, "None"},
                                         {40, false, "None"}}) {
    std::string name = "None";
    nv::FilterContent content = nv::InitialFilterContent();
    EXPECT_EQ(nv::LoadWindowFilter(path_, c.index, name, content), c.loaded) << c.index;
    EXPECT_EQ(name, c.name) << c.index;
    if (!c.loaded) {
      EXPECT_EQ(content.ProtocolMask, 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(content.FilterMode, 1u);
    }
  }
  // The dialog's list keeps the damaged profile, with every type shown.
  nv::FilterProfileList r = nv::LoadFilterProfiles(path_);
  ASSERT_EQ(r.profiles.size(), 4u);
  EXPECT_EQ(r.profiles[3].content.ProtocolMask, 0xFFFFFFFFu);
}

TEST_F(FilterIni, AtMostFortyProfilesAndNextZeroBecomesTheCount) {
  // The limit from either side: 39 and 40 are read whole, 41 and 55 cut to 40.
  for (int count : {39, 40, 41, 55}) {
    SCOPED_TRACE(count);
    std::ofstream out(path_);
    out << "[General]\nCount=" << count << "\nNext=0\n";
    for (int i = 0; i < count; ++i) out << "[Filter" << i << "]\nName=P" << i << "\n";
    out.close();
    nv::FilterProfileList l = nv::LoadFilterProfiles(path_);
    const size_t kept = count < 40 ? static_cast<size_t>(count) : 40u;
    ASSERT_EQ(l.profiles.size(), kept);
    EXPECT_EQ(l.next, kept);
    EXPECT_EQ(l.profiles[kept - 1].name, "P" + std::to_string(kept - 1));
  }
}

// A filter.ini as versions before IPv6 wrote it: the profile's rules and
// its file text stay exactly as they were.
constexpr const char* kOldContent =
    "074000000100000002000000C0A80A00C0A80AFF000AA8C0FF0AA8C00A010105000000000501010A00000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000032";

TEST_F(FilterIni, AFileWithoutIpv6KeysLoadsAndSavesUnchanged) {
  const std::string old_file = std::string("[General]\nCount=3\nNext=2\n[Filter0]\nName=None\nContent=") +
                               nv::IniFile::EncodeStruct(&nv::BuiltinFilterProfiles().profiles[0].content,
                                                         nv::kFilterContentRecordSize) +
                               "\n[Filter1]\nName=Default\nContent=" +
                               nv::IniFile::EncodeStruct(&nv::BuiltinFilterProfiles().profiles[1].content,
                                                         nv::kFilterContentRecordSize) +
                               "\n[Filter2]\nName=Office\nContent=" + kOldContent + "\n";
  std::ofstream(path_) << old_file;
  nv::FilterProfileList l = nv::LoadFilterProfiles(path_);
  ASSERT_EQ(l.profiles.size(), 3u);
  const nv::FilterContent& c = l.profiles[2].content;
  EXPECT_EQ(c.ProtocolMask, 0x4007u);
  EXPECT_EQ(c.FilterMode, 1u);
  ASSERT_EQ(c.RangeCount, 2);
  EXPECT_EQ(c.Ranges[0].FromKey, 0xC0A80A00u);
  EXPECT_EQ(c.Ranges[0].ToKey, 0xC0A80AFFu);
  EXPECT_EQ(c.Ranges[1].FromKey, 0x0A010105u);
  EXPECT_EQ(c.Ranges[1].ToKey, 0u);
  EXPECT_EQ(c.Ipv6.RangeCount, 0);
  // The window's load reads the same rules.
  std::string name;
  nv::FilterContent w = nv::InitialFilterContent();
  ASSERT_TRUE(nv::LoadWindowFilter(path_, 2, name, w));
  EXPECT_EQ(std::memcmp(&w, &c, sizeof w), 0);
  EXPECT_FALSE(nv::DisplayFilterTest(w, Key(192, 168, 10, 9), Key(8, 8, 8, 8), 1));
  EXPECT_TRUE(nv::DisplayFilterTest(w, nv::kIpFamilyV6, V6("2001:db8::1").data(), V6("2001:db8::2").data(), 1));
  // Saved again, the file is the same text: no IPv6 key for profiles without IPv6 ranges.
  ASSERT_TRUE(nv::SaveFilterProfiles(path_, l));
  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), old_file);
}

TEST_F(FilterIni, Ipv6RangesHaveAKeyOfTheirOwn) {
  nv::FilterProfileList l = nv::BuiltinFilterProfiles();
  l.profiles.push_back({"Dual", Mixed(1, {{Ip(10, 1, 1, 0), Ip(10, 1, 1, 255)}},
                                      {Prefix("2001:db8:1::", 64), Prefix("fe80::1", 128)})});
  ASSERT_TRUE(nv::SaveFilterProfiles(path_, l));
  // "Content" keeps its 172 bytes (and checksum); the IPv4 part reads as an older version reads it.
  nv::IniFile ini(path_);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.Get("Filter2", "Content")->size(), 2 * (nv::kFilterContentRecordSize + 1));
  nv::FilterContent head{};
  ASSERT_TRUE(ini.GetStruct("Filter2", "Content", &head, nv::kFilterContentRecordSize));
  EXPECT_EQ(head.RangeCount, 1);
  EXPECT_EQ(head.Ipv6.RangeCount, 0);  // not in the record
  ASSERT_TRUE(ini.Get("Filter2", "Ipv6Ranges").has_value());
  EXPECT_FALSE(ini.Get("Filter1", "Ipv6Ranges").has_value());

  nv::FilterProfileList r = nv::LoadFilterProfiles(path_);
  ASSERT_EQ(r.profiles.size(), 3u);
  EXPECT_EQ(std::memcmp(&r.profiles[2].content, &l.profiles[2].content, sizeof(nv::FilterContent)), 0);
  std::string name;
  nv::FilterContent w = nv::InitialFilterContent();
  ASSERT_TRUE(nv::LoadWindowFilter(path_, 2, name, w));
  EXPECT_EQ(w.Ipv6.RangeCount, 2);
  EXPECT_FALSE(nv::DisplayFilterTest(w, nv::kIpFamilyV6, V6("fe80::1").data(), V6("fe80::2").data(), 1));

  // A damaged IPv6 key fails the whole profile: the window shows everything
  // rather than the IPv4 half of the filter.
  ASSERT_TRUE(nv::ProfileWriteString(path_, "Filter2", "Ipv6Ranges", "0100FF"));
  name = "None";
  w = nv::InitialFilterContent();
  EXPECT_FALSE(nv::LoadWindowFilter(path_, 2, name, w));
  EXPECT_EQ(name, "None");
  EXPECT_EQ(w.RangeCount, 0);
  r = nv::LoadFilterProfiles(path_);
  EXPECT_EQ(r.profiles[2].name, "Dual");
  EXPECT_EQ(r.profiles[2].content.RangeCount, 0);
  EXPECT_EQ(r.profiles[2].content.Ipv6.RangeCount, 0);
}

}  // namespace
