// SPDX-License-Identifier: GPL-3.0-or-later
// The History panel lists: their rows and cells, the edits (an interval of
// 5 typed becomes 10), the type drop-down, and the launch buttons opening
// the item's chart in the running application.
#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QMdiArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "base/strings.h"
#include "gui/app/out_bar.h"
#include "gui/widgets/date_text.h"
#include "gui/app/registered_messages.h"
#include "gui/app/task_panel.h"
#include "gui/statistics/bar_wnd.h"
#include "gui/statistics/dist_frame.h"
#include "gui/statistics/launch_button.h"
#include "gui/statistics/out_frame.h"
#include "gui/statistics/rate_frame.h"
#include "gui/support/app_harness.h"

namespace nv {
namespace {

QString Q(const char* s) { return QString::fromUtf8(s); }

struct Panel {
  Settings settings;
  std::vector<StatisticsKind> launched;
  StatSource Source(MediumType m = kMediumEthernet) {
    StatSource s;
    static tagStat stat{};
    static std::string since;
    s.stat = &stat;
    s.since = &since;
    s.medium = m;
    s.settings = &settings;
    return s;
  }
  template <class W>
  void Watch(W& w) {
    w.setLauncher([this](StatisticsKind n) { launched.push_back(n); });
  }
};

// Types `text` into the cell's spin editor and ends the edit with Enter.
void TypeIntoSpin(CGridWnd& grid, int row, int col, const QString& text) {
  const QModelIndex idx = grid.model()->index(row, col);
  grid.setCurrentIndex(idx);
  grid.edit(idx);
  auto* spin = qobject_cast<QSpinBox*>(grid.indexWidget(idx));
  ASSERT_NE(spin, nullptr);
  QLineEdit* line = spin->findChild<QLineEdit*>();
  ASSERT_NE(line, nullptr);
  line->selectAll();
  QTest::keyClicks(line, text);
  QTest::keyClick(spin, Qt::Key_Return);
  QApplication::processEvents();
}

void ClickButton(CGridWnd& grid, int model_row) {
  const QRect r = grid.visualRect(grid.model()->index(model_row, 0));
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, r.center());
}

TEST(RateList, RowsCellsAndHeaders) {
  Panel p;
  CRateWnd w(p.Source());
  GridModel* m = w.gridModel();
  ASSERT_EQ(m->rowCount(), 19);
  EXPECT_EQ(m->header(0), Q("in second"));
  EXPECT_EQ(m->header(1), Q("Threshold"));
  EXPECT_EQ(m->header(2), Q("Type"));
  EXPECT_EQ(m->header(3), Q("Interval"));
  struct Row {
    int row;  // model row: kind row + 7
    const char* label, *threshold, *type, *interval;
  } rows[] = {
      {0, "Utilization %", "50", "N/A", "15"},
      {1, "Total", "5000", "Packets", "15"},
      {5, "64 Bytes", "2000", "Packets", "15"},
      {11, "Error %", "1", "N/A", "15"},
      {18, "Overrun", "10", "Packets", "15"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(m->cellText(r.row, 0), Q(r.label)) << r.row;
    EXPECT_EQ(m->cellText(r.row, 1), Q(r.threshold)) << r.row;
    EXPECT_EQ(m->cellText(r.row, 2), Q(r.type)) << r.row;
    EXPECT_EQ(m->cellText(r.row, 3), Q(r.interval)) << r.row;
  }
  // A choice of type only where the item has one; the others grey and fixed.
  EXPECT_EQ(m->effectiveStyle(1, 2).control.value_or(QString()), Q("combo"));
  EXPECT_TRUE(m->effectiveStyle(5, 2).readOnly.value_or(false));
  EXPECT_EQ(m->effectiveStyle(5, 2).foreground.value_or(QColor()), QColor(128, 128, 128));
  EXPECT_EQ(m->effectiveStyle(0, 0).control.value_or(QString()), Q("RateButton"));
  EXPECT_EQ(m->effectiveStyle(2, 1).spinMin.value_or(0), 1);
  EXPECT_EQ(m->effectiveStyle(2, 1).spinMax.value_or(0), 9000000);
  EXPECT_EQ(m->effectiveStyle(2, 3).spinMin.value_or(0), 10);
  EXPECT_EQ(m->effectiveStyle(2, 3).spinMax.value_or(0), 65534);
  EXPECT_EQ(w.font().pointSize(), 7);

  CRateWnd tr(p.Source(kMediumTokenRing));
  ASSERT_EQ(tr.gridModel()->rowCount(), 17);
  EXPECT_EQ(tr.gridModel()->cellText(5, 0), Q("18-63 Bytes"));
  EXPECT_EQ(tr.gridModel()->cellText(15, 0), Q("Lost"));
  EXPECT_EQ(tr.gridModel()->cellText(16, 0), Q("Line"));
}

TEST(RateList, TypedIntervalBelowTenBecomesTen) {
  Panel p;
  CRateWnd w(p.Source());
  w.resize(400, 500);
  w.show();
  struct Case {
    const char* typed;
    uint32_t stored;
  } cases[] = {{"5", 10}, {"10", 10}, {"11", 11}, {"120", 120}};
  for (const Case& c : cases) {
    TypeIntoSpin(w, 2, CRateWnd::kColInterval, Q(c.typed));
    EXPECT_EQ(p.settings.History[9].interval, c.stored) << c.typed;
    EXPECT_EQ(w.gridModel()->cellText(2, CRateWnd::kColInterval), QString::number(c.stored)) << c.typed;
  }
  // A value set without the editor is clamped the same way.
  w.gridModel()->setData(w.gridModel()->index(3, CRateWnd::kColInterval), qint64(3));
  EXPECT_EQ(p.settings.History[10].interval, 10u);
  EXPECT_EQ(w.gridModel()->cellText(3, CRateWnd::kColInterval), Q("10"));
}

TEST(RateList, ThresholdGoesToTheTypeInUse) {
  Panel p;
  CRateWnd w(p.Source());
  GridModel* m = w.gridModel();
  const int row = 1;  // kind 8, Packet Rate: 5000 packets, 640000 octets
  m->setData(m->index(row, CRateWnd::kColThreshold), qint64(4321));
  EXPECT_EQ(p.settings.History[8].packet_threshold, 4321);
  EXPECT_EQ(p.settings.History[8].octet_threshold, 640000);
  // Choosing Octets stores the type and shows the octet threshold.
  m->setData(m->index(row, CRateWnd::kColType), qint64(1));
  SendMsg(&w, Msg::SelectChange, 1, intptr_t(row + 1) | (intptr_t(CRateWnd::kColType + 1) << 16));
  EXPECT_EQ(p.settings.History[8].type, kTypeOctets);
  EXPECT_EQ(m->cellText(row, CRateWnd::kColThreshold), Q("640000"));
  m->setData(m->index(row, CRateWnd::kColThreshold), qint64(999999));
  EXPECT_EQ(p.settings.History[8].octet_threshold, 999999);
  EXPECT_EQ(p.settings.History[8].packet_threshold, 4321);
  // Out of the spin's range: kept inside it.
  m->setData(m->index(row, CRateWnd::kColThreshold), qint64(0));
  EXPECT_EQ(p.settings.History[8].octet_threshold, 1);
}

TEST(RateList, LaunchButtonOfRowThreeLaunchesKindNine) {
  Panel p;
  CRateWnd w(p.Source());
  p.Watch(w);
  w.resize(400, 500);
  w.show();
  QApplication::processEvents();
  ClickButton(w, 2);  // grid row 3
  ASSERT_EQ(p.launched.size(), 1u);
  EXPECT_EQ(p.launched[0], 9);
  // An edit still open is taken before the launch.
  const QModelIndex iv = w.gridModel()->index(4, CRateWnd::kColInterval);
  w.setCurrentIndex(iv);
  w.edit(iv);
  auto* spin = qobject_cast<QSpinBox*>(w.indexWidget(iv));
  ASSERT_NE(spin, nullptr);
  spin->setValue(45);
  SendMsg(&w, Msg::LaunchCommand, 5, 0);
  ASSERT_EQ(p.launched.size(), 2u);
  EXPECT_EQ(p.launched[1], 11);
  EXPECT_EQ(p.settings.History[11].interval, 45u);
}

TEST(DistList, RowsAndLaunches) {
  Panel p;
  CDistWnd w(p.Source());
  p.Watch(w);
  GridModel* m = w.gridModel();
  ASSERT_EQ(m->rowCount(), 7);
  const char* labels[] = {"MAC Layer", "TCP/UDP", "Protocol", "Packet Size", "TCP/UDP", "Protocol", "Packet Size"};
  for (int r = 0; r < 7; ++r) {
    EXPECT_EQ(m->cellText(r, 0), Q(labels[r])) << r;
    EXPECT_EQ(m->effectiveStyle(r, 0).control.value_or(QString()), r >= 4 ? Q("DistButton") : Q("RateButton")) << r;
  }
  EXPECT_EQ(m->cellText(3, CDistWnd::kColType), Q("Packets"));
  EXPECT_TRUE(m->effectiveStyle(6, CDistWnd::kColType).readOnly.value_or(false));
  EXPECT_EQ(m->effectiveStyle(4, CDistWnd::kColType).control.value_or(QString()), Q("combo"));
  m->setData(m->index(5, CDistWnd::kColInterval), qint64(3));
  EXPECT_EQ(p.settings.History[5].interval, 10u);
  EXPECT_EQ(m->cellText(5, CDistWnd::kColInterval), Q("10"));
  // The launch takes the type shown in the row.
  m->setData(m->index(4, CDistWnd::kColType), qint64(1));
  SendMsg(&w, Msg::LaunchCommand, 5, 0);
  ASSERT_EQ(p.launched.size(), 1u);
  EXPECT_EQ(p.launched[0], 4);
  EXPECT_EQ(p.settings.History[4].type, kTypeOctets);
}

TEST(LaunchButton, TriangleOfFiveCentredLines) {
  QImage img(40, 20, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter painter(&img);
  CLaunchButton::DrawTriangle(&painter, QRect(0, 0, 40, 20));
  painter.end();
  std::vector<int> widths;
  int first_row = -1;
  for (int y = 0; y < img.height(); ++y) {
    int n = 0;
    for (int x = 0; x < img.width(); ++x)
      if (img.pixelColor(x, y) == QColor(0, 0, 255)) {
        EXPECT_GE(x, 40 - CLaunchButton::kTriangleMargin);  // inside the 12 pixels at the right
        ++n;
      }
    if (n) {
      if (first_row < 0) first_row = y;
      widths.push_back(n);
    }
  }
  EXPECT_EQ(widths, (std::vector<int>{9, 7, 5, 3, 1}));
  EXPECT_EQ(first_row, (20 - 5) / 2);
}

// In the running program: the History panel holds these lists, and the
// launch button of row 3 opens the broadcast packet rate history (kind 9).
TEST(HistoryPanelInApp, LaunchOpensOrRaisesTheItemsWindow) {
  testing::AppHarness h;
  ASSERT_TRUE(h.Start());
  TaskPanel* tasks = h.frame().Tasks();
  ASSERT_NE(tasks, nullptr);
  auto* rate = qobject_cast<CRateWnd*>(tasks->history()->widget(1));
  auto* dist = qobject_cast<CDistWnd*>(tasks->history()->widget(0));
  ASSERT_NE(rate, nullptr);
  ASSERT_NE(dist, nullptr);
  ASSERT_NE(qobject_cast<COutFrame*>(h.frame().ConsoleBar()->OutFrame()), nullptr);

  SendMsg(rate, Msg::LaunchCommand, 3, 0);
  testing::Flush();
  QWidget* f = h.app->HistoryWindowSlot[9];
  ASSERT_NE(f, nullptr);
  auto* frame = qobject_cast<CRateFrame*>(f);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->kind(), 9);
  EXPECT_EQ(f->windowTitle(), Q("Broadcast Packet Rate"));
  EXPECT_EQ(frame->view()->pointCount(), 1);  // the first sample at once
  const int windows = h.WindowCount();
  // A second launch raises the same window; an edit reaches it at once.
  h.app->settings.History[9].interval = 20;
  SendMsg(rate, Msg::LaunchCommand, 3, 0);
  testing::Flush();
  EXPECT_EQ(h.WindowCount(), windows);
  EXPECT_EQ(h.app->HistoryWindowSlot[9], f);
  EXPECT_EQ(frame->view()->TimerInterval(), 15000);  // the panel's cell said 15
  rate->gridModel()->setData(rate->gridModel()->index(2, CRateWnd::kColInterval), qint64(25));
  EXPECT_EQ(frame->view()->TimerInterval(), 25000);

  // The distribution list opens a distribution chart and a share history side by side.
  SendMsg(dist, Msg::LaunchCommand, 2, 0);  // kind 1: TCP/UDP share history
  SendMsg(dist, Msg::LaunchCommand, 5, 0);  // kind 4: TCP/UDP distribution chart
  testing::Flush();
  EXPECT_NE(qobject_cast<CRateFrame*>(h.app->HistoryWindowSlot[1].data()), nullptr);
  auto* d = qobject_cast<CDistFrame*>(h.app->HistoryWindowSlot[4].data());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), Q("TCP/UDP Packet Distribution "));
  EXPECT_EQ(h.WindowCount(), windows + 2);

