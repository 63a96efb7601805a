// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/ini_store.h"
#include "test_home.h"

namespace {

using nv::IniFile;
using nv::testing::TempHome;

struct StructCase {
  const char* name;
  const char* text;
  bool accepted;
};

// The record 01 02 FF 10; the checksum is (1 + 2 + 255 + 16) & 0xFF = 0x12.
const uint8_t kRecord[4] = {0x01, 0x02, 0xFF, 0x10};

TEST(IniStruct, EncodesUppercaseHexAndChecksum) {
  EXPECT_EQ(IniFile::EncodeStruct(kRecord, sizeof kRecord), "0102FF1012");
  const uint8_t zeros[3] = {0, 0, 0};
  EXPECT_EQ(IniFile::EncodeStruct(zeros, 3), "00000000");
}

TEST(IniStruct, DecodeCases) {
  const StructCase cases[] = {
      {"exact", "0102FF1012", true},
      {"lowercase hex is read as the same digits", "0102ff1012", true},
      {"one byte short", "0102FF12", false},
      {"one byte long", "0102FF101012", false},
      {"wrong checksum", "0102FF1013", false},
      {"odd length", "0102FF101", false},
      {"not hex", "0102FG1012", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    bool ok = IniFile::DecodeStruct(c.text, buf, sizeof buf);
    EXPECT_EQ(ok, c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(std::memcmp(buf, kRecord, 4), 0) << c.name;
    } else {
      for (uint8_t b : buf) EXPECT_EQ(b, 0xAA) << c.name << ": a rejected value must not touch the buffer";
    }
  }
}

TEST(IniFile, NamesAreCaseInsensitiveAndOtherLinesSurviveAWrite) {
  TempHome home;
  const std::string original =
      "; kept comment\n"
      "[Preference]\n"
      "StatPoll = 25\n"
      "Unknown=keep me\n"
      "\n"
      "[Other]\n"
      "Key=\"quoted value\"\n";
  home.Write("a.ini", original);
  IniFile f(home.file("a.ini"));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(f.GetInt("preference", "STATPOLL", 0), 25u);
  EXPECT_EQ(f.GetString("OTHER", "key", "", 100), "quoted value");
  EXPECT_EQ(f.GetString("Other", "Key", "", 7), "quoted");  // a 7-byte buffer holds 6 characters
  f.SetInt("PREFERENCE", "statpoll", 30);
  f.SetInt("Preference", "MatrixPoll", 60);
  f.Set("New", "A", "b");
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(home.Read("a.ini"),
            "; kept comment\n"
            "[Preference]\n"
            "statpoll=30\n"
            "Unknown=keep me\n"
            "MatrixPoll=60\n"
            "\n"
            "[Other]\n"
            "Key=\"quoted value\"\n"
            "[New]\n"
            "A=b\n");
}

TEST(IniFile, IntegersAreDecimalAndWrapAt32Bits) {
  TempHome home;
  home.Write("a.ini", "[S]\nbig=4294967297\nneg=-5\ntext=abc\nmixed=12abc\nhex=0x10\nplus=+7\n");
  IniFile f(home.file("a.ini"));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(f.GetInt("S", "big", 9), 1u);
  EXPECT_EQ(f.GetInt("S", "neg", 9), 9u);    // not a number: the default, with a warning
  EXPECT_EQ(f.GetInt("S", "text", 9), 9u);
  EXPECT_EQ(f.GetInt("S", "mixed", 9), 12u);  // leading digits count, as the value reads
  EXPECT_EQ(f.GetInt("S", "hex", 9), 0u);     // decimal only: "0" then text
  EXPECT_EQ(f.GetInt("S", "plus", 9), 7u);
  EXPECT_EQ(f.GetInt("S", "missing", 9), 9u);
  EXPECT_GE(f.Warnings().size(), 3u);
}

TEST(IniFile, WritesLeaveNoTemporaryFiles) {
  TempHome home;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(nv::ProfileWriteInt(home.file("b.ini"), "S", "k", i));
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(home.str())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(nv::ProfileGetInt(home.file("b.ini"), "s", "K", 99), 4u);
}

TEST(IniFile, WriteIntoMissingFolderFailsAndReportsIt) {
  TempHome home;
  EXPECT_FALSE(nv::ProfileWriteInt(home.file("no/such/dir/c.ini"), "S", "k", 1));
}

TEST(IniFile, RepeatedNamesAndDeletionsFindTheRightLine) {
  // The first of repeated keys and sections is the one read and written; a
  // deleted one lets the next come forward.
  TempHome home;
  home.Write("r.ini", "[A]\nk=1\nK=2\n[b]\nx=1\n[a]\nk=3\nj=4\n");
  IniFile f(home.file("r.ini"));
  ASSERT_TRUE(f.Load());
  EXPECT_EQ(f.GetInt("a", "k", 0), 1u);
  EXPECT_FALSE(f.Get("A", "j"));  // only in the second [a]
  f.DeleteKey("A", "K");
  EXPECT_EQ(f.GetInt("A", "k", 0), 2u);
  f.SetInt("A", "k", 5);
  f.DeleteSection("a");
  EXPECT_EQ(f.GetInt("A", "k", 0), 3u);
  EXPECT_EQ(f.GetInt("A", "j", 0), 4u);
  f.Set("B", "y", "2");
  f.SetInt("A", "new", 6);
  ASSERT_TRUE(f.Save());
  EXPECT_EQ(home.Read("r.ini"), "[b]\nx=1\ny=2\n[a]\nk=3\nj=4\nnew=6\n");
}

TEST(IniFile, ManyKeysOfOneSectionRoundTrip) {
  TempHome home;
  IniFile f(home.file("m.ini"));
  constexpr uint32_t kKeys = 50000;
  for (uint32_t i = 0; i < kKeys; ++i) f.SetInt("General", "Key" + std::to_string(i), i * 7);
  f.SetInt("General", "key17", 1);  // the same key in another case
  ASSERT_TRUE(f.Save());
  IniFile g(home.file("m.ini"));
  ASSERT_TRUE(g.Load());
  ASSERT_EQ(g.Keys("General").size(), kKeys);
  for (uint32_t i = 0; i < kKeys; i += 997) EXPECT_EQ(g.GetInt("general", "KEY" + std::to_string(i), 0), i * 7);
  EXPECT_EQ(g.GetInt("General", "Key17", 0), 1u);
}

TEST(IniCheck, WhatIsAnIniFile) {
  struct Case {
    const char* what;
    std::string data;
    bool good;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"sections, keys, comments and blank lines", "; c\n# c\n\n[A]\nk=v\n  j = w \nempty=\n[B]\n", true},
      {"crlf line ends and tabs", "[A]\r\n\tk=v\r\n", true},
      {"a value holding = and brackets", "[A]\nState=AAB=[x]==\n", true},
      {"a byte-order mark", "\xEF\xBB\xBF[A]\nk=1\n", true},
      {"UTF-8 text in a value", "[A]\nName=B\xC3\xBCro\n", true},
      {"a line of plain text", "[A]\nk=1\nthis is not a key\n", false},
      {"a key without a name", "[A]\n=1\n", false},
      {"a header without its end", "[A\nk=1\n", false},
      {"a NUL byte", std::string("[A]\nk=1\0\n", 9), false},
      {"other control characters", "[A]\nk=\x1b[31m\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nv::IniTextProblem(c.data).empty(), c.good) << c.what;
  EXPECT_NE(nv::IniTextProblem("[A]\nk=1\nnoise\n").find('3'), std::string::npos) << "names the line";
}

TEST(IniCheck, DamagedFileIsMovedAsideUnchanged) {
  TempHome home;
  const std::string garbage = "PK\x03\x04 not an ini\n[Preference]\nStatPoll=20\n";
  home.Write("settings.ini", garbage);
  home.Write("good.ini", "[A]\nk=1\n");
  std::vector<std::string> msgs;
  EXPECT_TRUE(nv::SetAsideDamagedIni(home.file("settings.ini"), &msgs));
  EXPECT_TRUE(nv::SetAsideDamagedIni(home.file("good.ini"), &msgs));
  EXPECT_TRUE(nv::SetAsideDamagedIni(home.file("missing.ini"), &msgs));
  EXPECT_FALSE(std::filesystem::exists(home.file("settings.ini")));
  EXPECT_EQ(home.Read("good.ini"), "[A]\nk=1\n");
  std::vector<std::string> aside;
  for (const auto& e : std::filesystem::directory_iterator(home.str()))
    if (e.path().filename().string().rfind("settings.ini.damaged-", 0) == 0) aside.push_back(e.path().string());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(home.Read(std::filesystem::path(aside[0]).filename().string()), garbage);
  ASSERT_EQ(msgs.size(), 2u);  // which file, why and where; then that the defaults are used
  EXPECT_NE(msgs[0].find(home.file("settings.ini")), std::string::npos);
  EXPECT_NE(msgs[0].find(aside[0]), std::string::npos);
  EXPECT_NE(msgs[1].find(home.file("settings.ini")), std::string::npos);
}

TEST(IniFile, CrlfFilesKeepTheirLineEnds) {
  TempHome home;
  home.Write("d.ini", "[S]\r\nk=1\r\n");
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("d.ini"), "S", "j", 2));
  EXPECT_EQ(home.Read("d.ini"), "[S]\r\nk=1\r\nj=2\r\n");
}

}  // namespace
