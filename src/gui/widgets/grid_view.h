// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CGridView: the grid as the view of a table window (traffic tables, alarm
// log, blocking log, console tabs). On top of CGridWnd it is read-only by
// default, reports right-clicks and double-clicks with their grid position,
// keeps its column order in the settings store, and takes document update
// hints from its frame.
//
// Feeding it (what a row thread's "ThreadUpdate"/"ThreadRow" come down to):
//   model()->setHeaders({...});            // once, at the initial update
//   restoreColOrder("Matrix");             // ColOrder of the window kind
//   model()->setRowCount(entries);         // "ThreadUpdate"
//   model()->setRow(i, {name, qint64(packets), ...});   // "ThreadRow" i
// Values are QString or numbers (qint64/quint64/double); numbers are
// right-aligned and exported in plain decimal.
#include "gui/widgets/grid_wnd.h"

namespace nv {

// A position in the grid, as the table views of the program count them.
struct GridHit {
  int row = -1;      // grid row: 0 the header row, r >= 1 model row r - 1; -1 outside
  int col = -1;      // grid column: 0 the row-header column, c >= 1 as shown; -1 outside
  int logical = -1;  // the model column shown at `col`, or -1
  int modelRow() const { return row >= 1 ? row - 1 : -1; }
};

class CGridView : public CGridWnd {
  Q_OBJECT
 public:
  explicit CGridView(QWidget* parent = nullptr, GridModel* model = nullptr);

  // The grid position under a point of the view (viewport or header coordinates
  // are both accepted through the global position).
  GridHit hitAt(const QPoint& globalPos) const;
  // The grid position of the current cell.
  GridHit currentHit() const;

  // Column orders in the settings store (section Alarm, Block, Log, Matrix or
  // Service, key ColOrder): one byte per model column, its 1-based grid column.
  bool restoreColOrder(const char* section);
  // Stores the current order; only when the SaveSettings preference is on.
  bool storeColOrder(const char* section) const;

  // Fits the given text columns when the FitSize preference is on.
  void fitColumnsIfWanted(const QList<int>& columns);

  // A document update hint from the frame (1 new data, 3 reset, 4 chart
  // redraw, 5 re-title). A view that also joins a document forwards its
  // OnUpdate here, or the other way round.
  virtual void OnUpdateHint(int hint) {}

 signals:
  void contextMenuAt(const GridHit& hit, const QPoint& globalPos);
  void cellDoubleClicked(const GridHit& hit);

 protected:
  // Right button on a cell or header (the default emits contextMenuAt).
  virtual void OnContextMenu(const GridHit& hit, const QPoint& globalPos);
  // Left double click on a cell or a column header (default emits cellDoubleClicked).
  virtual void OnCellDoubleClick(const GridHit& hit);

  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

  // The logs' Clear Current and Clear Selected: the rows go from the model.
  void clearCurrentRow();
  void clearSelectedRows();
};

}  // namespace nv
