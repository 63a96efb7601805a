// SPDX-License-Identifier: GPL-3.0-or-later
// The capture a report reads, and the interrupt that ends it early.
#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "capture/flow_source.h"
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

CaptureSession::~CaptureSession() {
  if (handle_) {
    StopLog(handle_);
    CloseDriver(handle_);
    CloseDevice(handle_);
  }
}

bool CaptureSession::OpenReplay(const std::string& path, std::string* why) {
  SetReplayFile(handle_, path, 0, false);
  SetReplayManual(handle_, true);
  replay_ = true;
  return Bind(path, why);
}

bool CaptureSession::OpenLive(const std::string& ifname, uint32_t seconds, int promiscuous, std::string* why) {
  if (IsFlowAdapterName(ifname)) SetFlowAdapter(handle_, ifname);
  seconds_ = seconds;
  promiscuous_ = promiscuous;
  return Bind(ifname, why);
}

CaptureSession::RunResult CaptureSession::Run(const std::function<void(int32_t stamp)>& tick, std::string* why) {
  if (replay_) {
    int64_t t = 0;
    if (ReplayFirstTimestamp(handle_, &t)) {
      for (;;) {
        if (g_interrupted.load(std::memory_order_relaxed)) {
          const uint64_t n = GetReplayFramesRead(handle_);
          *why = "interrupted after " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
                 "; the report is partial";
          return RunResult::kPartial;
        }
        bool eof = false, full = false;
        if (!ReplayAdvance(handle_, t, &eof, &full)) {
          *why = "replay stopped: " + GetLastDriverError(handle_);
          return RunResult::kFailed;
        }
        const int64_t sec = t >= 0 ? t / 1000000 : -((-t + 999999) / 1000000);
        tick(static_cast<int32_t>(sec + static_cast<int64_t>(ClockOffset()) * 60));
        if (full) {
          // The tick drained the log: the same time again.
          const uint64_t read = GetReplayFramesRead(handle_);
          if (read == stalled_at_) {
            *why = "replay stopped: nothing drains the traffic log";
            return RunResult::kFailed;
          }
          stalled_at_ = read;
          continue;
        }
        if (eof) break;
        int64_t next = t;
        if (ReplayNextTimestamp(handle_, &next) && next > t + kPollUsec)
          t += (next - t + kPollUsec - 1) / kPollUsec * kPollUsec;  // time stamps are bounded: no overflow
        else
          t += kPollUsec;
      }
    }
    if (g_interrupted.load(std::memory_order_relaxed)) {
      // The interrupt may have cut a wait on a pipe short: that is no damage.
      const uint64_t n = GetReplayFramesRead(handle_);
      *why = "interrupted after " + std::to_string(n) + (n == 1 ? " frame" : " frames") + "; the report is partial";
      return RunResult::kPartial;
    }
    const std::string damage = GetReplayDamage(handle_);
    if (!damage.empty()) {
      const uint64_t n = GetReplayFramesRead(handle_);
      *why = damage + " (reading stopped after " + std::to_string(n) + (n == 1 ? " frame" : " frames") +
             "; the report is partial)";
      return RunResult::kPartial;
    }
    return RunResult::kDone;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  auto next = std::chrono::steady_clock::now();
  while (next < end && !g_interrupted.load(std::memory_order_relaxed)) {
    next += std::chrono::milliseconds(kPollUsec / 1000);
    std::this_thread::sleep_until(next);
    AdapterLost(handle_, nullptr);  // through the helper, a lost interface is taken up again here
    tick(StampNow());
  }
  return RunResult::kDone;
}

uint32_t CaptureSession::AdapterLosses(std::string* reason) {
  uint32_t n = 0;
  AdapterLost(handle_, reason, &n);
  return n;
}

bool CaptureSession::Bind(const std::string& name, std::string* why) {
  std::string reason;
  if (!OpenDevice(handle_, &reason)) {
    *why = "cannot open the capture device: " + reason;
    return false;
  }
  std::vector<std::string> adapters = GetAdapterList(handle_);
  auto it = std::find(adapters.begin(), adapters.end(), name);
  if (it == adapters.end()) {
    // A replayed file is always offered first, under its own name or not.
    if (replay_ && !adapters.empty()) {
      it = adapters.begin();
    } else {
      *why = name + ": no such capture interface";
      return false;
    }
  }
  if (!replay_ && !IsLanAdapter(handle_, *it)) {
    *why = name + ": not an Ethernet or Token Ring interface";
    return false;
  }
  int promiscuous = promiscuous_;
  if (!OpenDriver(handle_, medium_, static_cast<uint16_t>(it - adapters.begin()), promiscuous, *it, &reason)) {
    if (reason.empty()) reason = GetLastDriverError(handle_);
    // The driver's reasons name the file (or standard input) already, and
    // mostly the adapter too.
    *why = replay_ || reason.compare(0, name.size() + 1, name + ":") == 0 ? reason : name + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace nv
