// SPDX-License-Identifier: GPL-3.0-or-later
// The Application Table in the whole program on the replayed demo capture
// (the real capture driver): the window opened from the Task Panel shows
// every application with ndpiReader's packets and octets on the same file,
// every frame once, sorts by a heading, and the servers' TLS and HTTP names
// reach the address book. The window's picture is kept as
// app_table_demo.png in the build folder.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "applications/app_flows.h"
#include "applications/app_table.h"
#include "base/test_home.h"
#include "base/wait_until.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_kinds.h"
#include "gui/applications/app_frame.h"
#include "gui/applications/app_view.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/traffic_view.h"
#include "gui/widgets/chart_view.h"
#include "gui/widgets/grid_model.h"
#include "gui/widgets/message_box.h"
#include "alarms/event_log.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "ndpi_reader.h"

namespace nv::testing {
namespace {

const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";


bool Pump(const std::function<bool()>& done) {
  return WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
  });
}

TEST(ApplicationWindow, ShowsNdpiReadersApplicationsOfTheReplayedDemoCapture) {
  if (!HaveNdpiReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  setenv("TZ", "UTC", 1);
  TempHome home;
  // No DNS answers learnt, so the servers' names come from their clients.
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\nDnsAnswerNames=0\n");
  const std::string capture = home.file("office.pcapng");
  ASSERT_EQ(std::system((kDemo + " --seed 1 -o " + capture + " >/dev/null").c_str()), 0);
  const std::map<std::string, Counts> want = NdpiReaderProtocols(capture);
  ASSERT_GT(want.size(), 10u);
  ASSERT_TRUE(want.count("TLS") && want.count("HTTP"));
  const uint64_t frames = FramesIn(capture);
  ASSERT_GT(frames, 0u);
  SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });

  AppOptions o;
  o.home = home.str();
  o.replay = capture;
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  ASSERT_NE(app->Applications(), nullptr) << "no application table on the bound file";
  mf.KillTimer(5);
  mf.OnTimer(5);  // the start-up's windows, and the file flows
  ASSERT_TRUE(Pump([&] { return app->Applications()->frames() == frames; })) << app->Applications()->frames();

  app->TaskClick(TaskFolder::kTraffic, 7);
  CAppFrame* frame = nullptr;
  for (QMdiSubWindow* sub : mf.Workspace()->subWindowList())
    if (auto* f = qobject_cast<CAppFrame*>(sub->widget())) frame = f;
  ASSERT_NE(frame, nullptr) << "the Task Panel's Application Table opened no window";
  EXPECT_EQ(frame->windowTitle().toStdString(), "Application Table");
  CAppView* view = frame->View();
  view->Refresh();
  GridModel* m = view->model();
  ASSERT_EQ(m->columnCount(), apps::kAppColumns);
  EXPECT_EQ(m->header(apps::kAppOctetsToClients).toStdString(), "Octets to Clients");

  std::map<std::string, Counts> got;
  uint64_t shown = 0;
  for (int r = 0; r < m->rowCount(); ++r) {
    auto n = [&](int c) { return m->cellValue(r, c).toULongLong(); };
    const Counts c{n(apps::kAppPacketsFromClients) + n(apps::kAppPacketsToClients),
                   n(apps::kAppOctetsFromClients) + n(apps::kAppOctetsToClients)};
    shown += c.packets;
    if (!view->Rows()[static_cast<size_t>(r)].others) got[m->cellText(r, apps::kAppName).toStdString()] = c;
  }
  EXPECT_EQ(shown, frames) << "every frame once, Others included";
  for (const auto& [name, c] : want) {
    ASSERT_TRUE(got.count(name)) << name << " has no row";
    EXPECT_EQ(got[name].packets, c.packets) << name;
    EXPECT_EQ(got[name].octets, c.octets) << name;
  }
  EXPECT_EQ(got.size(), want.size());

  // A heading sorts: names A to Z ("Others" stays last), then Z to A.
  view->SortBy(apps::kAppName);
  ASSERT_GE(m->rowCount(), 3);
  const int last = m->rowCount() - 1;
  EXPECT_TRUE(view->Rows().back().others);
  EXPECT_LT(m->cellText(0, apps::kAppName), m->cellText(last - 1, apps::kAppName));
  view->SortBy(apps::kAppName);
  EXPECT_GT(m->cellText(0, apps::kAppName), m->cellText(last - 1, apps::kAppName));
  EXPECT_TRUE(view->Rows().back().others);
  view->SortBy(apps::kAppOctetsToClients);  // a number: most first
  for (int r = 1; r < last; ++r)
    EXPECT_GE(m->cellValue(r - 1, apps::kAppOctetsToClients).toULongLong(),
              m->cellValue(r, apps::kAppOctetsToClients).toULongLong());

  // The chart: the fifteen busiest by octets both ways, "Others" not among them.
  const std::vector<apps::AppRow> top = apps::TopApplications(view->Rows(), CAppFrame::kChartTop);
  ASSERT_EQ(top.size(), std::min<size_t>(CAppFrame::kChartTop, want.size()));
  EXPECT_EQ(top.front().application, "TLS");
  for (size_t k = 1; k < top.size(); ++k)
    EXPECT_GE(top[k - 1].octets_from_client + top[k - 1].octets_to_client,
              top[k].octets_from_client + top[k].octets_to_client);
  ASSERT_EQ(frame->Chart()->pointCount(), int(top.size()));
  for (size_t k = 0; k < top.size(); ++k) {
    EXPECT_EQ(frame->Chart()->label(int(k)).toStdString(), top[k].application);
    EXPECT_EQ(frame->Chart()->value(0, int(k)), double(top[k].octets_from_client + top[k].octets_to_client));
  }

  // The clients' names for their servers are in the address book.
  mf.OnTimer(2);
  std::set<std::string> tls;
  {
    std::lock_guard lock(AddrBookMutex);
    for (const DnsAnswerEntry& a : mf.Peerlist()->AddressNames())
      if (a.source == kNameTls) tls.insert(a.name);
  }
  EXPECT_TRUE(tls.count("shop.example.com")) << tls.size() << " TLS names";

  // The Host table's Applications column: each host's busiest applications
  // as the table gives them (their equality with ndpiReader's flows is the
  // engine's test).
  {
    const apps::HostApplications busiest = app->Applications()->BusiestByHost();
    app->TaskClick(TaskFolder::kTraffic, 1);  // Host Table
    auto* hf = qobject_cast<CTrafficFrame*>(app->TaskWindowSlot[1].data());
    ASSERT_NE(hf, nullptr);
    auto* hv = qobject_cast<CTrafficView*>(hf->centralWidget());
    ASSERT_NE(hv, nullptr);
    GridModel* hm = hv->gridModel();
    ASSERT_TRUE(Pump([&] {
      if (hf->EntryCount() == 0 && !hf->WorkersBusy()) hf->StartPassNow();
      return hm->rowCount() > 20 && !hf->WorkersBusy() && !hm->cellText(hm->rowCount() - 1, 0).isEmpty();
    })) << hm->rowCount();
    int col = -1;
    for (int c = 0; c < hm->columnCount(); ++c)
      if (hm->header(c).toStdString() == "Applications") col = c;
    ASSERT_GE(col, 0) << "no Applications column";
    int compared = 0;
    for (int r = 0; r < hm->rowCount(); ++r) {
      apps::HostAddress a;
      a.family = 4;
      if (inet_pton(AF_INET, hm->cellText(r, 0).toStdString().c_str(), a.ip) != 1) continue;  // a named host
      auto it = busiest.find(a);
      ASSERT_NE(it, busiest.end()) << hm->cellText(r, 0).toStdString();
      EXPECT_EQ(hm->cellText(r, col).toStdString(), it->second) << hm->cellText(r, 0).toStdString();
      ++compared;
    }
    EXPECT_GE(compared, 5) << "rows shown by address (the others by their names)";
  }

  mf.resize(1280, 1024);
  mf.show();
  QMdiSubWindow* sub = mf.SubWindowOf(frame);
  ASSERT_NE(sub, nullptr);
  sub->resize(1100, 860);
  QCoreApplication::processEvents();
  EXPECT_TRUE(sub->grab().save(QStringLiteral(NV_BINARY_DIR "/app_table_demo.png")));

  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  SetMessageHandler({});
}

