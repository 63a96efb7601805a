// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Alarms beyond the program's windows: a desktop notification
// (org.freedesktop.Notifications on the session bus) for every alarm at or
// above the severity chosen in Preferences (NotifySeverity, 0 = none), and a
// tray icon with the number of alarms not yet seen in the Alarm Log window.
//
// An alarm counts as seen when it arrives while the main window is the
// active one with the Alarm Log in front; opening or activating the Alarm
// Log clears the count. Without a session bus or a notification service
// nothing is shown and nothing waits: calls are asynchronous, failures are
// counted, and the bus is tried again a minute later.
//
// A storm of alarms does not bury the desktop: at most kNotifyBurst
// notifications a fold window (a minute); the rest of that window are told
// as one "N more alarms" notification at its end.
#include <QDBusConnection>
#include <QIcon>
#include <QElapsedTimer>
#include <QObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <cstdint>

#include "alarms/alarm_record.h"

class QSystemTrayIcon;
class QTimer;

namespace nv {

class CNetvaneApp;

constexpr int kNotifyBurst = 10;

// The tray's picture: the program's icon with the count in a red badge (none at 0).
QIcon UnreadCountIcon(int unread);
// The freedesktop urgency for an alarm's severity: 0 low, 1 normal, 2 critical.
uint8_t UrgencyOfSeverity(uint8_t severity);
// The notification body: the alarm's text with the markup characters the
// notification servers interpret escaped (user names and host names in
// alarm texts come from the network).
QString NotificationBody(const AlarmRecord& r);

class AlarmNotifier : public QObject {
  Q_OBJECT
 public:
  AlarmNotifier(CNetvaneApp& app, QObject* parent);
  ~AlarmNotifier() override;

  // Every alarm, after event.log has it.
  void Take(const AlarmRecord& r);
  int Unread() const { return unread_; }
  void MarkSeen();
  // The Alarm Log is being looked at (the main window active, the log in front).
  bool AlarmLogInSight() const;

  uint64_t Posted() const { return posted_; }   // notifications handed to the bus
  uint64_t Shown() const { return shown_; }     // ... that the service accepted
  uint64_t Failed() const { return failed_; }   // no bus, no service, refused or timed out
  QSystemTrayIcon* Tray() const { return tray_; }
  // Tests shorten the fold window.
  void SetFoldWindow(int ms);
  // The notification's own action (a click on it): the Alarm Log opens.
  void OpenAlarmLog();

 signals:
  void UnreadChanged(int unread);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool Connect();
  void Post(const QString& summary, const QString& body, uint8_t urgency);
  void RefreshTray();
  void EndFold();
  // ActionInvoked from the notification service: one of ours, clicked.
  Q_SLOT void OnAction(uint id, const QString& key);

  CNetvaneApp& app_;
  QSet<uint> ours_;  // ids the service gave our notifications (the last 256)
  QList<uint> ours_order_;
  QString bus_name_;
  bool connected_ = false;
  QElapsedTimer since_connect_try_;
  QSystemTrayIcon* tray_ = nullptr;
  QTimer* fold_timer_ = nullptr;
  int fold_ms_ = 60000;
  int in_window_ = 0;    // notifications posted in the fold window
  int folded_ = 0;       // alarms held back in it
  uint8_t folded_urgency_ = 0;
  int unread_ = 0;
  uint64_t posted_ = 0, shown_ = 0, failed_ = 0;
};

// The main window's notifier (made with the main window); null without one.
AlarmNotifier* MainAlarmNotifier(CNetvaneApp& app);

}  // namespace nv
