// SPDX-License-Identifier: GPL-3.0-or-later
// The Alarm Log's view on its own: the file it loads, the rows "DataChange"
// adds and ages out, the rewrite at close, the cells of a row and the
// context menu's commands.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "alarms/alarm_rules.h"
#include "alarms/event_log.h"
#include "base/home.h"
#include "base/settings.h"
#include "base/strings.h"
#include "base/hex_fixture.h"
#include "base/test_home.h"
#include "gui/alarms/alarm_view.h"
#include "gui/app/registered_messages.h"
#include "gui/widgets/grid_delegate.h"
#include "gui/widgets/message_box.h"

namespace nv {
namespace {

AlarmRecord Rec(int i) {
  return MakeAlarmRecord(static_cast<uint8_t>(1 + i % 5), 1700000000 + i * 61, "alarm " + std::to_string(i), i % 2);
}
bool Same(const AlarmRecord& a, const AlarmRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
std::string Count(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }

class AlarmViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHome(home.str());
    SetMessageHandler([this](const QString& text, MsgIcon, QMessageBox::StandardButtons) {
      shown.push_back(text);
      return QMessageBox::Ok;
    });
  }
  void TearDown() override { SetMessageHandler({}); }

  // A file of records first .. first + n - 1.
  void WriteFile(int n, int first = 0) {
    std::vector<AlarmRecord> recs;
    for (int i = 0; i < n; ++i) recs.push_back(Rec(first + i));
    ASSERT_TRUE(RewriteEventLog(log.path(), recs));
  }
  std::unique_ptr<CAlarmView> Open() {
    auto v = std::make_unique<CAlarmView>();
    v->SetLog(&log);
    v->OnInitialUpdate();
    return v;
  }
  // AddAlarm's two steps for an open window: the file, then "DataChange".
  void Add(CAlarmView& v, const AlarmRecord& r) {
    AlarmLog::AddResult res = log.Add(r);
    ASSERT_TRUE(res.written);
    SendNotifyMsg(&v, Msg::DataChange, res.index, 0);
  }
  int Warnings() const {
    int n = 0;
    for (const QString& t : shown) n += t == QString::fromStdString(Str(64088));
    return n;
  }

  testing::TempHome home;
  AlarmLog log{home.file("event.log")};
  std::vector<QString> shown;
};

TEST_F(AlarmViewTest, NoFileOpensEmptyAndTheHeadersAreTheThreeFields) {
  auto v = Open();
  EXPECT_EQ(v->model()->rowCount(), 0);
  ASSERT_EQ(v->model()->columnCount(), 3);
  EXPECT_EQ(v->model()->header(0), "Severity");
  EXPECT_EQ(v->model()->header(1), "Time Stamp");
  EXPECT_EQ(v->model()->header(2), "Description");
}

TEST_F(AlarmViewTest, From995RowsTheWarningComesOnceAndAgeingStartsBeyond1000) {
  WriteFile(995);
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 995);

  Add(*v, Rec(995));  // row 996: the warning, nothing deleted
  EXPECT_EQ(v->model()->rowCount(), 996);
  EXPECT_EQ(Warnings(), 1);
  EXPECT_TRUE(v->SizeWarningGiven());
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 0");

  for (int i = 996; i < 1000; ++i) Add(*v, Rec(i));  // rows 997 .. 1000
  EXPECT_EQ(v->model()->rowCount(), 1000);
  EXPECT_EQ(Warnings(), 1);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 0");

  Add(*v, Rec(1000));  // row 1001: row 1 goes
  EXPECT_EQ(v->model()->rowCount(), 1000);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 1");
  EXPECT_EQ(v->Text(999, CAlarmView::kDescription), "alarm 1000");
  Add(*v, Rec(1001));  // from then on the oldest goes at every alarm
  EXPECT_EQ(v->model()->rowCount(), 1000);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 2");
  EXPECT_EQ(Warnings(), 1);

  // The file kept every alarm until the close; then it holds the rows.
  EXPECT_EQ(ReadEventLog(log.path()).records.size(), 1002u);
  v.reset();
  EventLogContents f = ReadEventLog(log.path());
  ASSERT_EQ(f.records.size(), 1000u);
  EXPECT_TRUE(Same(f.records.front(), Rec(2)));
  EXPECT_TRUE(Same(f.records.back(), Rec(1001)));
}

TEST_F(AlarmViewTest, AWindowOpenedOnALargerFileShowsItAllUntilTheNextAlarm) {
  WriteFile(1005);
  auto v = Open();
  EXPECT_EQ(v->model()->rowCount(), 1005);
  Add(*v, Rec(1005));  // 1006 rows: the warning first, nothing else for this alarm
  EXPECT_EQ(v->model()->rowCount(), 1006);
  EXPECT_EQ(Warnings(), 1);
  Add(*v, Rec(1006));
  EXPECT_EQ(v->model()->rowCount(), 1000);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 7");
}

