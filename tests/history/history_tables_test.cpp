// SPDX-License-Identifier: GPL-3.0-or-later
// The picker's ready-made periods in local time, on an ordinary day and on
// the day a clock change makes 23 hours long.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "history/history_tables.h"

namespace nv::history {
namespace {

struct PresetCase {
  const char* name;
  const char* zone;
  int64_t now;
  HistoryPreset preset;
  int64_t from, to;
};

class Presets : public ::testing::TestWithParam<PresetCase> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", GetParam().zone, 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

// 2027-01-03 06:20 UTC, and 2027-03-29 12:30 in Berlin (the day after
// the clocks went forward: yesterday, 03-28, had 23 hours).
constexpr int64_t kJan3 = 1798957200, kMar29 = 1806316200;
const PresetCase kCases[] = {
    {"LastHour", "UTC", kJan3, HistoryPreset::kLastHour, kJan3 - 3600, kJan3},
    {"TodayFromMidnight", "UTC", kJan3, HistoryPreset::kToday, 1798934400, kJan3},
    {"YesterdayWholeDay", "UTC", kJan3, HistoryPreset::kYesterday, 1798848000, 1798934400},
    {"LastSevenDays", "UTC", kJan3, HistoryPreset::kLast7Days, kJan3 - 7 * 86400, kJan3},
    {"TodayInSummerTime", "Europe/Berlin", kMar29, HistoryPreset::kToday, 1806271200, kMar29},
    {"YesterdayOfTheClockChangeHas23Hours", "Europe/Berlin", kMar29, HistoryPreset::kYesterday, 1806188400,
     1806271200},
};

TEST_P(Presets, GiveTheirLocalRange) {
  const PresetCase& c = GetParam();
  const HistoryRange r = PresetRange(c.preset, c.now);
  EXPECT_EQ(r.from, c.from);
  EXPECT_EQ(r.to, c.to);
}

INSTANTIATE_TEST_SUITE_P(Cases, Presets, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PresetCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nv::history
