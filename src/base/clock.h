// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

namespace nv {

// The program's clock. Live capture uses the wall clock; while a capture file
// is replayed the driver moves the clock along the file's time stamps, so time
// stamps, activity and rates describe the capture, not the moment of replay.
int64_t NowSeconds();
void SetReplayClock(int64_t seconds);  // called by the replaying capture thread
void ClearReplayClock();
bool ReplayClockActive();

// Minutes added to every time stamp shown or stored; 0 on this platform.
int ClockOffset();
void SetClockOffset(int minutes);

// NowSeconds() + ClockOffset() * 60, truncated to the 32-bit time stamps the
// records keep.
int32_t StampNow();

// The time stamp of the frames the calling thread is working on (a table
// row being named, an address pair synchronised with the address book), for
// what it raises on the way (a duplicate address, a new station): the
// frames' own time however late they are looked at. StampNow() when no
// FrameTimeScope is open on the thread.
int32_t FrameStamp();
class FrameTimeScope {
 public:
  explicit FrameTimeScope(int32_t stamp);
  ~FrameTimeScope();
  FrameTimeScope(const FrameTimeScope&) = delete;
  FrameTimeScope& operator=(const FrameTimeScope&) = delete;

 private:
  int32_t saved_;
  bool had_;
};

// strftime in local time: FormatTime(t, "%m/%d/%y %I:%M:%S %p"). A
// negative 32-bit stamp is read as the unsigned one it was (2038 to 2106).
std::string FormatTime(int64_t t, const char* fmt);

// "%m/%d/%y %I:%M:%S %p" of StampNow(): the "since" texts.
std::string SinceText();

}  // namespace nv
