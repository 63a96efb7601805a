// SPDX-License-Identifier: GPL-3.0-or-later
#include "applications/frame_gate.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nv::apps {
namespace {

// Registered once a process; false where the kernel lacks it (before 4.14,
// or a sandbox that filters it).
bool MembarrierRegistered() {
  static const bool ok = [] {
    const long cmds = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (cmds < 0 || !(cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
  }();
  return ok;
}

}  // namespace

FrameGate::FrameGate() : heavy_ok_(MembarrierRegistered()) {}

void FrameGate::HeavyBarrier() {
  if (heavy_ok_ && syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
  // A registered process's membarrier does not fail; were it to, the
  // fence is the most this side can do.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void FrameGate::lock() {
  mu_.lock();
  wanted_.store(true, std::memory_order_relaxed);
  // No fast feeder can be inside while no thread owns the fast way, or
  // while this thread owns it (ownership changes only under the mutex).
  const std::thread::id owner = owner_.load(std::memory_order_relaxed);
  if (owner == std::thread::id() || owner == std::this_thread::get_id()) return;
  HeavyBarrier();
  while (busy_.load(std::memory_order_acquire)) std::this_thread::yield();
}

void FrameGate::unlock() {
  wanted_.store(false, std::memory_order_release);
  mu_.unlock();
}

}  // namespace nv::apps
