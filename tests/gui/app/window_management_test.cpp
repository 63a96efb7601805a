// SPDX-License-Identifier: GPL-3.0-or-later
// Task and history windows: one per kind, titles, the start-up launch,
// Close All, the reset commands and what the main frame writes at close.
#include <gtest/gtest.h>

#include <QAction>
#include <QHelpEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTest>
#include <map>
#include <set>

#include "accounting/lookup_tables.h"
#include "base/ini_store.h"
#include "gui/app/base_frame.h"
#include "gui/app/child_frame.h"
#include "gui/app/out_bar.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/app/window_doc.h"
#include "gui/support/app_harness.h"
#include "gui/widgets/date_text.h"

namespace nv::testing {
namespace {

int KindOf(QWidget* frame) {
  auto* f = qobject_cast<CChildFrame*>(frame);
  return f && f->GetDocument() ? f->GetDocument()->KindId() : 0;
}

std::vector<int> OccupiedTaskSlots(const CNetvaneApp& app) {
  std::vector<int> v;
  for (int i = 0; i < kTaskSlots; ++i)
    if (app.TaskWindowSlot[i]) v.push_back(i);
  return v;
}

struct LaunchTaskCase {
  const char* name;
  const char* text;
  std::vector<int> expect_slots;
  int windows;
  uint16_t traffic_users;
};

class LaunchTask : public ::testing::TestWithParam<LaunchTaskCase> {};

TEST_P(LaunchTask, OpensTheListedTrafficItems) {
  const LaunchTaskCase& c = GetParam();
  AppHarness h;
  h.home.Write("settings.ini", "[View]\nConsole=1\n");  // not a first start, which opens a window of its own
  ASSERT_TRUE(h.Start());
  h.app->settings.LaunchTask = c.text;
  h.app->LaunchAtStartup();
  Flush();
  EXPECT_EQ(OccupiedTaskSlots(*h.app), c.expect_slots);
  EXPECT_EQ(h.WindowCount(), c.windows);
  // The binding holds the lookups as one more user.
  EXPECT_EQ(h.app->Traffic()->TrafficUsers(), c.traffic_users + 1);
  for (int s : c.expect_slots) EXPECT_EQ(KindOf(h.app->TaskWindowSlot[s]), kKindMatrixTable + s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTask,
    ::testing::Values(
        // 0, an empty part, 6 and a non-numeric part (read as 0: the Traffic
        // Matrix Table again, activated, not a second one).
        LaunchTaskCase{"zero_empty_six_text", "0,,6,abc,", {0, 6}, 2, 1},
        LaunchTaskCase{"empty", "", {}, 0, 0},
        // 7: the Application Table, which takes no task slot and no lookup.
        LaunchTaskCase{"seven_opens_the_application_table", "7,", {}, 1, 0},
        LaunchTaskCase{"eight_opens_nothing", "8,", {}, 0, 0},
        LaunchTaskCase{"repeats_activate", "1,1,1,", {1}, 1, 1},
        LaunchTaskCase{"service_and_charts", "2,3,5,", {2, 3, 5}, 3, 1},
        LaunchTaskCase{"all_traffic", "0,1,2,3,4,5,6,", {0, 1, 2, 3, 4, 5, 6}, 7, 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct LaunchHistoryCase {
  const char* name;
  const char* text;
  int slot;  // -1: no slot changes
  int kind;
  unsigned title_id;
};

class LaunchHistory : public ::testing::TestWithParam<LaunchHistoryCase> {};

TEST_P(LaunchHistory, OpensRateOrDistributionCharts) {
  const LaunchHistoryCase& c = GetParam();
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->settings.LaunchHistory = c.text;
  h.app->LaunchAtStartup();
  Flush();
  for (int n = 0; n < kHistorySlots; ++n) {
    if (n == c.slot) {
      ASSERT_NE(h.app->HistoryWindowSlot[n], nullptr);
      EXPECT_EQ(KindOf(h.app->HistoryWindowSlot[n]), c.kind);
      EXPECT_EQ(h.app->HistoryWindowSlot[n]->windowTitle(), QString::fromStdString(Str(c.title_id)));
    } else {
      EXPECT_EQ(h.app->HistoryWindowSlot[n], nullptr) << n;
    }
  }
  EXPECT_EQ(h.WindowCount(), c.slot < 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, LaunchHistory,
                         ::testing::Values(LaunchHistoryCase{"utilization", "7,", 7, kKindRateChart, 62627},
                                           LaunchHistoryCase{"distribution", "4,", 4, kKindDistChart, 62624},
                                           LaunchHistoryCase{"beyond_25", "26,", -1, 0, 0},
                                           LaunchHistoryCase{"far_beyond", "4000000000,", -1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A first start (no settings.ini) opens the Host Table with the console in
// sight; a later start with nothing to reopen leaves the workspace as it was.
TEST(WindowManagement, AFirstStartOpensTheHostTableBesideTheConsole) {
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first start" : "settings.ini present");
    AppHarness h;
    if (!first) h.home.Write("settings.ini", "[View]\nConsole=1\n");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.app->FirstStart(), first);
    h.frame().resize(1200, 800);
    h.frame().show();
    h.app->LaunchAtStartup();
    Flush();
    if (!first) {
      EXPECT_EQ(h.WindowCount(), 0);
      continue;
    }
    ASSERT_EQ(h.WindowCount(), 1);
    ASSERT_NE(h.app->TaskWindowSlot[1], nullptr);
    EXPECT_EQ(KindOf(h.app->TaskWindowSlot[1]), kKindHostTable);
    EXPECT_EQ(h.frame().ActiveFrame(), h.app->TaskWindowSlot[1].data());
    ASSERT_NE(h.frame().ConsoleBar(), nullptr);
    EXPECT_TRUE(h.frame().ConsoleBar()->isVisible());
    // Both in sight, neither over the other.
    const QRect console = h.frame().ConsoleBar()->geometry();
    const QRect work = h.frame().Workspace()->geometry();
    EXPECT_FALSE(console.intersects(work));
    EXPECT_GT(work.height(), 100);
  }
}

// Places, sizes, the active window and the work book's tab order come back
// at the next start, for task and history windows alike.
TEST(WindowManagement, TheLayoutIsRestoredAtTheNextStart) {
  AppHarness h;
  h.home.Write("settings.ini", "[View]\nWorkBook=0\n");
  ASSERT_TRUE(h.Start());
  h.frame().resize(1200, 800);
  h.frame().show();
  for (int item : {0, 1, 2}) h.app->TaskClick(TaskFolder::kTraffic, item);
  h.app->HistoryWindowSlot[4] = h.app->OpenHistoryChart(4, HistoryChartKind::kDistribution, true, false);
  Flush();
  ASSERT_EQ(h.WindowCount(), 4);
  const std::map<QWidget*, QRect> placed = {{h.app->TaskWindowSlot[0], QRect(10, 10, 400, 300)},
                                            {h.app->TaskWindowSlot[1], QRect(420, 20, 380, 260)},
                                            {h.app->TaskWindowSlot[2], QRect(30, 330, 500, 200)},
                                            {h.app->HistoryWindowSlot[4], QRect(560, 300, 300, 220)}};
  std::map<std::string, QRect> want;  // by title, which the next run's windows share
  for (auto& [frame, r] : placed) {
    QMdiSubWindow* sub = h.frame().SubWindowOf(frame);
    ASSERT_NE(sub, nullptr);
    sub->setGeometry(r);
    want[sub->windowTitle().section("  (", 0, 0).toStdString()] = sub->geometry();
  }
  h.frame().ActivateFrame(h.app->TaskWindowSlot[1]);
  const std::string active_title = h.frame().ActiveFrame()->windowTitle().section("  (", 0, 0).toStdString();
  h.frame().close();
  Flush();
  h.app.reset();
  Flush();

  ASSERT_TRUE(h.Start());
  h.frame().resize(1200, 800);
  h.frame().show();
  Flush();
  h.app->LaunchAtStartup();
  Flush();
  ASSERT_EQ(h.WindowCount(), 4);
  std::map<std::string, QRect> got;
  for (QMdiSubWindow* sub : h.frame().Workspace()->subWindowList())
    got[sub->windowTitle().section("  (", 0, 0).toStdString()] = sub->geometry();
  EXPECT_EQ(got, want);
  ASSERT_NE(h.frame().ActiveFrame(), nullptr);
  EXPECT_EQ(h.frame().ActiveFrame()->windowTitle().section("  (", 0, 0).toStdString(), active_title);

  // The work book: tabs moved by the user keep their new order.
  h.app->settings.WorkBook = 1;
  h.frame().ApplyWorkBook(true);
  Flush();
  QTabBar* bar = h.frame().Workspace()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->count(), 4);
  bar->moveTab(0, 3);
  bar->moveTab(0, 1);
  QStringList order;
  for (int j = 0; j < bar->count(); ++j) order << bar->tabText(j);
  h.frame().close();
  Flush();
  h.app.reset();
  Flush();
  ASSERT_TRUE(h.Start());
  h.frame().show();
  h.app->LaunchAtStartup();
  Flush();
  bar = h.frame().Workspace()->findChild<QTabBar*>();
  ASSERT_NE(bar, nullptr);
  QStringList again;
  for (int j = 0; j < bar->count(); ++j) again << bar->tabText(j);
  auto stem = [](QStringList l) {
    for (QString& t : l) t = t.section("  (", 0, 0);
    return l;
  };
  EXPECT_EQ(stem(again), stem(order));
}

TEST(WindowManagement, HistoryChartAlreadyOpenIsActivatedAndWarned) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  QWidget* first = h.app->OpenHistoryChart(8, HistoryChartKind::kRate, true, true);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(h.messages.empty());
  QWidget* again = h.app->OpenHistoryChart(8, HistoryChartKind::kRate, true, true);
  EXPECT_EQ(again, first);
  EXPECT_EQ(h.WindowCount(), 1);
  ASSERT_EQ(h.messages.size(), 1u);
  const QString title = QString::fromStdString(Str(62628));
  QString expected = QString::fromStdString(Str(64082));
  expected.replace("%1", title).replace("%2", title);
  EXPECT_EQ(h.messages[0].text, expected);
  // Without the create flag nothing new is made.
  EXPECT_EQ(h.app->OpenHistoryChart(9, HistoryChartKind::kRate, false, false), nullptr);
}

TEST(WindowManagement, HistoryTitlesFollowTheItemType) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->settings.History[8].type = 1;  // octets
  EXPECT_EQ(h.app->HistoryTitle(8), QString::fromStdString(Str(62654)));
  h.app->settings.History[8].type = 0;
  EXPECT_EQ(h.app->HistoryTitle(8), QString::fromStdString(Str(62628)));
  h.app->medium = kMediumTokenRing;
  EXPECT_EQ(h.app->HistoryTitle(8), QString::fromStdString(Str(62666)));
}

TEST(WindowManagement, OneWindowPerKindKeepsTheLookupAndItsSince) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 3);  // Traffic Matrix Chart
  TrafficState* t = h.app->Traffic();
  ASSERT_EQ(t->TrafficUsers(), 2);  // the window and the binding's hold
  EXPECT_TRUE(h.frame().HasTimer(3));
  const std::string since = t->TrafficSince();
  h.app->TaskClick(TaskFolder::kTraffic, 1);  // the first Host Table
  QWidget* host = h.app->TaskWindowSlot[1];
  EXPECT_EQ(t->TrafficUsers(), 3);
  EXPECT_EQ(t->TrafficSince(), since);
  h.app->TaskClick(TaskFolder::kTraffic, 1);  // again: brought to the front
  EXPECT_EQ(h.app->TaskWindowSlot[1], host);
  EXPECT_EQ(t->TrafficUsers(), 3);
  EXPECT_EQ(h.WindowCount(), 2);
  // The since in the form the View preference asks (the desktop's locale by default).
  EXPECT_EQ(host->windowTitle(), QString::fromStdString(Str(62602)).replace(QStringLiteral("%s"), DisplaySince(since)));
}

TEST(WindowManagement, ChildWindowsOpenLargeEnoughToReadOutsideTheWorkBook) {
  AppHarness h;
  h.home.Write("settings.ini", "[View]\nWorkBook=0\n");
  ASSERT_TRUE(h.Start());
  h.frame().resize(1200, 800);
  h.frame().show();
  Flush();
  const QSize area = h.frame().Workspace()->viewport()->size();
  for (int item : {3, 1}) {  // a chart, whose own preferred size is tiny, and a table
    h.app->TaskClick(TaskFolder::kTraffic, item);
    QMdiSubWindow* sub = h.frame().SubWindowOf(h.app->TaskWindowSlot[item]);
    ASSERT_NE(sub, nullptr);
    EXPECT_GE(sub->width(), area.width() * 2 / 3) << item;
    EXPECT_GE(sub->height(), area.height() * 2 / 3) << item;
    EXPECT_LE(sub->width(), area.width()) << item;
    EXPECT_LE(sub->height(), area.height()) << item;
    // In sight, not placed below the windows already open.
    EXPECT_TRUE(QRect(QPoint(0, 0), area).contains(sub->geometry())) << item;
  }
}

TEST(WindowManagement, CloseAllClosesEveryWindowAndFreesTheSlots) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  for (int item = 0; item <= 6; ++item) h.app->TaskClick(TaskFolder::kTraffic, item);
  h.app->TaskClick(TaskFolder::kBlocking, 1);
  h.app->OpenHistoryChart(4, HistoryChartKind::kDistribution, true, false);
  h.app->OpenHistoryChart(12, HistoryChartKind::kRate, true, false);  // not in a slot
  ASSERT_EQ(h.WindowCount(), 10);
  EXPECT_NE(h.frame().BlockBuffer(), nullptr);
  h.frame().RouteCommand(cmd::kCloseAll);
  Flush();
  EXPECT_EQ(h.WindowCount(), 0);
  EXPECT_TRUE(OccupiedTaskSlots(*h.app).empty());
  // Only the binding's hold is left: the lookups go on counting.
  EXPECT_EQ(h.app->Traffic()->TrafficUsers(), 1);
  EXPECT_EQ(h.app->Traffic()->ServiceUsers(), 1);
  // The blocking log's close stopped the blocking poll.
  EXPECT_EQ(h.frame().BlockBuffer(), nullptr);
  EXPECT_FALSE(h.frame().HasTimer(7));
  h.frame().OnTimer(3);
  EXPECT_TRUE(h.frame().HasTimer(3));
  EXPECT_FALSE(h.Called("StopLog"));
}

TEST(WindowManagement, ResetTablesIsDisabledWhileOnlyServiceWindowsAreOpen) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  QAction* reset = h.frame().Action(cmd::kResetTables);
  ASSERT_NE(reset, nullptr);
  h.frame().UpdateActions();
  EXPECT_FALSE(reset->isEnabled());
  h.app->TaskClick(TaskFolder::kTraffic, 2);  // Service Table
  h.app->TaskClick(TaskFolder::kTraffic, 5);  // Service Chart
  h.frame().UpdateActions();
  EXPECT_FALSE(reset->isEnabled());
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  h.frame().UpdateActions();
  EXPECT_TRUE(reset->isEnabled());
}

TEST(WindowManagement, ResetTablesAsksAndStopsOnNo) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  TrafficState* t = h.app->Traffic();
  h.script.log_counts = {5};
  h.frame().OnTimer(3);
  ASSERT_EQ(t->Traffic()->Count(), 1u);
  h.answers = {QMessageBox::No};
  h.frame().RouteCommand(cmd::kResetTables);
  EXPECT_TRUE(h.Shown(64084));
  EXPECT_EQ(t->Traffic()->Count(), 1u);
  h.frame().RouteCommand(cmd::kResetTables);  // Yes
  EXPECT_EQ(t->Traffic()->Count(), 0u);
}