TEST_F(AlarmViewTest, ClearAllThenCloseLeavesAFourByteFile) {
  WriteFile(3);
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 3);
  EXPECT_TRUE(v->OnCommand(alarmcmd::kClearAll));
  EXPECT_EQ(v->model()->rowCount(), 0);
  v.reset();
  EXPECT_EQ(home.Read("event.log"), Count(0));
}

TEST_F(AlarmViewTest, OpeningAndClosingRewritesTheSameBytes) {
  WriteFile(7);
  const std::string before = home.Read("event.log");
  Open().reset();
  EXPECT_EQ(home.Read("event.log"), before);
}

TEST_F(AlarmViewTest, ClearCurrentAndClearSelected) {
  WriteFile(6);
  auto v = Open();
  v->setCurrentIndex(v->model()->index(1, 2));
  v->OnCommand(alarmcmd::kClearCurrent);  // alarm 1 goes
  ASSERT_EQ(v->model()->rowCount(), 5);
  v->clearSelection();
  auto* sel = v->selectionModel();
  sel->select(v->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  sel->select(v->model()->index(2, 1), QItemSelectionModel::Select);
  sel->select(v->model()->index(4, 2), QItemSelectionModel::Select);
  v->OnCommand(alarmcmd::kClearSelected);  // alarms 0, 3 and 5 go
  ASSERT_EQ(v->model()->rowCount(), 2);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 2");
  EXPECT_EQ(v->Text(1, CAlarmView::kDescription), "alarm 4");
}

TEST_F(AlarmViewTest, ContextMenuHoldsClearWithItsThreeItemsAndShowAll) {
  auto v = Open();
  std::unique_ptr<QMenu> menu(v->BuildContextMenu(v.get()));
  QList<QAction*> top = menu->actions();
  ASSERT_EQ(top.size(), 3);
  EXPECT_EQ(top[0]->text(), "Clear");
  ASSERT_NE(top[0]->menu(), nullptr);
  QList<QAction*> sub = top[0]->menu()->actions();
  ASSERT_EQ(sub.size(), 3);
  EXPECT_EQ(sub[0]->text(), "Current");
  EXPECT_EQ(sub[0]->data().toInt(), 33010);
  EXPECT_EQ(sub[1]->text(), "Selected");
  EXPECT_EQ(sub[1]->data().toInt(), 33011);
  EXPECT_EQ(sub[2]->text(), "All");
  EXPECT_EQ(sub[2]->data().toInt(), 33012);
  EXPECT_TRUE(top[1]->isSeparator());
  EXPECT_EQ(top[2]->text(), "Show All");
  EXPECT_EQ(top[2]->data().toInt(), 33001);
}

// The Time Stamp text decides MinuteOnly at close; the kept value the time.
struct MinuteCase {
  const char* text;
  uint8_t minute_only;
  const char* name;  // the case's name in the test list
};
class MinuteOnlyFromText : public AlarmViewTest, public ::testing::WithParamInterface<MinuteCase> {};

TEST_P(MinuteOnlyFromText, IsSavedFromTheCellText) {
  WriteFile(1);
  auto v = Open();
  v->model()->setCell(0, CAlarmView::kTimeStamp, QString::fromLatin1(GetParam().text));
  std::vector<AlarmRecord> recs = v->Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].MinuteOnly, GetParam().minute_only);
  EXPECT_EQ(recs[0].TimeStamp, Rec(0).TimeStamp);
}

