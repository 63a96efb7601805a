// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting in tests: for a condition, never for a time. The deadline only
// ends a wait that would otherwise hang when the code under test is broken;
// it is generous so that a slow or loaded machine never fails a test.
#include <chrono>
#include <thread>

namespace nv::testing {

constexpr std::chrono::seconds kGenerousDeadline{60};

// True as soon as `done()` is; false only when the deadline passed first.
template <class Pred>
bool WaitUntil(Pred done, std::chrono::milliseconds deadline = kGenerousDeadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace nv::testing