TEST(WindowManagement, ResetConsoleAsksOnlyWithADistributionChart) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->stat.TotalPackets = 77;
  h.calls.clear();
  h.frame().RouteCommand(cmd::kResetConsole);
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.app->stat.TotalPackets, 0u);
  EXPECT_TRUE(h.Called("ClearStatistics"));
  h.app->OpenHistoryChart(5, HistoryChartKind::kDistribution, true, false);
  h.app->stat.TotalPackets = 77;
  h.answers = {QMessageBox::No};
  h.frame().RouteCommand(cmd::kResetConsole);
  EXPECT_TRUE(h.Shown(64083));
  EXPECT_EQ(h.app->stat.TotalPackets, 77u);
}

TEST(WindowManagement, BarCommandsToggleTheirSettingsAndCheckMarks) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  struct {
    int id;
    uint32_t Settings::*setting;
  } bars[] = {{cmd::kConsoleWindow, &Settings::Console}, {cmd::kTaskPanel, &Settings::Task},
              {cmd::kGridBar, &Settings::Grid}, {cmd::kWorkBook, &Settings::WorkBook}};
  for (auto& b : bars) {
    QAction* a = h.frame().Action(b.id);
    h.frame().UpdateActions();
    EXPECT_TRUE(a->isChecked()) << b.id;
    h.frame().RouteCommand(b.id);
    h.frame().UpdateActions();
    EXPECT_EQ(h.app->settings.*b.setting, 0u) << b.id;
    EXPECT_FALSE(a->isChecked()) << b.id;
    h.frame().RouteCommand(b.id);
    EXPECT_EQ(h.app->settings.*b.setting, 1u) << b.id;
  }
}

