// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/capture_session.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "capture/flow_source.h"
#include "capture/remote/probe_link.h"
#include "capture/replay_reader.h"

namespace nv {

namespace {
// Waits out `usec` of capture time at `speed`, in short steps so that a stop
// is seen at once.
template <typename F>
void Pace(int64_t usec, double speed, F stopped) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(usec) / speed));
  while (!stopped()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)));
  }
}
}  // namespace

CaptureSession::~CaptureSession() {
  if (handle_) {
    SetLogWake(handle_, {});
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
  if (IsProbeAdapterName(ifname)) SetProbeAdapter(handle_, ifname);
  seconds_ = seconds;
  promiscuous_ = promiscuous;
  return Bind(ifname, why);
}

CaptureSession::RunResult CaptureSession::Run(const std::function<void(int32_t stamp)>& tick, std::string* why) {
  if (replay_) {
    int64_t t = 0;
    if (ReplayFirstTimestamp(handle_, &t)) {
      for (;;) {
        if (Stopped()) {
          const uint64_t n = GetReplayFramesRead(handle_);
          *why = "interrupted after " + std::to_string(n) + (n == 1 ? " frame" : " frames") + "; the report is partial";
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
        const int64_t before = t;
        int64_t next = t;
        if (ReplayNextTimestamp(handle_, &next) && next > t + kPollUsec)
          t += (next - t + kPollUsec - 1) / kPollUsec * kPollUsec;  // time stamps are bounded: no overflow
        else
          t += kPollUsec;
        if (speed_ > 0) Pace(t - before, speed_, [this] { return Stopped(); });
      }
    }
    if (Stopped()) {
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
  // A log that fills up between two ticks (a burst of frames or of flow
  // records) wakes the run, which drains it then instead of at the tick.
  SetLogWake(handle_, [this] {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    woken_ = true;
    wake_cv_.notify_one();
  });
  const bool forever = seconds_ == 0 && until_stopped_;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  auto next = std::chrono::steady_clock::now();
  while ((forever || next < end) && !Stopped()) {
    next += std::chrono::milliseconds(kPollUsec / 1000);
    for (;;) {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      const bool woke = wake_cv_.wait_until(lock, next, [this] { return woken_; });
      woken_ = false;
      lock.unlock();
      if (!woke || Stopped()) break;
      tick(StampNow());
    }
    AdapterLost(handle_, nullptr);  // through the helper, a lost interface is taken up again here
    tick(StampNow());
  }
  SetLogWake(handle_, {});
  if (IsProbeBinding(handle_)) {
    // What the probe had counted by the end is still on its way: taken in
    // for a few seconds more, up to the probe's last count.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ProbeCaughtUp(handle_) && std::chrono::steady_clock::now() < until && !Stopped()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollUsec / 1000));
      tick(StampNow());
    }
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
