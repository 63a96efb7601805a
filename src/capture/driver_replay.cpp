// SPDX-License-Identifier: GPL-3.0-or-later
// Replay of a capture file, by its own thread at the pace of its time stamps
// or moved along by the caller (manual replay).
#include "base/clock.h"
#include "capture/driver_state.h"

namespace nv {

void SetReplayFile(DriverHandle& h, const std::string& path, double speed, bool loop) {
  h.replay_path = path;
  h.replay_speed = speed < 0 ? 0 : speed;
  h.replay_loop = loop;
}

void SetReplayManual(DriverHandle& h, bool manual) { h.replay_manual = manual; }

bool OpenReplayBinding(DriverState& st, bool loop, std::string* why) {
  if (!st.reader.Open(st.name, loop, why)) return false;
  MediumType m;
  if (!MediumOfLinkType(st.reader.link_type(), &m)) {
    *why = st.label + ": " + LinkTypeText(st.reader.link_type()) +
           " frames cannot be replayed (only Ethernet and Token Ring)";
    st.reader.Close();
    return false;
  }
  st.medium = m;
  ReplayFrame f;
  if (st.reader.Next(&f)) {
    st.has_first = true;
    st.first_usec = f.ts_usec;
    st.reader.Unread();
    st.AdvanceClock(f.ts_usec);
  } else if (!st.reader.error().empty()) {
    st.SetError(st.label + ": " + st.reader.error());
  }
  return true;
}

void DriverState::ReplayLoop() {
  using Clock = std::chrono::steady_clock;
  const auto wall0 = Clock::now();
  bool started = false;
  int64_t cap0 = 0;
  ReplayFrame f;
  while (!stop.load(std::memory_order_acquire)) {
    // A cancel ends the file here, as its end would: what was read stays counted.
    if (replay_cancel.load(std::memory_order_acquire)) {
      if (tick_sec != INT64_MIN) PushTick(tick_sec + 1, true);
      replay_cancelled.store(true, std::memory_order_release);
      replay_done.store(true, std::memory_order_release);
      return;
    }
    if (!reader.Next(&f)) {
      if (!reader.error().empty()) SetError(label + ": " + reader.error());
      if (tick_sec != INT64_MIN) PushTick(tick_sec + 1, true);
      replay_done.store(true, std::memory_order_release);
      return;
    }
    if (!started) {
      started = true;
      cap0 = f.ts_usec;
    }
    if (speed > 0) {
      // Wait for the frame's moment, moving the clock along meanwhile.
      const double due = static_cast<double>(f.ts_usec - cap0) / speed;
      for (;;) {
        double elapsed =
            std::chrono::duration<double, std::micro>(Clock::now() - wall0).count();
        if (elapsed >= due || stop.load(std::memory_order_acquire) || replay_cancel.load(std::memory_order_acquire))
          break;
        auto wait = std::chrono::microseconds(static_cast<int64_t>(due - elapsed));
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(wait, kPaceSlice));
        elapsed = std::chrono::duration<double, std::micro>(Clock::now() - wall0).count();
        const int64_t now_usec = std::min<int64_t>(f.ts_usec, cap0 + static_cast<int64_t>(elapsed * speed));
        AdvanceClock(now_usec);
        // Every frame before the clock's second is counted: tick it now, so
        // the statistics show them while a gap in the file is waited out
        // (else the console read 0 until the next frame, maybe hours on).
        if (started && now_usec > cap0 && now_usec >= 0) TickBefore(now_usec / 1000000);
      }
      if (stop.load(std::memory_order_acquire)) {
        reader.Unread();
        return;
      }
      if (replay_cancel.load(std::memory_order_acquire)) {
        reader.Unread();
        continue;
      }
    }
    // The consumer is behind: wait for it rather than drop the entry.
    while (LogFull() && !stop.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (stop.load(std::memory_order_acquire)) {
      reader.Unread();
      return;
    }
    AdvanceClock(f.ts_usec);
    TickBefore(f.ts_usec >= 0 ? f.ts_usec / 1000000 : -((-f.ts_usec + 999999) / 1000000));
    Process(f.ts_usec, f.data, f.caplen, f.wirelen);
  }
}

void DriverState::TickBefore(int64_t sec) {
  if (!ticks_on.load(std::memory_order_acquire)) {
    tick_sec = sec;
    return;
  }
  if (tick_sec == INT64_MIN) {
    PushTick(sec, false);
  } else if (sec > tick_sec) {
    PushTick(tick_sec + 1, false);
    if (sec > tick_sec + 1) PushTick(sec, false);
  }
  if (sec > tick_sec) tick_sec = sec;
}

bool DriverState::TicksFull() {
  if (!ticks_on.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(tick_mu);
  return ticks.size() + 3 > kMaxStatTicks;  // two before a frame, one at the end
}

void DriverState::PushTick(int64_t second, bool end) {
  if (!ticks_on.load(std::memory_order_acquire)) return;
  // An offline replay waits for the reader rather than lose a tick; a
  // caller-driven one has kept room (TicksFull) and never waits on itself.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(tick_mu);
      if (ticks.size() < kMaxStatTicks || manual) {
        StatTick t;
        t.second = second;
        RawCounters(&t.raw);
        t.frames = frames.load(std::memory_order_relaxed);
        t.end = end;
        ticks.push_back(t);
        return;
      }
    }
    if (stop.load(std::memory_order_acquire)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool ReplayFinished(const DriverHandle& h) {
  return h.state && h.state->bound && h.state->replay && h.state->replay_done.load(std::memory_order_acquire);
}

bool BoundToReplay(const DriverHandle& h) { return h.state && h.state->bound && h.state->replay; }

int GetReplayProgress(const DriverHandle& h, ReplayProgress* out) {
  if (!out || !BoundToReplay(h)) return 0;
  const DriverState& st = *h.state;
  out->path = st.name;
  out->finished = st.replay_done.load(std::memory_order_acquire);
  out->cancelled = out->finished && st.replay_cancelled.load(std::memory_order_acquire);
  out->frames = st.frames.load(std::memory_order_relaxed);
  out->size = st.reader.file_size();
  out->bytes = out->finished && !out->cancelled ? out->size
                                                : std::min(st.replay_pos.load(std::memory_order_relaxed), out->size);
  out->looping = h.replay_loop;
  return 1;
}

int ReplayAdvance(DriverHandle& h, int64_t until_usec, bool* eof, bool* log_full) {
  if (!h.state || !h.state->bound || !h.state->manual) return 0;
  DriverState& st = *h.state;
  ReplayFrame f;
  bool end = false, full = false;
  for (;;) {
    if (!st.reader.Next(&f)) {
      end = true;
      break;
    }
    if (f.ts_usec > until_usec) {
      st.reader.Unread();
      break;
    }
    if (st.LogFull() || st.TicksFull()) {
      st.reader.Unread();
      full = true;
      break;
    }
    st.AdvanceClock(f.ts_usec);
    // The statistics at each second of the file's time, as the paced replay
    // gives them: a history's periods take their console counters from these.
    st.TickBefore(f.ts_usec >= 0 ? f.ts_usec / 1000000 : -((-f.ts_usec + 999999) / 1000000));
    st.Process(f.ts_usec, f.data, f.caplen, f.wirelen);
  }
  if (end) {
    if (!st.reader.error().empty()) st.SetError(st.label + ": " + st.reader.error());
    if (st.tick_sec != INT64_MIN && !st.replay_done.load(std::memory_order_acquire)) st.PushTick(st.tick_sec + 1, true);
    st.replay_done.store(true, std::memory_order_release);
  } else if (!full) {
    st.AdvanceClock(std::min(until_usec, kMaxReplayUsec));
  }
  if (eof) *eof = end;
  if (log_full) *log_full = full;
  return 1;
}

int ReplayNextTimestamp(DriverHandle& h, int64_t* usec) {
  if (!h.state || !h.state->bound || !h.state->manual) return 0;
  ReplayFrame f;
  if (!h.state->reader.Next(&f)) return 0;
  h.state->reader.Unread();
  if (usec) *usec = f.ts_usec;
  return 1;
}

std::string GetReplayDamage(const DriverHandle& h) {
  if (!h.state || !h.state->bound || !h.state->replay) return std::string();
  const std::string& e = h.state->reader.error();
  return e.empty() ? e : h.state->label + ": " + e;
}

uint64_t GetReplayFramesRead(const DriverHandle& h) {
  return h.state && h.state->bound && h.state->replay ? h.state->reader.frames_read() : 0;
}

uint64_t GetReplayFramesSkipped(const DriverHandle& h) {
  return h.state && h.state->bound && h.state->replay ? h.state->reader.frames_skipped() : 0;
}

std::string TakeReplayWarning(DriverHandle& h) {
  if (!h.state || !h.state->bound || !h.state->replay || h.state->damage_shown) return std::string();
  if (!h.state->replay_done.load(std::memory_order_acquire)) return std::string();
  std::string e = GetReplayDamage(h);
  // Frames of another link type (a pcapng of several interfaces) are in no window.
  if (const uint64_t skipped = GetReplayFramesSkipped(h))
    e += (e.empty() ? h.state->label + ": " : std::string("; ")) + std::to_string(skipped) +
         (skipped == 1 ? " frame" : " frames") + " of interfaces with another link type skipped";
  if (!e.empty()) h.state->damage_shown = true;
  return e;
}

void SetReplayHeld(DriverHandle& h, bool held) { h.replay_hold = held; }

int CancelReplay(DriverHandle& h) {
  if (!BoundToReplay(h) || h.state->manual || h.state->replay_done.load(std::memory_order_acquire)) return 0;
  DriverState& st = *h.state;
  st.replay_cancel.store(true, std::memory_order_release);
  if (st.held) {
    // Its thread has not started: the file ends before its first frame.
    st.replay_cancelled.store(true, std::memory_order_release);
    st.replay_done.store(true, std::memory_order_release);
  }
  return 1;
}

void ReleaseReplay(DriverHandle& h) {
  if (!h.state) return;
  h.state->release_wait = false;
  h.state->Kick();
}

int ReplayFirstTimestamp(DriverHandle& h, int64_t* usec) {
  if (!h.state || !h.state->bound || !h.state->replay || !h.state->has_first) return 0;
  if (usec) *usec = h.state->first_usec;
  return 1;
}

bool DescribeCaptureFile(const std::string& path, CaptureFileInfo* info, std::string* reason) {
  ReplayReader r;
  if (!r.Open(path, false, reason)) return false;
  CaptureFileInfo out;
  out.format = r.format();
  out.link_type = r.link_type();
  out.link_name = LinkTypeName(r.link_type());
  out.supported = MediumOfLinkType(r.link_type(), &out.medium);
  ReplayFrame f;
  bool first = true;
  while (r.Next(&f)) {
    if (first) out.first_usec = f.ts_usec;
    out.first_usec = std::min(out.first_usec, f.ts_usec);
    out.last_usec = first ? f.ts_usec : std::max(out.last_usec, f.ts_usec);
    first = false;
    ++out.frames;
  }
  out.damaged = !r.error().empty();
  if (info) *info = out;
  return true;
}

}  // namespace nv