TEST(WindowManagement, ClosingWritesLaunchListsEvenWithSaveSettingsOff) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->settings.SaveSettings = 0;
  h.app->TaskClick(TaskFolder::kTraffic, 4);
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  h.app->OpenHistoryChart(9, HistoryChartKind::kRate, true, false);
  h.app->HistoryWindowSlot[9] = h.app->AllFrames().back();
  h.frame().close();
  IniFile ini(h.home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(*ini.Get("Startup", "LaunchTask"), "1,4,");
  EXPECT_EQ(*ini.Get("Startup", "LaunchHistory"), "9,");
  // The bar layout is kept only when windows keep their layout.
  EXPECT_FALSE(ini.HasSection("NetvaneBarState"));
}

TEST(WindowManagement, ClosingWithSaveSettingsKeepsTheBarLayout) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.frame().close();
  IniFile ini(h.home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_TRUE(ini.Get("NetvaneBarState", "State").has_value());
}

// A window kind of the test's own, to watch what the main frame does to
// the windows it manages.
struct Journal {
  std::vector<std::string> events;
  void Add(const std::string& e) { events.push_back(e); }
};
Journal* g_journal = nullptr;

class RecordingView : public QLabel, public CWindowView {
 public:
  RecordingView() : CWindowView(this) {}
  void OnInitialUpdate() override { g_journal->Add("initial"); }
  void OnUpdate(CWindowView*, int hint) override { g_journal->Add("hint " + std::to_string(hint)); }
  bool event(QEvent* e) override {
    if (auto* m = AsMsg(e, Msg::DataChange)) g_journal->Add("DataChange");
    if (auto* m = AsMsg(e, Msg::LaunchCommand)) g_journal->Add("LaunchCommand");
    return QLabel::event(e);
  }
};

