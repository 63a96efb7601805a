// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A replayed file's own time for the windows that sample statistics (the
// rate charts): while a file is bound the main frame reads the driver's
// statistics ticks (whole seconds of the file's time, each with the counters
// of the frames before it) into the statistics record and hands each tick
// to the listeners, which then sample on the file's clock instead of their
// timers. Live capture has no ticks: the windows keep their timers.
// User-interface thread only.
#include <cstdint>

namespace nv {

class CaptureTickListener {
 public:
  virtual ~CaptureTickListener() = default;
  // The statistics record holds the counters of the frames before `stamp`;
  // `end`: the file's last tick.
  virtual void OnCaptureTick(int32_t stamp, bool end) = 0;
};

void AddCaptureTickListener(CaptureTickListener* l);
void RemoveCaptureTickListener(CaptureTickListener* l);
void PublishCaptureTick(int32_t stamp, bool end);

// True while a bound file's ticks drive the sampling.
bool CaptureTicksActive();
void SetCaptureTicksActive(bool on);

}  // namespace nv
