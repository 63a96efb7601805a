// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A range of history put into the lookups the Traffic Matrix, Host and
// Service tables are built from, so a table of the past is made by the same
// passes as the live one: netvane-report --history and the program's
// history windows both read it this way.
#include <cstdint>
#include <memory>
#include <string>

#include "accounting/lookup_tables.h"
#include "base/settings.h"
#include "history/history_store.h"

namespace nv::history {

// The range's Matrix (Service) records summed by the store, put into the
// running traffic (service) lookup of `state`. False with *why when the
// store cannot answer or the lookup is full.
bool LoadMatrixRecords(HistoryStore& store, const HistoryRange& range, TrafficState& state, std::string* why);
bool LoadServiceRecords(HistoryStore& store, const HistoryRange& range, TrafficState& state, std::string* why);

// What of `range` the store holds, by the minute (the hour for ranges over
// two days): empty when it holds all of it, else a clause to append to the
// range's description (": the store holds nothing in this range", "; the
// store holds ... of it only"). False with *why when the store cannot answer.
bool RangeHeld(HistoryStore& store, const HistoryRange& range, std::string* held, std::string* why);

// One range's tables, read once and kept while windows show them. The
// lookups are held here (a user of each), so closing one window of the
// range never empties them for the others.
class HistoryTables {
 public:
  // Reads the range's medium, Matrix and Service records from `store`.
  // `source` names the store for titles ("this computer", a URL). Null with
  // *why when the store cannot answer or the lookups cannot hold the range.
  static std::shared_ptr<HistoryTables> Load(HistoryStore& store, const HistoryRange& range, const Settings& s,
                                             const std::string& source, std::string* why);
  ~HistoryTables();
  HistoryTables(const HistoryTables&) = delete;
  HistoryTables& operator=(const HistoryTables&) = delete;

  TrafficState& state() { return *state_; }
  const HistoryRange& range() const { return range_; }
  const std::string& source() const { return source_; }
  // RangeHeld's clause; empty when the store holds the whole range.
  const std::string& held() const { return held_; }
  // "2027-01-02 15:00 to 16:00", local time.
  std::string Title() const;

 private:
  HistoryTables() = default;
  std::unique_ptr<TrafficState> state_;
  HistoryRange range_;
  std::string source_;
  std::string held_;
};

// The picker's ready-made ranges, in local time: the hour up to `now`,
// today from midnight to `now`, yesterday midnight to midnight, and the
// seven days up to `now`. Days follow the local zone's clock changes.
enum class HistoryPreset { kLastHour, kToday, kYesterday, kLast7Days };
HistoryRange PresetRange(HistoryPreset preset, int64_t now);

}  // namespace nv::history
