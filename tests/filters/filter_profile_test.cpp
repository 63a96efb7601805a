// Display filter profiles: the record, filter.ini, and the two tests.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/ini_store.h"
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
  std::ofstream out(path_);
  out << "[General]\nCount=55\nNext=0\n";
  for (int i = 0; i < 55; ++i) out << "[Filter" << i << "]\nName=P" << i << "\n";
  out.close();
  nv::FilterProfileList l = nv::LoadFilterProfiles(path_);
  EXPECT_EQ(l.profiles.size(), 40u);
  EXPECT_EQ(l.next, 40u);
  EXPECT_EQ(l.profiles[39].name, "P39");
}

}  // namespace
