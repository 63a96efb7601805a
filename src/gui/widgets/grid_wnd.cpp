// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_wnd.h"
#include "gui/widgets/modal_run.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QSaveFile>
#include <QUndoCommand>
#include <algorithm>
#include <map>
#include <set>

#include "base/chart_export.h"
#include "base/grid_text.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_delegate.h"
#include "gui/widgets/grid_dialogs.h"
#include "gui/widgets/grid_shared.h"

namespace nv {

namespace {

// One undoable change of cell styles (Format, alignment, font toggles).
class StyleEdit : public QUndoCommand {
 public:
  struct Item {
    int row, col;
    GridCellStyle before, after;
  };
  StyleEdit(GridModel* m, QVector<Item> items, const QString& text) : m_(m), items_(std::move(items)) {
    setText(text);
  }
  void redo() override {
    if (m_)
      for (const Item& i : items_) m_->setCellStyle(i.row, i.col, i.after);
  }
  void undo() override {
    if (m_)
      for (const Item& i : items_) m_->setCellStyle(i.row, i.col, i.before);
  }

 private:
  QPointer<GridModel> m_;
  QVector<Item> items_;
};

QString FillFileName(QString text, const QString& file) { return text.replace("%1", file); }

}  // namespace

CGridWnd::CGridWnd(QWidget* parent, GridModel* model) : QTableView(parent) {
  model_ = model ? model : new GridModel(this);
  if (!model_->parent()) model_->setParent(this);
  setModel(model_);
  delegate_ = new GridCellDelegate(this);
  setItemDelegate(delegate_);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::AnyKeyPressed);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setHighlightSections(true);
  horizontalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setMinimumSectionSize(0);
  verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  undo_.setUndoLimit(50);

  base_font_ = QApplication::font();
  applyZoom(zoom_);
  applyDisplaySettings();

  // Dragging a border down to nothing hides the row or column, as in the
  // grid kits users know; Show All brings it back at the size it had
  // before the drag began (sizes are noted while no mouse button is down).
  auto hide_on_zero = [this](QHeaderView* h, QHash<int, int>* sizes) {
    connect(h, &QHeaderView::sectionResized, this, [this, h, sizes](int i, int old_size, int new_size) {
      if (resizing_) return;
      if (QApplication::mouseButtons() == Qt::NoButton && new_size >= 8) sizes->insert(i, new_size);
      if (!sizes->contains(i) && old_size >= 8) sizes->insert(i, old_size);
      if (new_size > 0) return;
      resizing_ = true;
      h->resizeSection(i, sizes->value(i, h->defaultSectionSize()));
      h->hideSection(i);
      resizing_ = false;
    });
  };
  hide_on_zero(horizontalHeader(), &col_sizes_);
  hide_on_zero(verticalHeader(), &row_sizes_);

  connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] {
    std::vector<int> pos = columnPositions();
    OnColumnsMoved(pos);
    emit columnsMoved(pos);
  });
  connect(model_, &GridModel::spansChanged, this, [this] {
    clearSpans();
    for (const GridModel::Span& s : model_->spans()) setSpan(s.row, s.col, s.rows, s.cols);
  });
  auto dirty = [this] { invalidateSelectionState(); };
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, dirty);
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this, dirty);
  connect(model_, &QAbstractItemModel::dataChanged, this, dirty);
  connect(model_, &QAbstractItemModel::modelReset, this, dirty);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, dirty);
  connect(delegate_, &GridCellDelegate::selectChange, this, &CGridWnd::selectChange);
  connect(&GridShared::instance(), &GridShared::displayChanged, this, &CGridWnd::applyDisplaySettings);
  connect(&undo_, &QUndoStack::indexChanged, this, &CGridWnd::commandStateChanged);
}

CGridWnd::~CGridWnd() = default;

// --- headers and columns ---------------------------------------------------------------

void CGridWnd::setHeadersAllowed(bool columnHeader, bool rowHeader) {
  col_header_allowed_ = columnHeader;
  row_header_allowed_ = rowHeader;
  applyDisplaySettings();
}

void CGridWnd::applyDisplaySettings() {
  const GridDisplaySettings& d = GridShared::instance().display();
  setShowGrid(d.gridLines);
  horizontalHeader()->setVisible(col_header_allowed_ && d.columnHeaders);
  verticalHeader()->setVisible(row_header_allowed_ && d.rowHeaders);
  setWordWrap(GridShared::instance().settings().WrapText != 0);
  viewport()->update();
}

