// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/table_text.h"

#include <algorithm>

#include "accounting/cell_text.h"
#include "base/strings.h"
#include "base/segments.h"

namespace nv {
namespace {

constexpr unsigned kStrMatrixOneWay = 62747;  // "Source" .. "Last Time Stamp"
constexpr unsigned kStrMatrixTwoWay = 62755;  // "Address 1" .. "Last Time Stamp"
constexpr unsigned kStrHost = 62763;
constexpr unsigned kStrService = 62776;
constexpr unsigned kStrOthers = 62822;
constexpr unsigned kStrSegment = 64961;

std::string Num(uint64_t v) { return std::to_string(v); }

template <class Table, class Header, class Cell>
TextRows Rows(const Table& t, size_t columns, const std::vector<uint16_t>& pos, bool segments, Header header,
              Cell cell) {
  // grid[g] = the logical column shown in grid column g + 1.
  std::vector<uint16_t> grid(columns);
  for (size_t i = 0; i < columns; ++i) {
    size_t g = i < pos.size() && pos[i] >= 1 && pos[i] <= columns ? pos[i] - 1 : i;
    grid[g] = static_cast<uint16_t>(i + 1);
  }
  TextRows rows;
  rows.reserve(t.count + 1);
  std::vector<std::string> head;
  for (uint16_t c : grid) head.push_back(header(c));
  if (segments) head.push_back(SegmentHeader());
  rows.push_back(std::move(head));
  for (uint32_t r = 0; r < t.count; ++r) {
    std::vector<std::string> row;
    row.reserve(columns + 1);
    for (uint16_t c : grid) row.push_back(cell(t.entries[r], c));
    if (segments) row.push_back(SegmentText(t.entries[r].segment));
    rows.push_back(std::move(row));
  }
  return rows;
}

template <class Table, class Label>
TextRows ChartRows(const Table& t, Label label) {
  TextRows rows;
  if (t.count == 0) return rows;
  for (uint32_t k = 0; k < t.chart.top; ++k) rows.push_back({label(t.chart.items[k]), Num(t.chart.items[k].value)});
  rows.push_back({Str(kStrOthers), Num(t.chart.items[t.chart.top].value)});
  return rows;
}

}  // namespace

std::string MatrixHeader(uint16_t col, bool two_way) {
  if (col < 1 || col > 8) return std::string();
  return Str((two_way ? kStrMatrixTwoWay : kStrMatrixOneWay) + col - 1);
}
std::string HostHeader(uint16_t col) { return col >= 1 && col <= 13 ? Str(kStrHost + col - 1) : std::string(); }
std::string ServiceHeader(uint16_t col) {
  return col >= 1 && col <= 10 ? Str(kStrService + col - 1) : std::string();
}

std::string MatrixCell(const MatrixEntry& e, uint16_t col, bool ip_layer) {
  switch (col) {
    case 1: return e.name2;
    case 2: return e.name1;
    case 3: return Num(e.packets);
    case 4: return Num(e.octets);
    case 5: return ActivityText(e.activity);
    case 6: return PacketTypeText(e.flags, ip_layer);
    case 7: return TimeStampText(e.first);
    case 8: return TimeStampText(e.last);
    default: return std::string();
  }
}

std::string HostCell(const HostEntry& e, uint16_t col, bool ip_layer) {
  switch (col) {
    case 1: return e.name;
    case 2: return Num(e.packets_in + e.packets_out);
    case 3: return Num(e.octets_in + e.octets_out);
    case 4: return ActivityText(e.activity);
    case 5: return Num(e.packets_in);
    case 6: return Num(e.octets_in);
    case 7: return Num(e.packets_out);
    case 8: return Num(e.octets_out);
    case 9: return Num(e.broadcast);
    case 10: return Num(e.multicast);
    case 11: return PacketTypeText(e.flags, ip_layer);
    case 12: return TimeStampText(e.first);
    case 13: return TimeStampText(e.last);
    default: return std::string();
  }
}

std::string ServiceCell(const ServiceEntry& e, uint16_t col) {
  switch (col) {
    case 1: return e.name;
    case 2: return Num(e.packets_in + e.packets_out);
    case 3: return Num(e.octets_in + e.octets_out);
    case 4: return ActivityText(e.activity);
    case 5: return Num(e.packets_in);
    case 6: return Num(e.octets_in);
    case 7: return Num(e.packets_out);
    case 8: return Num(e.octets_out);
    case 9: return TimeStampText(e.first);
    case 10: return TimeStampText(e.last);
    default: return std::string();
  }
}

std::vector<uint16_t> ColumnPositions(const uint8_t* record, size_t n) {
  std::vector<uint16_t> pos(n);
  for (size_t i = 0; i < n; ++i) pos[i] = static_cast<uint16_t>(i + 1);
  if (!record) return pos;
  std::vector<bool> seen(n + 1, false);
  for (size_t i = 0; i < n; ++i) {
    if (record[i] < 1 || record[i] > n || seen[record[i]]) return pos;
    seen[record[i]] = true;
  }
  for (size_t i = 0; i < n; ++i) pos[i] = record[i];
  return pos;
}

std::string SegmentHeader() { return Str(kStrSegment); }

TextRows MatrixTableRows(const MatrixTable& t, bool two_way, bool ip_layer, const std::vector<uint16_t>& pos,
                         bool segments) {
  return Rows(
      t, 8, pos, segments, [&](uint16_t c) { return MatrixHeader(c, two_way); },
      [&](const MatrixEntry& e, uint16_t c) { return MatrixCell(e, c, ip_layer); });
}

TextRows HostTableRows(const HostTable& t, bool ip_layer, const std::vector<uint16_t>& pos, bool segments) {
  return Rows(
      t, 13, pos, segments, [](uint16_t c) { return HostHeader(c); },
      [&](const HostEntry& e, uint16_t c) { return HostCell(e, c, ip_layer); });
}

TextRows ServiceTableRows(const ServiceTable& t, const std::vector<uint16_t>& pos, bool segments) {
  return Rows(
      t, 10, pos, segments, [](uint16_t c) { return ServiceHeader(c); },
      [](const ServiceEntry& e, uint16_t c) { return ServiceCell(e, c); });
}

std::string MatrixChartLabel(const MatrixChartItem& item, bool two_way) {
  return std::string(item.label2) + (two_way ? " <-> " : " -> ") + item.label1;
}

TextRows MatrixChartRows(const MatrixTable& t, bool two_way) {
  return ChartRows(t, [&](const MatrixChartItem& i) { return MatrixChartLabel(i, two_way); });
}
TextRows HostChartRows(const HostTable& t) {
  return ChartRows(t, [](const HostChartItem& i) { return std::string(i.label); });
}
TextRows ServiceChartRows(const ServiceTable& t) {
  return ChartRows(t, [](const ServiceChartItem& i) { return std::string(i.label); });
}

}  // namespace nv