class RecordingFrame : public CBaseFrame {
 public:
  explicit RecordingFrame(CWindowDoc& doc) : CBaseFrame(doc) {
    auto* v = new RecordingView;
    doc.AddView(v);
    setCentralWidget(v);
  }
  void StopWorkers() override {
    CNetvaneApp* app = CNetvaneApp::Get();
    g_journal->Add(std::string("StopWorkers databases=") +
                   (app->MainFrame() && app->MainFrame()->Peerlist() ? "open" : "gone"));
  }
  bool event(QEvent* e) override {
    if (auto* m = AsMsg(e, Msg::TimerChange)) g_journal->Add("TimerChange " + std::to_string(m->wParam()));
    return CBaseFrame::event(e);
  }
};

class RegisteredKind : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal = &journal;
    for (int id : {kKindHostTable, kKindBlockLog, kKindRateChart})
      RegisterWindowKind(id, [](CWindowDoc& doc) -> QWidget* { return new RecordingFrame(doc); });
  }
  void TearDown() override {
    for (int id : {kKindHostTable, kKindBlockLog, kKindRateChart}) RegisterWindowKind(id, {});
    g_journal = nullptr;
  }
  Journal journal;
};

TEST_F(RegisteredKind, FactoryBuildsTheWindowAndItsViewGetsTheInitialUpdate) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  ASSERT_NE(dynamic_cast<RecordingFrame*>(h.app->TaskWindowSlot[1].data()), nullptr);
  EXPECT_EQ(journal.events, std::vector<std::string>{"initial"});
}

