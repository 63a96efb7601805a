// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History (rate and share) sampling of the statistics record: the 26
// statistics items, their names, the sampling capacity, counter differences
// across wraps, utilisation, error rate and the threshold test.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "capture/capture_records.h"

namespace nv {

// Index 0..25 of a distribution or history item.
using StatisticsKind = int;
constexpr StatisticsKind kKindMacDistribution = 0;
constexpr StatisticsKind kKindUtilization = 7;
constexpr StatisticsKind kKindErrorRate = 18;

constexpr uint8_t kTypePackets = 0, kTypeOctets = 1, kTypePacketsOnly = 2, kTypeNone = 0xFF;
constexpr uint16_t kFlagSeveralSeries = 0x0100, kFlagPercent = 0x0200, kFlagDistribution = 0x0002;

// current - previous, or current - previous - 1 when the counter wrapped
// (all modulo 2^32): for the adapter's own 32-bit counters.
uint32_t CounterDelta(uint32_t current, uint32_t previous);
// The same for the record's 64-bit counters, which never wrap: a counter
// below its previous value has restarted from zero (a new binding), so the
// whole current value is the difference.
uint64_t CounterDelta64(uint64_t current, uint64_t previous);

// N: samples in the sampling period, rounded up.
uint32_t HistoryCapacity(uint32_t period, uint8_t unit, uint32_t interval);

// String number of an item's window and chart name.
unsigned HistoryNameId(StatisticsKind kind, uint8_t type, MediumType medium);
// The name as shown in titles and alarms (trailing blanks removed).
std::string HistoryName(StatisticsKind kind, uint8_t type, MediumType medium);
// Series count: 3, 8, 10 or 6 for kinds 0..3, else 1.
int SeriesCount(StatisticsKind kind);
// Legend string numbers of a several-series kind.
std::vector<unsigned> SeriesLegendIds(StatisticsKind kind, MediumType medium);
// Line colour of a single-series chart (red, green, blue).
std::array<uint8_t, 3> SeriesColour(StatisticsKind kind);
// Rows of the History panel's rate list: kinds 7..25 on Ethernet, 7..23 on Token Ring.
int RateListRows(MediumType medium);
unsigned RateListLabelId(StatisticsKind kind, MediumType medium);

// Counter values read at the previous sample, shared by every history window.
struct SampleSnapshot {
  std::array<uint64_t, offsetof(tagStat, Unused) / 8> counters{};  // one slot per tagStat counter word below Unused
  std::array<uint32_t, 16> adapter{};         // one slot per adapter counter
  std::array<uint64_t, 4> share_total{};      // private totals of kinds 0..3
  uint64_t utilization_total = 0;
  std::array<uint32_t, 16> error_copy{};      // Error Rate's private copy
  // After a console reset: counters and private totals restart; the adapter
  // slots and the Error Rate copy stay (the adapter's counters were not reset).
  void ResetCounters();
};

struct HistoryOptions {
  uint32_t period = 6;
  uint8_t unit = 1;
  uint8_t sound = 1;        // 0 Off, 1 Once Only, 2 Continuously
  uint32_t scroll = 1;      // 1 Scroll, 0 Stop
  uint64_t line_speed = 10000000;  // NICSpeed in bit/s
  MediumType medium = kMediumEthernet;
};

struct SampleResult {
  bool taken = false;
  std::vector<double> values;   // one per series
  bool above_threshold = false; // raise a threshold alarm for values[0]
  std::string axis_label;       // "%H:%M:%S" every fifth sample, else empty
  bool stop_timer = false;      // Stop: sampling has ended
  bool scrolled = false;        // the chart held N + 1 points: the oldest goes
};

// One history window's sampling state.
class HistorySampler {
 public:
  HistorySampler(StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options);

  // `elapsed`: seconds since the last sample when shorter than the interval
  // (the last, partial one at the end of a file); 0: the interval.
  SampleResult Sample(const tagStat& stat, SampleSnapshot& snap, int64_t now, uint32_t elapsed = 0);
  int64_t last_time() const { return last_time_; }

  uint32_t capacity() const { return capacity_; }
  uint32_t sample_count() const { return sample_count_; }
  int32_t threshold() const { return threshold_; }
  bool has_threshold() const { return threshold_ != -1; }
  uint8_t type() const { return type_; }
  uint32_t interval() const { return interval_; }
  void set_interval(uint32_t s) { interval_ = s < 10 ? 10 : s; }
  // Re-reads the threshold of the type in use; true when it changed.
  bool UpdateThreshold(const HistoryRecord& record);
  // "%s\n%s - %s": name, start time, time of the last sample.
  std::string Title() const;
  const std::string& name() const { return name_; }

  // Band drawn for the threshold t: t to t + max(t / 10, 1).
  static std::pair<int64_t, int64_t> ThresholdBand(int32_t t);

 private:
  double SingleValue(const tagStat& stat, SampleSnapshot& snap, uint32_t seconds);
  void CopyIntoSnapshot(const tagStat& stat, SampleSnapshot& snap) const;

  StatisticsKind kind_;
  uint8_t type_;
  uint16_t flags_;
  int32_t threshold_;
  uint32_t interval_;
  HistoryOptions options_;
  uint32_t capacity_;
  uint32_t sample_count_ = 0;
  uint64_t points_ = 0;  // samples taken since the window opened
  uint8_t label_counter_ = 0;
  int64_t start_time_ = 0;
  int64_t last_time_ = 0;
  std::string name_;
};

}  // namespace nv
