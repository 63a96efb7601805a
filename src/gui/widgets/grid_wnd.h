// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CGridWnd: the grid of the program, on a QTableView over a GridModel. It
// adds what every table of the program shares: export to tab- or
// comma-separated text, zoom, cell formats with undo, alignment and font
// toggles on the selection, copy and find, printing with the shared print
// settings, and the shared display settings. Dialogs and panels embed it
// as it is; table windows use CGridView, which adds the view's role.
//
// Grid positions follow the table conventions of the program: grid row 0 is
// the header row and grid row r >= 1 shows model row r - 1; grid column 0 is
// the row-header column and grid column c >= 1 is the c-th column as shown
// (the user may move columns), which shows some model (logical) column.
#include <QHash>
#include <QPointer>
#include <QTableView>
#include <QUndoStack>
#include <functional>
#include <vector>

#include "gui/widgets/grid_model.h"

class QPrinter;

namespace nv {

class GridCellDelegate;

class CGridWnd : public QTableView {
  Q_OBJECT
 public:
  // The grid makes its own GridModel when `model` is null.
  explicit CGridWnd(QWidget* parent = nullptr, GridModel* model = nullptr);
  ~CGridWnd() override;

  GridModel* gridModel() const { return model_; }
  GridModel* model() const { return model_; }  // the grid's own model type
  GridCellDelegate* cellDelegate() const { return delegate_; }

  // --- headers and columns -----------------------------------------------------
  // Whether this grid has a header row and a row-header column at all (the
  // console grids have neither); where allowed, the shared display settings
  // decide whether they are shown.
  void setHeadersAllowed(bool columnHeader, bool rowHeader);
  // For each model column (0-based), the 1-based grid column it is shown in.
  std::vector<int> columnPositions() const;
  // Shows model column i at grid column pos[i]. An array that is not a
  // permutation of 1..columnCount is ignored and false is returned.
  bool setColumnPositions(const std::vector<int>& pos);
  // The model column shown at grid column c (1-based), or -1.
  int logicalColumnAt(int gridColumn) const;
  int gridColumnOf(int logicalColumn) const;

  // --- hidden rows and columns -------------------------------------------------
  // The user hides a row or a column by dragging its border down to nothing;
  // this shows every hidden row and column again.
  void showAll();
  int hiddenRowCount() const;
  int hiddenColumnCount() const;

  // --- zoom (percent) -------------------------------------------------------------
  int zoom() const { return zoom_; }
  void setZoom(int percent);
  void zoomIn();
  void zoomOut();
  void zoom100();
  // The font of the grid at zoom 100 (the application font unless set).
  void setBaseFont(const QFont& f);
  QFont baseFont() const { return base_font_; }

  // --- text out ---------------------------------------------------------------------
  // The whole grid as exported: the header row (when the grid has one) and
  // every row, every column, hidden ones included, in the order shown.
  QByteArray exportBytes(char sep) const;
  // Writes exportBytes(sep) to `path`, replacing the file. On failure shows
  // 64124 with the file name and returns false.
  bool exportToFile(const QString& path, char sep);
  // The Save command: the save dialog of 64075, then exportToFile. The
  // separator is a comma when the *.csv filter was chosen, else a tab;
  // InitialDir becomes the file's folder.
  void save();
  // The selected cells as tab-separated text, one line per selected row
  // (hidden rows and columns left out).
  QString selectionText() const;
  void copy();

  // --- find ---------------------------------------------------------------------------
  struct FindOptions {
    QString text;
    bool matchCase = false;
    bool wholeCell = false;
    bool up = false;
  };
  // Searches from the cell after (before) the current one, wrapping around,
  // and makes the cell found current. False (and a beep) when none matches.
  bool findNext(const FindOptions& o);
  void find();       // the Find dialog
  void findAgain();  // repeats the last search; opens the dialog if none
  const FindOptions& lastFind() const { return last_find_; }

  // --- formats ------------------------------------------------------------------------
  bool hasCellSelection() const;
  // Changes the own style of every selected cell through `edit`, as one
  // undoable step.
  void editSelectedStyles(const std::function<void(GridCellStyle&)>& edit, const QString& what);
  void formatCells();  // the "Format Cells" dialog on the selection
  void setSelectionAlignment(Qt::Alignment h);
  bool selectionHasAlignment(Qt::Alignment h) const;
  void toggleSelectionFont(GridFontAttr a);
  bool selectionHasFont(GridFontAttr a) const;
  QUndoStack* undoStack() { return &undo_; }

  // --- printing -----------------------------------------------------------------------
  // The shared page setup, header/footer and properties dialogs; `caption`
  // replaces the dialog's own title when given (dialogs holding a grid).
  void pageSetup(const QString& caption = {});
  void headerFooter(const QString& caption = {});
  void properties(const QString& caption = {});
  void print(const QString& caption = {});
  void printPreview();
  // Draws the grid onto `printer` page by page; returns the page count, or
  // 0 when the printer could not be started.
  int paintPages(QPrinter* printer);
  // The text &W stands for: the nearest window title above the grid.
  QString windowTitleForPrint() const;

  // --- sizes --------------------------------------------------------------------------
  // Fits the widths of the given model columns (all when empty) to their contents.
  void fitColumns(const QList<int>& columns = {});
  void fitRows();
  // The size the grid needs to show its header and `rows` rows completely.
  QSize fitSize(int rows) const;

  // --- commands -----------------------------------------------------------------------
  // The grid's commands by number (Save, Page Setup, Header/Footer,
  // Properties, Print, Print Preview, Zoom, Format, Align, font toggles,
  // Copy, Find, Find Again). Returns false for a number it does not know.
  virtual bool doCommand(int id);
  // Enabling and check state; false for a number it does not know.
  virtual bool commandState(int id, bool* enabled, bool* checked) const;

  // A failure the user must see (a modal exclamation box by default).
  virtual void reportFailure(const QString& text);

 signals:
  // The user moved a column: the new columnPositions().
  void columnsMoved(const std::vector<int>& positions);
  // A drop-down cell's choice changed ("SelectChange").
  void selectChange(int choice, int row, int col);
  // Zoom, selection or formats changed: command states may differ.
  void commandStateChanged();

 protected:
  virtual void OnColumnsMoved(const std::vector<int>& positions) {}
  // Copy, Find, Find Again and Undo work from the keyboard in every grid.
  void keyPressEvent(QKeyEvent* e) override;
  void applyDisplaySettings();
  void applyZoom(int old_zoom);

 private:
  struct SelectionState {
    bool valid = false;
    bool any = false;
    bool align[3] = {false, false, false};  // left, center, right
    bool font[4] = {false, false, false, false};
  };
  const SelectionState& selectionState() const;
  void invalidateSelectionState();
  QModelIndexList selectedCells() const;
  int defaultRowHeight() const;

  GridModel* model_ = nullptr;
  GridCellDelegate* delegate_ = nullptr;
  int zoom_ = 100;
  QFont base_font_;
  bool col_header_allowed_ = true;
  bool row_header_allowed_ = true;
  FindOptions last_find_;
  bool has_last_find_ = false;
  QUndoStack undo_;
  mutable SelectionState sel_state_;
  bool resizing_ = false;
  QHash<int, int> col_sizes_, row_sizes_;  // last usable sizes, for Show All
};

}  // namespace nv
