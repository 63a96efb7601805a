// SPDX-License-Identifier: GPL-3.0-or-later
// Windows of a past period: the demo capture replayed into history.db by
// netvane-report's writer, opened through File > Open History...'s dialog
// in the program. The Host and Traffic Matrix windows of the whole period
// show netvane-report --history's rows on the same store, their titles
// carry the period, a range dragged across the timeline opens just that
// range, and neither the live windows nor Reset Tables touch them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QMenuBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/window_doc.h"
#include "gui/app/window_kinds.h"
#include "gui/traffic/history_dialog.h"
#include "gui/widgets/timeline_chart.h"
#include "gui/traffic/traffic_ui_fixture.h"
#include "tests/history/clickhouse_server.h"

namespace nv::testing {
namespace {

const std::string kBin = NV_BINARY_DIR;
// The demo capture's frames run from 09:00 to 09:12 UTC on 2026-03-02.
constexpr int64_t kNine = 1772442000;

std::string Out(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::vector<std::string>> Tsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> row;
    size_t at = 0;
    for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) row.push_back(line.substr(at, tab - at));
    row.push_back(line.substr(at));
    rows.push_back(row);
  }
  return rows;
}

// The Host window's Applications column is nDPI's view of the live flows;
// the records keep no applications, and the report has no such column.
std::vector<std::vector<std::string>> WithoutApplications(std::vector<std::vector<std::string>> rows) {
  if (rows.empty()) return rows;
  const auto& head = rows.front();
  const auto at = std::find(head.begin(), head.end(), "Applications");
  if (at == head.end()) return rows;
  const size_t col = static_cast<size_t>(at - head.begin());
  for (auto& row : rows) {
    EXPECT_TRUE(&row == &rows.front() || row[col].empty());
    row.erase(row.begin() + static_cast<std::ptrdiff_t>(col));
  }
  return rows;
}

class HistoryWindows : public TrafficUiTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    const std::string capture = h.home.file("demo.pcapng");
    ASSERT_EQ(std::system((kBin + "/tools/demo_capture/netvane-demo-capture --seed 1 -o " + capture + " >/dev/null").c_str()), 0);
    // The records as the writer keeps them, then the program on the same home.
    ASSERT_EQ(std::system((kBin + "/src/report/netvane-report --replay " + capture + " --home " + h.home.str() +
                           " --store sqlite:" + h.home.file("history.db") + " 2>/dev/null").c_str()),
              0);
    TrafficUiTest::SetUp();
  }

  // netvane-report --history's table of [from, to) on the program's home.
  std::vector<std::vector<std::string>> Report(const std::string& range, const std::string& kind) {
    return Tsv(Out(kBin + "/src/report/netvane-report --home " + h.home.str() + " --history " + range + " --table " +
                   kind + " 2>/dev/null"));
  }

  // The history window of `kind` the dialog opened, refreshed.
  CTrafficFrame* Opened(int kind) {
    for (QWidget* w : h.app->AllFrames())
      if (auto* f = qobject_cast<CTrafficFrame*>(w); f && f->IsHistory() && f->GetDocument()->KindId() == kind) {
        f->KillTimer(2);
        return Refresh(f) ? f : nullptr;
      }
    return nullptr;
  }
};