std::vector<int> CGridWnd::columnPositions() const {
  std::vector<int> pos(static_cast<size_t>(model_->columnCount()));
  for (size_t i = 0; i < pos.size(); ++i) pos[i] = horizontalHeader()->visualIndex(int(i)) + 1;
  return pos;
}

bool CGridWnd::setColumnPositions(const std::vector<int>& pos) {
  int n = model_->columnCount();
  if (int(pos.size()) != n) return false;
  std::vector<int> logical_at(size_t(n), -1);
  for (int i = 0; i < n; ++i) {
    int p = pos[size_t(i)];
    if (p < 1 || p > n || logical_at[size_t(p - 1)] != -1) return false;
    logical_at[size_t(p - 1)] = i;
  }
  QHeaderView* h = horizontalHeader();
  QSignalBlocker block(h);
  for (int v = 0; v < n; ++v) {
    int from = h->visualIndex(logical_at[size_t(v)]);
    if (from != v) h->moveSection(from, v);
  }
  return true;
}

int CGridWnd::logicalColumnAt(int gridColumn) const {
  if (gridColumn < 1 || gridColumn > model_->columnCount()) return -1;
  return horizontalHeader()->logicalIndex(gridColumn - 1);
}

int CGridWnd::gridColumnOf(int logicalColumn) const {
  if (logicalColumn < 0 || logicalColumn >= model_->columnCount()) return -1;
  return horizontalHeader()->visualIndex(logicalColumn) + 1;
}

// --- hidden rows and columns -------------------------------------------------------------

void CGridWnd::showAll() {
  for (int c = 0; c < model_->columnCount(); ++c)
    if (isColumnHidden(c)) showColumn(c);
  for (int r = 0; r < model_->rowCount(); ++r)
    if (isRowHidden(r)) showRow(r);
}

int CGridWnd::hiddenRowCount() const {
  int n = 0;
  for (int r = 0; r < model_->rowCount(); ++r) n += isRowHidden(r);
  return n;
}

int CGridWnd::hiddenColumnCount() const {
  int n = 0;
  for (int c = 0; c < model_->columnCount(); ++c) n += isColumnHidden(c);
  return n;
}

// --- zoom ------------------------------------------------------------------------------------

int CGridWnd::defaultRowHeight() const { return QFontMetrics(font()).height() + 6; }

void CGridWnd::setBaseFont(const QFont& f) {
  base_font_ = f;
  applyZoom(zoom_);
}

void CGridWnd::applyZoom(int old_zoom) {
  QFont f = base_font_;
  if (base_font_.pointSizeF() > 0) f.setPointSizeF(base_font_.pointSizeF() * zoom_ / 100.0);
  else if (base_font_.pixelSize() > 0) f.setPixelSize(std::max(1, base_font_.pixelSize() * zoom_ / 100));
  setFont(f);
  horizontalHeader()->setFont(f);
  verticalHeader()->setFont(f);
  delegate_->setZoom(zoom_);
  verticalHeader()->setDefaultSectionSize(defaultRowHeight());
  if (old_zoom != zoom_ && old_zoom > 0) {
    QHeaderView* h = horizontalHeader();
    resizing_ = true;
    for (int c = 0; c < model_->columnCount(); ++c) {
      if (h->isSectionHidden(c)) continue;
      h->resizeSection(c, std::max(1, h->sectionSize(c) * zoom_ / old_zoom));
    }
    resizing_ = false;
  }
  viewport()->update();
}

void CGridWnd::setZoom(int percent) {
  percent = std::clamp(percent, 1, 1000);
  if (percent == zoom_) return;
  int old = zoom_;
  zoom_ = percent;
  applyZoom(old);
  emit commandStateChanged();
}

void CGridWnd::zoomIn() {
  if (CanZoomIn(zoom_)) setZoom(ZoomInStep(zoom_));
}
void CGridWnd::zoomOut() {
  if (CanZoomOut(zoom_)) setZoom(ZoomOutStep(zoom_));
}
void CGridWnd::zoom100() { setZoom(kZoomDefault); }

// --- text out -------------------------------------------------------------------------------

