// SPDX-License-Identifier: GPL-3.0-or-later
// The Week Timer dialog through its widgets: the hour grid, clicks, the
// profile buttons and row mode. The profile list rules themselves are the
// engine's (tests/blocking/week_timer_test.cpp); here the wiring is checked.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "base/ini_store.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/widgets/grid_wnd.h"
#include "test_home.h"
#include "ui_test.h"

namespace {

using nv::CWeekTimerDlg;
using nv::WeekTimerList;
using nv::WeekTimerOutputs;
using nv::testing::MessageLog;
using nv::testing::TempHome;

constexpr int kWednesday = 3;

QColor CellColor(CWeekTimerDlg& d, int hour, int day) {
  return d.Grid()->gridModel()->effectiveStyle(hour, day).background.value_or(QColor());
}

void ClickCell(CWeekTimerDlg& d, int hour, int day, Qt::MouseButton b = Qt::LeftButton) {
  nv::CGridWnd* g = d.Grid();
  QRect r = g->visualRect(g->gridModel()->index(hour, day));
  QTest::mouseClick(g->viewport(), b, {}, r.center());
}

WeekTimerList Stored(const TempHome& home) {
  WeekTimerList l;
  l.Load(home.file("weektime.ini"));
  return l;
}

TEST(WeekTimerDialog, GridShowsTheSelectedProfileHourByHour) {
  TempHome home;
  int index = 2;  // "Weekdays 9AM-5PM"
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{nullptr, &index, nullptr, false}, home.file("weektime.ini"));
  nv::GridModel* m = d.Grid()->gridModel();
  ASSERT_EQ(m->rowCount(), 24);
  ASSERT_EQ(m->columnCount(), 7);
  const std::vector<std::pair<int, const char*>> rows = {
      {0, "Midnight"}, {1, "1 AM"}, {11, "11 AM"}, {12, "Noon"}, {13, "1 PM"}, {23, "11 PM"}};
  for (const auto& [h, text] : rows) EXPECT_EQ(m->headerData(h, Qt::Vertical).toString(), text) << h;
  EXPECT_EQ(m->header(0), "Sun");
  EXPECT_EQ(m->header(6), "Sat");
  EXPECT_EQ(d.ProfileCombo()->currentText(), "Weekdays 9AM-5PM");
  // 9 AM to 5 PM on weekdays is red, everything else near-white.
  const QColor red(255, 0, 0), white(255, 255, 240);
  EXPECT_EQ(CellColor(d, 17, kWednesday), red);
  EXPECT_EQ(CellColor(d, 9, 1), red);
  EXPECT_EQ(CellColor(d, 18, kWednesday), white);
  EXPECT_EQ(CellColor(d, 8, 5), white);
  EXPECT_EQ(CellColor(d, 12, 0), white);

  d.ProfileCombo()->setCurrentIndex(3);
  emit d.ProfileCombo()->activated(3);  // "Weekends"
  EXPECT_EQ(CellColor(d, 12, 0), red);
  EXPECT_EQ(CellColor(d, 12, kWednesday), white);
}

TEST(WeekTimerDialog, ClicksToggleTheHourAndOkStoresIt) {
  TempHome home;
  int index = 2;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{nullptr, &index, nullptr, false}, home.file("weektime.ini"));
  d.show();
  ClickCell(d, 17, kWednesday);  // Wednesday 5 PM: byte 89, on -> off
  EXPECT_EQ(CellColor(d, 17, kWednesday), QColor(255, 255, 240));
  ClickCell(d, 18, kWednesday, Qt::RightButton);  // off -> on
  ClickCell(d, 0, 0);
  ClickCell(d, 0, 0, Qt::RightButton);  // twice: back as it was
  // The headers are not hours.
  QTest::mouseClick(d.Grid()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                    QPoint(d.Grid()->columnViewportPosition(kWednesday) + 5, 5));
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  WeekTimerList l = Stored(home);
  ASSERT_EQ(l.profiles.size(), 4u);
  const uint8_t* marks = l.profiles[2].schedule.marks;
  EXPECT_EQ(marks[89], 0);
  EXPECT_EQ(marks[24 * kWednesday + 18], 1);
  EXPECT_EQ(marks[0], 0);
  int on = 0;
  for (int i = 0; i < 168; ++i) on += marks[i];
  EXPECT_EQ(on, 45);  // nine hours on five days, one off and one on
}

