// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_tables.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "history/history_range.h"

namespace nv::history {
namespace {

bool Full(std::string* why) {
  *why = "the range holds more records than the lookup takes";
  return false;
}

// Local midnight of the day `days` after the one holding `t`.
int64_t Midnight(int64_t t, int days) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_mday += days;
  tm.tm_isdst = -1;  // the day's own offset, not the one of `t`
  return static_cast<int64_t>(mktime(&tm));
}

}  // namespace

bool LoadMatrixRecords(HistoryStore& store, const HistoryRange& range, TrafficState& state, std::string* why) {
  std::vector<MatrixRow> rows;
  if (!store.ReadMatrix(range, &rows, why)) return false;
  for (const MatrixRow& m : rows) {
    TrafficRecord r{};
    std::memcpy(r.dst_ip, m.dst_ip, 16);
    std::memcpy(r.src_ip, m.src_ip, 16);
    std::memcpy(r.dst_mac, m.dst_mac, 6);
    std::memcpy(r.src_mac, m.src_mac, 6);
    r.family = m.family;
    r.segment = m.segment;
    r.flags = m.flags;
    r.packets = m.packets;
    r.octets = m.octets;
    r.activity = m.activity;
    r.first = static_cast<int32_t>(m.first);
    r.last = static_cast<int32_t>(m.last);
    if (!state.PutRecord(r)) return Full(why);
  }
  return true;
}

bool LoadServiceRecords(HistoryStore& store, const HistoryRange& range, TrafficState& state, std::string* why) {
  std::vector<ServiceRow> rows;
  if (!store.ReadServices(range, &rows, why)) return false;
  for (const ServiceRow& v : rows) {
    ServiceRecord r{};
    r.dst_port = v.dst_port;
    r.src_port = v.src_port;
    r.segment = v.segment;
    r.packets = v.packets;
    r.octets = v.octets;
    r.activity = v.activity;
    r.first = static_cast<int32_t>(v.first);
    r.last = static_cast<int32_t>(v.last);
    if (!state.PutRecord(r)) return Full(why);
  }
  return true;
}

bool RangeHeld(HistoryStore& store, const HistoryRange& range, std::string* held, std::string* why) {
  const int64_t step = range.to - range.from <= 2 * 86400 ? 60 : 3600;
  std::vector<TimelinePoint> points;
  if (!store.ReadTimeline(range, step, &points, why)) return false;
  held->clear();
  if (points.empty()) {
    *held = ": the store holds nothing in this range";
  } else {
    const int64_t first = points.front().start, last = points.back().start + step;
    if (first > range.from + step || last < range.to - step)
      *held = "; the store holds " + RangeTitle(std::max(first, range.from), std::min(last, range.to)) +
              " of it only";
  }
  return true;
}

std::shared_ptr<HistoryTables> HistoryTables::Load(HistoryStore& store, const HistoryRange& range,
                                                   const Settings& s, const std::string& source, std::string* why) {
  std::shared_ptr<HistoryTables> t(new HistoryTables);
  t->range_ = range;
  t->source_ = source;
  ConsoleTotals totals;
  uint8_t medium = 0;
  if (!store.ReadConsole(range, &totals, &medium, why)) return nullptr;
  if (!RangeHeld(store, range, &t->held_, why)) return nullptr;
  t->state_ = std::make_unique<TrafficState>(s.MaxLogLookup, s.MaxServiceLookup, LookupBudgetBytes(s.LookupBudget));
  TrafficState& st = *t->state_;
  if (!st.ok()) {
    *why = "not enough memory for the range's tables";
    return nullptr;
  }
  st.SetMedium(static_cast<MediumType>(medium));
  // Held from the start: a lookup whose first user comes starts empty.
  st.StartTrafficLookup();
  st.AddTrafficUser();
  if (!st.StartServiceLookup()) {
    *why = "not enough memory for the range's Service table";
    return nullptr;
  }
  st.AddServiceUser();
  if (!LoadMatrixRecords(store, range, st, why) || !LoadServiceRecords(store, range, st, why)) return nullptr;
  return t;
}

HistoryTables::~HistoryTables() {
  if (!state_) return;
  state_->ReleaseTrafficLookup();
  state_->ReleaseServiceLookup();
}

std::string HistoryTables::Title() const { return RangeTitle(range_.from, range_.to); }

HistoryRange PresetRange(HistoryPreset preset, int64_t now) {
  HistoryRange r;
  switch (preset) {
    case HistoryPreset::kLastHour: r.from = now - 3600, r.to = now; break;
    case HistoryPreset::kToday: r.from = Midnight(now, 0), r.to = now; break;
    case HistoryPreset::kYesterday: r.from = Midnight(now, -1), r.to = Midnight(now, 0); break;
    case HistoryPreset::kLast7Days: r.from = now - 7 * 86400, r.to = now; break;
  }
  return r;
}

}  // namespace nv::history