INSTANTIATE_TEST_SUITE_P(Texts, MinuteOnlyFromText,
                         ::testing::Values(MinuteCase{"03/04/98 10:15 AM", 1, "HoursAndMinutes"},
                                           MinuteCase{"03/04/98 10:15:22 AM", 0, "WithSeconds"},
                                           MinuteCase{"no colon", 1, "NoColon"}, MinuteCase{"1:2:3:4", 0, "ThreeColons"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlarmViewTest, TimeStampTextFollowsMinuteOnly) {
  WriteFile(2);  // alarm 0 with seconds (MinuteOnly 0), alarm 1 without (1)
  auto v = Open();
  EXPECT_EQ(v->Text(0, CAlarmView::kTimeStamp).toStdString(), TimeStampText(Rec(0).TimeStamp, false));
  EXPECT_EQ(v->Text(1, CAlarmView::kTimeStamp).toStdString(), TimeStampText(Rec(1).TimeStamp, true));
  EXPECT_EQ(v->Text(0, CAlarmView::kTimeStamp).count(':'), 2);
  EXPECT_EQ(v->Text(1, CAlarmView::kTimeStamp).count(':'), 1);
}

TEST_F(AlarmViewTest, ASeverityCellWithoutABellIsSavedAsLevelFive) {
  WriteFile(1);  // level 1
  auto v = Open();
  v->model()->setCell(0, CAlarmView::kSeverity, QStringLiteral("bell"));
  EXPECT_EQ(v->Records()[0].Severity, 5);
  v->model()->setCell(0, CAlarmView::kSeverity, QStringLiteral("#BMP(165)"));
  EXPECT_EQ(v->Records()[0].Severity, 3);
}

// Each level's bell and text colour; a level outside 1 to 5 looks like 5.
struct LevelCase {
  uint8_t severity;
  int bell;
  QRgb colour;
  uint8_t saved;
  // The bell's body: which channels are strong.
  bool red, green, blue;
};
class SeverityLooks : public AlarmViewTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SeverityLooks, BellAndTextColour) {
  const LevelCase& c = GetParam();
  AlarmRecord r = MakeAlarmRecord(c.severity, 1700000000, "level", false);
  ASSERT_TRUE(AppendEventLog(log.path(), std::vector<AlarmRecord>{r}));
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 1);
  EXPECT_EQ(v->Text(0, CAlarmView::kSeverity), QStringLiteral("#BMP(%1)").arg(c.bell));
  EXPECT_EQ(v->model()->effectiveStyle(0, CAlarmView::kTimeStamp).foreground.value_or(QColor()).rgb(), c.colour);
  EXPECT_EQ(v->model()->effectiveStyle(0, CAlarmView::kDescription).foreground.value_or(QColor()).rgb(), c.colour);
  EXPECT_EQ(v->Records()[0].Severity, c.saved);

  // The picture the grid draws for the cell: 16 x 16, in the level's colour.
  QPixmap pm = GridCellDelegate::picture(GridCellDelegate::pictureNumber(v->Text(0, CAlarmView::kSeverity)));
  ASSERT_FALSE(pm.isNull());
  QImage img = pm.toImage();
  EXPECT_EQ(img.size(), QSize(16, 16));
  const QColor body = img.pixelColor(7, 8);
  EXPECT_EQ(body.alpha(), 255);
  EXPECT_EQ(body.red() > 150, c.red) << body.name().toStdString();
  EXPECT_EQ(body.green() > 150, c.green) << body.name().toStdString();
  EXPECT_EQ(body.blue() > 150, c.blue) << body.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Levels, SeverityLooks,
                         ::testing::Values(LevelCase{1, 163, qRgb(64, 0, 0), 1, true, false, false},
                                           LevelCase{2, 164, qRgb(64, 0, 0), 2, true, false, true},
                                           LevelCase{3, 165, qRgb(64, 64, 0), 3, true, true, false},
                                           LevelCase{4, 166, qRgb(0, 0, 64), 4, false, false, true},
                                           LevelCase{5, 167, qRgb(0, 64, 0), 5, false, true, false},
                                           LevelCase{0, 167, qRgb(0, 64, 0), 5, false, true, false},
                                           LevelCase{9, 167, qRgb(0, 64, 0), 5, false, true, false}),
                         [](const auto& info) {
                           const LevelCase& c = info.param;
                           return "Level" + std::to_string(c.severity) + (c.saved != c.severity ? "AsFive" : "");
                         });

TEST_F(AlarmViewTest, ADescriptionWithoutNulIsShownAsIts128Bytes) {
  AlarmRecord r = MakeAlarmRecord(5, 1700000000, "", false);
  std::memset(r.Description, 'd', sizeof r.Description);
  ASSERT_TRUE(AppendEventLog(log.path(), std::vector<AlarmRecord>{r}));
  auto v = Open();
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), QString(128, 'd'));
  // Saved again as the same 128 bytes: the close loses nothing of a text.
  AlarmRecord back = v->Records()[0];
  EXPECT_EQ(DescriptionText(back), std::string(128, 'd'));
}

// The original writes user names in 8-bit text: the cell shows them
// decoded, and the close writes the file back byte for byte (no U+FFFD).
TEST_F(AlarmViewTest, EightBitTextsAreShownDecodedAndWrittenBackByteForByte) {
  const std::string original = testing::ReadHexFixture("alarms/data/event_log_8bit_text.hex");
  home.Write("event.log", original);
  {
    auto v = Open();
    ASSERT_EQ(v->model()->rowCount(), 2);
    EXPECT_EQ(v->Text(0, CAlarmView::kDescription), QString::fromUtf8("FTP password: J\u00fcrgen 192.168.1.20 -> 192.168.1.5"));
    EXPECT_EQ(v->Text(1, CAlarmView::kDescription), QString::fromUtf8("Telnet login failed: Ma\u00eflys \u20ac 192.168.1.21"));
    EXPECT_EQ(v->Text(1, CAlarmView::kTimeStamp).count(':'), 1);  // minute flag 1
  }
  EXPECT_EQ(home.Read("event.log"), original);

  // Rows deleted: the others still keep their bytes.
  {
    auto v = Open();
    v->model()->removeDataRows(1, 1);
  }
  EXPECT_EQ(home.Read("event.log"), std::string("\x01\0\0\0", 4) + original.substr(4, 140));
}

