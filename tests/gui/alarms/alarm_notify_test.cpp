// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications and the tray icon's unread count, inside the running
// application (scripted driver): a private dbus-daemon started by the test,
// and on it a receiver of ours registered as org.freedesktop.Notifications
// that keeps what the program sends. Without the service or the bus nothing
// hangs and nothing is shown.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVariantMap>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"
#include "base/clock.h"
#include "base/strings.h"
#include "gui/alarms/alarm_center.h"
#include "gui/alarms/alarm_notifier.h"
#include "gui/app/window_kinds.h"
#include "gui/support/app_harness.h"
#include "base/wait_until.h"
#include "gui/app/child_frame.h"
#include "gui/app/window_doc.h"

namespace nv::testing {
namespace {

struct Received {
  QString app, icon, summary, body;
  QStringList actions;
  QVariantMap hints;
  int timeout = 0;
};

class NotificationReceiver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  std::vector<Received> got;
 public slots:
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    got.push_back({app, icon, summary, body, actions, hints, timeout});
    return static_cast<uint>(got.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// dbus-daemon --session of our own, for the length of a test.
class PrivateBus {
 public:
  bool Start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    address_ = QString::fromStdString(line);
    return !address_.isEmpty();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const QString& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  QString address_;
};

bool Pump(const std::function<bool()>& done) {
  return WaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  });
}

int KindOfFrame(QWidget* frame) {
  auto* f = qobject_cast<CChildFrame*>(frame);
  return f && f->GetDocument() ? f->GetDocument()->KindId() : 0;
}

AlarmRecord Alarm(uint8_t severity, const std::string& text) {
  return MakeAlarmRecord(severity, StampNow(), text, false);
}

class AlarmNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QStandardPaths_has("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is needed (apt-get install dbus-daemon)";
    old_address_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    old_runtime_ = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    if (receiver_bus_) {
      QDBusConnection::disconnectFromBus(QStringLiteral("nv-test-receiver"));
      receiver_bus_ = false;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", old_address_);
    if (old_runtime_.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
    else qputenv("XDG_RUNTIME_DIR", old_runtime_);
  }
  static bool QStandardPaths_has(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
  }
  // The receiver on `bus`, under the service name of the desktop's notifications.
  void Receive(const PrivateBus& bus) {
    QDBusConnection c = QDBusConnection::connectToBus(bus.address(), QStringLiteral("nv-test-receiver"));
    ASSERT_TRUE(c.isConnected()) << c.lastError().message().toStdString();
    receiver_bus_ = true;
    ASSERT_TRUE(c.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &receiver_,
                                 QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(c.registerService(QStringLiteral("org.freedesktop.Notifications")));
  }
  void Start(AppHarness& h, const std::string& prefs) {
    h.home.Write("settings.ini", "[Preference]\nAutoAlarm=0\nDNSLookup=0\n" + prefs + "[View]\nConsole=1\n");
    ASSERT_TRUE(h.Start());
  }

  NotificationReceiver receiver_;
  bool receiver_bus_ = false;
  QByteArray old_address_, old_runtime_;
};

TEST_F(AlarmNotify, AlarmsAtOrAboveTheChosenSeverityReachTheDesktopWithTheirUrgency) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  Receive(bus);
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
  AppHarness h;
  Start(h, "NotifySeverity=4\n");
  AlarmNotifier* n = MainAlarmNotifier(*h.app);
  ASSERT_NE(n, nullptr);

  struct Case {
    uint8_t severity;
    const char* text;
    bool notified;
    int urgency;
  } cases[] = {
      {2, "FTP  password failed between 10.0.0.5 and 10.0.0.9 (USER:bob)", false, 0},
      {3, "a threshold of severity three", false, 0},
      {4, "Traffic over threshold on 10.0.0.7", true, 1},
      {5, "FTP  password transaction between 10.0.0.5 and 10.0.0.9 is not encrypted (USER:<b>eve</b>&)", true, 2},
  };
  for (const Case& c : cases) AddAlarmToLog(*h.app, Alarm(c.severity, c.text));
  ASSERT_TRUE(Pump([&] { return receiver_.got.size() >= 2 && n->Shown() >= 2; })) << receiver_.got.size();
  ASSERT_EQ(receiver_.got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i + 2];
    const Received& r = receiver_.got[i];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.app.toStdString(), Str(57344));
    EXPECT_EQ(r.summary.toStdString(), Format(Str(63614).c_str(), int(c.severity)));
    EXPECT_EQ(r.hints.value(QStringLiteral("urgency")).toInt(), c.urgency);
    EXPECT_EQ(r.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("netvane"));
  }
  EXPECT_EQ(receiver_.got[0].body.toStdString(), cases[2].text);
  // A user name off the wire is text, never markup for the notification server.
  EXPECT_EQ(receiver_.got[1].body.toStdString(),
            "FTP  password transaction between 10.0.0.5 and 10.0.0.9 is not encrypted (USER:&lt;b&gt;eve&lt;/b&gt;&amp;)");
  EXPECT_EQ(n->Failed(), 0u);
  EXPECT_EQ(receiver_.got[0].actions.value(0), QStringLiteral("default"));