TEST_F(HistoryWindows, HostAndMatrixOfTheWholePeriodAreTheReportsRowsWithThePeriodInTheTitle) {
  CHistoryDlg dlg(*h.app);
  dlg.SetSource("");  // this computer's records, whatever a dialog before chose
  dlg.SetRange(kNine, kNine + 3600);
  dlg.SetKindChosen(kKindMatrixTable, true);
  dlg.SetKindChosen(kKindHostTable, true);
  ASSERT_TRUE(dlg.OpenChosen()) << dlg.Status().toStdString();
  struct Case {
    int kind;
    const char* table;
    const char* title;
  } cases[] = {{kKindHostTable, "host", "Host Table  (history 2026-03-02 09:00 to 10:00)"},
               {kKindMatrixTable, "matrix", "Traffic Matrix Table  (history 2026-03-02 09:00 to 10:00)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    CTrafficFrame* f = Opened(c.kind);
    ASSERT_NE(f, nullptr);
    const auto want = Report("2026-03-02T09:00,2026-03-02T10:00", c.table);
    ASSERT_GT(want.size(), 20u);
    EXPECT_EQ(WithoutApplications(Shown(ViewOf(f))), want);
    EXPECT_EQ(f->GetDocument()->GetTitle().toStdString(), c.title);
  }
}

TEST_F(HistoryWindows, TheFileMenuOffersOpenHistory) {
  QAction* a = h.frame().Action(cmd::kOpenHistory);
  ASSERT_NE(a, nullptr);
  h.frame().UpdateActions();
  EXPECT_TRUE(a->isEnabled());
  EXPECT_EQ(a->text().toStdString(), "Open History...");
  bool in_file_menu = false;
  for (QAction* m : h.frame().menuBar()->actions())
    if (m->menu() && m->text() == QStringLiteral("&File")) in_file_menu = m->menu()->actions().contains(a);
  EXPECT_TRUE(in_file_menu);
}

TEST_F(HistoryWindows, LiveWindowsAndResetLeaveThePeriodAlone) {
  CHistoryDlg dlg(*h.app);
  dlg.SetSource("");  // this computer's records, whatever a dialog before chose
  dlg.SetRange(kNine, kNine + 3600);
  dlg.SetKindChosen(kKindMatrixTable, false);
  dlg.SetKindChosen(kKindHostTable, true);
  ASSERT_TRUE(dlg.OpenChosen()) << dlg.Status().toStdString();
  CTrafficFrame* past = Opened(kKindHostTable);
  ASSERT_NE(past, nullptr);
  const auto rows = Shown(ViewOf(past));
  ASSERT_GT(rows.size(), 20u);
  // The Task Panel's Host Table is the live one, a window of its own.
  CTrafficFrame* live = Open(1);
  ASSERT_NE(live, nullptr);
  EXPECT_NE(live, past);
  EXPECT_FALSE(live->IsHistory());
  ASSERT_TRUE(Refresh(live));
  EXPECT_EQ(Shown(ViewOf(live)).size(), 1u);  // the scripted driver sent nothing
  // Reset Tables empties the live lookups only.
  h.frame().RouteCommand(cmd::kResetTables);
  Flush();
  ASSERT_TRUE(Refresh(past));
  EXPECT_EQ(Shown(ViewOf(past)), rows);
  EXPECT_TRUE(past->GetDocument()->GetTitle().contains(QStringLiteral("history 2026-03-02 09:00 to 10:00")));
}

TEST_F(HistoryWindows, ARangeDraggedOnTheTimelineOpensThatRange) {
  CHistoryDlg dlg(*h.app);
  dlg.SetSource("");
  dlg.resize(900, 500);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.SetRange(kNine, kNine + 3600);
  ASSERT_TRUE(dlg.ShowTimeline()) << dlg.Status().toStdString();
  // The demo capture's twelve minutes are part of the hour only.
  EXPECT_EQ(dlg.Status().toStdString(), "The store holds 2026-03-02 09:00 to 09:12 of this period only.");
  CTimelineChart* t = dlg.Timeline();
  ASSERT_EQ(t->Step(), 60);
  // From inside 09:02 to inside 09:05: the steps touched, 09:02 to 09:06.
  const int y = t->PlotRect().center().y();
  const int x0 = t->XOf(kNine + 2 * 60 + 20), x1 = t->XOf(kNine + 5 * 60 + 20);
  QTest::mousePress(t, Qt::LeftButton, {}, QPoint(x0, y));
  QTest::mouseMove(t, QPoint((x0 + x1) / 2, y));
  QTest::mouseMove(t, QPoint(x1, y));
  QTest::mouseRelease(t, Qt::LeftButton, {}, QPoint(x1, y));
  EXPECT_EQ(dlg.Range().from, kNine + 2 * 60);
  EXPECT_EQ(dlg.Range().to, kNine + 6 * 60);
  dlg.SetKindChosen(kKindHostTable, false);
  dlg.SetKindChosen(kKindMatrixTable, true);
  ASSERT_TRUE(dlg.OpenChosen()) << dlg.Status().toStdString();
  CTrafficFrame* f = Opened(kKindMatrixTable);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->History()->range().from, kNine + 2 * 60);
  EXPECT_EQ(f->History()->range().to, kNine + 6 * 60);
  EXPECT_EQ(f->GetDocument()->GetTitle().toStdString(), "Traffic Matrix Table  (history 2026-03-02 09:02 to 09:06)");
  const auto want = Report("2026-03-02T09:02,2026-03-02T09:06", "matrix");
  ASSERT_GT(want.size(), 5u);
  EXPECT_EQ(Shown(ViewOf(f)), want);
  // Fewer rows than the whole period's: the range really is the dragged one.
  EXPECT_LT(want.size(), Report("2026-03-02T09:00,2026-03-02T10:00", "matrix").size());
}

