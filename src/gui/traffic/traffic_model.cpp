// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/traffic_model.h"

#include "gui/widgets/date_text.h"

#include <algorithm>

#include "accounting/cell_text.h"
#include "accounting/table_text.h"
#include "accounting/table_window.h"
#include "base/segments.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/widgets/grid_shared.h"

namespace nv {
namespace {

QString Name(const char* field, size_t size) { return QString::fromUtf8(field, qstrnlen(field, size)); }
QString Text(const std::string& s) { return QString::fromStdString(s); }
// Counts stay below 2^63 (9.2 EB), so qint64 holds every 64-bit counter.
QVariant Num(uint64_t v) { return QVariant(qint64(v)); }

// The activity column is text ("%.2f") that reads as a number: right-aligned.
void AlignRight(GridModel& m, int model_col) {
  GridCellStyle s;
  s.hAlign = Qt::AlignRight;
  m.setColumnStyle(model_col, s);
}

// Columns 1 to 8, the same in Host and Service rows: the name, the totals,
// the activity and the traffic in and out.
template <class Entry>
QVariant InOutValue(const Entry& e, int col) {
  switch (col) {
    case 1: return Name(e.name, sizeof e.name);
    case 2: return Num(e.packets_in + e.packets_out);
    case 3: return Num(e.octets_in + e.octets_out);
    case 4: return Text(ActivityText(e.activity));
    case 5: return Num(e.packets_in);
    case 6: return Num(e.octets_in);
    case 7: return Num(e.packets_out);
    case 8: return Num(e.octets_out);
    default: return {};
  }
}

}  // namespace

TrafficTableModel::TrafficTableModel(int columns, QObject* parent)
    : GridModel(parent), base_columns_(columns), columns_(columns) {
  setColumnCount(columns);
}

void TrafficTableModel::SetSegmentColumn(bool on) {
  if (on == segment_) return;
  segment_ = on;
  columns_ = base_columns_ + (segment_ ? 1 : 0) + (applications_ ? 1 : 0);
  setColumnCount(columns_);
  ApplyHeaders();
}

void TrafficTableModel::SetApplicationsColumn(bool on) {
  if (on == applications_) return;
  applications_ = on;
  columns_ = base_columns_ + (segment_ ? 1 : 0) + (applications_ ? 1 : 0);
  setColumnCount(columns_);
  ApplyHeaders();
}

QString TrafficTableModel::ColumnHeader(int col) const {
  if (col == ApplicationsColumn()) return Text(Str(63520));
  return col == base_columns_ + 1 ? Text(SegmentHeader()) : HeaderText(col);
}

int TrafficTableModel::LogicalOfHeader(const QString& text) const {
  for (int c = 1; c <= columns_; ++c)
    if (ColumnHeader(c) == text) return c;
  return 0;
}

void TrafficTableModel::ApplyHeaders() {
  for (int c = 1; c <= columns_; ++c) setHeader(c - 1, ColumnHeader(c));
}

QVector<QVariant> TrafficTableModel::RowValues(uint32_t i) const {
  QVector<QVariant> v;
  v.reserve(columns_);
  for (int c = 0; c < columns_; ++c) v.push_back(cellValue(static_cast<int>(i), c));
  return v;
}

QVariant TrafficTableModel::sourceValue(int row, int col) const {
  if (row < 0 || static_cast<uint32_t>(row) >= filled_) return {};
  if (col + 1 == ApplicationsColumn()) return ShownApplications(static_cast<uint32_t>(row));
  if (col + 1 == base_columns_ + 1) return Text(SegmentText(ShownSegment(static_cast<uint32_t>(row))));
  return ShownValue(static_cast<uint32_t>(row), col + 1);
}

void TrafficTableModel::BeginRows(uint32_t count) {
  if (!rowSource()) setRowSource(true);
  filled_ = std::min(filled_, count);
  // The copy grows first, so the new rows exist when the grid hears of them.
  if (count > ShownRows()) ResizeShown(count);
  setRowCount(static_cast<int>(count));
  ResizeShown(count);
}

bool TrafficTableModel::TakeRows(uint32_t first, uint32_t n) {
  if (n == 0 || !HasTable() || first >= ShownRows() || n > ShownRows() - first) return false;
  if (!CopyShown(first, n)) return false;
  filled_ = std::max(filled_, first + n);
  sourceRowsChanged(static_cast<int>(first), static_cast<int>(first + n - 1));
  return true;
}

void TrafficTableModel::RetakeNames() {
  if (!HasTable() || filled_ == 0) return;
  CopyShownNames(filled_);
  QList<int> cols = NameColumns();
  for (int c : cols) emit dataChanged(index(0, c - 1), index(static_cast<int>(filled_) - 1, c - 1));
}

void TrafficTableModel::ClearShown() {
  clearRows();
  filled_ = 0;
  ResizeShown(0);
}

QList<int> TrafficTableModel::TextModelColumns() const {
  QList<int> cols;
  for (int c : TextColumns()) cols.push_back(c - 1);
  if (SegmentColumn()) cols.push_back(base_columns_);
  if (ApplicationsColumn()) cols.push_back(ApplicationsColumn() - 1);
  return cols;
}

// ---------------------------------------------------------------- the three kinds

template <class Window, class Entry>
bool WindowRowsModel<Window, Entry>::HasTable() const {
  return w_ && w_->table() != nullptr;
}

template <class Window, class Entry>
uint32_t WindowRowsModel<Window, Entry>::EntryCount() const {
  return HasTable() ? w_->table()->count : 0;
}

template <class Window, class Entry>
void WindowRowsModel<Window, Entry>::ResizeShown(uint32_t n) {
  if (n == 0)
    std::vector<Entry>().swap(shown_);
  else
    shown_.resize(n);
}

template <class Window, class Entry>
bool WindowRowsModel<Window, Entry>::CopyShown(uint32_t first, uint32_t n) {
  const auto t = w_->table();
  if (!t || first > t->count || n > t->count - first || first + n > shown_.size()) return false;
  std::memcpy(static_cast<void*>(shown_.data() + first), &t->entries[first], sizeof(Entry) * n);
  return true;
}

template class WindowRowsModel<MatrixWindow, MatrixEntry>;
template class WindowRowsModel<HostWindow, HostEntry>;
template class WindowRowsModel<ServiceWindow, ServiceEntry>;

// ---------------------------------------------------------------- Traffic Matrix

MatrixTableModel::MatrixTableModel(const MatrixWindow* w, QObject* parent)
    : WindowRowsModel(w, 8, parent) {
  AlignRight(*this, 4);
}

QString MatrixTableModel::HeaderText(int col) const { return Text(MatrixHeader(uint16_t(col), two_way_headers_)); }

QVariant MatrixTableModel::ShownValue(uint32_t i, int col) const {
  const MatrixEntry& e = shown_[i];
  switch (col) {
    case 1: return Name(e.name2, sizeof e.name2);
    case 2: return Name(e.name1, sizeof e.name1);
    case 3: return Num(e.packets);
    case 4: return Num(e.octets);
    case 5: return Text(ActivityText(e.activity));
    case 6: return Text(PacketTypeText(e.flags, w_->IpLayer()));
    case 7: return Text(TimeStampText(e.first));
    case 8: return Text(TimeStampText(e.last));
    default: return {};
  }
}

void MatrixTableModel::CopyShownNames(uint32_t rows) {
  const auto t = w_->table();
  for (uint32_t r = 0; r < rows && r < t->count && r < shown_.size(); ++r) {
    const MatrixEntry& from = t->entries[r];
    MatrixEntry& to = shown_[r];
    if (std::memcmp(from.addr1, to.addr1, sizeof to.addr1) != 0 || std::memcmp(from.addr2, to.addr2, sizeof to.addr2) != 0)
      continue;
    std::memcpy(to.name1, from.name1, sizeof to.name1);
    std::memcpy(to.name2, from.name2, sizeof to.name2);
  }
}

// ---------------------------------------------------------------- Host

HostTableModel::HostTableModel(const HostWindow* w, QObject* parent) : WindowRowsModel(w, 13, parent) {
  AlignRight(*this, 3);
}

QString HostTableModel::HeaderText(int col) const { return Text(HostHeader(uint16_t(col))); }

QVariant HostTableModel::ShownValue(uint32_t i, int col) const {
  const HostEntry& e = shown_[i];
  switch (col) {
    case 9: return Num(e.broadcast);
    case 10: return Num(e.multicast);
    case 11: return Text(PacketTypeText(e.flags, w_->IpLayer()));
    case 12: return Text(TimeStampText(e.first));
    case 13: return Text(TimeStampText(e.last));
    default: return InOutValue(e, col);
  }
}

QString HostTableModel::ShownApplications(uint32_t i) const {
  if (!host_apps_ || i >= shown_.size() || !w_->IpLayer()) return {};
  const HostEntry& e = shown_[i];
  if (e.family != kFamilyIPv4 && e.family != kFamilyIPv6) return {};
  apps::HostAddress a;
  a.family = e.family;
  std::memcpy(a.ip, e.addr, e.family == kFamilyIPv6 ? 16 : 4);
  auto it = host_apps_->find(a);
  return it == host_apps_->end() ? QString() : QString::fromStdString(it->second);
}

void HostTableModel::CopyShownNames(uint32_t rows) {
  const auto t = w_->table();
  for (uint32_t r = 0; r < rows && r < t->count && r < shown_.size(); ++r) {
    const HostEntry& from = t->entries[r];
    HostEntry& to = shown_[r];
    if (std::memcmp(from.addr, to.addr, sizeof to.addr) == 0) std::memcpy(to.name, from.name, sizeof to.name);
  }
}

// ---------------------------------------------------------------- Service

ServiceTableModel::ServiceTableModel(const ServiceWindow* w, QObject* parent)
    : WindowRowsModel(w, 10, parent) {
  AlignRight(*this, 3);
}

QString ServiceTableModel::HeaderText(int col) const { return Text(ServiceHeader(uint16_t(col))); }

QVariant ServiceTableModel::ShownValue(uint32_t i, int col) const {
  const ServiceEntry& e = shown_[i];
  switch (col) {
    case 9: return Text(TimeStampText(e.first));
    case 10: return Text(TimeStampText(e.last));
    default: return InOutValue(e, col);
  }
}

void ServiceTableModel::CopyShownNames(uint32_t rows) {
  const auto t = w_->table();
  for (uint32_t r = 0; r < rows && r < t->count && r < shown_.size(); ++r)
    if (t->entries[r].port == shown_[r].port) std::memcpy(shown_[r].name, t->entries[r].name, sizeof shown_[r].name);
}

QString TrafficTableModel::displayText(int row, int col) const {
  QString t = cellText(row, col);
  if (!t.isEmpty() && row >= 0 && static_cast<uint32_t>(row) < filled_ && col + 1 <= base_columns_ &&
      GridShared::instance().settings().DateForm == 0 && TimeColumns().contains(col + 1))
    if (const int32_t stamp = ShownStamp(static_cast<uint32_t>(row), col + 1))
      return DisplayStamp(stamp, StampKind::kMonthDayTime);
  if (t.size() != 12 || !IsAddressColumn(col + 1) || !GridShared::instance().settings().MacColons) return t;
  for (QChar c : t)
    if (!c.isDigit() && !(c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'))) return t;
  QString out;
  for (int i = 0; i < 12; i += 2) out += (i ? QStringLiteral(":") : QString()) + t.mid(i, 2).toLower();
  return out;
}

}  // namespace nv
