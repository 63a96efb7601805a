// SPDX-License-Identifier: GPL-3.0-or-later
// The Traffic Matrix, Host and Service charts: n + 1 labelled points, the
// count pane, titles and the reset hint.
#include "gui/app/commands.h"
#include "gui/traffic/traffic_chart.h"
#include "gui/widgets/pane_bar.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "traffic_ui_fixture.h"

namespace nv::testing {
namespace {

constexpr int kMatrixChart = 3, kHostChart = 4, kServiceChart = 5;

CTrafficChart* ChartOf(CTrafficFrame* f) { return qobject_cast<CTrafficChart*>(f->centralWidget()); }

QStringList Labels(CChartView* c) {
  QStringList l;
  for (int k = 0; k < c->pointCount(); ++k) l << c->label(k);
  return l;
}
std::vector<double> Values(CChartView* c) {
  std::vector<double> v;
  for (int k = 0; k < c->pointCount(); ++k) v.push_back(c->value(0, k));
  return v;
}

// (10.0.0.1 is the monitoring station's own address on the scripted driver.)
// Host i sends i * 100 octets to host 200.
std::vector<LogEntry> Senders(int n) {
  std::vector<LogEntry> e;
  for (int i = 1; i <= n; ++i) e.push_back(Entry(M(200), M(uint8_t(i)), Ip(10, 0, 1, 200), Ip(10, 0, 1, uint8_t(i)), 100 * i));
  return e;
}

QString CountPane(CTrafficFrame* f) {
  return f->PaneBar()->PaneText(f->PaneIndex(CTrafficFrame::Pane::kCount)).value_or(QString());
}

TEST_F(TrafficUiTest, AHostChartOfThreeHostsHasFourPoints) {
  CTrafficFrame* f = Open(kHostChart);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->IsChart());
  EXPECT_EQ(f->Slot(), kHostChart);
  CTrafficChart* c = ChartOf(f);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->title(), h.app->TaskTitle(kHostChart));
  EXPECT_EQ(f->PaneBar()->PaneText(f->PaneIndex(CTrafficFrame::Pane::kSort)).value_or(QString()),
            "Octets In+Octets Out");
  Merge(Senders(2));  // hosts 1, 2 and the receiver 200
  ASSERT_TRUE(Refresh(f));
  EXPECT_EQ(Labels(c), (QStringList{"10.0.1.200", "10.0.1.2", "10.0.1.1", "Others"}));
  EXPECT_EQ(Values(c), (std::vector<double>{300, 200, 100, 0}));
  EXPECT_EQ(CountPane(f), "4");
}

// The labels are the names a pass gave; a change of the address book names
// the points again, as it renames the rows of a table.
TEST_F(TrafficUiTest, AHostChartRelabelsOnAnAddressBookChange) {
  CTrafficFrame* f = Open(kHostChart);
  ASSERT_NE(f, nullptr);
  CTrafficChart* c = ChartOf(f);
  Merge(Senders(2));
  ASSERT_TRUE(Refresh(f));
  ASSERT_EQ(Labels(c), (QStringList{"10.0.1.200", "10.0.1.2", "10.0.1.1", "Others"}));
  {
    std::scoped_lock lock(NameMutex, AddrBookMutex);
    h.frame().Peerlist()->AddHost(M(2).data(), Ip(10, 0, 1, 2), "printer", nullptr);
  }
  PostMsg(c, Msg::AddrBookChange);
  ASSERT_TRUE(WaitFor([&] { return c->label(1) == "printer"; }, 10000)) << Labels(c).join(',').toStdString();
  ASSERT_TRUE(WaitFor([&] { return !f->WorkersBusy(); }));
  EXPECT_EQ(Labels(c), (QStringList{"10.0.1.200", "printer", "10.0.1.1", "Others"}));
  EXPECT_EQ(Values(c), (std::vector<double>{300, 200, 100, 0}));
}

// A host named while it was below the chart's top fifteen shows its name
// when it rises into them (the entries keep their names from pass to pass,
// so every one is renamed, not only the points shown).
TEST_F(TrafficUiTest, AHostRenamedBelowTheTopShowsItsNameWhenItRises) {
  CTrafficFrame* f = Open(kHostChart);
  ASSERT_NE(f, nullptr);
  CTrafficChart* c = ChartOf(f);
  Merge(Senders(30));  // host 1 sends the least: far below the top
  ASSERT_TRUE(Refresh(f));
  ASSERT_FALSE(Labels(c).contains("10.0.1.1"));
  {
    std::scoped_lock lock(NameMutex, AddrBookMutex);
    h.frame().Peerlist()->AddHost(M(1).data(), Ip(10, 0, 1, 1), "laggard", nullptr);
  }
  PostMsg(c, Msg::AddrBookChange);
  ASSERT_TRUE(WaitFor([&] {
    Flush();
    return !f->WorkersBusy() && !f->Worker()->PassRunning();
  }));
  Flush();
  // Host 1 now sends the most.
  Merge({Entry(M(200), M(1), Ip(10, 0, 1, 200), Ip(10, 0, 1, 1), 1000000)});
  ASSERT_TRUE(Refresh(f));
  ASSERT_GE(c->pointCount(), 2);
  EXPECT_EQ(c->label(1), "laggard") << Labels(c).join(',').toStdString();
  EXPECT_FALSE(Labels(c).contains("10.0.1.1"));
}

