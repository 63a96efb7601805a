// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/ini_store.h"
#include "base/settings.h"
#include "test_home.h"

namespace {

using nv::Settings;
using nv::testing::TempHome;

void ExpectDefaults(const Settings& s) {
  Settings d;
  EXPECT_EQ(s.PromiscuousMode, 1u);
  EXPECT_EQ(s.MaxLogLookup, 1024u);
  EXPECT_EQ(s.MaxServiceLookup, 512u);
  EXPECT_EQ(s.LookupBudget, 256u);  // MiB: a day of a 5,000-host office
  EXPECT_EQ(s.StatPoll, 10u);
  EXPECT_EQ(s.HistoryPeriodUnit, 1);
  EXPECT_EQ(s.BindNIC, 0);
  EXPECT_EQ(s.NICSpeed, 1u);
  EXPECT_EQ(s.Matrix.AddrMode, 7);
  EXPECT_EQ(s.BlockAddrMode, 5);
  EXPECT_EQ(s.BlockName, "None");
  EXPECT_EQ(s.BlockCurSel, 0u);
  EXPECT_EQ(s.InitialDir, "");
  for (int i = 0; i < nv::kHistoryItems; ++i) {
    uint8_t a[20], b[20];
    s.History[i].ToBytes(a);
    d.History[i].ToBytes(b);
    EXPECT_EQ(std::memcmp(a, b, 20), 0) << "history item " << i;
  }
}

TEST(Settings, HistoryDefaultsFollowTheTable) {
  auto h = nv::DefaultHistory();
  struct Row { int item; uint8_t type; int32_t pkt, oct; uint16_t flags; };
  const Row rows[] = {{0, 0, -1, -1, 0x0301}, {3, 2, -1, -1, 0x0301}, {5, 0, -1, -1, 0x0002},
                      {6, 2, -1, -1, 0x0002}, {7, 0xFF, 50, -1, 0x0201}, {8, 0, 5000, 640000, 1},
                      {10, 0, 1000, 128000, 1}, {11, 0, 5000, 640000, 1}, {17, 2, 2000, 256000, 1},
                      {18, 0xFF, 1, -1, 0x0201}, {20, 2, 2000, -1, 1}, {25, 2, 10, -1, 1}};
  for (const Row& r : rows) {
    EXPECT_EQ(h[r.item].type, r.type) << r.item;
    EXPECT_EQ(h[r.item].packet_threshold, r.pkt) << r.item;
    EXPECT_EQ(h[r.item].octet_threshold, r.oct) << r.item;
    EXPECT_EQ(h[r.item].flags, r.flags) << r.item;
    EXPECT_EQ(h[r.item].interval, 15u) << r.item;
  }
  uint8_t bytes[20];
  h[7].ToBytes(bytes);
  // Unused bytes stay 0xFF: "FF FFFFFF 32000000 FFFFFFFF 0102 FFFF 0F000000" + checksum.
  EXPECT_EQ(nv::IniFile::EncodeStruct(bytes, 20).substr(0, 40), "FFFFFFFF32000000FFFFFFFF0102FFFF0F000000");
}

TEST(Settings, MissingFileIsRecreatedWithEveryKeyAtItsDefault) {
  TempHome home;
  Settings s;
  nv::LoadSettings(s, home.str());
  ExpectDefaults(s);
  ASSERT_TRUE(nv::SaveSettings(s, home.str()));

  nv::IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  Settings d;
  for (const auto& k : nv::SettingKeys()) {
    auto v = ini.Get(k.section, k.key);
    ASSERT_TRUE(v.has_value()) << k.section << "/" << k.key << " missing";
  }
  EXPECT_EQ(*ini.Get("Preference", "MaxLogLookup"), "1024");
  EXPECT_EQ(*ini.Get("Block", "Name"), "None");
  EXPECT_EQ(*ini.Get("Block", "AddrMode"), "5");
  // Neither the start-up lists nor column orders are written by the settings save.
  EXPECT_FALSE(ini.Get("Startup", "LaunchTask"));
  EXPECT_FALSE(ini.Get("Matrix", "ColOrder"));

  nv::IniFile hist(home.file("history.ini"));
  ASSERT_TRUE(hist.Load());
  EXPECT_EQ(hist.Keys("General").size(), 26u);

  Settings again;
  nv::LoadSettings(again, home.str());
  ExpectDefaults(again);
}

TEST(Settings, WideValuesAreTruncatedToTheirField) {
  TempHome home;
  home.Write("settings.ini", "[Tool]\nBindNIC=65537\nNICSpeed=100000000\n[Preference]\nHistoryPeriodUnit=258\n");
  Settings s;
  nv::LoadSettings(s, home.str());
  EXPECT_EQ(s.BindNIC, 1);  // low 16 bits of 65537
  EXPECT_EQ(s.NICSpeed, 100000000u);
  EXPECT_EQ(s.HistoryPeriodUnit, 1);  // beyond the four units of the History page: the default
}

TEST(Settings, LineSpeedStaysWithin32BitsInTheFileAndFasterOnesGoToASecondKey) {
  // NICSpeed is the original's 32-bit bit/s field; files written then read the same.
  struct Case {
    const char* text;       // NICSpeed as found
    const char* wide;       // NICSpeed64 as found, or null
    uint64_t value;         // read as
    const char* nic_speed;  // written back
    const char* nic_speed64;
  } cases[] = {
      {"1", nullptr, 1, "1", nullptr},                                   // automatic
      {"10000000", nullptr, 10000000, "10000000", nullptr},              // 10 Mbit/s
      {"1000000000", nullptr, 1000000000, "1000000000", nullptr},        // 1 Gbit/s
      {"4294967295", nullptr, 4294967295u, "4294967295", nullptr},       // the largest 32-bit value
      // A 64-bit NICSpeed of an earlier version reads as it is and is then
      // written in two keys.
      {"4294967296", nullptr, 4294967296ull, "1", "4294967296"},         // the smallest past 32 bits
      {"25000000000", nullptr, 25000000000ull, "1", "25000000000"},
      {"1", "100000000000", 100000000000ull, "1", "100000000000"},       // 100 Gbit/s as written now
      // NICSpeed set by the original since: it wins over the stale second key.
      {"100000000", "25000000000", 100000000, "100000000", nullptr},
      // A second key that fits 32 bits was not written by us: NICSpeed counts.
      {"1", "4294967295", 1, "1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + (c.wide ? c.wide : "-"));
    TempHome home;
    home.Write("settings.ini", std::string("[Tool]\nNICSpeed=") + c.text + "\n" +
                                   (c.wide ? std::string("NICSpeed64=") + c.wide + "\n" : ""));
    Settings s;
    nv::LoadSettings(s, home.str());
    EXPECT_EQ(s.NICSpeed, c.value);
    EXPECT_TRUE(s.warnings.empty());
    ASSERT_TRUE(nv::SaveSettings(s, home.str()));
    nv::IniFile ini(home.file("settings.ini"));
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(*ini.Get("Tool", "NICSpeed"), c.nic_speed);
    EXPECT_LE(ini.GetInt64("Tool", "NICSpeed", 0), 4294967295ull);
    EXPECT_EQ(ini.Get("Tool", "NICSpeed64").has_value(), c.nic_speed64 != nullptr);
    if (c.nic_speed64) EXPECT_EQ(*ini.Get("Tool", "NICSpeed64"), c.nic_speed64);
    Settings again;
    nv::LoadSettings(again, home.str());
    EXPECT_EQ(again.NICSpeed, c.value);
  }
  TempHome bad;
  bad.Write("settings.ini", "[Tool]\nNICSpeed=fast\n");
  Settings s;
  nv::LoadSettings(s, bad.str());
  EXPECT_EQ(s.NICSpeed, 1u);  // not a number: automatic, with a warning
  EXPECT_FALSE(s.warnings.empty());
}

TEST(Settings, OutOfRangeValuesReadAsTheDefaultWithAWarning) {
  struct Case {
    const char* key;
    const char* value;
    uint32_t Settings::*field;
    uint32_t expected;
    bool warned;
  };
  const Case cases[] = {
      {"StatPoll", "0", &Settings::StatPoll, 10, true},
      {"MatrixPoll", "0", &Settings::MatrixPoll, 5, true},
      {"LogPoll", "0", &Settings::LogPoll, 5, true},
      {"ServicePoll", "0", &Settings::ServicePoll, 5, true},
      {"StatPoll", "9", &Settings::StatPoll, 10, true},
      {"StatPoll", "99999999999999999999", &Settings::StatPoll, 10, true},  // not 1661992959
      {"MatrixPoll", "32768", &Settings::MatrixPoll, 5, true},
      {"MatrixPoll", "4294967301", &Settings::MatrixPoll, 5, true},  // 5 only by wrapping
      {"MaxLogLookup", "255", &Settings::MaxLogLookup, 1024, true},
      {"MaxLogLookup", "1048577", &Settings::MaxLogLookup, 1024, true},
      {"LookupBudget", "16385", &Settings::LookupBudget, 256, true},
      {"LookupBudget", "-1", &Settings::LookupBudget, 256, true},
      {"HistoryPeriod", "0", &Settings::HistoryPeriod, 6, true},
      {"HistoryScroll", "2", &Settings::HistoryScroll, 1, true},
      // The ends of the ranges are good values.
      {"StatPoll", "10", &Settings::StatPoll, 10, false},
      {"MatrixPoll", "1", &Settings::MatrixPoll, 1, false},
      {"MatrixPoll", "7", &Settings::MatrixPoll, 7, false},
      {"LogPoll", "32767", &Settings::LogPoll, 32767, false},
      {"ServicePoll", "+45", &Settings::ServicePoll, 45, false},
      {"MaxLogLookup", "1048576", &Settings::MaxLogLookup, 1048576, false},
      {"LookupBudget", "0", &Settings::LookupBudget, 0, false},  // the lookups keep their minimum sizes
      {"LookupBudget", "16384", &Settings::LookupBudget, 16384, false},
      {"HistoryScroll", "0", &Settings::HistoryScroll, 0, false},
  };
  auto load = [](const std::string& key, const std::string& value) {
    TempHome home;
    home.Write("settings.ini", "[Preference]\n" + key + "=" + value + "\n");
    Settings s;
    nv::LoadSettings(s, home.str());
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Settings s = load(c.key, c.value);
    EXPECT_EQ(s.*c.field, c.expected);
    if (!c.warned) {
      EXPECT_TRUE(s.warnings.empty());
      continue;
    }
    // Worded as for a value that is not a number at all.
    Settings text = load(c.key, "abc");
    ASSERT_EQ(text.warnings.size(), 1u);
    ASSERT_EQ(s.warnings.size(), 1u);
    std::string expected = text.warnings[0];
    expected.replace(expected.find("'abc'"), 5, std::string("'") + c.value + "'");
    EXPECT_EQ(s.warnings[0], expected);
  }
  // The 8-bit choices of the History page.
  Settings s = load("HistorySound", "3\nHistoryPeriodUnit=4");
  EXPECT_EQ(s.HistoryPeriodUnit, 1);
  EXPECT_EQ(s.HistorySound, 1);
  EXPECT_EQ(s.warnings.size(), 2u);
}

TEST(Settings, BadHistoryRecordKeepsItsDefaultWhileOthersLoad) {
  TempHome home;
  Settings s;
  s.History[8].packet_threshold = 1234;
  s.History[9].packet_threshold = 4321;
  s.History[10].interval = 99;
  ASSERT_TRUE(nv::SaveSettings(s, home.str()));
  nv::IniFile hist(home.file("history.ini"));
  ASSERT_TRUE(hist.Load());
  std::string v8 = *hist.Get("General", "History8");
  std::string v9 = *hist.Get("General", "History9");
  v8[v8.size() - 1] = v8.back() == '0' ? '1' : '0';  // wrong checksum
  hist.Set("General", "History8", v8);
  hist.Set("General", "History9", v9.substr(2));     // one byte short
  ASSERT_TRUE(hist.Save());

  Settings t;
  nv::LoadSettings(t, home.str());
  EXPECT_EQ(t.History[8].packet_threshold, 5000);  // default
  EXPECT_EQ(t.History[9].packet_threshold, 1000);  // default
  EXPECT_EQ(t.History[10].interval, 99u);          // as stored
  EXPECT_EQ(t.warnings.size(), 2u);
}

TEST(Settings, BlockNameIsReadOnlyForASelectedPolicy) {
  struct Case { const char* text; uint32_t cursel; const char* name; } cases[] = {
      {"[Block]\nCurSel=0\nName=Office\n", 0, "None"},
      {"[Block]\nCurSel=2\nName=Office\n", 2, "Office"},
      {"[Block]\nCurSel=2\nName=\n", 0, "None"},
      {"[Block]\nCurSel=3\n", 0, "None"},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.Write("settings.ini", c.text);
    Settings s;
    nv::LoadSettings(s, home.str());
    EXPECT_EQ(s.BlockCurSel, c.cursel) << c.text;
    EXPECT_EQ(s.BlockName, c.name) << c.text;
  }
}

TEST(Settings, ColumnOrderRoundTripAndNullSection) {
  TempHome home;
  uint8_t order[8] = {4, 1, 2, 3, 5, 6, 7, 8};
  ASSERT_TRUE(nv::SaveColOrder(home.str(), "Matrix", order, sizeof order));
  uint8_t back[8] = {};
  EXPECT_TRUE(nv::LoadColOrder(home.str(), "Matrix", back, sizeof back));
  EXPECT_EQ(std::memcmp(order, back, 8), 0);
  uint8_t wrong_size[13];
  EXPECT_FALSE(nv::LoadColOrder(home.str(), "Matrix", wrong_size, sizeof wrong_size));
  EXPECT_FALSE(nv::LoadColOrder(home.str(), nullptr, back, sizeof back));
  EXPECT_FALSE(nv::SaveColOrder(home.str(), nullptr, back, sizeof back));
  // The settings save keeps the stored column order and the start-up lists.
  ASSERT_TRUE(nv::SaveStartupList(home.str(), "LaunchTask", "0,3,6,"));
  Settings s;
  nv::LoadSettings(s, home.str());
  EXPECT_EQ(s.LaunchTask, "0,3,6,");
  ASSERT_TRUE(nv::SaveSettings(s, home.str()));
  EXPECT_TRUE(nv::LoadColOrder(home.str(), "Matrix", back, sizeof back));
  Settings t;
  nv::LoadSettings(t, home.str());
  EXPECT_EQ(t.LaunchTask, "0,3,6,");
}

TEST(Settings, GarbageFilesGiveDefaults) {
  std::mt19937 rng(42);
  std::string random_bytes(4096, '\0');
  for (char& c : random_bytes) c = static_cast<char>(rng());
  std::string long_line = "[Preference]\nStatPoll=" + std::string(100000, '7') + "\n" + std::string(100000, 'x');
  const std::pair<const char*, std::string> cases[] = {
      {"random bytes", random_bytes},
      {"empty file", ""},
      {"100000-character lines", long_line},
      {"header without end", "[Preference\nStatPoll=3\n"},
  };
  for (const auto& [name, data] : cases) {
    TempHome home;
    home.Write("settings.ini", data);
    home.Write("history.ini", data);
    Settings s;
    nv::LoadSettings(s, home.str());
    EXPECT_EQ(s.MaxLogLookup, 1024u) << name;
    EXPECT_EQ(s.History[7].packet_threshold, 50) << name;
    EXPECT_TRUE(nv::SaveSettings(s, home.str())) << name;
  }
}

}  // namespace
