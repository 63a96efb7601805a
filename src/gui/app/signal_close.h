// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGTERM and SIGINT (a logout, kill, Ctrl+C in a terminal) end the program
// the way closing its main window does: the handler only writes a byte to a
// pipe, and the event loop, woken by it, runs `on_signal`.
#include <functional>

namespace nv {
// Installs the handlers once; later calls replace the action.
bool CloseOnTerminationSignals(std::function<void()> on_signal);
// True once SIGTERM or SIGINT came (set in the handler itself, so code that
// the event loop cannot interrupt, a start-up step, can ask).
bool TerminationRequested();
}  // namespace nv
