// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/alarms/alarm_notifier.h"

#include <QApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariantMap>
#include <sys/stat.h>

#include "base/strings.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_kinds.h"

namespace nv {
namespace {

constexpr int kAlarmLogSlot = 6;
constexpr int kCallTimeoutMs = 5000;
constexpr qint64 kReconnectMs = 60000;
const char kService[] = "org.freedesktop.Notifications";
const char kPath[] = "/org/freedesktop/Notifications";

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// The session bus as the desktop's own programs find it: the address in the
// environment, else the user bus of systemd in the runtime folder. Nothing
// is launched to make one.
QString SessionBusAddress() {
  const QByteArray env = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  const QByteArray run = qgetenv("XDG_RUNTIME_DIR");
  if (!run.isEmpty()) {
    const QString path = QString::fromLocal8Bit(run) + QStringLiteral("/bus");
    struct stat st {};
    if (stat(path.toLocal8Bit().constData(), &st) == 0 && S_ISSOCK(st.st_mode)) return QStringLiteral("unix:path=") + path;
  }
  return {};
}

}  // namespace

QIcon UnreadCountIcon(int unread) {
  QPixmap pm = QIcon(QStringLiteral(":/res/icon")).pixmap(64, 64);
  if (pm.isNull()) {
    pm = QPixmap(64, 64);
    pm.fill(Qt::darkBlue);
  }
  if (unread > 0) {
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QString text = unread > 99 ? QStringLiteral("99+") : QString::number(unread);
    // Large enough to read at a tray's 22 pixels.
    const QRectF badge(pm.width() * 0.28, pm.height() * 0.28, pm.width() * 0.72, pm.height() * 0.72);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawEllipse(badge);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(static_cast<int>(badge.height() * (text.size() > 2 ? 0.45 : text.size() > 1 ? 0.6 : 0.75)));
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(badge, Qt::AlignCenter, text);
  }
  return QIcon(pm);
}


uint8_t UrgencyOfSeverity(uint8_t severity) {
  if (severity >= 5) return 2;
  return severity >= 3 ? 1 : 0;
}

QString NotificationBody(const AlarmRecord& r) {
  return QString::fromStdString(DescriptionDisplayText(r)).toHtmlEscaped();
}

AlarmNotifier::AlarmNotifier(CNetvaneApp& app, QObject* parent) : QObject(parent), app_(app) {
  bus_name_ = QStringLiteral("netvane-notify-%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
  fold_timer_ = new QTimer(this);
  fold_timer_->setSingleShot(true);
  connect(fold_timer_, &QTimer::timeout, this, &AlarmNotifier::EndFold);

  tray_ = new QSystemTrayIcon(this);
  connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
    if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::DoubleClick) OpenAlarmLog();
  });
  RefreshTray();
  tray_->show();

  if (CMainFrame* mf = app_.MainFrame()) {
    mf->installEventFilter(this);
    connect(mf->Workspace(), &QMdiArea::subWindowActivated, this, [this] {
      if (AlarmLogInSight()) MarkSeen();
    });
  }
}

AlarmNotifier::~AlarmNotifier() {
  if (connected_) QDBusConnection::disconnectFromBus(bus_name_);
}

bool AlarmNotifier::Connect() {
  if (connected_) {
    if (QDBusConnection(bus_name_).isConnected()) return true;
    QDBusConnection::disconnectFromBus(bus_name_);
    connected_ = false;
  }
  // A missing bus is not asked again at every alarm.
  if (since_connect_try_.isValid() && since_connect_try_.elapsed() < kReconnectMs) return false;
  since_connect_try_.start();
  const QString address = SessionBusAddress();
  if (address.isEmpty()) return false;
  QDBusConnection bus = QDBusConnection::connectToBus(address, bus_name_);
  connected_ = bus.isConnected();
  // Clicks come as a signal of the service itself (the bus matches its
  // owner as the sender); an id that is not ours is ignored.
  if (connected_)
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(OnAction(uint, QString)));
  if (!connected_) {
    qWarning("desktop notifications: no session bus at %s (%s)", qPrintable(address),
             qPrintable(bus.lastError().message()));
    QDBusConnection::disconnectFromBus(bus_name_);
  }
  return connected_;
}

void AlarmNotifier::SetFoldWindow(int ms) { fold_ms_ = ms; }

