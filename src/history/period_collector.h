// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Cuts the running totals of the traffic lookups and the console counters
// into periods: at each period's end, what every record gained since the
// last end becomes that period's row. Runs on the thread that merges into
// the lookups (so a period ends exactly between two merges), and copies
// only what it must; the store is written elsewhere (history_writer.h).
//
// The lookups only grow until they are reset; a reset (or a lookup put in
// another's place) is noticed per record, by its key and its first time
// stamp, so a record that starts again from zero is counted from zero and
// never against the counts of the record it replaced.
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/lookup_tables.h"
#include "capture/capture_records.h"
#include "history/history_store.h"

namespace nv::history {

ConsoleTotals ConsoleOf(const tagStat& stat);
// The statistics record of summed totals (the rest zero), for the console's texts.
tagStat StatOf(const ConsoleTotals& totals);
void AddConsole(ConsoleTotals& sum, const ConsoleTotals& add);

// Period lengths: divisors of an hour from 10 s to 10 min, so every period
// lies inside one hour (and one day) of the roll-ups.
constexpr uint32_t kMinPeriodSeconds = 10;
constexpr uint32_t kMaxPeriodSeconds = 600;
constexpr uint32_t kDefaultPeriodSeconds = 60;
bool ValidPeriod(uint32_t seconds);

// What a lookup record held when a period last ended.
struct SeenRecord {
  uint64_t key = 0;   // hash of the record's key
  int32_t first = 0;  // with the key: the same record, not a new one in its place
  uint32_t activity = 0;
  uint64_t packets = 0;
  uint64_t octets = 0;
};

class PeriodCollector {
 public:
  PeriodCollector(std::string probe, uint32_t seconds);

  uint32_t seconds() const { return seconds_; }
  bool started() const { return started_; }
  // The open period's end (seconds since 1970); the period ends at the first
  // Roll with a stamp at or past it.
  int64_t end() const { return start_ + seconds_; }
  int64_t start() const { return start_; }

  // Opens the period holding `stamp`. What the lookups and counters hold
  // now is the base: counted in no period (history turned on mid-run).
  // Either lookup may be null (not running).
  void Start(int64_t stamp, const TrafficLookup* traffic, const ServiceLookup* service, const ConsoleTotals& console,
             uint8_t medium);

  // Ends the open period with the lookups and counters as they are now and
  // opens the one holding `stamp` (periods without traffic in between are
  // skipped). Call it before merging anything of `stamp` when stamp >= end().
  HistoryPeriod Roll(int64_t stamp, const TrafficLookup* traffic, const ServiceLookup* service,
                     const ConsoleTotals& console);
  // The open period as it is now, partial (the capture ended); the
  // collector stays where it was.
  HistoryPeriod Finish(const TrafficLookup* traffic, const ServiceLookup* service, const ConsoleTotals& console);

  // An alarm of the open period.
  void AddAlarm(const AlarmRow& alarm) { alarms_.push_back(alarm); }
  void SetMedium(uint8_t medium) { medium_ = medium; }

 private:
  HistoryPeriod Cut(const TrafficLookup* traffic, const ServiceLookup* service, const ConsoleTotals& console);
  void TakeTraffic(const TrafficLookup* traffic, std::vector<MatrixRow>* rows);
  void TakeService(const ServiceLookup* service, std::vector<ServiceRow>* rows);

  std::string probe_;
  uint32_t seconds_;
  uint8_t medium_ = 0;
  bool started_ = false;
  int64_t start_ = 0;
  std::vector<SeenRecord> traffic_seen_;
  std::vector<SeenRecord> service_seen_;
  ConsoleTotals console_base_;
  std::vector<AlarmRow> alarms_;
};

}  // namespace nv::history
