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

TEST(IniFile, CrlfFilesKeepTheirLineEnds) {
  TempHome home;
  home.Write("d.ini", "[S]\r\nk=1\r\n");
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("d.ini"), "S", "j", 2));
  EXPECT_EQ(home.Read("d.ini"), "[S]\r\nk=1\r\nj=2\r\n");
}

}  // namespace
