// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History kept beside a running capture: the thread that merges the log
// into the lookups calls Before() with each second it is about to merge,
// and a period that has ended goes to the writer's thread. Used by the
// desktop program, whose lookups the windows share (a reset of them is
// noticed record by record, see period_collector.h).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "accounting/lookup_tables.h"
#include "base/settings.h"
#include "capture/capture_records.h"
#include "history/history_writer.h"
#include "history/period_collector.h"

namespace nv::history {

class HistoryRecorder {
 public:
  // Opens the store of `location`; false with *why. `report` gets the writer's
  // messages (on its thread) and a notice the opening gave.
  bool Start(const std::string& location, const Settings& settings, const std::string& probe,
             HistoryWriter::Report report, std::string* why);
  bool running() const { return writer_ != nullptr; }

  // Before merging entries of second `stamp`: ends the open period when the
  // second is at or past its end. `stat` is asked for the console counters
  // only then. What the lookups hold when history starts is no period's.
  void Before(int64_t stamp, const TrafficState& state, const std::function<tagStat()>& stat, uint8_t medium);
  void AddAlarm(const AlarmRow& alarm);

  // A file read faster than its own pace: the console counters of a period
  // are taken from the driver's statistics at whole seconds of the file's
  // time (every tick, in order, as the charts get them), since the live
  // counters run ahead of the log.
  void UseStatisticsTicks(bool on) { by_ticks_ = on; }
  void OnStatisticsTick(int32_t stamp, const tagStat& stat);
  // The open period as it is, then everything queued written; stops.
  void Stop(const TrafficState* state, const tagStat& stat);

 private:
  std::unique_ptr<HistoryWriter> writer_;
  std::unique_ptr<PeriodCollector> collector_;
  ConsoleTotals ConsoleAt(int64_t end, const std::function<tagStat()>& stat);

  std::vector<AlarmRow> alarms_;
  bool by_ticks_ = false;
  std::deque<std::pair<int32_t, ConsoleTotals>> ticks_;
  ConsoleTotals last_tick_;
};

}  // namespace nv::history