  // A click on the notification: the service says so, and the Alarm Log opens.
  ASSERT_EQ(h.app->TaskWindowSlot[6], nullptr);
  QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                  QStringLiteral("org.freedesktop.Notifications"),
                                                  QStringLiteral("ActionInvoked"));
  click << 1u << QStringLiteral("default");
  ASSERT_TRUE(QDBusConnection(QStringLiteral("nv-test-receiver")).send(click));
  ASSERT_TRUE(Pump([&] { return h.app->TaskWindowSlot[6] != nullptr; }));
  EXPECT_EQ(KindOfFrame(h.app->TaskWindowSlot[6]), kKindAlarmLog);

  // None: nothing is sent.
  h.app->settings.NotifySeverity = 0;
  AddAlarmToLog(*h.app, Alarm(5, "duplicate address 10.0.0.7"));
  h.app->settings.NotifySeverity = 5;
  AddAlarmToLog(*h.app, Alarm(4, "under five"));
  AddAlarmToLog(*h.app, Alarm(5, "the last one"));
  // One connection's calls arrive in order: once the last is here, any sent before it would be too.
  ASSERT_TRUE(Pump([&] { return receiver_.got.size() >= 3; }));
  ASSERT_EQ(receiver_.got.size(), 3u);
  EXPECT_EQ(receiver_.got[2].body, QStringLiteral("the last one"));
}

TEST_F(AlarmNotify, AStormIsFoldedIntoOneNotificationAtTheWindowsEnd) {
  PrivateBus bus;
  ASSERT_TRUE(bus.Start());
  Receive(bus);
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
  AppHarness h;
  Start(h, "NotifySeverity=1\n");
  AlarmNotifier* n = MainAlarmNotifier(*h.app);
  ASSERT_NE(n, nullptr);
  n->SetFoldWindow(300);
  for (int i = 0; i < kNotifyBurst + 3; ++i) AddAlarmToLog(*h.app, Alarm(i == kNotifyBurst + 1 ? 5 : 2, "alarm " + std::to_string(i)));
  ASSERT_TRUE(Pump([&] { return receiver_.got.size() >= size_t(kNotifyBurst) + 1; })) << receiver_.got.size();
  for (int i = 0; i < kNotifyBurst; ++i) EXPECT_EQ(receiver_.got[size_t(i)].body.toStdString(), "alarm " + std::to_string(i));
  const Received& fold = receiver_.got[size_t(kNotifyBurst)];
  EXPECT_EQ(fold.summary.toStdString(), Str(63616));
  EXPECT_EQ(fold.body.toStdString(), Format(Str(63615).c_str(), 3));
  // The most urgent of those held back.
  EXPECT_EQ(fold.hints.value(QStringLiteral("urgency")).toInt(), 2);
  EXPECT_EQ(n->Posted(), size_t(kNotifyBurst) + 1);
}

