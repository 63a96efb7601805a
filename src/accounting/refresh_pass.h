// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The refresh passes of the Traffic Matrix, Host and Service windows: each
// rebuilds one window's table from a lookup, applies the window's options
// and display filter, sorts, and fills the chart feed. A pass reads the
// lookup without a lock and writes only its own table; it ends early as soon
// as `stop` is seen.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/table_entries.h"
#include "filters/filter_profile.h"

namespace nv {

// SortBy defaults and encodings.
constexpr uint16_t kSortAscending = 0x8000;
constexpr uint16_t kMatrixTableSortDefault = 4;     // Octets, descending
constexpr uint16_t kMatrixChartSortDefault = 16;    // octets
constexpr uint16_t kHostTableSortDefault = 8;       // Octets Out, descending
constexpr uint16_t kHostChartSortDefault = 0x140;   // octets in + octets out
constexpr uint16_t kServiceTableSortDefault = 8;
constexpr uint16_t kServiceChartSortDefault = 0x140;
constexpr uint16_t kMatrixColumns = 8;
constexpr uint16_t kHostColumns = 13;
constexpr uint16_t kServiceColumns = 10;

// The 1-based column a table SortBy sorts by (out-of-range values give the
// kind's default column) and its direction.
uint16_t MatrixSortColumn(uint16_t sort_by);
uint16_t HostSortColumn(uint16_t sort_by);
uint16_t ServiceSortColumn(uint16_t sort_by);
inline bool SortAscending(uint16_t sort_by) { return (sort_by & kSortAscending) != 0; }

// Chart values: the measures whose bits are set in a chart SortBy.
uint64_t MatrixChartValue(const MatrixEntry& e, uint16_t sort_by);  // bit 3 packets, 4 octets, 5 activity
uint64_t HostChartValue(const HostEntry& e, uint16_t sort_by);      // bits 4 .. 10
uint64_t ServiceChartValue(const ServiceEntry& e, uint16_t sort_by);  // bits 4 .. 8

// True leaves the record out of a Traffic Matrix or Host table.
bool ExcludePair(const TrafficRecord& r, uint16_t protocol_layer, uint32_t no_cast, MediumType medium);

// Display filter tests on table entries (IP layer).
bool DisplayFilterTest(const FilterContent& f, const MatrixEntry& e);
bool DisplayFilterTest(const FilterContent& f, const HostEntry& e);

// Which segments a window shows: every one (empty), or only those named
// (SegmentKeyText form); then traffic of no segment is hidden too.
using SegmentFilter = std::vector<std::string>;
// The filter as a table by segment number for one pass (1 = shown).
std::vector<uint8_t> SegmentsShown(const SegmentFilter& f);

// Options a pass works with, copied from its window when the pass starts.
struct MatrixPassOptions {
  bool chart = false;
  uint32_t TwoWay = 0;
  uint32_t NoCast = 0;
  uint16_t ProtocolLayer = 1;      // 1 IP, otherwise MAC
  uint16_t SortBy = kMatrixTableSortDefault;  // the table rule, or the chart measures when chart
  uint16_t AddrMode = 7;           // section Matrix, for both windows
  uint32_t filter_index = 0;
  FilterContent filter = InitialFilterContent();
  bool segments = false;           // a row per segment (the Segment column)
  SegmentFilter segment_filter;
};

struct HostPassOptions {
  bool chart = false;
  uint32_t NoCast = 0;
  uint16_t ProtocolLayer = 1;
  uint16_t SortBy = kHostTableSortDefault;
  uint16_t AddrMode = 7;           // section Log, for both windows
  uint32_t filter_index = 0;
  FilterContent filter = InitialFilterContent();
  bool segments = false;
  SegmentFilter segment_filter;
};

struct ServicePassOptions {
  bool chart = false;
  uint16_t SortBy = kServiceTableSortDefault;
  bool segments = false;
  // Ports neither in the service-port book nor below 1024 in one row, named
  // by string 65430 ("Client ports").
  bool client_ports = false;
  SegmentFilter segment_filter;
};

// Each returns false when the pass was stopped (the table is then left as
// the pass had it: not sorted, chart feed unchanged).
bool MatrixRefreshPass(const TrafficLookup& lookup, const MatrixPassOptions& o, MediumType medium,
                       DisplayNames& names, MatrixTable& table, const std::atomic<bool>& stop);
bool HostRefreshPass(const TrafficLookup& lookup, const HostPassOptions& o, MediumType medium,
                     DisplayNames& names, HostTable& table, const std::atomic<bool>& stop);
bool ServiceRefreshPass(const ServiceLookup& lookup, const ServicePassOptions& o, DisplayNames& names,
                        ServiceTable& table, const std::atomic<bool>& stop);

// The address pairs of lookup records [from, to) synchronised with the
// address book as a Traffic Matrix pass at the IP layer names them, each
// under its record's first time stamp: what that raises (a duplicate
// address, a new station, a host queued for DNS) comes within a second of
// the frames, whatever window is open and however seldom it refreshes.
// Takes NameMutex and AddrBookMutex per record. Returns `to`.
uint32_t SyncNewPairs(const TrafficLookup& lookup, uint32_t from, uint32_t to, MediumType medium, DisplayNames& names);

}  // namespace nv
