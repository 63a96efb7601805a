// SPDX-License-Identifier: GPL-3.0-or-later
// The alarm window's rules that need no window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>

#include "alarms/alarm_rules.h"

namespace {

using nv::DataChangeRule;

// A window's grid as a count of rows and the warning flag, driven by the
// rules as the view applies them.
struct GridModel {
  uint32_t rows;
  bool warned = false;
  uint32_t deleted = 0;
  bool AddRow() {
    ++rows;
    nv::DataChangeActions a = DataChangeRule(rows, warned);
    if (a.warn) warned = true;
    rows -= a.age_out;
    deleted += a.age_out;
    return a.warn;
  }
};

TEST(AlarmWindowRules, WarnOnceBeyond990ThenAgeToTheNewest1000) {
  GridModel g{995};
  EXPECT_TRUE(g.AddRow());   // row 996: the warning, nothing deleted
  EXPECT_EQ(g.rows, 996u);
  EXPECT_FALSE(g.AddRow());  // 997: no second warning, nothing deleted
  EXPECT_EQ(g.rows, 997u);
  for (int i = 0; i < 3; ++i) g.AddRow();
  EXPECT_EQ(g.rows, 1000u);
  EXPECT_EQ(g.deleted, 0u);
  g.AddRow();  // row 1001: row 1 goes
  EXPECT_EQ(g.rows, 1000u);
  EXPECT_EQ(g.deleted, 1u);
  g.AddRow();
  EXPECT_EQ(g.deleted, 2u);
}

TEST(AlarmWindowRules, FitOnlyUpTo200Rows) {
  EXPECT_TRUE(DataChangeRule(1, false).fit);
  EXPECT_TRUE(DataChangeRule(200, false).fit);
  nv::DataChangeActions a = DataChangeRule(201, false);
  EXPECT_FALSE(a.fit);
  EXPECT_FALSE(a.warn);
  EXPECT_EQ(a.age_out, 0u);
}

// A window opened on a large file shows it all; the first alarm only warns,
// the next one ages down to 1000.
TEST(AlarmWindowRules, LargeFileAgesAtTheSecondAlarm) {
  GridModel g{1500};
  EXPECT_TRUE(g.AddRow());
  EXPECT_EQ(g.rows, 1501u);
  g.AddRow();
  EXPECT_EQ(g.rows, 1000u);
}

TEST(AlarmWindowRules, AddAlarmWarnsWithoutAutoAlarmBeyond1000) {
  EXPECT_FALSE(nv::AddAlarmWarns(false, 1000));
  EXPECT_TRUE(nv::AddAlarmWarns(false, 1001));
  EXPECT_FALSE(nv::AddAlarmWarns(true, 5000));
}

TEST(AlarmWindowRules, FrameFitsFiveRowsOrAll) {
  EXPECT_EQ(nv::FrameFitRows(0), 0u);
  EXPECT_EQ(nv::FrameFitRows(3), 5u);
  EXPECT_EQ(nv::FrameFitRows(5), 5u);
  EXPECT_EQ(nv::FrameFitRows(6), 6u);
}

TEST(AlarmWindowCells, SeverityBellsAndColours) {
  struct Row {
    uint8_t severity;
    const char* cell;
    nv::Rgb colour;
  };
  const Row rows[] = {
      {1, "#BMP(163)", {64, 0, 0}}, {2, "#BMP(164)", {64, 0, 0}}, {3, "#BMP(165)", {64, 64, 0}},
      {4, "#BMP(166)", {0, 0, 64}}, {5, "#BMP(167)", {0, 64, 0}},
      // Out of range: drawn and coloured as level 5.
      {0, "#BMP(167)", {0, 64, 0}}, {9, "#BMP(167)", {0, 64, 0}}, {255, "#BMP(167)", {0, 64, 0}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(nv::SeverityCellText(r.severity), r.cell) << int(r.severity);
    EXPECT_EQ(nv::SeverityTextColour(r.severity), r.colour) << int(r.severity);
  }
}

TEST(AlarmWindowCells, SeverityBackFromTheCell) {
  for (uint8_t level = 1; level <= 5; ++level)
    EXPECT_EQ(nv::SeverityFromCellText(nv::SeverityCellText(level)), level);
  for (const char* other : {"", "#BMP(162)", "#BMP(168)", "#BMP(163) ", "bell"})
    EXPECT_EQ(nv::SeverityFromCellText(other), 5) << other;
}

TEST(AlarmWindowCells, MinuteOnlyFromTheTimeText) {
  EXPECT_EQ(nv::MinuteOnlyFromText("03/04/98 10:15 AM"), 1);
  EXPECT_EQ(nv::MinuteOnlyFromText("03/04/98 10:15:22 AM"), 0);
  EXPECT_EQ(nv::MinuteOnlyFromText("no colon"), 1);
}

TEST(AlarmWindowCells, TimeStampTextsAndTheRowBackToARecord) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 1998-03-04 10:15:22 UTC
  const int32_t t = 889006522;
  EXPECT_EQ(nv::TimeStampText(t, true), "03/04/98 10:15 AM");
  EXPECT_EQ(nv::TimeStampText(t, false), "03/04/98 10:15:22 AM");
  EXPECT_EQ(nv::TimeStampText(t + 12 * 3600, false), "03/04/98 10:15:22 PM");

  nv::AlarmRecord r = nv::RecordFromRow("#BMP(164)", t, "03/04/98 10:15 AM", std::string(200, 'd'));
  EXPECT_EQ(r.Severity, 2);
  EXPECT_EQ(r.TimeStamp, t);
  EXPECT_EQ(r.MinuteOnly, 1);
  EXPECT_EQ(nv::DescriptionText(r), std::string(127, 'd'));
  nv::AlarmRecord s = nv::RecordFromRow("?", t, "03/04/98 10:15:22 AM", "x");
  EXPECT_EQ(s.Severity, 5);
  EXPECT_EQ(s.MinuteOnly, 0);
}

}  // namespace
