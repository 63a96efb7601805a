// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table model of the Traffic Matrix, Host and Service views. One base
// says how a traffic table becomes grid rows: header texts per logical
// column, one row of cell values per table entry, and which columns hold
// names (renamed on an address book change) and text (fitted to their
// contents). Each window's model adds only its columns, over the table its
// frame's engine window keeps; a model never computes traffic.
//
// Model column c (0-based) is logical column c + 1; where it is shown is the
// grid's business (the user may move columns).
//
// The grid's rows are a copy of the table's entries as the last row feed
// left them (the table itself changes under the next pass); cells are made
// from that copy only when the grid asks for them, so a table of a million
// rows costs its copy and nothing per cell.
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "accounting/table_entries.h"
#include "applications/app_flows.h"
#include "gui/widgets/grid_model.h"

namespace nv {

class MatrixWindow;
class HostWindow;
class ServiceWindow;

class TrafficTableModel : public GridModel {
  Q_OBJECT
 public:
  TrafficTableModel(int columns, QObject* parent = nullptr);

  int Columns() const { return columns_; }
  // The kind's own columns; with the Segment column shown it follows them
  // as logical column BaseColumns() + 1.
  int BaseColumns() const { return base_columns_; }
  bool SegmentColumn() const { return segment_; }
  void SetSegmentColumn(bool on);
  // The Applications column (Host rows): after the kind's own columns and
  // the Segment column, logical column ApplicationsColumn(); 0 when off.
  int ApplicationsColumn() const { return applications_ ? base_columns_ + (segment_ ? 1 : 0) + 1 : 0; }
  void SetApplicationsColumn(bool on);
  // Header of logical column `col` (1-based) in the current header set.
  virtual QString HeaderText(int col) const = 0;
  QString ColumnHeader(int col) const;
  // The logical column whose header (current set) reads `text`, or 0.
  int LogicalOfHeader(const QString& text) const;
  // Puts every header text at its model column.
  void ApplyHeaders();

  // The engine window's table: entries in table order.
  virtual bool HasTable() const = 0;
  virtual uint32_t EntryCount() const = 0;
  // Cell values of grid row `i`, logical column order: text as QString,
  // numbers as qint64.
  QVector<QVariant> RowValues(uint32_t i) const;
  // Logical columns holding display names, and all text columns.
  virtual QList<int> NameColumns() const = 0;
  virtual QList<int> TextColumns() const = 0;
  // Columns of time stamps ("%m/%d %I:%M:%S %p"), as wide as such a text.
  virtual QList<int> TimeColumns() const = 0;
  // Address columns get the address display choices in their menu.
  virtual bool IsAddressColumn(int col) const { return false; }
  // A MAC address without a name is shown as 00:0c:29:0a:00:99 unless the
  // View preference asks for the twelve digits (saved files keep those);
  // first and last times in the desktop's locale unless it asks for the
  // original's form.
  QString displayText(int row, int col) const override;

  // The row feed. The grid shows `count` rows (rows not yet copied show
  // what they showed before, new ones nothing); then entries first ..
  // first + n - 1 of the table are copied into rows first .. first + n - 1.
  // Read the table only while no pass runs, as the feed does.
  void BeginRows(uint32_t count);
  bool TakeRows(uint32_t first, uint32_t n);
  // The names of the rows shown, again from the table, for rows whose
  // addresses the table still holds at the same place (the table is renamed
  // first; a later pass may have moved rows).
  void RetakeNames();
  // No rows, and the copy's memory given back.
  void ClearShown();
  uint32_t ShownRows() const { return static_cast<uint32_t>(rowCount()); }
  // Model indexes (0-based) of the text columns.
  QList<int> TextModelColumns() const;

 protected:
  QVariant sourceValue(int row, int col) const override;
  // Logical column `col` of copied row `i`.
  virtual QVariant ShownValue(uint32_t i, int col) const = 0;
  // The time stamp of a time column's cell (TimeColumns), 0 for others.
  virtual int32_t ShownStamp(uint32_t i, int col) const = 0;
  virtual uint16_t ShownSegment(uint32_t i) const = 0;
  virtual QString ShownApplications(uint32_t i) const {
    (void)i;
    return {};
  }
  virtual void ResizeShown(uint32_t n) = 0;
  // Copies entries [first, first + n) of the table; false without a table.
  virtual bool CopyShown(uint32_t first, uint32_t n) = 0;
  virtual void CopyShownNames(uint32_t rows) = 0;

