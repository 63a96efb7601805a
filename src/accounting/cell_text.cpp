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
