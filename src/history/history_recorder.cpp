// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_recorder.h"

#include "history/store_location.h"

namespace nv::history {

bool HistoryRecorder::Start(const std::string& location, const Settings& settings, const std::string& probe,
                            HistoryWriter::Report report, std::string* why) {
  const uint32_t period = settings.RecordPeriod;
  if (!ValidPeriod(period)) {
    *why = "the history period must divide an hour, from 10 to 600 seconds (" + std::to_string(period) + ")";
    return false;
  }
  std::string notice;
  auto store = OpenHistoryStore(location, settings, &notice, why);
  if (!store) return false;
  if (!notice.empty() && report) report(notice);
  writer_ = std::make_unique<HistoryWriter>(std::move(store), std::move(report));
  collector_ = std::make_unique<PeriodCollector>(probe, period);
  return true;
}

void HistoryRecorder::Before(int64_t stamp, const TrafficState& state, const std::function<tagStat()>& stat,
                             uint8_t medium) {
  if (!collector_) return;
  const TrafficLookup* traffic = state.Traffic().get();
  const ServiceLookup* service = state.Service().get();
  if (!collector_->started()) {
    // By ticks, lookups that are still empty start with the file: its
    // counters from zero too.
    const bool fresh = by_ticks_ && (!traffic || traffic->Count() == 0);
    collector_->Start(stamp, traffic, service, fresh ? ConsoleTotals{} : ConsoleAt(stamp, stat), medium);
    return;
  }
  collector_->SetMedium(medium);
  if (stamp < collector_->end()) return;
  for (AlarmRow& a : alarms_) collector_->AddAlarm(std::move(a));
  alarms_.clear();
  writer_->Submit(collector_->Roll(stamp, traffic, service, ConsoleAt(collector_->end(), stat)));
}

void HistoryRecorder::OnStatisticsTick(int32_t stamp, const tagStat& stat) {
  if (!by_ticks_ || !collector_) return;
  // Bounded as the driver bounds them (a replay waits while 4096 are unread).
  if (ticks_.size() >= 8192) ticks_.pop_front();
  ticks_.emplace_back(stamp, ConsoleOf(stat));
}

// The counters at second `end`: the latest tick at or before it (none after
// it means no frame since), or the live counters without ticks.
ConsoleTotals HistoryRecorder::ConsoleAt(int64_t end, const std::function<tagStat()>& stat) {
  if (!by_ticks_) return ConsoleOf(stat());
  while (!ticks_.empty() && ticks_.front().first <= end) {
    last_tick_ = ticks_.front().second;
    ticks_.pop_front();
  }
  return last_tick_;
}

void HistoryRecorder::AddAlarm(const AlarmRow& alarm) {
  if (collector_) alarms_.push_back(alarm);
}

void HistoryRecorder::Stop(const TrafficState* state, const tagStat& stat) {
  if (!writer_) return;
  if (collector_ && collector_->started() && state) {
    for (AlarmRow& a : alarms_) collector_->AddAlarm(std::move(a));
    alarms_.clear();
    // The end: every tick there is, or the counters as they are.
    ConsoleTotals now = ConsoleOf(stat);
    if (by_ticks_ && !ticks_.empty()) now = ticks_.back().second;
    writer_->Submit(collector_->Finish(state->Traffic().get(), state->Service().get(), now));
  }
  writer_->Flush();
  writer_.reset();
  collector_.reset();
}

}  // namespace nv::history
