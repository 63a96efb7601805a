// SPDX-License-Identifier: GPL-3.0-or-later
// Analysing a capture file after the fact: File > Open Capture binds the
// file, the lookups count from its first frame with no window open, the
// status bar follows the replay to its end, and a Host Table opened only
// then shows every frame of the file. The whole program, the real capture
// driver, a file this test writes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QMimeData>
#include <QDropEvent>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QToolButton>
#include <fstream>

#include "accounting/lookup_tables.h"
#include "gui/traffic/traffic_frame.h"
#include "gui/traffic/traffic_view.h"
#include "base/ini_store.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/widgets/message_box.h"
#include "base/strings.h"
#include "base/test_home.h"
#include "gui/app/netvane_app.h"
#include "gui/app/tiny_pcap.h"
#include "gui/widgets/grid_model.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"

namespace nv::testing {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// `hosts` clients 10.1.0.1.. (up to 65535) each sending `per_host` UDP frames to one
// server, a millisecond apart.
void WriteHostsPcap(const std::string& path, int hosts, int per_host) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
  uint32_t usec = 0;
  for (int k = 0; k < per_host; ++k) {
    for (int h = 1; h <= hosts; ++h) {
      unsigned char f[60] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, uint8_t(h >> 8), 1, uint8_t(h), 0x08, 0x00,
                             0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 1, uint8_t(h >> 8), uint8_t(h), 10, 9, 0, 1,
                             0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};
      u32(1772442000 + usec / 1000000), u32(usec % 1000000), u32(sizeof f), u32(sizeof f);
      out.write(reinterpret_cast<const char*>(f), sizeof f);
      usec += 1000;
    }
  }
}