TEST(WeekTimerDialog, CheckAndClearSetEveryHour) {
  TempHome home;
  int index = 1;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{nullptr, &index, nullptr, false}, home.file("weektime.ini"));
  d.ClearButton()->click();
  for (int h : {0, 12, 23}) EXPECT_EQ(CellColor(d, h, 2), QColor(255, 255, 240));
  d.accept();
  WeekTimerList cleared = Stored(home);
  for (uint8_t m : cleared.profiles[1].schedule.marks) ASSERT_EQ(m, 0);

  int again = 3;
  CWeekTimerDlg e(nullptr, WeekTimerOutputs{nullptr, &again, nullptr, false}, home.file("weektime.ini"));
  e.CheckButton()->click();
  EXPECT_EQ(CellColor(e, 12, kWednesday), QColor(255, 0, 0));
  e.accept();
  WeekTimerList all = Stored(home);
  for (uint8_t m : all.profiles[3].schedule.marks) ASSERT_EQ(m, 1);
  for (uint8_t m : all.profiles[1].schedule.marks) ASSERT_EQ(m, 0);  // untouched by the second opening
}

TEST(WeekTimerDialog, ToolTipsAndMessages) {
  TempHome home;
  MessageLog log(QMessageBox::No);
  CWeekTimerDlg d(nullptr, {}, home.file("weektime.ini"));
  EXPECT_EQ(d.ProfileCombo()->toolTip(), "Select Profile/Edit Profile Name");
  EXPECT_EQ(d.NewButton()->toolTip(), "New Profile");
  EXPECT_EQ(d.DeleteButton()->toolTip(), "Delete Profile");
  EXPECT_EQ(d.CheckButton()->toolTip(), "Select All");
  EXPECT_EQ(d.ClearButton()->toolTip(), "Clear All");

  // Profile 0 cannot go; another one asks first, and No keeps it.
  d.DeleteButton()->click();
  EXPECT_TRUE(log.Saw(64131));
  emit d.ProfileCombo()->activated(2);
  d.DeleteButton()->click();
  EXPECT_TRUE(log.Saw(64087));
  EXPECT_EQ(log.icons.back(), nv::MsgIcon::kQuestion);
  EXPECT_EQ(d.List().profiles.size(), 4u);
  log.Answer(QMessageBox::Yes);
  d.DeleteButton()->click();
  ASSERT_EQ(d.List().profiles.size(), 3u);
  EXPECT_EQ(d.List().profiles[2].id, 3u);  // the IDs of the others stay

  // New up to the limit of 40, then 64130 and nothing more.
  while (d.List().profiles.size() < 40u) d.NewButton()->click();
  EXPECT_EQ(d.ProfileCombo()->count(), 40);
  EXPECT_FALSE(log.Saw(64130));
  d.NewButton()->click();
  EXPECT_TRUE(log.Saw(64130));
  EXPECT_EQ(d.List().profiles.size(), 40u);
}

TEST(WeekTimerDialog, TypingRenamesAndAnEmptyNameIsIgnored) {
  TempHome home;
  std::string name;
  int index = 1;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{&name, &index, nullptr, false}, home.file("weektime.ini"));
  QLineEdit* edit = d.ProfileCombo()->lineEdit();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Backspace);  // empty: ignored
  EXPECT_EQ(d.List().profiles[1].name, "Weekdays");
  QTest::keyClicks(edit, "Office");
  EXPECT_EQ(d.List().profiles[1].name, "Office");
  EXPECT_EQ(d.ProfileCombo()->itemText(1), "Office");
  d.accept();
  EXPECT_EQ(name, "Office");
  EXPECT_EQ(Stored(home).profiles[1].name, "Office");
}

struct RowModeCase {
  const char* what;
  const char* name;    // the case's name in the test list
  int choose;          // profile selected before OK; -1: the prepared one
  bool edit_prepared;  // toggle an hour of the prepared profile first
  size_t count;        // profiles in the file afterwards
  uint32_t id;         // the ID handed out
};

class WeekTimerRowMode : public ::testing::TestWithParam<RowModeCase> {};