TEST_F(RegisteredKind, WorkersStopBeforeTheDatabasesClose) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  h.frame().close();
  EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "StopWorkers databases=open"),
            journal.events.end());
  EXPECT_EQ(std::find(journal.events.begin(), journal.events.end(), "StopWorkers databases=gone"),
            journal.events.end());
}

TEST_F(RegisteredKind, TimerChangeReachesTheTableWindows) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 1);
  SendMsg(&h.frame(), Msg::TimerChange, 1, 0);
  EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "TimerChange 1"), journal.events.end());
}

TEST_F(RegisteredKind, BlockRecordsGoToAnOpenBlockingLogOnly) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.frame().StartBlockPolling();
  h.script.block_counts = {3};
  h.frame().OnTimer(7);  // window closed: the records are dropped
  h.app->TaskClick(TaskFolder::kBlocking, 1);
  ASSERT_TRUE(h.frame().HasTimer(7));
  EXPECT_EQ(h.frame().TimerInterval(7), 60000);
  h.script.block_counts = {0, 2};
  h.frame().OnTimer(7);  // nothing new
  h.frame().OnTimer(7);
  EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "DataChange"), 1);
}

TEST_F(RegisteredKind, ResetConsoleUpdatesTheRateCharts) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->OpenHistoryChart(10, HistoryChartKind::kRate, true, false);
  journal.events.clear();
  h.frame().RouteCommand(cmd::kResetConsole);
  EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "hint 3"), journal.events.end());
  h.app->OpenHistoryChart(10, HistoryChartKind::kRate, true, false);
  EXPECT_NE(std::find(journal.events.begin(), journal.events.end(), "LaunchCommand"), journal.events.end());
}

