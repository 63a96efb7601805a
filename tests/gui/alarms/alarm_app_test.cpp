// SPDX-License-Identifier: GPL-3.0-or-later
// AddAlarm and the alarm sources inside the running application (scripted
// driver): the window brought up by AutoAlarm, the warnings, the password
// records of timer 6 and Refresh, the duplicate-address hand-over from a
// worker thread, and an alarm that cannot be written.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <cstring>
#include <deque>
#include <filesystem>
#include <thread>
#include <vector>

#include "alarms/alarm_sources.h"
#include "alarms/event_log.h"
#include "capture/password/password_record.h"
#include "gui/alarms/alarm_center.h"
#include "gui/alarms/alarm_frame.h"
#include "gui/alarms/alarm_view.h"
#include "gui/app/app_extensions.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/support/app_harness.h"
#include "refdb/peerlist.h"

namespace nv::testing {
namespace {

// The scripted driver, with password records for the alarm poll.
class AlarmDriver : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  int PollAlarm(void* buffer, size_t size) override {
    ++alarm_polls;
    std::vector<PasswordRecord> batch;
    if (!batches.empty()) {
      batch = batches.front();
      batches.pop_front();
    }
    auto* b = static_cast<uint8_t*>(buffer);
    std::memset(b, 0, 4);
    const uint16_t n = static_cast<uint16_t>(batch.size());
    std::memcpy(b, &n, 2);
    for (size_t i = 0; i < batch.size() && 4 + (i + 1) * sizeof(PasswordRecord) <= size; ++i)
      std::memcpy(b + 4 + i * sizeof(PasswordRecord), &batch[i], sizeof(PasswordRecord));
    return 1;
  }
  std::deque<std::vector<PasswordRecord>> batches;
  int alarm_polls = 0;
};

PasswordRecord Login(uint8_t client, uint8_t server, uint16_t port, const char* user, bool failed) {
  PasswordRecord r{};
  r.failed = failed ? 1 : 0;
  const uint8_t a[4] = {10, 0, 0, client}, b[4] = {10, 0, 0, server};
  std::memcpy(r.first_ip, a, 4);
  std::memcpy(r.second_ip, b, 4);
  r.port = port;
  std::strncpy(r.user, user, sizeof r.user);
  return r;
}

AlarmRecord Rec(int i) { return MakeAlarmRecord(5, 1700000000 + i, "alarm " + std::to_string(i), false); }

class AlarmAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAlarmBeeper([this] { ++beeps; });
  }
  void TearDown() override { SetAlarmBeeper({}); }

  bool Start() {
    AppOptions o;
    o.home = h.home.str();
    o.splash = false;
    auto d = std::make_unique<AlarmDriver>(&h.script, &h.calls);
    driver = d.get();
    o.driver = std::move(d);
    h.app = std::make_unique<CNetvaneApp>(std::move(o));
    if (!h.app->InitInstance()) return false;
    h.frame().KillTimer(5);
    return true;
  }
  CAlarmView* View() { return OpenAlarmView(*h.app); }
  EventLogContents File() { return ReadEventLog(h.home.file("event.log")); }
  int Shown(unsigned id) {
    int n = 0;
    const QString t = QString::fromStdString(Str(id));
    for (auto& m : h.messages) n += m.text == t;
    return n;
  }

  AppHarness h;
  AlarmDriver* driver = nullptr;
  int beeps = 0;
};

TEST_F(AlarmAppTest, TheAlarmLogKindIsTheRealWindow) {
  ASSERT_TRUE(Start());
  h.app->TaskClick(TaskFolder::kAlarm, 1);
  auto* frame = qobject_cast<CAlarmFrame*>(h.app->TaskWindowSlot[6].data());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->windowTitle(), "Alarm Log");
  EXPECT_EQ(View(), frame->View());
  // The task panel's Traffic folder opens the same window.
  h.app->TaskClick(TaskFolder::kTraffic, 6);
  EXPECT_EQ(h.WindowCount(), 1);
}

TEST_F(AlarmAppTest, WithAutoAlarmTheFirstAlarmBringsTheWindowUp) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 1;
  AddAlarm(*h.app, Rec(0));
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(h.home.file("event.log")), 144u);
  ASSERT_NE(View(), nullptr);
  EXPECT_NE(h.app->TaskWindowSlot[6].data(), nullptr);
  EXPECT_EQ(View()->model()->rowCount(), 1);  // loaded from the file, no message

  // A minimised window comes back and takes the next alarm.
  QMdiSubWindow* sub = h.frame().SubWindowOf(h.app->TaskWindowSlot[6]);
  ASSERT_NE(sub, nullptr);
  sub->showMinimized();
  AddAlarm(*h.app, Rec(1));
  EXPECT_FALSE(sub->isMinimized());
  EXPECT_EQ(View()->model()->rowCount(), 2);
  EXPECT_EQ(View()->Text(1, CAlarmView::kDescription), "alarm 1");
  EXPECT_EQ(h.WindowCount(), 1);
}