  // Closing the window frees its slot.
  h.frame().SubWindowOf(f)->close();
  testing::Flush();
  EXPECT_EQ(h.app->HistoryWindowSlot[9], nullptr);
}

// Utilization on a 100 Gbit/s line, from the detected speed through the
// chart's sample: neither the speed nor an interval's octets may wrap.
TEST(HistoryPanelInApp, UtilizationChartOnA100GbitLine) {
  testing::AppHarness h;
  h.script.line_speed = 100000000000ull;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(h.app->settings.NICSpeed, 100000000000ull);
  EXPECT_EQ(AppStatSource().line_speed, 100000000000ull);
  h.app->stat.TotalOctets = 1000;
  QWidget* f = h.app->OpenHistoryChart(7, HistoryChartKind::kRate, true, false);
  testing::Flush();
  auto* frame = qobject_cast<CRateFrame*>(f);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->view()->pointCount(), 1);
  const uint64_t seconds = frame->view()->sampler().interval();
  h.app->stat.TotalOctets += seconds * 6250000000ull;  // 50 Gbit/s
  frame->view()->OnTimer();
  ASSERT_EQ(frame->view()->pointCount(), 2);
  EXPECT_NEAR(frame->view()->value(0, 1), 50.0, 1e-9);
  h.app->stat.TotalOctets += seconds * 125000000ull;  // 1 Gbit/s
  frame->view()->OnTimer();
  EXPECT_NEAR(frame->view()->value(0, 2), 1.0, 1e-9);
}

