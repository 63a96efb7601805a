// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Application-wide messages between windows. Each name gets one event type
// for the whole run, registered with Qt when the program loads (before
// start-up), so every window agrees on the numbers.
//
//   send        the handler runs before the call returns; from a worker
//               thread the worker blocks until the target's thread ran it
//   send-notify synchronous on the target's own thread, posted otherwise
//   post        queued on the target's thread
#include <QEvent>
#include <QObject>
#include <cstdint>

namespace nv {

enum class Msg : int {
  AdapterChange,
  TimerChange,
  StartAlarm,
  ResizeColumn,
  AddrBookChange,
  ViewChartBar,
  ThreadUpdate,
  ThreadRow,
  AsyncGetHost,
  DataChange,
  SelectChange,
  LaunchCommand,
  kCount
};

// The registered name ("AdapterChange", ...).
const char* MsgName(Msg m);
// The event type of a message; registered on first use at the latest.
QEvent::Type MsgType(Msg m);
// Registers every name; called once before start-up (repeat calls do nothing).
void RegisterMessages();

// A registered message with its two parameters and the handler's answer.
class RegisteredEvent : public QEvent {
 public:
  RegisteredEvent(Msg m, uintptr_t wparam = 0, intptr_t lparam = 0)
      : QEvent(MsgType(m)), msg_(m), wparam_(wparam), lparam_(lparam) {}
  Msg msg() const { return msg_; }
  uintptr_t wParam() const { return wparam_; }
  intptr_t lParam() const { return lparam_; }
  // A handler may leave an answer for a send.
  void SetResult(intptr_t r) { result_ = r; }
  intptr_t result() const { return result_; }

 private:
  Msg msg_;
  uintptr_t wparam_;
  intptr_t lparam_;
  intptr_t result_ = 0;
};

// Null for every other event.
inline RegisteredEvent* AsMsg(QEvent* e, Msg m) {
  return e->type() == MsgType(m) ? static_cast<RegisteredEvent*>(e) : nullptr;
}

intptr_t SendMsg(QObject* target, Msg m, uintptr_t wparam = 0, intptr_t lparam = 0);
void SendNotifyMsg(QObject* target, Msg m, uintptr_t wparam = 0, intptr_t lparam = 0);
void PostMsg(QObject* target, Msg m, uintptr_t wparam = 0, intptr_t lparam = 0);
// Send-notify to every top-level widget of the program.
void BroadcastMsg(Msg m, uintptr_t wparam = 0, intptr_t lparam = 0);

}  // namespace nv