QByteArray CGridWnd::exportBytes(char sep) const {
  const int cols = model_->columnCount();
  std::vector<int> order(static_cast<size_t>(cols));
  for (int v = 0; v < cols; ++v) order[size_t(v)] = horizontalHeader()->logicalIndex(v);
  std::string out;
  std::vector<std::string> fields(static_cast<size_t>(cols));
  if (col_header_allowed_) {
    for (int v = 0; v < cols; ++v) fields[size_t(v)] = model_->header(order[size_t(v)]).toStdString();
    AppendDelimitedRow(out, fields, sep);
  }
  for (int r = 0; r < model_->rowCount(); ++r) {
    for (int v = 0; v < cols; ++v) fields[size_t(v)] = model_->cellText(r, order[size_t(v)]).toStdString();
    AppendDelimitedRow(out, fields, sep);
  }
  return QByteArray::fromStdString(out);
}

bool CGridWnd::exportToFile(const QString& path, char sep) {
  // Written to a temporary file and renamed, so a failed write never
  // leaves half a table in place of the old file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    reportFailure(FillFileName(GridStr(64124), path) + "\n" + file.errorString());
    return false;
  }
  file.write(exportBytes(sep));
  if (!file.commit()) {
    reportFailure(FillFileName(GridStr(64124), path) + "\n" + file.errorString());
    return false;
  }
  return true;
}

void CGridWnd::save() {
  std::vector<FileFilter> filters = ParseFileFilters(Str(64075));
  QStringList lines;
  for (const FileFilter& f : filters) lines << QString::fromStdString(DialogFilterLine(f));
  QFileDialog dlg(this);
  dlg.setObjectName("gridSaveDialog");
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setNameFilters(lines);
  // The suffix added to a bare name follows the chosen filter; "All Files"
  // adds the table's traditional ".tab".
  auto suffix_for = [lines](const QString& filter) {
    int i = int(lines.indexOf(filter)) + 1;
    return i == 1 ? QStringLiteral("tsv") : i == 2 ? QStringLiteral("csv") : QStringLiteral("tab");
  };
  dlg.setDefaultSuffix(suffix_for(lines.value(0)));
  connect(&dlg, &QFileDialog::filterSelected, &dlg,
          [&dlg, suffix_for](const QString& f) { dlg.setDefaultSuffix(suffix_for(f)); });
  QString dir = GridShared::instance().initialDir();
  if (!dir.isEmpty()) dlg.setDirectory(dir);
  if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  QString path = dlg.selectedFiles().first();
  int filter_index = int(lines.indexOf(dlg.selectedNameFilter())) + 1;
  exportToFile(path, ExportSeparator(filter_index));
  GridShared::instance().rememberFolderOf(path);
}

QModelIndexList CGridWnd::selectedCells() const {
  QModelIndexList cells = selectionModel()->selectedIndexes();
  if (cells.isEmpty() && currentIndex().isValid()) cells << currentIndex();
  return cells;
}

QString CGridWnd::selectionText() const {
  QModelIndexList cells = selectionModel()->selectedIndexes();
  if (cells.isEmpty()) return {};
  std::map<int, std::set<int>> rows;  // row -> visual columns
  std::set<int> visual_cols;
  for (const QModelIndex& i : cells) {
    if (isRowHidden(i.row()) || isColumnHidden(i.column())) continue;
    int v = horizontalHeader()->visualIndex(i.column());
    rows[i.row()].insert(v);
    visual_cols.insert(v);
  }
  std::string out;
  for (const auto& [r, in_row] : rows) {
    std::vector<std::string> fields;
    for (int v : visual_cols)
      fields.push_back(in_row.count(v) ? model_->cellText(r, horizontalHeader()->logicalIndex(v)).toStdString()
                                       : std::string());
    AppendDelimitedRow(out, fields, '\t');
  }
  return QString::fromStdString(out);
}

