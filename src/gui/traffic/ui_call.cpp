// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/ui_call.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nv {
namespace {

// How often a waiting worker looks at its stop flag. The call's own end
// wakes it at once; this only bounds how long a stopped worker lingers.
constexpr auto kStopPoll = std::chrono::milliseconds(10);

struct PendingCall {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

bool OnGateThread(const UiGate* gate) { return gate->thread() == QThread::currentThread(); }

}  // namespace

std::shared_ptr<UiGate> UiGate::Make(QObject* target) {
  // Whoever drops the last reference (often a worker) must not delete an
  // object of another thread: the deletion is queued to the gate's thread.
  return std::shared_ptr<UiGate>(new UiGate(target), [](UiGate* g) { g->deleteLater(); });
}

bool CallOnUi(const std::shared_ptr<UiGate>& gate, const WorkerRun& run, std::function<void(QObject*)> fn) {
  if (!gate) return false;
  if (OnGateThread(gate.get())) {
    if (QObject* t = gate->target()) fn(t);
    return true;
  }
  if (run.stopped()) return false;
  auto pending = std::make_shared<PendingCall>();
  // The queued call keeps the gate alive; it touches neither `run` (which
  // may be gone by then) nor anything of the worker's.
  QMetaObject::invokeMethod(
      gate.get(),
      [gate, pending, fn = std::move(fn)] {
        if (QObject* t = gate->target()) fn(t);
        {
          std::lock_guard<std::mutex> lock(pending->mutex);
          pending->done = true;
        }
        pending->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done) {
    if (run.stopped()) return false;
    pending->cv.wait_for(lock, kStopPoll);
  }
  return true;
}

void PostOnUi(const std::shared_ptr<UiGate>& gate, std::function<void(QObject*)> fn) {
  if (!gate) return;
  QMetaObject::invokeMethod(
      gate.get(),
      [gate, fn = std::move(fn)] {
        if (QObject* t = gate->target()) fn(t);
      },
      Qt::QueuedConnection);
}

}  // namespace nv