// The console reset reaches the console's active view and every open
// history and distribution chart.
TEST(HistoryPanelInApp, ConsoleResetRewritesTheConsoleAndRestartsHistories) {
  testing::AppHarness h;
  ASSERT_TRUE(h.Start());
  auto* console = qobject_cast<COutFrame*>(h.frame().ConsoleBar()->OutFrame());
  ASSERT_NE(console, nullptr);
  h.app->stat.TotalPackets = 500;
  h.app->stat.BroadcastPackets = 5;
  console->OnTimer();
  EXPECT_EQ(console->view(0)->CellText(1, 2), Q("500"));
  h.app->HistoryWindowSlot[4] = h.app->OpenHistoryChart(4, HistoryChartKind::kDistribution, true, false);
  h.app->HistoryWindowSlot[9] = h.app->OpenHistoryChart(9, HistoryChartKind::kRate, true, false);
  testing::Flush();
  EXPECT_EQ(SharedSampleSnapshot().counters[1], 5u);  // BroadcastPackets as last sampled
  h.app->ConsoleSince = "stale";
  console->UpdateActiveView(kHintReset);
  EXPECT_EQ(console->view(0)->CellText(0, 1), Q("Packets  (since stale)"));
  h.answers.push_back(QMessageBox::Yes);  // a distribution chart is open: 64083 is asked
  h.frame().RouteCommand(32775);
  EXPECT_TRUE(h.Shown(64083));
  const QString since = QString::fromStdString(h.app->ConsoleSince);
  EXPECT_NE(since, Q("stale"));
  EXPECT_EQ(console->view(0)->CellText(0, 1), Q("Packets  (since ") + since + Q(")"));
  EXPECT_EQ(console->view(0)->CellText(1, 2), Q("0"));
  EXPECT_EQ(SharedSampleSnapshot().counters[1], 0u);
  auto* d = qobject_cast<CDistFrame*>(h.app->HistoryWindowSlot[4].data());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->view()->title(), Q("TCP/UDP Packet Distribution  (since ") + DisplaySince(since.toStdString()) + Q(")"));
}

}  // namespace
}  // namespace nv