TEST(CaptureFile, ATableOpenedAfterTheReplayShowsEveryFrame) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[Log]\nProtocolLayer=1\n");
  WriteTinyPcap(home.file("first.pcap"));
  constexpr int kHosts = 40, kPerHost = 25;
  WriteHostsPcap(home.file("office.pcap"), kHosts, kPerHost);
  std::vector<QString> messages;
  SetMessageHandler([&](const QString& text, MsgIcon, QMessageBox::StandardButtons) {
    messages.push_back(text);
    return QMessageBox::Ok;
  });

  AppOptions o;
  o.home = home.str();
  o.replay = home.file("first.pcap");
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  mf.KillTimer(5);
  // The file is counted although no table window is open.
  EXPECT_TRUE(app->HoldsLookupsForBinding());
  // A capture file's frames are another network's: none of this station's
  // own interfaces goes into the address book, not even when the NetBIOS
  // lookup starts (which enters the station for a live adapter).
  auto no_station_entries = [&] {
    std::lock_guard lock(AddrBookMutex);
    for (const StationAddress& a : LocalStationAddresses()) {
      uint32_t ip = 0;
      std::string name;
      EXPECT_NE(mf.Peerlist()->GetHost(a.mac, ip, name), 0) << a.ifname << " is in the address book as " << name;
    }
  };
  ASSERT_NE(mf.Peerlist(), nullptr);
  no_station_entries();

  ASSERT_TRUE(app->OpenCaptureFile(home.file("office.pcap")));
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  ASSERT_FALSE(app->RecentFiles().empty());
  EXPECT_EQ(app->RecentFiles().front(), home.file("office.pcap"));
  IniFile ini(home.file("settings.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.Get("Recent File List", "File1").value_or(""), home.file("office.pcap"));
  mf.RouteCommand(32802);  // Start NetBIOS Lookup once more on the new file
  no_station_entries();

  // The status bar follows the replay and says when it has ended.
  auto* label = mf.findChild<QLabel*>(QStringLiteral("ReplayStatus"));
  ASSERT_NE(label, nullptr);
  const QString ended = QString::fromStdString(Str(65103)).section(' ', 0, 1);  // "Replay of"
  ASSERT_TRUE(WaitFor([&] { mf.RefreshReplayStatus(); return label->text().startsWith(ended); }, 20000))
      << label->text().toStdString();
  EXPECT_TRUE(label->isVisibleTo(&mf));
  EXPECT_TRUE(label->text().contains("office.pcap")) << label->text().toStdString();
  EXPECT_TRUE(label->text().contains("1,000 frames")) << label->text().toStdString();
  // The log is drained every 300 ms.
  ASSERT_TRUE(WaitFor([&] { return app->Traffic()->Traffic()->Count() >= uint32_t(kHosts); }, 5000));
  QThread::msleep(400);
  QCoreApplication::processEvents();
  mf.OnTimer(3);

  app->TaskClick(TaskFolder::kTraffic, 1);  // Host Table
  auto* f = qobject_cast<CTrafficFrame*>(app->TaskWindowSlot[1].data());
  ASSERT_NE(f, nullptr);
  auto* v = qobject_cast<CTrafficView*>(f->centralWidget());
  ASSERT_NE(v, nullptr);
  // The server and every client.
  ASSERT_TRUE(WaitFor([&] {
    if (f->EntryCount() == 0) f->StartPassNow();
    return v->gridModel()->rowCount() == kHosts + 1;
  }, 20000)) << v->gridModel()->rowCount();
  // The rows are fed into the grid one by one after the pass.
  ASSERT_TRUE(WaitFor([&] { return !f->WorkersBusy() && !v->gridModel()->cellText(kHosts, 0).isEmpty(); }, 20000));
  int packets_col = -1;
  for (int c = 0; c < v->gridModel()->columnCount(); ++c)
    if (v->gridModel()->header(c) == QString::fromStdString(Str(62764))) packets_col = c;
  ASSERT_GE(packets_col, 0);
  // Each client sent kPerHost frames; the server saw all of them.
  uint64_t clients = 0, server = 0;
  for (int r = 0; r < v->gridModel()->rowCount(); ++r) {
    const uint64_t n = v->gridModel()->cellText(r, packets_col).remove(',').toULongLong();
    if (v->gridModel()->cellText(r, 0).contains("10.9.0.1")) server = n;
    else clients += n;
  }
  EXPECT_EQ(server, uint64_t(kHosts * kPerHost));
  EXPECT_EQ(clients, uint64_t(kHosts * kPerHost));

  // Nothing of the window may be left in the event queue when the test ends.
  ASSERT_TRUE(WaitFor([&] { return !f->WorkersBusy(); }, 10000));
  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  SetMessageHandler({});
}

// File > Open reads a file at once, not at its own pace: an hour's capture
// (three frames half an hour apart) is counted whole and its replay has
// ended long before an hour has gone, although --speed was not given.
TEST(CaptureFile, OpenReadsAnHoursFileAtOnce) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n");
  WriteTinyPcap(home.file("first.pcap"));
  {
    std::ofstream out(home.file("hour.pcap"), std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
    const unsigned char frame[60] = {0x02, 0, 0, 0, 0, 0x02, 0x02, 0, 0, 0, 0, 0x03, 0x08, 0x00,
                                     0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 192, 168, 1, 3, 192, 168, 1, 2,
                                     0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};
    for (uint32_t i = 0; i < 3; ++i) {
      u32(1700000000 + i * 1800), u32(0), u32(sizeof frame), u32(sizeof frame);
      out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
  }
  SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
  AppOptions o;
  o.home = home.str();
  o.replay = home.file("first.pcap");
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  mf.KillTimer(5);
  ASSERT_TRUE(app->OpenCaptureFile(home.file("hour.pcap")));
  auto* label = mf.findChild<QLabel*>(QStringLiteral("ReplayStatus"));
  ASSERT_NE(label, nullptr);
  const QString ended = QString::fromStdString(Str(65103)).section(' ', 0, 1);  // "Replay of"
  // The deadline only ends a hang; paced, the file would take an hour.
  ASSERT_TRUE(WaitFor([&] { mf.RefreshReplayStatus(); return label->text().startsWith(ended); }, 120000))
      << label->text().toStdString();
  EXPECT_TRUE(label->text().contains("hour.pcap")) << label->text().toStdString();
  EXPECT_TRUE(label->text().contains("3 frames")) << label->text().toStdString();
  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  SetMessageHandler({});
}

// A lookup that may not grow (LookupBudget=0) fills on a file of 400 pairs:
// the status bar says how many frames went uncounted, and its button raises
// the budget (kept in the settings) and reads the file again, whole.
TEST(CaptureFile, AFullLookupIsShownAndTheFileIsReadAgainWithALargerBudget) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\nMaxLogLookup=256\nLookupBudget=0\n");
  constexpr int kHosts = 400, kPerHost = 2;
  WriteHostsPcap(home.file("office.pcap"), kHosts, kPerHost);
  WriteTinyPcap(home.file("first.pcap"));
  AppOptions o;
  o.home = home.str();
  o.replay = home.file("first.pcap");
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  ASSERT_TRUE(app->OpenCaptureFile(home.file("office.pcap")));
  auto* button = mf.findChild<QToolButton*>(QStringLiteral("LookupFull"));
  ASSERT_NE(button, nullptr);
  auto lookup = [&] { return app->Traffic()->Traffic(); };
  // 144 of the 400 pairs find no room, both of their frames.
  ASSERT_TRUE(WaitFor([&] { return lookup()->Dropped() == uint64_t(144 * kPerHost); }, 20000)) << lookup()->Dropped();
  mf.RefreshLookupStatus();
  EXPECT_TRUE(button->isVisibleTo(&mf));
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->text().toStdString(), "Lookup budget reached: 288 frames not counted");
  EXPECT_TRUE(button->toolTip().contains("(256 records, lookup budget 0 MiB): 288 frames")) << button->toolTip().toStdString();
  EXPECT_TRUE(button->toolTip().contains("Raise the lookup budget to 256 MiB and read the file again"))
      << button->toolTip().toStdString();

  button->click();
  EXPECT_EQ(app->settings.LookupBudget, 256u);
  ASSERT_TRUE(WaitFor([&] { return lookup()->Count() == uint32_t(kHosts); }, 20000)) << lookup()->Count();
  ASSERT_TRUE(WaitFor([&] {
    ReplayProgress p;
    return app->Driver().GetReplayProgress(&p) && p.finished;
  }, 20000));
  QThread::msleep(400);
  mf.OnTimer(3);
  EXPECT_FALSE(lookup()->Full());
  uint64_t packets = 0;
  for (uint32_t i = 0; i < lookup()->Count(); ++i) packets += lookup()->Read(i).packets;
  EXPECT_EQ(packets, uint64_t(kHosts * kPerHost));
  mf.RefreshLookupStatus();
  EXPECT_FALSE(button->isVisibleTo(&mf));

  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// A capture file dropped on the main window is opened as File > Open Capture opens it; what is
// not one local file (two files, a folder, a remote address) is not taken.
TEST(CaptureFile, AFileDroppedOnTheMainWindowIsOpened) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[Log]\nProtocolLayer=1\n");
  WriteTinyPcap(home.file("first.pcap"));
  constexpr int kHosts = 9, kPerHost = 4;
  WriteHostsPcap(home.file("dropped.pcap"), kHosts, kPerHost);
  std::vector<QString> messages;
  SetMessageHandler([&](const QString& text, MsgIcon, QMessageBox::StandardButtons) {
    messages.push_back(text);
    return QMessageBox::Ok;
  });
  AppOptions o;
  o.home = home.str();
  o.replay = home.file("first.pcap");
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  mf.KillTimer(5);
  EXPECT_TRUE(mf.acceptDrops());

  auto drag = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&mf, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&mf, &drop);
    return drop.isAccepted();
  };
  const QUrl file = QUrl::fromLocalFile(QString::fromStdString(home.file("dropped.pcap")));
  EXPECT_FALSE(drag({file, QUrl::fromLocalFile(QString::fromStdString(home.file("first.pcap")))}));
  EXPECT_FALSE(drag({QUrl::fromLocalFile(QString::fromStdString(home.str()))}));
  EXPECT_FALSE(drag({QUrl(QStringLiteral("https://example.invalid/dropped.pcap"))}));
  ASSERT_TRUE(drag({file}));
  ASSERT_TRUE(WaitFor([&] { return !app->RecentFiles().empty() && app->RecentFiles().front() == home.file("dropped.pcap"); },
                      10000));
  EXPECT_TRUE(messages.empty()) << messages.front().toStdString();
  EXPECT_EQ(app->RecentFiles().size(), 1u);

  // Its frames reach the Host Table: the server and every client.
  ASSERT_TRUE(WaitFor([&] { return app->Traffic()->Traffic()->Count() >= uint32_t(kHosts); }, 20000));
  QThread::msleep(400);
  QCoreApplication::processEvents();
  mf.OnTimer(3);
  app->TaskClick(TaskFolder::kTraffic, 1);
  auto* f = qobject_cast<CTrafficFrame*>(app->TaskWindowSlot[1].data());
  ASSERT_NE(f, nullptr);
  auto* v = qobject_cast<CTrafficView*>(f->centralWidget());
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    if (f->EntryCount() == 0) f->StartPassNow();
    return v->gridModel()->rowCount() == kHosts + 1;
  }, 20000)) << v->gridModel()->rowCount();

  ASSERT_TRUE(WaitFor([&] { return !f->WorkersBusy(); }, 10000));
  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  SetMessageHandler({});
}

}  // namespace
}  // namespace nv::testing

