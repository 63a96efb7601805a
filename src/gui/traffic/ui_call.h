// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Calls from a table window's worker threads into its widgets on the
// user-interface thread.
//
// A worker never touches a widget pointer: it holds a UiGate, a small object
// of the user-interface thread that outlives every worker holding it and
// knows whether its widget still exists. The row thread's "ThreadUpdate" and
// "ThreadRow" are blocking queued calls through the gate, with one
// difference from a plain blocking call: the worker gives up waiting as
// soon as its run is stopped. The user-interface thread never waits for a
// row thread (it stops the run and lets it drain), so a row thread blocked
// on it can never hold it up: not in StopWorkers, not at a reset, not while
// the main window waits for the last workers at exit.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "accounting/refresh_worker.h"

namespace nv {

class UiGate : public QObject {
  Q_OBJECT
 public:
  // Made on the user-interface thread for `target` (a frame or a view).
  static std::shared_ptr<UiGate> Make(QObject* target);
  // The target, or null once it is gone. User-interface thread only.
  QObject* target() const { return target_.data(); }

 private:
  explicit UiGate(QObject* target) : target_(target) {}
  QPointer<QObject> target_;
};

// Runs `fn(target)` on the user-interface thread and waits until it ran, or
// until `run` is stopped (false: the call was given up; if it still runs
// later, it runs with the target as it then is, or not at all when the
// target is gone). From the user-interface thread itself it runs at once.
bool CallOnUi(const std::shared_ptr<UiGate>& gate, const WorkerRun& run, std::function<void(QObject*)> fn);

// Queues `fn(target)` on the user-interface thread without waiting (a post).
void PostOnUi(const std::shared_ptr<UiGate>& gate, std::function<void(QObject*)> fn);

}  // namespace nv
