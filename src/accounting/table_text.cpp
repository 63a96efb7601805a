// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/table_text.h"

#include <algorithm>
#include <charconv>
#include <string_view>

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

// Collects streamed rows for the callers that want them whole.
class RowCollector : public RowSink {
 public:
  explicit RowCollector(TextRows& rows) : rows_(rows) {}
  void Cell(std::string_view text) override { row_.emplace_back(text); }
  void EndRow() override { rows_.push_back(std::move(row_)); row_.clear(); }

 private:
  TextRows& rows_;
  std::vector<std::string> row_;
};

// Cell texts of one walk over a table. Numbers go into a buffer of their
// own; a time stamp is formatted once per second (rows of one capture share
// few seconds, and strftime with the local zone is dear); a packet-type list
// once per set of flags.
class CellTexts {
 public:
  explicit CellTexts(bool ip_layer) : ip_layer_(ip_layer) {}

  std::string_view Number(uint64_t v) {
    auto r = std::to_chars(num_, num_ + sizeof num_, v);
    return std::string_view(num_, static_cast<size_t>(r.ptr - num_));
  }
  std::string_view Activity(uint64_t activity) {
    activity_ = ActivityText(activity);
    return activity_;
  }
  const std::string& Time(int32_t t) {
    Slot<int32_t>& s = times_[static_cast<uint32_t>(t) % kTimeSlots];
    if (!s.used || s.key != t) s = {t, true, TimeStampText(t)};
    return s.text;
  }
  const std::string& Types(uint16_t flags) {
    Slot<uint16_t>& s = types_[flags % kTypeSlots];
    if (!s.used || s.key != flags) s = {flags, true, PacketTypeText(flags, ip_layer_)};
    return s.text;
  }

 private:
  template <class Key>
  struct Slot {
    Key key{};
    bool used = false;
    std::string text;
  };
  static constexpr size_t kTimeSlots = 4096;
  static constexpr size_t kTypeSlots = 256;
  bool ip_layer_;
  char num_[24];
  std::string activity_;
  std::vector<Slot<int32_t>> times_ = std::vector<Slot<int32_t>>(kTimeSlots);
  std::vector<Slot<uint16_t>> types_ = std::vector<Slot<uint16_t>>(kTypeSlots);
};

template <class Table, class Header, class Cell>
void WriteRows(const Table& t, size_t columns, const std::vector<uint16_t>& pos, bool segments, Header header,
               Cell cell, RowSink& out) {
  // grid[g] = the logical column shown in grid column g + 1.
  std::vector<uint16_t> grid(columns);
  for (size_t i = 0; i < columns; ++i) {
    size_t g = i < pos.size() && pos[i] >= 1 && pos[i] <= columns ? pos[i] - 1 : i;
    grid[g] = static_cast<uint16_t>(i + 1);
  }
  for (uint16_t c : grid) out.Cell(header(c));
  if (segments) out.Cell(SegmentHeader());
  out.EndRow();
  for (uint32_t r = 0; r < t.count; ++r) {
    for (uint16_t c : grid) out.Cell(cell(t.entries[r], c));
    if (segments) out.Cell(SegmentText(t.entries[r].segment));
    out.EndRow();
  }
}

std::string_view MatrixCellView(const MatrixEntry& e, uint16_t col, CellTexts& x) {
  switch (col) {
    case 1: return e.name2;
    case 2: return e.name1;
    case 3: return x.Number(e.packets);
    case 4: return x.Number(e.octets);
    case 5: return x.Activity(e.activity);
    case 6: return x.Types(e.flags);
    case 7: return x.Time(e.first);
    case 8: return x.Time(e.last);
    default: return {};
  }
}

std::string_view HostCellView(const HostEntry& e, uint16_t col, CellTexts& x) {
  switch (col) {
    case 1: return e.name;
    case 2: return x.Number(e.packets_in + e.packets_out);
    case 3: return x.Number(e.octets_in + e.octets_out);
    case 4: return x.Activity(e.activity);
    case 5: return x.Number(e.packets_in);
    case 6: return x.Number(e.octets_in);
    case 7: return x.Number(e.packets_out);
    case 8: return x.Number(e.octets_out);
    case 9: return x.Number(e.broadcast);
    case 10: return x.Number(e.multicast);
    case 11: return x.Types(e.flags);
    case 12: return x.Time(e.first);
    case 13: return x.Time(e.last);
    default: return {};
  }
}

std::string_view ServiceCellView(const ServiceEntry& e, uint16_t col, CellTexts& x) {
  switch (col) {
    case 1: return e.name;
    case 2: return x.Number(e.packets_in + e.packets_out);
    case 3: return x.Number(e.octets_in + e.octets_out);
    case 4: return x.Activity(e.activity);
    case 5: return x.Number(e.packets_in);
    case 6: return x.Number(e.octets_in);
    case 7: return x.Number(e.packets_out);
    case 8: return x.Number(e.octets_out);
    case 9: return x.Time(e.first);
    case 10: return x.Time(e.last);
    default: return {};
  }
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

void WriteMatrixTable(const MatrixTable& t, bool two_way, bool ip_layer, const std::vector<uint16_t>& pos,
                      bool segments, RowSink& out) {
  CellTexts x(ip_layer);
  WriteRows(
      t, 8, pos, segments, [&](uint16_t c) { return MatrixHeader(c, two_way); },
      [&](const MatrixEntry& e, uint16_t c) { return MatrixCellView(e, c, x); }, out);
}

void WriteHostTable(const HostTable& t, bool ip_layer, const std::vector<uint16_t>& pos, bool segments,
                    RowSink& out) {
  CellTexts x(ip_layer);
  WriteRows(
      t, 13, pos, segments, [](uint16_t c) { return HostHeader(c); },
      [&](const HostEntry& e, uint16_t c) { return HostCellView(e, c, x); }, out);
}

void WriteServiceTable(const ServiceTable& t, const std::vector<uint16_t>& pos, bool segments, RowSink& out) {
  CellTexts x(true);
  WriteRows(
      t, 10, pos, segments, [](uint16_t c) { return ServiceHeader(c); },
      [&](const ServiceEntry& e, uint16_t c) { return ServiceCellView(e, c, x); }, out);
}

TextRows MatrixTableRows(const MatrixTable& t, bool two_way, bool ip_layer, const std::vector<uint16_t>& pos,
                         bool segments) {
  TextRows rows;
  rows.reserve(t.count + 1);
  RowCollector c(rows);
  WriteMatrixTable(t, two_way, ip_layer, pos, segments, c);
  return rows;
}

TextRows HostTableRows(const HostTable& t, bool ip_layer, const std::vector<uint16_t>& pos, bool segments) {
  TextRows rows;
  rows.reserve(t.count + 1);
  RowCollector c(rows);
  WriteHostTable(t, ip_layer, pos, segments, c);
  return rows;
}

TextRows ServiceTableRows(const ServiceTable& t, const std::vector<uint16_t>& pos, bool segments) {
  TextRows rows;
  rows.reserve(t.count + 1);
  RowCollector c(rows);
  WriteServiceTable(t, pos, segments, c);
  return rows;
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
