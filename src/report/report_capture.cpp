// SPDX-License-Identifier: GPL-3.0-or-later
// The interrupt that ends a report's capture early.
#include "capture/replay_reader.h"
#include "report/report_internal.h"

namespace nv {

std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {
extern "C" void OnInterrupt(int) {
  g_interrupted.store(true, std::memory_order_relaxed);
  // A replay that waits on a silent pipe stops waiting.
  CancelReplayReads();
}
}  // namespace

InterruptScope::InterruptScope() {
  g_interrupted.store(false);
  ResetReplayReads();
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, &old_int_);
  sigaction(SIGTERM, &sa, &old_term_);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGTERM, &old_term_, nullptr);
}

}  // namespace nv