namespace nv::testing {
namespace {

// The program on a small first file, for File > Open to replace.
struct OpenRun {
  TempHome home;
  std::unique_ptr<CNetvaneApp> app;
  explicit OpenRun(bool* ok) {
    home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[View]\nConsole=1\n");
    WriteTinyPcap(home.file("first.pcap"));
    SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
    AppOptions o;
    o.home = home.str();
    o.replay = home.file("first.pcap");
    o.speed = 0;
    o.splash = false;
    app = std::make_unique<CNetvaneApp>(std::move(o));
    *ok = app->InitInstance();
    if (*ok) app->MainFrame()->KillTimer(5);
  }
  ~OpenRun() {
    app.reset();
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    SetMessageHandler({});
  }
  CMainFrame& frame() { return *app->MainFrame(); }
  // File > Open as a user does it: the file named, the pace chosen (an entry
  // of the dialog's list; -1 leaves it as offered), Open.
  bool OpenFromMenu(const std::string& path, int pace, int* offered = nullptr) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      auto* box = dlg->findChild<QComboBox*>(QStringLiteral("replayPace"));
      if (!box) {
        dlg->reject();
        return;
      }
      seen = true;
      if (offered) *offered = box->currentIndex();
      if (pace >= 0) box->setCurrentIndex(pace);
      dlg->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(dlg)->accept();
    });
    frame().RouteCommand(cmd::kOpenCapture);
    return seen;
  }
  ReplayProgress Progress() {
    ReplayProgress p;
    app->Driver().GetReplayProgress(&p);
    return p;
  }
  QString Status() {
    frame().RefreshReplayStatus();
    return frame().findChild<QLabel*>(QStringLiteral("ReplayStatus"))->text();
  }
};