TEST_F(AlarmNotify, WithoutTheServiceOrTheBusNothingHangsAndNothingIsShown) {
  {
    // A bus without anyone answering to the notifications' name.
    PrivateBus bus;
    ASSERT_TRUE(bus.Start());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toLocal8Bit());
    AppHarness h;
    Start(h, "NotifySeverity=1\n");
    AlarmNotifier* n = MainAlarmNotifier(*h.app);
    ASSERT_NE(n, nullptr);
    AddAlarmToLog(*h.app, Alarm(5, "nobody listens"));
    ASSERT_TRUE(Pump([&] { return n->Failed() == 1; })) << n->Failed();
    EXPECT_EQ(n->Shown(), 0u);
    EXPECT_EQ(n->Unread(), 1);  // the tray still counts it
  }
  {
    // No bus at all: the address leads nowhere.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nv-no-bus");
    AppHarness h;
    Start(h, "NotifySeverity=1\n");
    AlarmNotifier* n = MainAlarmNotifier(*h.app);
    ASSERT_NE(n, nullptr);
    AddAlarmToLog(*h.app, Alarm(5, "no bus"));
    AddAlarmToLog(*h.app, Alarm(5, "still no bus"));
    EXPECT_EQ(n->Posted(), 0u);
    EXPECT_EQ(n->Failed(), 2u);
    EXPECT_EQ(n->Unread(), 2);
  }
}

TEST_F(AlarmNotify, TheTrayCountsAlarmsUntilTheAlarmLogIsLookedAt) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nv-no-bus");
  AppHarness h;
  Start(h, "NotifySeverity=0\n");
  AlarmNotifier* n = MainAlarmNotifier(*h.app);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(n->Tray(), nullptr);
  EXPECT_TRUE(n->Tray()->toolTip().contains(QString::fromStdString(Str(63617))));
  const QImage empty = n->Tray()->icon().pixmap(64, 64).toImage();
  CMainFrame& mf = h.frame();
  mf.show();
  mf.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&mf));

  for (int i = 0; i < 3; ++i) AddAlarmToLog(*h.app, Alarm(3, "unseen " + std::to_string(i)));
  EXPECT_EQ(n->Unread(), 3);
  EXPECT_TRUE(n->Tray()->toolTip().contains(QString::fromStdString(Format(Str(63618).c_str(), 3))))
      << n->Tray()->toolTip().toStdString();
  EXPECT_NE(n->Tray()->icon().pixmap(64, 64).toImage(), empty) << "the count is drawn on the icon";

  // A click on the tray icon opens the Alarm Log in front: seen.
  emit n->Tray()->activated(QSystemTrayIcon::Trigger);
  ASSERT_NE(h.app->TaskWindowSlot[6], nullptr);
  EXPECT_EQ(KindOfFrame(h.app->TaskWindowSlot[6]), kKindAlarmLog);
  EXPECT_EQ(n->Unread(), 0);
  EXPECT_TRUE(n->Tray()->toolTip().contains(QString::fromStdString(Str(63617))));
  // While it is in front, new alarms are seen as they come.
  AddAlarmToLog(*h.app, Alarm(3, "seen at once"));
  EXPECT_EQ(n->Unread(), 0);

  // Another window in front: counted again, until the Alarm Log is activated.
  bool created = false;
  QWidget* host = h.app->OpenTaskWindow(kKindHostTable, true, h.app->TaskTitle(1), &created);
  ASSERT_NE(host, nullptr);
  mf.ActivateFrame(host);
  AddAlarmToLog(*h.app, Alarm(3, "behind"));
  EXPECT_EQ(n->Unread(), 1);
  EXPECT_TRUE(n->Tray()->toolTip().contains(QString::fromStdString(Str(63619))));
  mf.ActivateFrame(h.app->TaskWindowSlot[6]);
  EXPECT_EQ(n->Unread(), 0);
}

}  // namespace
}  // namespace nv::testing

#include "alarm_notify_test.moc"