// The Alarm Log comes up at an alarm; the window the user works in keeps
// the focus unless the Preferences give it to the log.
TEST_F(AlarmAppTest, AnAlarmBringsTheLogUpWithoutTakingTheFocusUnlessAskedTo) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 1;
  h.app->settings.AlarmFocus = 0;
  auto* work = new QWidget;
  work->setWindowTitle(QStringLiteral("Working"));
  QMdiSubWindow* working = h.frame().AddChildFrame(work);
  working->show();
  h.frame().Workspace()->setActiveSubWindow(working);
  ASSERT_EQ(h.frame().Workspace()->currentSubWindow(), working);

  AddAlarm(*h.app, Rec(0));  // the log opens
  ASSERT_NE(View(), nullptr);
  EXPECT_EQ(h.frame().Workspace()->currentSubWindow(), working);
  QMdiSubWindow* log = h.frame().SubWindowOf(h.app->TaskWindowSlot[6]);
  ASSERT_NE(log, nullptr);
  log->showMinimized();
  h.frame().Workspace()->setActiveSubWindow(working);
  AddAlarm(*h.app, Rec(1));  // open already: back on the screen, not active
  EXPECT_FALSE(log->isMinimized());
  EXPECT_EQ(h.frame().Workspace()->currentSubWindow(), working);
  EXPECT_EQ(View()->model()->rowCount(), 2);

  h.app->settings.AlarmFocus = 1;
  AddAlarm(*h.app, Rec(2));
  EXPECT_EQ(h.frame().Workspace()->currentSubWindow(), log);
}

TEST_F(AlarmAppTest, WithoutAutoAlarmTheOpenWindowIsToldButNotActivated) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 0;
  AddAlarm(*h.app, Rec(0));
  EXPECT_EQ(View(), nullptr);  // no window of its own accord
  h.app->TaskClick(TaskFolder::kAlarm, 1);
  ASSERT_NE(View(), nullptr);
  EXPECT_EQ(View()->model()->rowCount(), 1);
  QMdiSubWindow* sub = h.frame().SubWindowOf(h.app->TaskWindowSlot[6]);
  sub->showMinimized();
  AddAlarm(*h.app, Rec(1));
  EXPECT_TRUE(sub->isMinimized());
  EXPECT_EQ(View()->model()->rowCount(), 2);
  EXPECT_EQ(Shown(64088), 0);
}

TEST_F(AlarmAppTest, WithoutAutoAlarmEveryAlarmBeyondTheThousandthWarns) {
  std::vector<AlarmRecord> recs;
  for (int i = 0; i < 999; ++i) recs.push_back(Rec(i));
  ASSERT_TRUE(RewriteEventLog(h.home.file("event.log"), recs));
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 0;
  AddAlarm(*h.app, Rec(999));  // the 1000th: no warning
  EXPECT_EQ(Shown(64088), 0);
  AddAlarm(*h.app, Rec(1000));
  AddAlarm(*h.app, Rec(1001));
  EXPECT_EQ(Shown(64088), 2);
  EXPECT_EQ(File().records.size(), 1002u);
}

TEST_F(AlarmAppTest, APasswordBatchIsOneTimeOneBeepAndTheTextsOfTheLogins) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(h.frame().HasTimer(6));  // PasswordAlarm is on by default
  h.app->settings.AutoAlarm = 0;
  // 10.0.0.1 is the station itself, which the address book names.
  std::string station;
  const uint8_t station_ip[4] = {10, 0, 0, 1};
  uint32_t sip;
  std::memcpy(&sip, station_ip, 4);
  ASSERT_EQ(h.frame().Peerlist()->GetHost(sip, nullptr, station), 0);
  ASSERT_FALSE(station.empty());
  driver->batches.push_back({Login(7, 2, 21, "bob", false), Login(3, 4, 110, "carol", true),
                             Login(5, 6, 143, "dave", false), Login(1, 9, 23, "eve", false)});
  h.frame().OnTimer(6);
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 4u);
  EXPECT_EQ(DescriptionText(f.records[0]),
            "FTP  password transaction between 10.0.0.7 and 10.0.0.2 is not encrypted (USER:bob)");
  EXPECT_EQ(f.records[0].Severity, 5);
  EXPECT_EQ(DescriptionText(f.records[1]),
            "POP3  password authentication between 10.0.0.3 and 10.0.0.4 failed (USER:carol)");
  EXPECT_EQ(f.records[1].Severity, 2);
  EXPECT_EQ(DescriptionText(f.records[2]),
            "IMAP4  password transaction between 10.0.0.5 and 10.0.0.6 is not encrypted (USER:dave)");
  EXPECT_EQ(DescriptionText(f.records[3]),
            "Telnet  password transaction between " + station + " and 10.0.0.9 is not encrypted (USER:eve)");
  for (const AlarmRecord& r : f.records) {
    EXPECT_EQ(r.TimeStamp, f.records[0].TimeStamp);
    EXPECT_EQ(r.MinuteOnly, 1);
  }
  EXPECT_EQ(beeps, 1);

  // An empty poll raises nothing and is silent.
  h.frame().OnTimer(6);
  EXPECT_EQ(File().records.size(), 4u);
  EXPECT_EQ(beeps, 1);
}

