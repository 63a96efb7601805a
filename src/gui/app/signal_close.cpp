// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/signal_close.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

#include "capture/replay_reader.h"

namespace nv {
namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_requested{false};
std::function<void()> g_action;

extern "C" void OnTerminationSignal(int) {
  const char b = 1;
  g_requested.store(true);
  // Only async-signal-safe work here; a full pipe already holds a wake-up.
  const int saved = errno;
  [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);
  errno = saved;
  // A replay of a pipe whose writer is silent would hold the start-up (or
  // the capture thread) for ever: the program is closing, so it stops waiting.
  CancelReplayReads();
}

}  // namespace

bool TerminationRequested() { return g_requested.load(); }

bool CloseOnTerminationSignals(std::function<void()> on_signal) {
  g_action = std::move(on_signal);
  if (g_pipe[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return false;
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    char buf[16];
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (g_action) g_action();
  });
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  return true;
}

}  // namespace nv
