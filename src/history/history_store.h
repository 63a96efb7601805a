// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Traffic history: one period's rows (a minute by default) as plain records,
// and the store that keeps them. The writer (history_writer.h) hands each
// ended period to a store; the reports and windows read sums back over any
// range. Every store (SQLite in the home, ClickHouse for many probes) keeps
// the same rows and answers the same questions.
//
// Counts are the period's own traffic (differences of the lookups' running
// totals), never running totals: a range's figures are plain sums of the
// periods that start inside it. Times are seconds since 1970 UTC (the
// lookups' StampTime).
#include <cstdint>
#include <string>
#include <vector>

namespace nv::history {

// A Traffic Matrix record: one direction of an address pair on a segment
// (src sent to dst), as the traffic lookup keeps it. The reverse direction
// is a row of its own, so a table read back is built exactly as the live
// one, one way or both. Records of frames without an IP address are keyed
// by their MAC pair (family 0, the IP fields zero).
struct MatrixRow {
  uint8_t dst_ip[16] = {};  // network order; IPv4 in bytes 0-3, the rest 0
  uint8_t src_ip[16] = {};
  uint8_t family = 0;       // AddressFamily of both (0 none, 4, 6)
  uint8_t dst_mac[6] = {};
  uint8_t src_mac[6] = {};
  uint16_t segment = 0;     // base/segments.h; 0 for a network adapter's frames
  uint16_t flags = 0;       // PacketTypeFlags seen in the period, ORed
  uint64_t packets = 0;
  uint64_t octets = 0;
  uint32_t activity = 0;    // seconds with traffic in the period
  int64_t first = 0;        // first and last second with traffic in the period
  int64_t last = 0;
  // The record's place in the lookup that counted it. Rows read back are
  // put in (first, order) order, the order the lookup made them in, so rows
  // a table sorts as equal stay in the order the live table shows them.
  uint32_t order = 0;
};

// A host: what one address sent and received on a segment (IP layer; a
// MAC-only station by its MAC in addr[0..5], family 0).
struct HostRow {
  uint8_t addr[16] = {};
  uint8_t family = 0;
  uint16_t segment = 0;
  uint64_t packets_in = 0;
  uint64_t packets_out = 0;
  uint64_t octets_in = 0;
  uint64_t octets_out = 0;
  uint64_t broadcast = 0;  // broadcast packets sent
  uint64_t multicast = 0;  // multicast packets sent
};

// A Service record: one direction of a TCP/UDP port pair on a segment.
struct ServiceRow {
  uint16_t dst_port = 0;
  uint16_t src_port = 0;
  uint16_t segment = 0;
  uint64_t packets = 0;
  uint64_t octets = 0;
  uint32_t activity = 0;
  int64_t first = 0;
  int64_t last = 0;
  uint32_t order = 0;  // as MatrixRow::order
};

// The console's counters for the period: the statistics record's words
// from TotalPackets to ServiceOctets, in its order and meaning, without the
// two Reserved words; then the driver's own words the console reads (its
// IPv6 row, frames of flow records that have no type or size) and what was
// lost on the way.
struct ConsoleTotals {
  uint64_t total_packets = 0;
  uint64_t broadcast_packets = 0;
  uint64_t multicast_packets = 0;
  uint64_t unicast_packets = 0;
  uint64_t total_octets = 0;
  uint64_t broadcast_octets = 0;
  uint64_t multicast_octets = 0;
  uint64_t unicast_octets = 0;
  uint64_t frame_type_packets[4] = {};
  uint64_t frame_type_octets[4] = {};
  uint64_t size_packets[6] = {};
  uint64_t protocol_packets[10] = {};
  uint64_t protocol_octets[10] = {};
  uint64_t service_packets[8] = {};
  uint64_t service_octets[8] = {};
  uint64_t ipv6_packets = 0;
  uint64_t ipv6_octets = 0;
  uint64_t untyped_packets = 0;  // counted from flow records
  uint64_t malformed = 0;        // frames with a header that could not be read whole
  uint64_t log_dropped = 0;      // traffic-log entries lost on a full log: in no table
  uint64_t kernel_dropped = 0;   // frames the kernel dropped
  uint64_t if_dropped = 0;       // frames the interface dropped
};
// The counters as one array, for stores that keep them as columns in order.
constexpr int kConsoleWords = 65;
static_assert(sizeof(ConsoleTotals) == kConsoleWords * sizeof(uint64_t));

struct AlarmRow {
  int64_t time = 0;      // seconds since 1970 UTC
  uint8_t severity = 0;  // 1 to 5
  std::string text;
};

// One ended period of one probe.
struct HistoryPeriod {
  std::string probe;     // the probe's name; the desktop program's is its host name
  int64_t start = 0;     // seconds since 1970 UTC, a multiple of `seconds`
  uint32_t seconds = 60; // its length
  uint8_t medium = 0;    // MediumType of the adapter (labels of the console classes)
  std::vector<MatrixRow> matrix;
  std::vector<HostRow> hosts;
  std::vector<ServiceRow> services;
  ConsoleTotals console;
  std::vector<AlarmRow> alarms;
};

// What a read covers: periods starting in [from, to), of one probe or of
// all (empty).
struct HistoryRange {
  int64_t from = 0;
  int64_t to = 0;
  std::string probe;
};

// One step of a timeline: the sums of the periods starting in
// [start, start + step).
struct TimelinePoint {
  int64_t start = 0;
  uint64_t packets = 0;
  uint64_t octets = 0;
};

// Every call returns false with the reason in *why when the store cannot
// answer; an empty range is no error. Reads sum rows of the same key
// (matrix: IP or MAC pair, family and segment; host: address, family and
// segment; service: port pair and segment) over the range and across
// probes: packets, octets and activity add up, flags OR, first is the
// earliest and last the latest (order goes with the earliest first), the
// MACs are those of any period. Matrix and service rows come in (first,
// order) order.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;

  // Keeps one ended period. Writes are the writer thread's; a store need
  // not take them from two threads at once.
  virtual bool Write(const HistoryPeriod& period, std::string* why) = 0;
  // What a store did by itself that its user should hear of once (a
  // damaged file set aside); empty when nothing. Taken by the writer thread.
  virtual std::string TakeNotice() { return {}; }

  virtual bool ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) = 0;
  // The hosts by octets in + out, busiest first; at most `limit` (0: all).
  virtual bool ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows, std::string* why) = 0;
  virtual bool ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) = 0;
  // The console counters summed; *medium the medium of the latest period
  // (0 when the range holds none).
  virtual bool ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium, std::string* why) = 0;
  // In time order.
  virtual bool ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) = 0;

  // Total packets and octets per `step` seconds from r.from (steps without
  // periods are left out).
  virtual bool ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                            std::string* why) = 0;
  // One host's octets in + out (and packets in + out) per `step`, every segment.
  virtual bool ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family, int64_t step,
                                std::vector<TimelinePoint>* points, std::string* why) = 0;
};

}  // namespace nv::history