void AlarmNotifier::Take(const AlarmRecord& r) {
  if (!AlarmLogInSight()) {
    ++unread_;
    RefreshTray();
    emit UnreadChanged(unread_);
  }
  const uint32_t at_least = app_.settings.NotifySeverity;
  if (at_least == 0 || r.Severity < at_least) return;
  if (!fold_timer_->isActive()) {
    in_window_ = 0;
    fold_timer_->start(fold_ms_);
  }
  if (in_window_ >= kNotifyBurst) {
    ++folded_;
    folded_urgency_ = std::max(folded_urgency_, UrgencyOfSeverity(r.Severity));
    return;
  }
  ++in_window_;
  Post(QString::fromStdString(Format(Str(63614).c_str(), static_cast<int>(r.Severity))), NotificationBody(r),
       UrgencyOfSeverity(r.Severity));
}

void AlarmNotifier::EndFold() {
  if (folded_ == 0) return;
  const int n = folded_;
  folded_ = 0;
  const uint8_t urgency = folded_urgency_;
  folded_urgency_ = 0;
  // The summary itself opens a new window, so a storm that goes on is told once a window.
  in_window_ = 1;
  fold_timer_->start(fold_ms_);
  Post(S(63616), QString::fromStdString(Format(Str(63615).c_str(), n)), urgency);
}

void AlarmNotifier::Post(const QString& summary, const QString& body, uint8_t urgency) {
  if (!Connect()) {
    ++failed_;
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("netvane"));
  const QStringList actions = {QStringLiteral("default"), S(63633)};
  call << QString::fromStdString(Str(57344)) << 0u << QStringLiteral("netvane") << summary << body << actions << hints
       << -1;
  ++posted_;
  auto* watch = new QDBusPendingCallWatcher(QDBusConnection(bus_name_).asyncCall(call, kCallTimeoutMs), this);
  connect(watch, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      // Said once per run: a desktop without a notification service is common.
      if (failed_++ == 0)
        qWarning("desktop notifications: %s", qPrintable(reply.error().message()));
    } else {
      ++shown_;
      ours_.insert(reply.value());
      ours_order_.push_back(reply.value());
      if (ours_order_.size() > 256) ours_.remove(ours_order_.takeFirst());
    }
    w->deleteLater();
  });
}

bool AlarmNotifier::AlarmLogInSight() const {
  CMainFrame* mf = app_.MainFrame();
  QWidget* log = app_.TaskWindowSlot[kAlarmLogSlot].data();
  if (!mf || !log || !mf->isActiveWindow() || mf->isMinimized()) return false;
  QMdiSubWindow* sub = mf->Workspace()->activeSubWindow();
  return sub && sub->widget() == log;
}

void AlarmNotifier::MarkSeen() {
  if (unread_ == 0) return;
  unread_ = 0;
  RefreshTray();
  emit UnreadChanged(0);
}

bool AlarmNotifier::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::WindowActivate && AlarmLogInSight()) MarkSeen();
  return QObject::eventFilter(watched, e);
}

void AlarmNotifier::RefreshTray() {
  if (!tray_) return;
  tray_->setIcon(UnreadCountIcon(unread_));
  QString tip = unread_ == 0   ? S(63617)
                : unread_ == 1 ? S(63619)
                               : QString::fromStdString(Format(Str(63618).c_str(), unread_));
  tray_->setToolTip(S(57344) + QStringLiteral(" - ") + tip);
}

void AlarmNotifier::OpenAlarmLog() {
  CMainFrame* mf = app_.MainFrame();
  if (!mf) return;
  if (mf->isMinimized()) mf->showNormal();
  mf->show();
  mf->raise();
  mf->activateWindow();
  bool created = false;
  if (QWidget* f = app_.OpenTaskWindow(kKindAlarmLog, true, app_.TaskTitle(kAlarmLogSlot), &created)) {
    app_.TaskWindowSlot[kAlarmLogSlot] = f;
    mf->ActivateFrame(f);
  }
  // Asked for from the tray: the user is looking now.
  MarkSeen();
}

void AlarmNotifier::OnAction(uint id, const QString& key) {
  if (key == QLatin1String("default") && ours_.contains(id)) OpenAlarmLog();
}

AlarmNotifier* MainAlarmNotifier(CNetvaneApp& app) {
  CMainFrame* mf = app.MainFrame();
  return mf ? mf->findChild<AlarmNotifier*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace nv