 private:
  int base_columns_;
  int columns_;
  bool segment_ = false;
  bool applications_ = false;
  uint32_t filled_ = 0;  // rows below this hold a copied entry
};

// The part of a model that depends only on its window and entry kind: the
// copy of the entries, its rows' segments, and the copy from the window's
// table. Defined for the three kinds in traffic_model.cpp.
template <class Window, class Entry>
class WindowRowsModel : public TrafficTableModel {
 public:
  bool HasTable() const override;
  uint32_t EntryCount() const override;

 protected:
  WindowRowsModel(const Window* w, int columns, QObject* parent) : TrafficTableModel(columns, parent), w_(w) {}
  uint16_t ShownSegment(uint32_t i) const override { return shown_[i].segment; }
  void ResizeShown(uint32_t n) override;
  bool CopyShown(uint32_t first, uint32_t n) override;

  const Window* w_;
  std::vector<Entry> shown_;
};

extern template class WindowRowsModel<MatrixWindow, MatrixEntry>;
extern template class WindowRowsModel<HostWindow, HostEntry>;
extern template class WindowRowsModel<ServiceWindow, ServiceEntry>;

class MatrixTableModel : public WindowRowsModel<MatrixWindow, MatrixEntry> {
  Q_OBJECT
 public:
  explicit MatrixTableModel(const MatrixWindow* w, QObject* parent = nullptr);
  // The header set shown: one-way ("Source", ...) or two-way ("Address 1", ...).
  void SetTwoWayHeaders(bool on) { two_way_headers_ = on; }
  bool TwoWayHeaders() const { return two_way_headers_; }
  QString HeaderText(int col) const override;
  QList<int> NameColumns() const override { return {1, 2}; }
  QList<int> TextColumns() const override { return {1, 2, 6}; }
  QList<int> TimeColumns() const override { return {7, 8}; }
  int32_t ShownStamp(uint32_t i, int col) const override {
    return col == 7 ? shown_[i].first : col == 8 ? shown_[i].last : 0;
  }
  bool IsAddressColumn(int col) const override { return col == 1 || col == 2; }

 protected:
  QVariant ShownValue(uint32_t i, int col) const override;
  void CopyShownNames(uint32_t rows) override;

 private:
  bool two_way_headers_ = false;
};

class HostTableModel : public WindowRowsModel<HostWindow, HostEntry> {
  Q_OBJECT
 public:
  explicit HostTableModel(const HostWindow* w, QObject* parent = nullptr);
  // Each host's busiest applications as the application table last gave
  // them (null: none to show).
  void SetHostApplications(std::shared_ptr<const apps::HostApplications> a) { host_apps_ = std::move(a); }
  QString HeaderText(int col) const override;
  QList<int> NameColumns() const override { return {1}; }
  QList<int> TextColumns() const override { return {1, 11}; }
  QList<int> TimeColumns() const override { return {12, 13}; }
  int32_t ShownStamp(uint32_t i, int col) const override {
    return col == 12 ? shown_[i].first : col == 13 ? shown_[i].last : 0;
  }
  bool IsAddressColumn(int col) const override { return col == 1; }

 protected:
  QVariant ShownValue(uint32_t i, int col) const override;
  QString ShownApplications(uint32_t i) const override;
  void CopyShownNames(uint32_t rows) override;

 private:
  std::shared_ptr<const apps::HostApplications> host_apps_;
};

class ServiceTableModel : public WindowRowsModel<ServiceWindow, ServiceEntry> {
  Q_OBJECT
 public:
  explicit ServiceTableModel(const ServiceWindow* w, QObject* parent = nullptr);
  QString HeaderText(int col) const override;
  QList<int> NameColumns() const override { return {1}; }
  QList<int> TextColumns() const override { return {1}; }
  QList<int> TimeColumns() const override { return {9, 10}; }
  int32_t ShownStamp(uint32_t i, int col) const override {
    return col == 9 ? shown_[i].first : col == 10 ? shown_[i].last : 0;
  }

 protected:
  QVariant ShownValue(uint32_t i, int col) const override;
  void CopyShownNames(uint32_t rows) override;
};

}  // namespace nv
