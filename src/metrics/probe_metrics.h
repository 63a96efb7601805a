// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's figures as a metrics page. Every series is bounded by what the
// probe is configured with (its adapters, the console's fixed classes, the
// alarm kinds, its lookups); per-host series appear only for a configured
// top N, and a flow adapter's segments past kMaxSegmentSeries are summed
// into one segment="other" series, so a scraper's store stays a fixed size
// whatever the traffic.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_records.h"

namespace nv::metrics {

constexpr size_t kMaxSegmentSeries = 256;
constexpr size_t kMaxTopHosts = 1000;

struct SegmentFigures {
  std::string segment;  // "192.0.2.1 if 3"
  uint64_t frames = 0;
  uint64_t octets = 0;
};

struct AdapterFigures {
  std::string name;
  tagStat stat{};                       // the console record, cumulative since start
  std::vector<SegmentFigures> segments; // a flow adapter's exporter interfaces
  uint64_t flow_records_dropped = 0;    // records a flow collector refused
};

// Alarms by severity, which says their kind: 2 a failed login, 4 a
// threshold, 5 a clear-text password or a duplicate address.
struct AlarmKindCount {
  std::string severity;  // "1" to "5"
  uint64_t count = 0;
};

struct LookupFill {
  std::string lookup;  // "host", "matrix", "service", ...
  uint64_t rows = 0;
  uint64_t capacity = 0;  // 0: grows without a set limit
  uint64_t dropped = 0;   // frames of new pairs a full lookup could not take
};

struct HostFigures {
  std::string address;
  uint64_t frames = 0;  // both ways
  uint64_t octets = 0;
};

// History sent to a store on another machine (ClickHouse): periods sent,
// waiting on disk while it cannot be reached, dropped from a full spool.
struct HistorySpoolFigures {
  uint64_t sent = 0;
  uint64_t waiting = 0;
  uint64_t dropped = 0;
};

// Alarm delivery to one kind of receiver (journal, syslog, webhook, mail),
// summed over the receivers of that kind. Their targets are not shown: a
// webhook's URL may hold a token.
struct DeliveryFigures {
  std::string receiver;
  uint64_t queued = 0;
  uint64_t delivered = 0;
  uint64_t retried = 0;
  uint64_t rejected = 0;
  uint64_t dropped = 0;
  bool failing = false;
};

struct ProbeFigures {
  std::vector<AdapterFigures> adapters;
  std::vector<AlarmKindCount> alarms;
  std::vector<LookupFill> lookups;
  std::vector<HostFigures> hosts;  // any order; the page takes the busiest by octets
  double start_time = 0;           // Unix time the probe started
  std::optional<HistorySpoolFigures> history;  // only with such a store
  std::vector<DeliveryFigures> delivery;
};

// The page; `top_hosts` per-host series at most (0: none).
std::string MetricsPage(const ProbeFigures& figures, size_t top_hosts);

}  // namespace nv::metrics