TEST_P(WeekTimerRowMode, OkKeepsThePreparedProfileOnlyWhenChosen) {
  const RowModeCase& c = GetParam();
  TempHome home;
  std::string name;
  int index = 1;  // the row's current choice: Weekdays
  uint32_t id = 99;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{&name, &index, &id, true}, home.file("weektime.ini"));
  d.show();
  ASSERT_TRUE(d.Prepared());
  ASSERT_EQ(d.List().profiles.size(), 5u);
  EXPECT_EQ(d.ProfileCombo()->currentText(), "New4");
  // The prepared profile starts as a copy of the row's choice.
  EXPECT_EQ(CellColor(d, 12, 0), QColor(255, 255, 240));
  EXPECT_EQ(CellColor(d, 12, 1), QColor(255, 0, 0));
  if (c.edit_prepared) ClickCell(d, 12, 0);
  if (c.choose >= 0) emit d.ProfileCombo()->activated(c.choose);
  d.accept();
  WeekTimerList l = Stored(home);
  EXPECT_EQ(l.profiles.size(), c.count) << c.what;
  EXPECT_EQ(id, c.id) << c.what;
  EXPECT_EQ(index, l.IndexOfId(c.id)) << c.what;
  EXPECT_EQ(name, l.profiles[static_cast<size_t>(index)].name) << c.what;
  if (c.edit_prepared) EXPECT_EQ(l.profiles.back().schedule.marks[12], 1);
  EXPECT_EQ(l.next, 5u) << "IDs are never given twice";
}

INSTANTIATE_TEST_SUITE_P(Cases, WeekTimerRowMode,
                         ::testing::Values(RowModeCase{"Weekends chosen: the prepared one goes", "WeekendsChosen", 3,
                                                       false, 4, 3},
                                           RowModeCase{"the prepared one edited and kept", "PreparedEdited", -1, true,
                                                       5, 4},
                                           RowModeCase{"the prepared one kept as it was", "PreparedAsItWas", -1,
                                                       false, 5, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WeekTimerDialog, RowModeNeverDropsAProfileItDidNotPrepare) {
  TempHome home;
  MessageLog log;
  {
    WeekTimerList full;
    full.Load(home.file("weektime.ini"));
    while (full.profiles.size() < 40u) full.New(0, nullptr);
    ASSERT_TRUE(full.Save(home.file("weektime.ini")));
  }
  int index = 0;
  uint32_t id = 77;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{nullptr, &index, &id, true}, home.file("weektime.ini"));
  EXPECT_FALSE(d.Prepared());
  EXPECT_TRUE(log.Saw(64130));
  d.accept();  // profile 0 chosen: the last profile is the user's, not a prepared one
  EXPECT_EQ(Stored(home).profiles.size(), 40u);
  EXPECT_EQ(id, 0u);

  // A profile the user makes with New in row mode stays too.
  TempHome other;
  int i2 = 1;
  uint32_t id2 = 0;
  CWeekTimerDlg e(nullptr, WeekTimerOutputs{nullptr, &i2, &id2, true}, other.file("weektime.ini"));
  e.NewButton()->click();  // New5, after the prepared New4
  emit e.ProfileCombo()->activated(5);
  e.accept();
  WeekTimerList l = Stored(other);
  ASSERT_EQ(l.profiles.size(), 5u);
  EXPECT_EQ(l.profiles[4].name, "New5");
  EXPECT_EQ(id2, 5u);
  EXPECT_EQ(i2, 4);
}

TEST(WeekTimerDialog, CancelWritesNothingAndLeavesTheOutputs) {
  TempHome home;
  WeekTimerList::PrepareFile(home.file("weektime.ini"));
  const std::string before = home.Read("weektime.ini");
  std::string name = "unchanged";
  int index = 2;
  uint32_t id = 42;
  CWeekTimerDlg d(nullptr, WeekTimerOutputs{&name, &index, &id, true}, home.file("weektime.ini"));
  d.CheckButton()->click();
  d.reject();
  EXPECT_EQ(home.Read("weektime.ini"), before);
  EXPECT_EQ(name, "unchanged");
  EXPECT_EQ(index, 2);
  EXPECT_EQ(id, 42u);
}

}  // namespace