// 200 clients' 50 frames each; with `gap` 20 clients' 10 (a fifth of a
// second at the file's own pace), then one more frame 1000 s later, where a
// paced replay waits.
std::string WriteGapFile(const TempHome& home, bool gap, uint64_t* frames) {
  const std::string path = home.file(gap ? "gap.pcap" : "hosts.pcap");
  const int hosts = gap ? 20 : 200, per_host = gap ? 10 : 50;
  WriteHostsPcap(path, hosts, per_host);
  *frames = uint64_t(hosts) * per_host;
  if (gap) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    unsigned char f[60] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 1, 1, 0x08, 0x00, 0x45, 0, 0, 46, 0, 1, 0, 0,
                           64, 17, 0, 0, 10, 1, 0, 1, 10, 9, 0, 1, 0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};
    u32(1772442000 + 1000), u32(0), u32(sizeof f), u32(sizeof f);
    out.write(reinterpret_cast<const char*>(f), sizeof f);
  }
  return path;
}

}  // namespace

// File > Open offers to read the file as fast as it can be read, and does:
// the replay reaches the whole file with every frame counted, in the status
// bar, the statistics and the Console Panel alike.
TEST(CaptureFile, OpenFromTheMenuReadsTheWholeFileWithEveryFrameCounted) {
  bool ok = false;
  OpenRun run(&ok);
  ASSERT_TRUE(ok);
  uint64_t frames = 0;
  const std::string path = WriteGapFile(run.home, false, &frames);
  int offered = -1;
  ASSERT_TRUE(run.OpenFromMenu(path, -1, &offered)) << "no pace in the Open dialog";
  EXPECT_EQ(offered, 0) << "as fast as it can be read, unless chosen otherwise";
  EXPECT_EQ(run.app->ReplaySpeed(), 0.0);
  ASSERT_TRUE(WaitFor([&] { return run.Progress().finished; }, 60000));
  const ReplayProgress p = run.Progress();
  EXPECT_FALSE(p.cancelled);
  EXPECT_EQ(p.bytes, p.size) << "100% of the file";
  EXPECT_EQ(p.frames, frames);
  const QString status = run.Status();
  EXPECT_TRUE(status.contains(QStringLiteral("10,000 frames"))) << status.toStdString();
  EXPECT_FALSE(run.frame().findChild<QToolButton*>(QStringLiteral("ReplayCancel"))->isVisible());
  ASSERT_TRUE(WaitFor([&] { return run.app->stat.TotalPackets == frames; }, 30000)) << run.app->stat.TotalPackets;
  EXPECT_EQ(run.app->RecentFiles().front(), path);
}