TEST_F(HistoryWindows, AStoreThatCannotBeReadIsSaidAndOpensNothing) {
  CHistoryDlg dlg(*h.app);
  dlg.SetRange(kNine, kNine + 3600);
  dlg.SetSource("http://127.0.0.1:1");  // nothing listens there
  const int before = h.WindowCount();
  EXPECT_FALSE(dlg.OpenChosen());
  EXPECT_EQ(h.WindowCount(), before);
  EXPECT_TRUE(dlg.Status().startsWith(QStringLiteral("The traffic records cannot be read: "))) << dlg.Status().toStdString();
}

// A probe named so that ssh would read it as an option is refused before
// anything runs: the dialog says why and opens nothing.
TEST_F(HistoryWindows, AProbeSourceThatSshWouldTakeForAnOptionIsRefused) {
  CHistoryDlg dlg(*h.app);
  dlg.SetRange(kNine, kNine + 3600);
  const std::string marker = h.home.file("ran");
  dlg.SetProbeSource("ssh://-oProxyCommand=touch " + marker);
  const int before = h.WindowCount();
  EXPECT_FALSE(dlg.OpenChosen());
  EXPECT_EQ(h.WindowCount(), before);
  EXPECT_TRUE(dlg.Status().startsWith(QStringLiteral("The traffic records cannot be read: "))) << dlg.Status().toStdString();
  EXPECT_TRUE(dlg.Status().contains(QStringLiteral("not first"))) << dlg.Status().toStdString();
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The same windows from a ClickHouse server of the test's own, which the
// report filled: the Service and Host tables of the period are the report's
// on that server, and the title names the server.
TEST_F(HistoryWindows, AClickHouseServersPeriodIsTheReportsToo) {
  history::testing::ClickHouseServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  h.home.Write("ch-password", std::string(history::testing::ClickHouseServer::kPassword) + "\n");
  chmod(h.home.file("ch-password").c_str(), 0600);
  setenv("NETVANE_CLICKHOUSE_USER", server.User().c_str(), 1);
  setenv("NETVANE_CLICKHOUSE_PASSWORD_FILE", h.home.file("ch-password").c_str(), 1);
  const std::string store = " --store clickhouse:" + server.Url();
  ASSERT_EQ(std::system((kBin + "/src/report/netvane-report --replay " + h.home.file("demo.pcapng") + " --home " +
                         h.home.str() + store + " 2>/dev/null").c_str()),
            0);
  // Only the server has the period: this computer's records are gone.
  for (const char* f : {"history.db", "history.db-wal", "history.db-shm"}) std::filesystem::remove(h.home.file(f));
  CHistoryDlg dlg(*h.app);
  dlg.SetSource(server.Url());
  dlg.SetRange(kNine, kNine + 3600);
  dlg.SetKindChosen(kKindMatrixTable, false);
  dlg.SetKindChosen(kKindHostTable, true);
  dlg.SetKindChosen(kKindServiceTable, true);
  const bool opened = dlg.OpenChosen();
  unsetenv("NETVANE_CLICKHOUSE_USER");
  unsetenv("NETVANE_CLICKHOUSE_PASSWORD_FILE");
  ASSERT_TRUE(opened) << dlg.Status().toStdString();
  for (auto [kind, table] : {std::pair{kKindServiceTable, "service"}, std::pair{kKindHostTable, "host"}}) {
    SCOPED_TRACE(table);
    CTrafficFrame* f = Opened(kind);
    ASSERT_NE(f, nullptr);
    setenv("NETVANE_CLICKHOUSE_USER", server.User().c_str(), 1);
    setenv("NETVANE_CLICKHOUSE_PASSWORD_FILE", h.home.file("ch-password").c_str(), 1);
    const auto want = Report("2026-03-02T09:00,2026-03-02T10:00" + store, table);
    unsetenv("NETVANE_CLICKHOUSE_USER");
    unsetenv("NETVANE_CLICKHOUSE_PASSWORD_FILE");
    ASSERT_GT(want.size(), 10u);
    EXPECT_EQ(WithoutApplications(Shown(ViewOf(f))), want);
    EXPECT_TRUE(f->GetDocument()->GetTitle().endsWith(
        QString::fromStdString("(history 2026-03-02 09:00 to 10:00, " + server.Url() + ")")))
        << f->GetDocument()->GetTitle().toStdString();
  }
}

}  // namespace
}  // namespace nv::testing
