// SPDX-License-Identifier: GPL-3.0-or-later
// Text from files and the wire: what is shown of 8-bit and broken UTF-8.
#include <gtest/gtest.h>

#include "base/text_util.h"

namespace {

TEST(DisplayUtf8, ValidUtf8StaysAndAnythingElseReadsAsWindows1252) {
  struct Case {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain ASCII", "user anna", "user anna"},
      {"empty", "", ""},
      {"UTF-8 stays", "J\u00fcrgen \u20ac \U0001F600", "J\u00fcrgen \u20ac \U0001F600"},
      {"Latin-1 letter", "J\xfcrgen", "J\u00fcrgen"},
      {"1252 euro and quotes", "\x80 \x93x\x94", "\u20ac \u201cx\u201d"},
      {"1252 undefined byte as its C1 control", "a\x81z", "a\u0081z"},
      {"a UTF-8 sequence cut at the end", "ok \xc3", "ok \u00c3"},
      {"overlong form of '/'", "\xc0\xaf", "\u00c0\u00af"},
      {"surrogate half", "\xed\xa0\x80", "\u00ed\u00a0\u20ac"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\u00f4\u0090\u20ac\u20ac"},
      {"the largest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"control bytes are kept", "ad\x08min", "ad\x08min"},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::DisplayUtf8(c.in), c.out) << c.what;
}

}  // namespace