TEST_F(TrafficUiTest, AChartOfFortyHostsShowsFifteenAndTheOthers) {
  CTrafficFrame* f = Open(kHostChart);
  ASSERT_NE(f, nullptr);
  Merge(Senders(39));  // 39 senders and one receiver
  ASSERT_TRUE(Refresh(f));
  CTrafficChart* c = ChartOf(f);
  ASSERT_EQ(c->pointCount(), 16);
  EXPECT_EQ(f->EntryCount(), 40u);
  EXPECT_EQ(CountPane(f), "16");
  EXPECT_EQ(c->label(15), "Others");
  // The receiver, then senders 39 .. 26; the others are senders 1 .. 25.
  EXPECT_EQ(c->value(0, 0), 100.0 * 39 * 40 / 2);
  EXPECT_EQ(c->value(0, 14), 2600.0);
  EXPECT_EQ(c->value(0, 15), 100.0 * 25 * 26 / 2);
}

TEST_F(TrafficUiTest, ATwoWayMatrixChartJoinsItsLabelsBothWays) {
  h.app->settings.MatrixChart.TwoWay = 1;
  CTrafficFrame* f = Open(kMatrixChart);
  ASSERT_NE(f, nullptr);
  Merge({Entry(M(2), M(1), Ip(10, 0, 1, 2), Ip(10, 0, 1, 1), 500)});
  Merge({Entry(M(1), M(2), Ip(10, 0, 1, 1), Ip(10, 0, 1, 2), 300)});
  ASSERT_TRUE(Refresh(f));
  CTrafficChart* c = ChartOf(f);
  EXPECT_EQ(Labels(c), (QStringList{"10.0.1.1 <-> 10.0.1.2", "Others"}));
  EXPECT_EQ(Values(c), (std::vector<double>{800, 0}));
}

TEST_F(TrafficUiTest, AResetEmptiesTheChartAndKeepsItsSettings) {
  CTrafficFrame* f = Open(kMatrixChart);
  ASSERT_NE(f, nullptr);
  Merge(Senders(3));
  ASSERT_TRUE(Refresh(f));
  CTrafficChart* c = ChartOf(f);
  EXPECT_EQ(Labels(c), (QStringList{"10.0.1.3 -> 10.0.1.200", "10.0.1.2 -> 10.0.1.200", "10.0.1.1 -> 10.0.1.200",
                                    "Others"}));
  c->setGallery(CChartView::Gallery::Line);
  ASSERT_TRUE(h.frame().RouteCommand(cmd::kResetTables));
  EXPECT_EQ(Labels(c), QStringList(16, QString()));
  EXPECT_EQ(Values(c), std::vector<double>(16, 0.0));
  EXPECT_EQ(c->title(), h.app->TaskTitle(kMatrixChart));
  // The frame keeps its entries until its next pass.
  EXPECT_EQ(f->EntryCount(), 3u);
  Merge(Senders(1), kStamp + 60);
  ASSERT_TRUE(Refresh(f));
  EXPECT_EQ(Labels(c), (QStringList{"10.0.1.1 -> 10.0.1.200", "Others"}));
  EXPECT_EQ(c->gallery(), CChartView::Gallery::Line);
}

TEST_F(TrafficUiTest, AServiceChartNamesItsPorts) {
  CTrafficFrame* f = Open(kServiceChart);
  ASSERT_NE(f, nullptr);
  Merge(Times(Entry(M(2), M(1), Ip(10, 0, 1, 2), Ip(10, 0, 1, 1), 100, kPtIP | kPtUDP, 40000, 40001), 4));
  ASSERT_TRUE(Refresh(f));
  CTrafficChart* c = ChartOf(f);
  ASSERT_EQ(c->pointCount(), 3);
  EXPECT_EQ(c->label(2), "Others");
  EXPECT_EQ(c->value(0, 0), 400.0);
  EXPECT_EQ(c->value(0, 1), 400.0);
  EXPECT_EQ(CountPane(f), "3");
  // The chart bar command is the chart's.
  CommandUiEvent ui(cmd::kChartBar);
  QCoreApplication::sendEvent(f, &ui);
  EXPECT_TRUE(ui.enabled());
}

}  // namespace
}  // namespace nv::testing
