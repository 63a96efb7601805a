// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/registered_messages.h"

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <array>
#include <mutex>

namespace nv {
namespace {

constexpr std::array<const char*, static_cast<size_t>(Msg::kCount)> kNames = {
    "AdapterChange", "TimerChange",  "StartAlarm",   "ResizeColumn", "AddrBookChange", "ViewChartBar",
    "ThreadUpdate",  "ThreadRow",    "AsyncGetHost", "DataChange",   "SelectChange",   "LaunchCommand"};

std::array<QEvent::Type, static_cast<size_t>(Msg::kCount)> g_types{};
std::once_flag g_once;

void RegisterAll() {
  for (size_t i = 0; i < g_types.size(); ++i) g_types[i] = static_cast<QEvent::Type>(QEvent::registerEventType());
}

// Registration at program load, before main() starts up the application.
struct LoadTimeRegistration {
  LoadTimeRegistration() { RegisterMessages(); }
} g_load_time_registration;

bool OnTargetThread(QObject* target) { return target->thread() == QThread::currentThread(); }

}  // namespace

const char* MsgName(Msg m) { return kNames[static_cast<size_t>(m)]; }

void RegisterMessages() { std::call_once(g_once, RegisterAll); }

QEvent::Type MsgType(Msg m) {
  RegisterMessages();
  return g_types[static_cast<size_t>(m)];
}

intptr_t SendMsg(QObject* target, Msg m, uintptr_t wparam, intptr_t lparam) {
  if (!target) return 0;
  RegisteredEvent ev(m, wparam, lparam);
  if (OnTargetThread(target)) {
    QCoreApplication::sendEvent(target, &ev);
    return ev.result();
  }
  // From a worker: block until the target's thread has handled it. Qt drops
  // the call (and releases the caller) when the target dies first.
  QMetaObject::invokeMethod(
      target, [target, &ev] { QCoreApplication::sendEvent(target, &ev); }, Qt::BlockingQueuedConnection);
  return ev.result();
}

void SendNotifyMsg(QObject* target, Msg m, uintptr_t wparam, intptr_t lparam) {
  if (!target) return;
  if (OnTargetThread(target)) {
    RegisteredEvent ev(m, wparam, lparam);
    QCoreApplication::sendEvent(target, &ev);
  } else {
    QCoreApplication::postEvent(target, new RegisteredEvent(m, wparam, lparam));
  }
}

void PostMsg(QObject* target, Msg m, uintptr_t wparam, intptr_t lparam) {
  if (target) QCoreApplication::postEvent(target, new RegisteredEvent(m, wparam, lparam));
}

void BroadcastMsg(Msg m, uintptr_t wparam, intptr_t lparam) {
  for (QWidget* w : QApplication::topLevelWidgets()) SendNotifyMsg(w, m, wparam, lparam);
}

}  // namespace nv
