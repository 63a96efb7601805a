// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The table model under every grid of the program. A window that shows a
// table derives from it (or uses it as it is) and only says how many
// columns it has, what their headers read and what goes into each cell;
// the grid base does the rest (drawing, styles, export, copy, find,
// printing). Cells hold text or numbers; numbers sort and align as numbers
// and are exported in plain decimal.
//
// Rows and columns are 0-based model indexes: model row r is grid row r + 1
// (grid row 0 is the header row), model column c is the window's logical
// column c + 1. Where a column is shown is the view's business (columns can
// be moved by the user), see CGridWnd::columnPositions().
//
// User-interface thread only: row threads hand their rows over through
// messages, and the view's handlers call the model.
#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <optional>

namespace nv {

// Font attributes the grid's font toggles work on.
enum class GridFontAttr { Bold, Italic, Underline, Strikeout };

// What a cell looks like and how it may be edited. Every field is optional:
// a cell's effective style is the table's default, then its column's, then
// its row's, then its own, each level overriding the fields it sets.
struct GridCellStyle {
  std::optional<QColor> background;
  std::optional<QColor> foreground;
  std::optional<Qt::Alignment> hAlign;  // Qt::AlignLeft, AlignHCenter or AlignRight
  std::optional<QString> fontFamily;
  std::optional<double> pointSize;  // at zoom 100
  std::optional<bool> bold, italic, underline, strikeout;
  std::optional<bool> readOnly;
  std::optional<bool> wrap;
  // Cell control: empty for the plain edit; "combo" (CNotifyCombo, a
  // drop-down list of `choices`, the cell's value being the chosen index),
  // "tabcombo" (CNotifyTabCombo: choices hold tab-separated columns, the
  // cell shows the second, the name, or the first when it has none), "spin" (a number from spinMin to spinMax),
  // "static" (read-only text) or the name of a control registered with
  // GridCellDelegate::registerControl.
  std::optional<QString> control;
  std::optional<QStringList> choices;
  std::optional<int> spinMin, spinMax;

  // Fields set in `over` replace those of this style.
  void merge(const GridCellStyle& over);
  bool fontAttr(GridFontAttr a) const;
  void setFontAttr(GridFontAttr a, bool on);
  bool operator==(const GridCellStyle& o) const;
  bool operator!=(const GridCellStyle& o) const { return !(*this == o); }
  bool empty() const { return *this == GridCellStyle{}; }
};

class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The resolved GridCellStyle of a cell (QVariant holding GridCellStyle).
  static constexpr int StyleRole = Qt::UserRole + 1;
  // The value kept with a cell besides its text (setCellData).
  static constexpr int CellDataRole = Qt::UserRole + 2;

  explicit GridModel(QObject* parent = nullptr);

  // --- shape ---------------------------------------------------------------
  void setColumnCount(int n);
  // Inserts or removes data rows at the end; new rows are empty.
  void setRowCount(int n);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  // Removes rows first .. first + count - 1 (their styles and spans go too).
  void removeDataRows(int first, int count);
  // Empties the table: no data rows (columns and headers stay).
  void clearRows();

  // --- headers ---------------------------------------------------------------
  void setHeader(int col, const QString& text);
  void setHeaders(const QStringList& texts);  // also sets the column count
  QString header(int col) const;
  // The column whose header reads `text`, or -1.
  int columnOfHeader(const QString& text) const;
  // Row headers show the 1-based row number unless set here.
  void setRowHeader(int row, const QString& text);

  // --- cells -----------------------------------------------------------------
  void setCell(int row, int col, const QString& text);
  void setCell(int row, int col, qint64 number);
  void setCell(int row, int col, double number);
  void setCell(int row, int col, const QVariant& value);  // QString or a number
  // Fills a whole row at once (one change signal); extra values are ignored,
  // missing ones leave their cells empty.
  void setRow(int row, const QVector<QVariant>& values);
  void setCellData(int row, int col, const QVariant& data);
  QVariant cellValue(int row, int col) const;
  QVariant cellData(int row, int col) const;
  // The text of a cell as shown, copied and exported.
  QString cellText(int row, int col) const;
  // What the grid shows of a cell: its text unless a model shows it in
  // another form (Save, Copy and Find keep to cellText).
  // A column of time stamps kept as cell data (seconds) shows them as the
  // View preference asks (date_text.h); its text stays the original's form.
  virtual QString displayText(int row, int col) const;
  void setStampColumn(int col, int kind);
  // What a cell shows in place of its text (a time in the preferred form
  // within a text); an empty one shows the text again.
  void setShownText(int row, int col, const QString& shown);

  // --- styles ----------------------------------------------------------------
  void setDefaultStyle(const GridCellStyle& s);
  const GridCellStyle& defaultStyle() const { return default_style_; }
  void setColumnStyle(int col, const GridCellStyle& s);
  void setRowStyle(int row, const GridCellStyle& s);
  // The style of every other row (model rows 1, 3, 5, ...), between the
  // column's level and the row's: striped rows of any number at no cost.
  void setAlternateRowStyle(const std::optional<GridCellStyle>& s);
  void setCellStyle(int row, int col, const GridCellStyle& s);
  GridCellStyle cellStyle(int row, int col) const;  // the cell's own level only
  GridCellStyle effectiveStyle(int row, int col) const;
  // Numbers are right-aligned and text left-aligned unless a style says.
  Qt::Alignment effectiveAlignment(int row, int col) const;

  // --- merged cells ----------------------------------------------------------
  struct Span {
    int row, col, rows, cols;
  };
  void setSpan(int row, int col, int rows, int cols);
  void clearSpans();
  const QVector<Span>& spans() const { return spans_; }

  // --- QAbstractTableModel -----------------------------------------------------
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  void spansChanged();
  // A cell was edited by the user (through a cell control or the editor).
  void cellEdited(int row, int col);

 protected:
  // Rows served by the derived model instead of kept here, for tables of a
  // million rows: a cell's value exists only while it is drawn, copied,
  // found, printed or exported. Once on, setRowCount only announces the
  // count, setCell and setRow do nothing and cells are not editable;
  // sourceValue gives every value (QString or a number).
  void setRowSource(bool on);
  bool rowSource() const { return row_source_; }
  virtual QVariant sourceValue(int row, int col) const { return {}; }
  // The derived model changed rows first .. last of its source.
  void sourceRowsChanged(int first, int last);

 private:
  struct Cell {
    QVariant value;
    QVariant data;
  };
  bool valid(int row, int col) const { return row >= 0 && col >= 0 && row < rowCount() && col < columns_; }
  static quint64 key(int row, int col) { return (quint64(quint32(row)) << 32) | quint32(col); }
  void changed(int row, int col);

  int columns_ = 0;
  QVector<QVector<Cell>> rows_;
  QStringList headers_;
  QHash<int, QString> row_headers_;
  GridCellStyle default_style_;
  QVector<GridCellStyle> column_styles_;
  QVector<GridCellStyle> row_styles_;  // sized on demand: rows past its end have no style of their own
  std::optional<GridCellStyle> alternate_style_;
  bool row_source_ = false;
  int source_rows_ = 0;
  QHash<quint64, GridCellStyle> cell_styles_;
  QVector<Span> spans_;
  QHash<int, int> stamp_columns_;  // column -> StampKind
  QHash<quint64, QString> shown_texts_;  // (row << 32 | col) -> what the cell shows
};

}  // namespace nv

Q_DECLARE_METATYPE(nv::GridCellStyle)
