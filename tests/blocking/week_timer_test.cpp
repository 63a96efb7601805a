// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/ini_store.h"
#include "blocking/week_timer.h"
#include "test_home.h"

namespace {

using nv::WeekTimerList;
using nv::testing::TempHome;

int Marked(const nv::WeekSchedule& s, int day) {
  int n = 0;
  for (int h = 0; h < 24; ++h) n += s.marks[nv::WeekHourIndex(day, h)];
  return n;
}

TEST(WeekTimer, FreshInstallGetsTheFourBuiltIns) {
  TempHome home;
  const std::string path = home.file("weektime.ini");
  WeekTimerList::PrepareFile(path);
  nv::IniFile ini(path);
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.GetInt("General", "Count", 0), 4u);
  EXPECT_EQ(ini.GetInt("General", "Next", 0), 4u);

  WeekTimerList list;
  list.Load(path);
  ASSERT_EQ(list.profiles.size(), 4u);
  EXPECT_EQ(list.profiles[0].name, "Always");
  EXPECT_EQ(list.profiles[2].name, "Weekdays 9AM-5PM");
  for (int d = 0; d < 7; ++d) EXPECT_EQ(Marked(list.profiles[0].schedule, d), 24);
  EXPECT_EQ(Marked(list.profiles[1].schedule, 0), 0);
  EXPECT_EQ(Marked(list.profiles[1].schedule, 3), 24);
  // 9 AM to 5 PM: the nine rows 9..17, Monday to Friday only.
  EXPECT_EQ(Marked(list.profiles[2].schedule, 1), 9);
  EXPECT_EQ(list.profiles[2].schedule.marks[nv::WeekHourIndex(1, 8)], 0);
  EXPECT_EQ(list.profiles[2].schedule.marks[nv::WeekHourIndex(1, 17)], 1);
  EXPECT_EQ(list.profiles[2].schedule.marks[nv::WeekHourIndex(1, 18)], 0);
  EXPECT_EQ(Marked(list.profiles[3].schedule, 6), 24);
  EXPECT_EQ(Marked(list.profiles[3].schedule, 5), 0);
  EXPECT_EQ(nv::WeekHourIndex(3, 17), 89);  // Wednesday 5 PM

  // Preparing again changes nothing.
  list.profiles[0].name = "Renamed";
  ASSERT_TRUE(list.Save(path));
  WeekTimerList::PrepareFile(path);
  WeekTimerList again;
  again.Load(path);
  EXPECT_EQ(again.profiles[0].name, "Renamed");
}

TEST(WeekTimer, IdsAreNeverGivenTwice) {
  TempHome home;
  const std::string path = home.file("weektime.ini");
  WeekTimerList list;
  list.Load(path);  // no file: the built-ins are prepared on opening
  int idx = -1;
  ASSERT_EQ(list.New(0, &idx), WeekTimerList::Result::kOk);
  EXPECT_EQ(list.profiles[idx].name, "New4");
  EXPECT_EQ(list.profiles[idx].id, 4u);
  int sel = 2;
  ASSERT_EQ(list.Delete(2, &sel), WeekTimerList::Result::kOk);
  ASSERT_EQ(list.profiles.size(), 4u);
  EXPECT_EQ(list.profiles[0].id, 0u);
  EXPECT_EQ(list.profiles[1].id, 1u);
  EXPECT_EQ(list.profiles[2].id, 3u);
  EXPECT_EQ(list.profiles[3].id, 4u);
  ASSERT_TRUE(list.Save(path));
  WeekTimerList reloaded;
  reloaded.Load(path);
  ASSERT_EQ(reloaded.New(0, &idx), WeekTimerList::Result::kOk);
  EXPECT_EQ(reloaded.profiles[idx].id, 5u);
  EXPECT_EQ(reloaded.Delete(0, &sel), WeekTimerList::Result::kNotDeletable);
}

TEST(WeekTimer, DeletingTheLastSelectsTheOneBefore) {
  WeekTimerList list;
  TempHome home;
  list.Load(home.file("weektime.ini"));
  int sel = -1;
  ASSERT_EQ(list.Delete(3, &sel), WeekTimerList::Result::kOk);
  EXPECT_EQ(sel, 2);
  ASSERT_EQ(list.Delete(1, &sel), WeekTimerList::Result::kOk);
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(list.profiles[1].name, "Weekdays 9AM-5PM");
}

TEST(WeekTimer, RowModeKeepsThePreparedProfileOnlyWhenChosen) {
  TempHome home;
  const std::string path = home.file("weektime.ini");
  {
    WeekTimerList list;
    list.Load(path);
    int prepared = -1;
    list.New(1, &prepared);
    list.FinishRowMode(3);  // the user chose "Weekends"
    EXPECT_EQ(list.profiles.size(), 4u);
    EXPECT_EQ(list.profiles[3].id, 3u);
  }
  {
    WeekTimerList list;
    list.Load(path);
    int prepared = -1;
    list.New(1, &prepared);
    list.CheckAll(prepared);
    list.FinishRowMode(prepared);
    ASSERT_EQ(list.profiles.size(), 5u);
    EXPECT_EQ(list.profiles[4].id, 4u);
    EXPECT_EQ(Marked(list.profiles[4].schedule, 0), 24);
  }
}

TEST(WeekTimer, ProfileLimitIsForty) {
  WeekTimerList list;
  TempHome home;
  list.Load(home.file("weektime.ini"));
  int idx;
  while (list.profiles.size() < 40) ASSERT_EQ(list.New(0, &idx), WeekTimerList::Result::kOk);
  EXPECT_EQ(list.New(0, &idx), WeekTimerList::Result::kLimit);
  EXPECT_EQ(list.profiles.size(), 40u);
}

}  // namespace
