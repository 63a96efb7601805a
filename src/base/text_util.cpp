// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/text_util.h"

#include <cstring>

namespace nv {

std::string CleanControlChars(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    r += c;
  }
  return r;
}

std::string CutUtf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t n = max;
  // Step back over continuation bytes so the cut lands on a character start.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

void CopyField(char* field, size_t cap, std::string_view s) {
  if (cap == 0) return;
  size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
  std::memcpy(field, s.data(), n);
  std::memset(field + n, 0, cap - n);
}

}  // namespace nv
