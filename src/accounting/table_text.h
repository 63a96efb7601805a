// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text a table window shows and saves: header texts from the string
// table, cell texts of every column, and the chart feed as labelled values.
// Windows and netvane-report share it, so a report and a saved grid agree;
// the separated-file form itself is the grid base's (ui/grid_text.h).
#include <cstdint>
#include <string>
#include <vector>

#include "accounting/table_entries.h"
#include "base/grid_text.h"

namespace nv {

using TextRows = std::vector<std::vector<std::string>>;

// Header text of logical column `col` (1-based). The Traffic Matrix has a
// one-way and a two-way set.
std::string MatrixHeader(uint16_t col, bool two_way);
std::string HostHeader(uint16_t col);
std::string ServiceHeader(uint16_t col);

// Cell text of logical column `col`; numbers in decimal.
std::string MatrixCell(const MatrixEntry& e, uint16_t col, bool ip_layer);
std::string HostCell(const HostEntry& e, uint16_t col, bool ip_layer);
std::string ServiceCell(const ServiceEntry& e, uint16_t col);

// Column positions: pos[i] is the 1-based grid column of logical column
// i + 1. A record that is not a permutation of 1..n gives 1, 2, 3, ...
std::vector<uint16_t> ColumnPositions(const uint8_t* record, size_t n);

// Header row and one row per entry in table order, columns at their
// positions; with `segments`, a last column "Segment" (the exporter and its
// interface index; empty for traffic of no segment).
TextRows MatrixTableRows(const MatrixTable& t, bool two_way, bool ip_layer, const std::vector<uint16_t>& pos,
                         bool segments = false);
TextRows HostTableRows(const HostTable& t, bool ip_layer, const std::vector<uint16_t>& pos, bool segments = false);
TextRows ServiceTableRows(const ServiceTable& t, const std::vector<uint16_t>& pos, bool segments = false);
std::string SegmentHeader();

// The same rows handed to `out` one at a time as the table is walked (a
// report of a million rows never holds them as text). Cell texts that
// repeat across rows (time stamps, packet types) are made once.
void WriteMatrixTable(const MatrixTable& t, bool two_way, bool ip_layer, const std::vector<uint16_t>& pos,
                      bool segments, RowSink& out);
void WriteHostTable(const HostTable& t, bool ip_layer, const std::vector<uint16_t>& pos, bool segments,
                    RowSink& out);
void WriteServiceTable(const ServiceTable& t, const std::vector<uint16_t>& pos, bool segments, RowSink& out);

// The chart feed: (label, value) for every top slot, then "Others". An
// empty table gives no rows.
TextRows MatrixChartRows(const MatrixTable& t, bool two_way);
TextRows HostChartRows(const HostTable& t);
TextRows ServiceChartRows(const ServiceTable& t);
// Label of a Traffic Matrix chart point: name 2, " -> " or " <-> ", name 1.
std::string MatrixChartLabel(const MatrixChartItem& item, bool two_way);

}  // namespace nv