void CGridWnd::copy() {
  QString text = selectionText();
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// --- find -------------------------------------------------------------------------------------

bool CGridWnd::findNext(const FindOptions& o) {
  last_find_ = o;
  has_last_find_ = true;
  const int rows = model_->rowCount(), cols = model_->columnCount();
  if (o.text.isEmpty() || rows == 0 || cols == 0) {
    QApplication::beep();
    return false;
  }
  // Cells in reading order: row by row, columns as shown.
  const long total = long(rows) * cols;
  long start = -1;
  if (currentIndex().isValid())
    start = long(currentIndex().row()) * cols + horizontalHeader()->visualIndex(currentIndex().column());
  else if (o.up)
    start = total;
  Qt::CaseSensitivity cs = o.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (long step = 1; step <= total; ++step) {
    long k = o.up ? start - step : start + step;
    k = ((k % total) + total) % total;
    int r = int(k / cols), c = horizontalHeader()->logicalIndex(int(k % cols));
    if (isRowHidden(r) || isColumnHidden(c)) continue;
    QString text = model_->cellText(r, c);
    bool hit = o.wholeCell ? text.compare(o.text, cs) == 0 : text.contains(o.text, cs);
    if (hit) {
      QModelIndex idx = model_->index(r, c);
      setCurrentIndex(idx);
      scrollTo(idx);
      return true;
    }
  }
  QApplication::beep();
  return false;
}

void CGridWnd::find() {
  GridFindDialog dlg(this, last_find_);
  RunModal(dlg);
  last_find_ = dlg.options();
  has_last_find_ = !last_find_.text.isEmpty();
}

void CGridWnd::findAgain() {
  if (has_last_find_) findNext(last_find_);
  else find();
}

// --- formats ------------------------------------------------------------------------------------

bool CGridWnd::hasCellSelection() const { return !selectedCells().isEmpty(); }

void CGridWnd::editSelectedStyles(const std::function<void(GridCellStyle&)>& edit, const QString& what) {
  QVector<StyleEdit::Item> items;
  for (const QModelIndex& i : selectedCells()) {
    GridCellStyle before = model_->cellStyle(i.row(), i.column());
    GridCellStyle after = before;
    edit(after);
    if (after != before) items.append({i.row(), i.column(), before, after});
  }
  if (items.isEmpty()) return;
  undo_.push(new StyleEdit(model_, std::move(items), what));
  emit commandStateChanged();
}

void CGridWnd::formatCells() {
  QModelIndexList cells = selectedCells();
  if (cells.isEmpty()) return;
  QModelIndex cur = currentIndex().isValid() ? currentIndex() : cells.first();
  GridCellStyle s = model_->effectiveStyle(cur.row(), cur.column());
  GridFormatDialog dlg(s, delegate_->cellFont(base_font_, s), this);
  if (RunModal(dlg) != QDialog::Accepted) return;
  editSelectedStyles([&dlg](GridCellStyle& st) { dlg.applyTo(st); }, GridStr(64077));
}

static int AlignSlot(Qt::Alignment h) {
  if (h & Qt::AlignHCenter) return 1;
  if (h & Qt::AlignRight) return 2;
  return 0;
}

void CGridWnd::setSelectionAlignment(Qt::Alignment h) {
  editSelectedStyles([h](GridCellStyle& s) { s.hAlign = h & Qt::AlignHorizontal_Mask; }, GridStr(64328));
}

bool CGridWnd::selectionHasAlignment(Qt::Alignment h) const {
  const SelectionState& st = selectionState();
  return st.any && st.align[AlignSlot(h)];
}

void CGridWnd::toggleSelectionFont(GridFontAttr a) {
  bool on = !selectionHasFont(a);
  editSelectedStyles([a, on](GridCellStyle& s) { s.setFontAttr(a, on); }, GridStr(64327));
}

bool CGridWnd::selectionHasFont(GridFontAttr a) const {
  const SelectionState& st = selectionState();
  return st.any && st.font[int(a)];
}

void CGridWnd::invalidateSelectionState() {
  sel_state_.valid = false;
  emit commandStateChanged();
}

const CGridWnd::SelectionState& CGridWnd::selectionState() const {
  if (sel_state_.valid) return sel_state_;
  SelectionState st;
  st.valid = true;
  QModelIndexList cells = selectedCells();
  st.any = !cells.isEmpty();
  if (st.any) {
    for (bool& b : st.align) b = true;
    for (bool& b : st.font) b = true;
    for (const QModelIndex& i : cells) {
      GridCellStyle s = model_->effectiveStyle(i.row(), i.column());
      int slot = AlignSlot(model_->effectiveAlignment(i.row(), i.column()));
      for (int k = 0; k < 3; ++k)
        if (k != slot) st.align[k] = false;
      for (int k = 0; k < 4; ++k)
        if (!s.fontAttr(GridFontAttr(k))) st.font[k] = false;
    }
  }
  sel_state_ = st;
  return sel_state_;
}

// --- sizes ----------------------------------------------------------------------------------------

void CGridWnd::fitColumns(const QList<int>& columns) {
  if (columns.isEmpty()) {
    resizeColumnsToContents();
    return;
  }
  for (int c : columns)
    if (c >= 0 && c < model_->columnCount()) resizeColumnToContents(c);
}

void CGridWnd::fitRows() { resizeRowsToContents(); }

QSize CGridWnd::fitSize(int rows) const {
  int w = 2 * frameWidth() + (verticalHeader()->isVisible() ? verticalHeader()->width() : 0);
  for (int c = 0; c < model_->columnCount(); ++c)
    if (!isColumnHidden(c)) w += columnWidth(c);
  int h = 2 * frameWidth() + (horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0);
  for (int r = 0; r < std::min(rows, model_->rowCount()); ++r)
    if (!isRowHidden(r)) h += rowHeight(r);
  return {w, h};
}

// --- commands -----------------------------------------------------------------------------------

bool CGridWnd::doCommand(int id) {
  using namespace gridcmd;
  switch (id) {
    case kSave: save(); return true;
    case kPageSetup: pageSetup(); return true;
    case kHeaderFooter: headerFooter(); return true;
    case kProperties: properties(); return true;
    case kPrint: print(); return true;
    case kPrintPreview: printPreview(); return true;
    case kZoomIn: zoomIn(); return true;
    case kZoom100: zoom100(); return true;
    case kZoomOut: zoomOut(); return true;
    case kFormat: formatCells(); return true;
    case kAlignLeft: setSelectionAlignment(Qt::AlignLeft); return true;
    case kAlignCenter: setSelectionAlignment(Qt::AlignHCenter); return true;
    case kAlignRight: setSelectionAlignment(Qt::AlignRight); return true;
    case kBold: toggleSelectionFont(GridFontAttr::Bold); return true;
    case kItalic: toggleSelectionFont(GridFontAttr::Italic); return true;
    case kUnderline: toggleSelectionFont(GridFontAttr::Underline); return true;
    case kStrikeout: toggleSelectionFont(GridFontAttr::Strikeout); return true;
    case kCopy: copy(); return true;
    case kFind: find(); return true;
    case kFindAgain: findAgain(); return true;
    case kUndo: undo_.undo(); return true;
    default: return false;
  }
}

bool CGridWnd::commandState(int id, bool* enabled, bool* checked) const {
  using namespace gridcmd;
  bool en = true, ch = false;
  switch (id) {
    case kSave: case kPageSetup: case kHeaderFooter: case kProperties: case kPrint: case kPrintPreview:
    case kZoom100: case kFind: case kFindAgain:
      break;
    case kZoomIn: en = CanZoomIn(zoom_); break;
    case kZoomOut: en = CanZoomOut(zoom_); break;
    case kFormat: en = hasCellSelection(); break;
    case kCopy: en = selectionModel()->hasSelection(); break;
    case kUndo: en = undo_.canUndo(); break;
    case kAlignLeft: en = hasCellSelection(); ch = selectionHasAlignment(Qt::AlignLeft); break;
    case kAlignCenter: en = hasCellSelection(); ch = selectionHasAlignment(Qt::AlignHCenter); break;
    case kAlignRight: en = hasCellSelection(); ch = selectionHasAlignment(Qt::AlignRight); break;
    case kBold: en = hasCellSelection(); ch = selectionHasFont(GridFontAttr::Bold); break;
    case kItalic: en = hasCellSelection(); ch = selectionHasFont(GridFontAttr::Italic); break;
    case kUnderline: en = hasCellSelection(); ch = selectionHasFont(GridFontAttr::Underline); break;
    case kStrikeout: en = hasCellSelection(); ch = selectionHasFont(GridFontAttr::Strikeout); break;
    default: return false;
  }
  if (enabled) *enabled = en;
  if (checked) *checked = ch;
  return true;
}

void CGridWnd::keyPressEvent(QKeyEvent* e) {
  if (state() != QAbstractItemView::EditingState) {
    if (e->matches(QKeySequence::Copy)) return copy();
    if (e->matches(QKeySequence::Find)) return find();
    if (e->matches(QKeySequence::FindNext)) return findAgain();
    if (e->matches(QKeySequence::Undo)) return undo_.undo();
  }
  QTableView::keyPressEvent(e);
}

void CGridWnd::reportFailure(const QString& text) {
  WarningBox(this, GridStr(57344), text);
}

}  // namespace nv