// The grid bar's and the tool bar's buttons say what they do when the
// mouse rests on them: the tip is the command's short name from the string
// table (after the line break), the status bar prompt the text before it.
// Disabled buttons (no grid window open) say it too.
TEST(Bars, EveryButtonOfTheGridBarAndTheToolBarHasItsToolTip) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.frame().show();
  Flush();
  struct Bar {
    QToolBar* bar;
    std::vector<int> expect_ids;
  } bars[] = {
      {h.frame().GridBar(), {32810, 32811, 32812, 32813, 32814, 32815, 32816, 32817, 32818, 32819, 32820}},
      {h.frame().findChild<QToolBar*>(QStringLiteral("Toolbar")), {}},
  };
  for (const Bar& b : bars) {
    ASSERT_NE(b.bar, nullptr);
    std::vector<int> ids;
    for (QAction* a : b.bar->actions()) {
      if (a->isSeparator()) continue;
      const int id = a->data().toInt();
      ids.push_back(id);
      ASSERT_TRUE(HasStr(static_cast<unsigned>(id))) << id;
      const QString full = QString::fromStdString(Str(static_cast<unsigned>(id)));
      const int nl = full.indexOf('\n');
      ASSERT_GT(nl, 0) << id << " has no short name";
      const QString tip = full.mid(nl + 1);
      EXPECT_FALSE(tip.trimmed().isEmpty()) << id;
      EXPECT_EQ(a->toolTip(), tip) << id;
      EXPECT_EQ(a->statusTip(), full.left(nl)) << id;
      auto* button = qobject_cast<QToolButton*>(b.bar->widgetForAction(a));
      ASSERT_NE(button, nullptr) << id;
      EXPECT_EQ(button->toolTip(), tip) << id;
      // What the user sees: the tip pops up over the button.
      QToolTip::hideText();
      const QPoint at = button->rect().center();
      QHelpEvent ev(QEvent::ToolTip, at, button->mapToGlobal(at));
      QApplication::sendEvent(button, &ev);
      EXPECT_TRUE(QToolTip::isVisible()) << id;
      EXPECT_EQ(QToolTip::text(), tip) << id;
    }
    if (!b.expect_ids.empty()) EXPECT_EQ(ids, b.expect_ids);
    EXPECT_FALSE(ids.empty());
  }
  QToolTip::hideText();
}

