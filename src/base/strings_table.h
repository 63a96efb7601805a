// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Layout of the compiled string table (generated from res/strings.tsv).
namespace nv::detail {
struct StringEntry {
  unsigned id;
  const char* text;
};
extern const StringEntry kStringTable[];
extern const unsigned kStringTableSize;
}  // namespace nv::detail