TEST_F(AlarmAppTest, RefreshPollsAtOnceWhilePollingRuns) {
  ASSERT_TRUE(Start());
  h.app->TaskClick(TaskFolder::kAlarm, 1);
  auto* frame = qobject_cast<CAlarmFrame*>(h.app->TaskWindowSlot[6].data());
  ASSERT_NE(frame, nullptr);
  auto enabled = [&] {
    CommandUiEvent u(cmd::kRefresh);
    QCoreApplication::sendEvent(frame, &u);
    return u.enabled();
  };
  EXPECT_TRUE(enabled());
  driver->batches.push_back({Login(1, 2, 21, "bob", false)});
  CommandEvent c(cmd::kRefresh);
  QCoreApplication::sendEvent(frame, &c);
  EXPECT_TRUE(c.isAccepted());
  EXPECT_EQ(frame->View()->model()->rowCount(), 1);

  h.frame().StopAlarmPolling();
  EXPECT_FALSE(enabled());
  const int polls = driver->alarm_polls;
  CommandEvent again(cmd::kRefresh);
  QCoreApplication::sendEvent(frame, &again);
  EXPECT_EQ(driver->alarm_polls, polls);

  // "StartAlarm" (the preference switched on) starts polling again.
  SendMsg(&h.frame(), Msg::StartAlarm);
  EXPECT_TRUE(h.frame().HasTimer(6));
  EXPECT_TRUE(enabled());
}

TEST_F(AlarmAppTest, ADuplicateFoundOnAWorkerThreadIsAddedOnTheWindowThread) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 0;
  const uint8_t mac[6] = {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33};
  Host holder{};
  const uint8_t held[6] = {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC};
  std::memcpy(holder.mac, held, 6);
  const uint8_t ip_bytes[4] = {192, 168, 1, 5};
  uint32_t ip;
  std::memcpy(&ip, ip_bytes, 4);
  std::thread worker([&] { h.frame().PostDuplicateAddress(mac, ip, "PC1", holder); });
  worker.join();
  EXPECT_TRUE(File().records.empty());  // nothing until the window thread runs
  Flush();
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 1u);
  EXPECT_EQ(DescriptionText(f.records[0]),
            "Duplicate IP address 192.168.1.5 from nodes 00A024112233 (PC1) and 006008AABBCC");
  EXPECT_EQ(f.records[0].Severity, 5);
  EXPECT_EQ(f.records[0].MinuteOnly, 0);
  EXPECT_EQ(beeps, 1);
}

TEST_F(AlarmAppTest, AnAlarmThatCannotBeWrittenStaysInTheWindowAndTheUserIsToldOnce) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 1;
  AddAlarm(*h.app, Rec(0));
  ASSERT_NE(View(), nullptr);
  // event.log replaced by a folder: appends fail.
  std::filesystem::remove(h.home.file("event.log"));
  std::filesystem::create_directory(h.home.file("event.log"));
  AddAlarm(*h.app, Rec(1));
  AddAlarm(*h.app, Rec(2));
  EXPECT_EQ(View()->model()->rowCount(), 3);
  EXPECT_EQ(View()->Text(2, CAlarmView::kDescription), "alarm 2");
  int told = 0;
  for (auto& m : h.messages) told += m.text.startsWith("The alarm could not be written to ");
  EXPECT_EQ(told, 1);

  // The file back: the next alarm writes the kept ones first.
  std::filesystem::remove(h.home.file("event.log"));
  ASSERT_TRUE(RewriteEventLog(h.home.file("event.log"), std::vector<AlarmRecord>{Rec(0)}));
  AddAlarm(*h.app, Rec(3));
  EXPECT_EQ(View()->model()->rowCount(), 4);
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(DescriptionText(f.records[i]), "alarm " + std::to_string(i));
}

TEST_F(AlarmAppTest, AlarmsKeptWithNoWindowOpenAreWrittenAtTheEndOfTheRun) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 0;
  std::filesystem::create_directory(h.home.file("event.log"));
  AddAlarm(*h.app, Rec(0));
  AddAlarm(*h.app, Rec(1));
  EXPECT_EQ(View(), nullptr);
  std::filesystem::remove(h.home.file("event.log"));
  h.app.reset();
  Flush();
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(DescriptionText(f.records[1]), "alarm 1");
}

TEST_F(AlarmAppTest, ClosingTheWindowRewritesTheFileAndFreesTheSlot) {
  ASSERT_TRUE(Start());
  h.app->settings.AutoAlarm = 1;
  for (int i = 0; i < 3; ++i) AddAlarm(*h.app, Rec(i));
  ASSERT_NE(View(), nullptr);
  View()->setCurrentIndex(View()->model()->index(0, 0));
  View()->OnCommand(alarmcmd::kClearCurrent);
  h.frame().SubWindowOf(h.app->TaskWindowSlot[6])->close();
  Flush();
  EXPECT_EQ(h.app->TaskWindowSlot[6].data(), nullptr);
  EXPECT_EQ(View(), nullptr);
  EventLogContents f = File();
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(DescriptionText(f.records[0]), "alarm 1");
}

}  // namespace
}  // namespace nv::testing