// Risk alarms in the program: with the kind chosen, one alarm per flow of
// the replayed demo capture that ndpiReader finds on a port not its own,
// in event.log once the file has ended; netvane-report raises the same ones
// from the same home; with no kind chosen, none.
TEST(ApplicationWindow, RiskAlarmsOfAChosenKindAreNdpiReadersFlowsRisks) {
  if (!HaveNdpiReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  setenv("TZ", "UTC", 1);
  const std::string words = ", not its own, between ";
  auto reader_flows = [](const std::string& capture) {
    int n = 0;
    std::istringstream in(Out("ndpiReader -i " + capture + " -v 2 2>/dev/null"));
    for (std::string line; std::getline(in, line);)
      if (line.find("[proto: ") != std::string::npos && (KindsOfReaderRisks(line) & apps::kRiskNonStandardPort)) ++n;
    return n;
  };
  for (const bool chosen : {true, false}) {
    SCOPED_TRACE(chosen ? "chosen" : "not chosen");
    TempHome home;
    home.Write("settings.ini", std::string("[Preference]\nDNSLookup=0\nPasswordAlarm=0\nRiskAlarms=") +
                                   (chosen ? "16" : "0") + "\n");
    const std::string capture = home.file("office.pcapng");
    ASSERT_EQ(std::system((kDemo + " --seed 1 -o " + capture + " >/dev/null").c_str()), 0);
    const int want = chosen ? reader_flows(capture) : 0;
    if (chosen) ASSERT_GT(want, 10);
    SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
    AppOptions o;
    o.home = home.str();
    o.replay = capture;
    o.speed = 0;
    o.splash = false;
    auto app = std::make_unique<CNetvaneApp>(std::move(o));
    ASSERT_TRUE(app->InitInstance());
    CMainFrame& mf = *app->MainFrame();
    ASSERT_NE(app->Applications(), nullptr);
    mf.KillTimer(5);
    mf.OnTimer(5);
    // A traffic window, so the log is drained and the file's end noticed.
    app->TaskClick(TaskFolder::kTraffic, 1);
    auto count = [&] {
      int n = 0;
      for (const AlarmRecord& r : ReadEventLog(home.file("event.log")).records)
        if (DescriptionText(r).find(words) != std::string::npos) ++n;
      return n;
    };
    const uint64_t frames = FramesIn(capture);
    ASSERT_TRUE(Pump([&] {
      mf.OnTimer(3);  // the log drain that notices the file's end
      return app->Applications()->frames() == frames && app->Applications()->flows() == 0 && count() >= want;
    })) << count() << " of " << want << "; frames " << app->Applications()->frames() << " of " << frames << ", flows " << app->Applications()->flows();
    EXPECT_EQ(count(), want);
    app.reset();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SetMessageHandler({});
    if (!chosen) continue;
    // The report from a home of the same choice.
    TempHome report_home;
    report_home.Write("settings.ini", "[Preference]\nRiskAlarms=16\n");
    const std::string out = Out(std::string(NV_BINARY_DIR) + "/src/report/netvane-report --replay " + capture +
                                " --home " + report_home.str() + " --table alarms");
    int in_report = 0;
    for (size_t at = out.find(words); at != std::string::npos; at = out.find(words, at + 1)) ++in_report;
    EXPECT_EQ(in_report, want);
  }
}

}  // namespace
// The Preferences' switch: no application table while it is off, one again
// at once when it is turned on.
TEST(ApplicationWindow, ThePreferenceTurnsTheTableOffAndOn) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nApplications=0\n");
  const std::string capture = home.file("office.pcapng");
  ASSERT_EQ(std::system((kDemo + " --seed 1 -o " + capture + " >/dev/null").c_str()), 0);
  SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
  AppOptions o;
  o.home = home.str();
  o.replay = capture;
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  EXPECT_EQ(app->Applications(), nullptr);
  app->settings.Applications = 1;
  app->MainFrame()->ApplyApplications();
  EXPECT_NE(app->Applications(), nullptr);
  app->settings.Applications = 0;
  app->MainFrame()->ApplyApplications();
  EXPECT_EQ(app->Applications(), nullptr);
}

}  // namespace nv::testing
