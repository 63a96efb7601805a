// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/clock.h"

#include <atomic>

namespace nv {
namespace {
std::atomic<int64_t> g_replay_now{0};
std::atomic<bool> g_replay{false};
std::atomic<int> g_offset{0};
}  // namespace

int64_t NowSeconds() {
  if (g_replay.load(std::memory_order_acquire)) return g_replay_now.load(std::memory_order_relaxed);
  return static_cast<int64_t>(std::time(nullptr));
}

void SetReplayClock(int64_t seconds) {
  g_replay_now.store(seconds, std::memory_order_relaxed);
  g_replay.store(true, std::memory_order_release);
}

void ClearReplayClock() { g_replay.store(false, std::memory_order_release); }
bool ReplayClockActive() { return g_replay.load(std::memory_order_acquire); }

int ClockOffset() { return g_offset.load(std::memory_order_relaxed); }
void SetClockOffset(int minutes) { g_offset.store(minutes, std::memory_order_relaxed); }

int32_t StampNow() { return static_cast<int32_t>(NowSeconds() + static_cast<int64_t>(ClockOffset()) * 60); }

namespace {
thread_local int32_t t_frame_stamp = 0;
thread_local bool t_frame_stamp_set = false;
}  // namespace

int32_t FrameStamp() { return t_frame_stamp_set ? t_frame_stamp : StampNow(); }

FrameTimeScope::FrameTimeScope(int32_t stamp) : saved_(t_frame_stamp), had_(t_frame_stamp_set) {
  t_frame_stamp = stamp;
  t_frame_stamp_set = true;
}

FrameTimeScope::~FrameTimeScope() {
  t_frame_stamp = saved_;
  t_frame_stamp_set = had_;
}

std::string FormatTime(int64_t t, const char* fmt) {
  // The records' 32-bit stamps are unsigned seconds, as pcap's are: one
  // below 0 is a moment from 2038 to 2106, never one before 1970.
  if (t < 0 && t >= INT32_MIN) t += int64_t{1} << 32;
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  if (!localtime_r(&tt, &tmv)) return std::string();
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tmv);
  return std::string(buf, n);
}

std::string SinceText() { return FormatTime(StampNow(), "%m/%d/%y %I:%M:%S %p"); }

}  // namespace nv
