// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The capture a headless run reads (netvane-report, netvane-probe): a
// manually replayed file, ticked on its own clock, or a live adapter (an
// interface through the capture helper, or a flow port), ticked on the wall
// clock.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/capture_driver.h"

namespace nv {

constexpr int64_t kPollUsec = 300000;  // the main window's log poll period

class CaptureSession {
 public:
  ~CaptureSession();

  // Before Run: the flag that ends the run at its next tick (a signal
  // handler sets it). Null: the run ends only with the file or its seconds.
  void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
  // Before Run of a replay: capture seconds per wall-clock second (0: as
  // fast as the file can be read).
  void SetSpeed(double speed) { speed_ = speed; }

  // The file is read once, by the replay itself: damage is reported when
  // the replay reaches it, with the frames before it counted.
  bool OpenReplay(const std::string& path, std::string* why);

  // Before opening: our own view sent on as IPFIX.
  void ExportTo(const std::string& target) { SetFlowExport(handle_, target); }
  // Before opening: capture sockets of a live interface.
  void UseCaptureSockets(unsigned n) { SetCaptureSockets(handle_, n); }

  // Before Run of a live adapter: seconds 0 runs until the stop flag is set.
  void SetUntilStopped() { until_stopped_ = true; }
  bool OpenLive(const std::string& ifname, uint32_t seconds, int promiscuous, std::string* why);

  DriverHandle& handle() { return handle_; }
  MediumType medium() const { return medium_; }
  // Without a capture (tables read back from history): the medium they were counted on.
  void SetMedium(MediumType m) { medium_ = m; }
  bool replay() const { return replay_; }

  enum class RunResult { kDone, kPartial, kFailed };

  // Calls `tick` with the poll time stamp every 300 ms of capture time until
  // the file ends or the seconds have passed; empty capture time costs one
  // tick, then the clock jumps to the next frame's tick. kPartial with *why
  // when a damaged record ended the file (the frames before it were ticked)
  // or the stop flag ended the replay, kFailed when the capture broke off.
  RunResult Run(const std::function<void(int32_t stamp)>& tick, std::string* why);

  uint64_t LogDrops() const { return GetLogDropCount(handle_); }
  // How often the live interface went down or away during the run, and why.
  uint32_t AdapterLosses(std::string* reason);

 private:
  bool Bind(const std::string& name, std::string* why);
  bool Stopped() const { return stop_ && stop_->load(std::memory_order_relaxed); }

  DriverHandle handle_;
  std::mutex wake_mutex_;  // the log's wake (Run)
  std::condition_variable wake_cv_;
  bool woken_ = false;
  MediumType medium_ = kMediumEthernet;
  bool replay_ = false;
  uint64_t stalled_at_ = UINT64_MAX;
  uint32_t seconds_ = 0;
  int promiscuous_ = 1;
  double speed_ = 0;
  const std::atomic<bool>* stop_ = nullptr;
  bool until_stopped_ = false;
};

}  // namespace nv
