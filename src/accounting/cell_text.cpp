// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/cell_text.h"

#include <cstdio>

#include "base/clock.h"
#include "base/strings.h"

namespace nv {
namespace {
constexpr unsigned kStrFirstType = 64007;  // "IP," for bit 0; bit n is 64007 + n
constexpr unsigned kStrNotApplicable = 64092;
}  // namespace

std::string ActivityText(uint64_t activity) {
  // activity / 300 in hundredths is activity / 3, whose remainder (0, 1 or
  // 2 thirds) is never a half: rounding it is what printf's "%.2f" of the
  // quotient gives, without formatting a double for every row. Counts past
  // 2^50 (where the double would no longer hold them) take printf's way.
  if (activity < (uint64_t{1} << 50)) {
    const uint64_t cents = activity / 3 + (activity % 3 == 2 ? 1 : 0);
    std::string text = std::to_string(cents / 100);
    const unsigned frac = static_cast<unsigned>(cents % 100);
    text += '.';
    text += static_cast<char>('0' + frac / 10);
    text += static_cast<char>('0' + frac % 10);
    return text;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(activity) * (1.0 / 300.0));
  return buf;
}

std::string PacketTypeText(uint16_t flags, bool ip_layer) {
  std::string text;
  if (ip_layer) {
    for (unsigned bit = 1; bit <= 14; ++bit)
      if (flags & (1u << bit)) text += Str(kStrFirstType + bit);
  }
  if (text.empty()) return Str(kStrNotApplicable);
  if (text.back() == ',') text.pop_back();
  return text;
}

std::string TimeStampText(int32_t t) { return FormatTime(t, "%m/%d %I:%M:%S %p"); }

}  // namespace nv
