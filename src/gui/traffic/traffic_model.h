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
#include <QList>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>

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
  // Header of logical column `col` (1-based) in the current header set.
  virtual QString HeaderText(int col) const = 0;
  // The logical column whose header (current set) reads `text`, or 0.
  int LogicalOfHeader(const QString& text) const;
  // Puts every header text at its model column.
  void ApplyHeaders();

  // The engine window's table: entries in table order.
  virtual bool HasTable() const = 0;
  virtual uint32_t EntryCount() const = 0;
  // Cell values of entry `i`, logical column order: text as QString,
  // numbers as qint64.
  virtual QVector<QVariant> RowValues(uint32_t i) const = 0;
  // Logical columns holding display names, and all text columns.
  virtual QList<int> NameColumns() const = 0;
  virtual QList<int> TextColumns() const = 0;
  // Columns of time stamps ("%m/%d %I:%M:%S %p"), as wide as such a text.
  virtual QList<int> TimeColumns() const = 0;
  // Address columns get the address display choices in their menu.
  virtual bool IsAddressColumn(int col) const { return false; }

  // Grid row `i` from entry `i`; false when either does not exist.
  bool FillRow(uint32_t i);
  // Only the name cells of row `i`.
  bool FillNames(uint32_t i);
  // Model indexes (0-based) of the text columns.
  QList<int> TextModelColumns() const;

 private:
  int columns_;
};

class MatrixTableModel : public TrafficTableModel {
  Q_OBJECT
 public:
  explicit MatrixTableModel(const MatrixWindow* w, QObject* parent = nullptr);
  // The header set shown: one-way ("Source", ...) or two-way ("Address 1", ...).
  void SetTwoWayHeaders(bool on) { two_way_headers_ = on; }
  bool TwoWayHeaders() const { return two_way_headers_; }
  QString HeaderText(int col) const override;
  bool HasTable() const override;
  uint32_t EntryCount() const override;
  QVector<QVariant> RowValues(uint32_t i) const override;
  QList<int> NameColumns() const override { return {1, 2}; }
  QList<int> TextColumns() const override { return {1, 2, 6}; }
  QList<int> TimeColumns() const override { return {7, 8}; }
  bool IsAddressColumn(int col) const override { return col == 1 || col == 2; }

 private:
  const MatrixWindow* w_;
  bool two_way_headers_ = false;
};

class HostTableModel : public TrafficTableModel {
  Q_OBJECT
 public:
  explicit HostTableModel(const HostWindow* w, QObject* parent = nullptr);
  QString HeaderText(int col) const override;
  bool HasTable() const override;
  uint32_t EntryCount() const override;
  QVector<QVariant> RowValues(uint32_t i) const override;
  QList<int> NameColumns() const override { return {1}; }
  QList<int> TextColumns() const override { return {1, 11}; }
  QList<int> TimeColumns() const override { return {12, 13}; }
  bool IsAddressColumn(int col) const override { return col == 1; }

 private:
  const HostWindow* w_;
};

class ServiceTableModel : public TrafficTableModel {
  Q_OBJECT
 public:
  explicit ServiceTableModel(const ServiceWindow* w, QObject* parent = nullptr);
  QString HeaderText(int col) const override;
  bool HasTable() const override;
  uint32_t EntryCount() const override;
  QVector<QVariant> RowValues(uint32_t i) const override;
  QList<int> NameColumns() const override { return {1}; }
  QList<int> TextColumns() const override { return {1}; }
  QList<int> TimeColumns() const override { return {9, 10}; }

 private:
  const ServiceWindow* w_;
};

}  // namespace nv