TEST_F(AlarmViewTest, AFileShorterThanItsCountShowsTheRecordsPresent) {
  WriteFile(4);
  std::string bytes = home.Read("event.log");
  uint32_t claimed = 4000000;
  std::memcpy(bytes.data(), &claimed, 4);
  bytes.resize(4 + 140 * 3 + 70);  // three whole records and half a fourth
  home.Write("event.log", bytes);
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 3);
  EXPECT_EQ(v->Text(2, CAlarmView::kDescription), "alarm 2");
}

TEST_F(AlarmViewTest, DataChangeForARecordTheFileDoesNotHoldAddsNoRow) {
  WriteFile(2);
  auto v = Open();
  SendNotifyMsg(v.get(), Msg::DataChange, 5, 0);
  EXPECT_EQ(v->model()->rowCount(), 2);
  std::filesystem::remove(log.path());
  SendNotifyMsg(v.get(), Msg::DataChange, 1, 0);  // the file cannot be opened
  EXPECT_EQ(v->model()->rowCount(), 2);
}

// An alarm that could not be written is shown after the file's rows, both
// in a window opened later and in one already open.
TEST_F(AlarmViewTest, KeptAlarmsAreShownAfterTheFileRows) {
  const std::string dir = home.file("later");
  AlarmLog kept_log(dir + "/event.log");
  ASSERT_FALSE(kept_log.Add(Rec(10)).written);
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(RewriteEventLog(kept_log.path(), std::vector<AlarmRecord>{Rec(0), Rec(1)}));

  auto v = std::make_unique<CAlarmView>();
  v->SetLog(&kept_log);
  v->OnInitialUpdate();
  ASSERT_EQ(v->model()->rowCount(), 3);
  EXPECT_EQ(v->Text(0, CAlarmView::kDescription), "alarm 0");
  EXPECT_EQ(v->Text(1, CAlarmView::kDescription), "alarm 1");
  EXPECT_EQ(v->Text(2, CAlarmView::kDescription), "alarm 10");

  // One more that cannot be written reaches the open window with the message.
  std::filesystem::remove_all(dir);
  const AlarmRecord r = Rec(11);
  ASSERT_FALSE(kept_log.Add(r).written);
  SendNotifyMsg(v.get(), Msg::DataChange, 0, reinterpret_cast<intptr_t>(&r));
  ASSERT_EQ(v->model()->rowCount(), 4);
  EXPECT_EQ(v->Text(3, CAlarmView::kDescription), "alarm 11");

  // The close writes the rows, kept ones included, once the folder is back.
  std::filesystem::create_directory(dir);
  v.reset();
  EventLogContents f = ReadEventLog(kept_log.path());
  ASSERT_EQ(f.records.size(), 4u);
  EXPECT_TRUE(Same(f.records[2], Rec(10)));
  EXPECT_TRUE(Same(f.records[3], Rec(11)));
  EXPECT_TRUE(kept_log.kept().empty());
}

TEST_F(AlarmViewTest, ColumnMovesAreStoredUnderAlarmAndRestored) {
  WriteFile(2);
  {
    auto v = Open();
    // Description dragged to the front.
    v->horizontalHeader()->moveSection(v->horizontalHeader()->visualIndex(CAlarmView::kDescription), 0);
    uint8_t rec[3] = {};
    ASSERT_TRUE(LoadColOrder(home.str(), "Alarm", rec, sizeof rec));
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(rec[1], 3);
    EXPECT_EQ(rec[2], 1);
  }
  auto v = Open();
  EXPECT_EQ(v->columnPositions(), (std::vector<int>{2, 3, 1}));
  // The fields stay what they are, wherever they are shown.
  EXPECT_EQ(v->Text(1, CAlarmView::kDescription), "alarm 1");
  EXPECT_EQ(v->exportBytes('\t').split('\n').first().toStdString(), "Description\tSeverity\tTime Stamp");
  v.reset();
  EventLogContents f = ReadEventLog(log.path());
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_TRUE(Same(f.records[1], Rec(1)));
}

}  // namespace
}  // namespace nv
