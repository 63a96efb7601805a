// SPDX-License-Identifier: GPL-3.0-or-later
// The program keeping traffic records ([Records] Enabled=1): a capture file
// read with no window open goes into history.db period by period as the
// main window merges it, and what the store sums is what the lookups hold.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <map>

#include "accounting/lookup_tables.h"
#include "base/test_home.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/message_box.h"
#include "history/sqlite_store.h"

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

// `hosts` clients 10.1.0.h each sending a UDP frame to 10.9.0.1 every
// second for `seconds` seconds from 09:00:00 UTC on 2026-03-02.
void WriteSecondsPcap(const std::string& path, int hosts, int seconds) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
  for (int s = 0; s < seconds; ++s)
    for (int h = 1; h <= hosts; ++h) {
      unsigned char f[60] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 1, uint8_t(h), 0x08, 0x00,
                             0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 1, 0, uint8_t(h), 10, 9, 0, 1,
                             0x30, 0x39, 0x00, 0x35, 0, 26, 0, 0};
      u32(1772442000 + s), u32(static_cast<uint32_t>(h) * 1000), u32(sizeof f), u32(sizeof f);
      out.write(reinterpret_cast<const char*>(f), sizeof f);
    }
}

TEST(Records, AFileReadWithNoWindowOpenIsKeptPeriodByPeriod) {
  TempHome home;
  home.Write("settings.ini", "[Preference]\nDNSLookup=0\nPasswordAlarm=0\n[Records]\nEnabled=1\nPeriod=60\n");
  constexpr int kHosts = 20, kSeconds = 150;
  WriteSecondsPcap(home.file("office.pcap"), kHosts, kSeconds);
  SetMessageHandler([](const QString&, MsgIcon, QMessageBox::StandardButtons) { return QMessageBox::Ok; });

  AppOptions o;
  o.home = home.str();
  o.replay = home.file("office.pcap");
  o.speed = 0;
  o.splash = false;
  auto app = std::make_unique<CNetvaneApp>(std::move(o));
  ASSERT_TRUE(app->InitInstance());
  CMainFrame& mf = *app->MainFrame();
  // Every frame merged: each client's pair has its 150 frames.
  auto merged = [&] {
    const auto t = app->Traffic()->Traffic();
    uint64_t n = 0;
    for (uint32_t i = 0; i < t->Count(); ++i) n += t->Read(i).packets;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] {
    mf.OnTimer(3);
    return merged() == uint64_t{kHosts} * kSeconds;
  }, 30000)) << merged();
  // Closing writes the open period.
  app.reset();
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  SetMessageHandler({});

  history::SqliteStoreOptions ro;
  ro.read_only = true;
  std::string notice, why;
  auto store = history::SqliteHistoryStore::Open(home.file("history.db"), ro, &notice, &why);
  ASSERT_NE(store, nullptr) << why;
  // Three periods of the file's own minutes: 09:00, 09:01 and 09:02.
  std::vector<history::TimelinePoint> minutes;
  ASSERT_TRUE(store->ReadTimeline({1772442000, 1772442000 + 3600, ""}, 60, &minutes, &why)) << why;
  ASSERT_EQ(minutes.size(), 3u);
  EXPECT_EQ(minutes[0].start, 1772442000);
  EXPECT_EQ(minutes[0].packets, uint64_t{kHosts} * 60);
  EXPECT_EQ(minutes[2].packets, uint64_t{kHosts} * 30);
  std::vector<history::HostRow> hosts;
  ASSERT_TRUE(store->ReadHosts({1772442000, 1772442000 + 3600, ""}, 0, &hosts, &why)) << why;
  ASSERT_EQ(hosts.size(), static_cast<size_t>(kHosts + 1));
  EXPECT_EQ(hosts[0].addr[0], 10);
  EXPECT_EQ(hosts[0].addr[1], 9);  // the server, busiest
  EXPECT_EQ(hosts[0].packets_in, uint64_t{kHosts} * kSeconds);
  for (size_t i = 1; i < hosts.size(); ++i) EXPECT_EQ(hosts[i].packets_out, uint64_t{kSeconds});
}

}  // namespace
}  // namespace nv::testing
