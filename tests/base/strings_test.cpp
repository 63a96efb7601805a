// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "base/strings.h"

namespace {

std::string Unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      r += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      r += s[i];
    }
  }
  return r;
}

TEST(StringTable, SampleTextsMatchExactly) {
  std::ifstream in(NV_SOURCE_DIR "/tests/res/strings_sample.tsv");
  ASSERT_TRUE(in) << "sample table missing";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    unsigned id = static_cast<unsigned>(std::stoul(line.substr(0, tab)));
    EXPECT_TRUE(nv::HasStr(id)) << id;
    EXPECT_EQ(nv::Str(id), Unescape(line.substr(tab + 1))) << "string " << id;
    ++checked;
  }
  EXPECT_GE(checked, 20);
}

TEST(StringTable, KnownTextsIncludingBlanksAndNewLines) {
  EXPECT_EQ(nv::Str(57344), "Netvane");
  EXPECT_EQ(nv::Str(64125), "Failed to allocate enough memory for operation");
  EXPECT_EQ(nv::Str(62600), "Traffic Matrix Table  (since %s)");
  EXPECT_EQ(nv::Str(62624), "TCP/UDP Packet Distribution ");
  EXPECT_NE(nv::Str(64083).find(".\nAre you sure"), std::string::npos);
}

TEST(StringTable, NumbersAreUniqueAndAscending) {
  ASSERT_GT(nv::StrCount(), 300u);
  for (unsigned i = 1; i < nv::StrCount(); ++i) EXPECT_LT(nv::StrIdAt(i - 1), nv::StrIdAt(i));
  // The source file itself holds every number once.
  std::ifstream in(NV_SOURCE_DIR "/src/res/strings.tsv");
  std::set<unsigned> seen;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned id = static_cast<unsigned>(std::stoul(line.substr(0, line.find('\t'))));
    EXPECT_TRUE(seen.insert(id).second) << "string " << id << " twice";
  }
  EXPECT_EQ(seen.size(), nv::StrCount());
}

TEST(StringTable, UnknownNumberIsEmpty) {
  EXPECT_FALSE(nv::HasStr(1));
  EXPECT_EQ(nv::Str(1), "");
}

}  // namespace