// The keys of every multiple-document program: Ctrl+Tab and Ctrl+Shift+Tab
// go round the windows in both directions from a table that has the focus,
// Ctrl+F4 closes the active one; the Window menu lists the three commands.
TEST(WindowManagement, CtrlTabCyclesAndCtrlF4Closes) {
  for (const char* book : {"0", "1"}) {
    SCOPED_TRACE(std::string("WorkBook=") + book);
    AppHarness h;
    h.home.Write("settings.ini", std::string("[View]\nWorkBook=") + book + "\n");
    ASSERT_TRUE(h.Start());
    h.frame().resize(1200, 800);
    h.frame().show();
    h.frame().activateWindow();
    for (int item : {0, 1, 2}) h.app->TaskClick(TaskFolder::kTraffic, item);
    Flush();
    ASSERT_EQ(h.WindowCount(), 3);
    QMdiArea* mdi = h.frame().Workspace();
    auto active = [&] { return mdi->activeSubWindow() ? mdi->activeSubWindow()->widget() : nullptr; };
    auto press = [&](QKeyCombination key) {
      QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &h.frame();
      QTest::keyClick(target, key.key(), key.keyboardModifiers());
      Flush();
    };
    QWidget* start = active();
    ASSERT_NE(start, nullptr);
    // From inside the window, as a user who clicked into its view would press the keys.
    auto* view = start->findChild<QLabel*>();
    ASSERT_NE(view, nullptr);
    view->setFocusPolicy(Qt::StrongFocus);
    view->setFocus();
    Flush();
    ASSERT_EQ(QApplication::focusWidget(), view);
    std::set<QWidget*> seen{start};
    press(Qt::CTRL | Qt::Key_Tab);
    QWidget* second = active();
    EXPECT_NE(second, start);
    seen.insert(second);
    press(Qt::CTRL | Qt::Key_Tab);
    seen.insert(active());
    EXPECT_EQ(seen.size(), 3u);  // every window once
    press(Qt::CTRL | Qt::Key_Tab);
    EXPECT_EQ(active(), start);  // and round again
    press(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
    QWidget* back = active();
    EXPECT_NE(back, start);
    press(Qt::CTRL | Qt::Key_Tab);
    EXPECT_EQ(active(), start);  // back is the inverse of forward
    press(Qt::CTRL | Qt::Key_F4);
    EXPECT_EQ(h.WindowCount(), 2);
    for (QMdiSubWindow* sub : mdi->subWindowList()) EXPECT_NE(sub->widget(), start);
    EXPECT_NE(active(), nullptr);  // another window takes over
  }
}

// Cascade keeps every window whole inside the workspace, however many are
// open and however small the main window is.
TEST(WindowManagement, CascadeAndTileStayInsideTheWorkspace) {
  for (QSize size : {QSize(1200, 800), QSize(700, 450), QSize(520, 380)}) {
    AppHarness h;
    h.home.Write("settings.ini", "[View]\nWorkBook=0\n");
    ASSERT_TRUE(h.Start());
    h.frame().resize(size);
    h.frame().show();
    for (int item = 0; item <= 6; ++item) h.app->TaskClick(TaskFolder::kTraffic, item);
    h.app->TaskClick(TaskFolder::kBlocking, 1);
    h.app->OpenHistoryChart(4, HistoryChartKind::kDistribution, true, false);
    h.app->OpenHistoryChart(12, HistoryChartKind::kRate, true, false);
    Flush();
    QMdiArea* mdi = h.frame().Workspace();
    const QRect area(QPoint(0, 0), mdi->viewport()->size());
    // Windows the user made as large as the workspace, and a wide one.
    for (QMdiSubWindow* sub : mdi->subWindowList()) sub->resize(area.size());
    mdi->subWindowList().first()->resize(area.width() * 2, area.height());
    // A window that cannot be narrower than most of the workspace (a chart's bars).
    mdi->subWindowList().last()->setMinimumWidth(area.width() * 9 / 10);
    for (int command : {cmd::kCascade, cmd::kTileHorizontal, cmd::kTileVertical}) {
      h.frame().RouteCommand(command);
      Flush();
      std::set<std::pair<int, int>> corners;
      for (QMdiSubWindow* sub : mdi->subWindowList()) {
        EXPECT_TRUE(area.contains(sub->geometry())) << command << " " << size.width() << ": " << sub->x() << ","
                                                    << sub->y() << " " << sub->width() << "x" << sub->height();
        corners.insert({sub->x(), sub->y()});
      }
      EXPECT_EQ(corners.size(), mdi->subWindowList().size()) << command;  // none hidden exactly under another
    }
  }
}

}  // namespace
}  // namespace nv::testing