// Cancel stops a paced read where it is, and what was read stays counted;
// the Replay menu reads the bound file again from its start at another pace.
TEST(CaptureFile, CancelKeepsWhatWasCountedAndTheReplayMenuReadsAgainAtAnotherPace) {
  bool ok = false;
  OpenRun run(&ok);
  ASSERT_TRUE(ok);
  uint64_t before_gap = 0;
  const std::string path = WriteGapFile(run.home, true, &before_gap);
  ASSERT_TRUE(run.OpenFromMenu(path, 1));  // at its own pace: the last frame is 1000 s on
  EXPECT_EQ(run.app->ReplaySpeed(), 1.0);
  ASSERT_TRUE(WaitFor([&] { return run.Progress().frames == before_gap; }, 60000)) << run.Progress().frames;
  auto* cancel = run.frame().findChild<QToolButton*>(QStringLiteral("ReplayCancel"));
  ASSERT_NE(cancel, nullptr);
  run.frame().RefreshReplayStatus();
  EXPECT_FALSE(cancel->isHidden()) << "Cancel is offered while the file is read";
  run.frame().FillReplayMenu();
  auto* cancel_item = run.frame().ReplayMenu()->findChild<QAction*>(QStringLiteral("ReplayCancelAction"));
  ASSERT_NE(cancel_item, nullptr);
  EXPECT_TRUE(cancel_item->isEnabled());
  cancel->click();
  ASSERT_TRUE(WaitFor([&] { return run.Progress().finished; }, 30000));
  const ReplayProgress p = run.Progress();
  EXPECT_TRUE(p.cancelled);
  EXPECT_EQ(p.frames, before_gap);
  EXPECT_LT(p.bytes, p.size);
  const QString status = run.Status();
  EXPECT_TRUE(status.startsWith(QString::fromStdString(Str(63620)).section(' ', 0, 1))) << status.toStdString();
  EXPECT_TRUE(status.contains(QStringLiteral("200 frames counted"))) << status.toStdString();
  ASSERT_TRUE(WaitFor([&] { return run.app->stat.TotalPackets == before_gap; }, 30000)) << run.app->stat.TotalPackets;
  // The lookups keep the 20 client-server pairs read before the cancel.
  EXPECT_TRUE(WaitFor([&] { return run.app->Traffic()->Traffic()->Count() == 20u; }, 30000))
      << run.app->Traffic()->Traffic()->Count();
  run.frame().FillReplayMenu();
  EXPECT_FALSE(run.frame().ReplayMenu()->findChild<QAction*>(QStringLiteral("ReplayCancelAction"))->isEnabled());

  // Replay > As fast as it can be read: the same file again, whole this time.
  QAction* fast = nullptr;
  for (QAction* a : run.frame().ReplayMenu()->actions())
    if (a->isCheckable() && a->data().toDouble() == 0) fast = a;
  ASSERT_NE(fast, nullptr);
  EXPECT_FALSE(fast->isChecked());
  fast->trigger();
  EXPECT_EQ(run.app->ReplaySpeed(), 0.0);
  ASSERT_TRUE(WaitFor([&] { return run.Progress().finished; }, 60000));
  EXPECT_FALSE(run.Progress().cancelled);
  EXPECT_EQ(run.Progress().frames, before_gap + 1);
  run.frame().FillReplayMenu();
  for (QAction* a : run.frame().ReplayMenu()->actions())
    if (a->isCheckable()) EXPECT_EQ(a->isChecked(), a->data().toDouble() == 0) << a->text().toStdString();
}

}  // namespace nv::testing
