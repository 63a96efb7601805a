// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_wnd.h"
#include "gui/widgets/modal_run.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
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

// --- printing -----------------------------------------------------------------------------------

QString CGridWnd::windowTitleForPrint() const {
  for (const QWidget* w = this; w; w = w->parentWidget())
    if (!w->windowTitle().isEmpty()) return w->windowTitle();
  return {};
}

static void PreparePrinter(QPrinter& printer, const QString& title) {
  printer.setPageLayout(GridShared::instance().print().layout);
  if (!GridShared::instance().printerName().isEmpty()) printer.setPrinterName(GridShared::instance().printerName());
  printer.setDocName(QString::fromStdString(PrintDocumentName(title.toStdString())));
}

// The grid's fonts are sized in screen pixels; on paper the same size in
// points, which the printer's painter scales to its own resolution.
static QFont PaperFont(QFont f, double screen_dpi) {
  if (f.pixelSize() > 0 && screen_dpi > 0) f.setPointSizeF(f.pixelSize() * 72.0 / screen_dpi);
  return f;
}

void CGridWnd::pageSetup(const QString& caption) {
  QPrinter printer(QPrinter::HighResolution);
  PreparePrinter(printer, windowTitleForPrint());
  QPageSetupDialog dlg(&printer, this);
  dlg.setWindowTitle(caption.isEmpty() ? GridStr(62534) : caption);
  if (RunModal(dlg) != QDialog::Accepted) return;
  GridPrintSettings p = GridShared::instance().print();
  p.layout = printer.pageLayout();
  GridShared::instance().setPrint(p);
}

void CGridWnd::headerFooter(const QString& caption) {
  GridHeaderFooterDialog dlg(GridShared::instance().print(), this);
  if (!caption.isEmpty()) dlg.setWindowTitle(caption);
  if (RunModal(dlg) == QDialog::Accepted) GridShared::instance().setPrint(dlg.result());
}

void CGridWnd::properties(const QString& caption) {
  GridPropertiesDialog dlg(GridShared::instance().display(), GridShared::instance().print(), this);
  if (!caption.isEmpty()) dlg.setWindowTitle(caption);
  if (RunModal(dlg) != QDialog::Accepted) return;
  GridShared::instance().setDisplay(dlg.display());
  GridShared::instance().setPrint(dlg.print());
  viewport()->update();
}

void CGridWnd::print(const QString& caption) {
  QPrinter printer(QPrinter::HighResolution);
  PreparePrinter(printer, windowTitleForPrint());
  QPrintDialog dlg(&printer, this);
  if (!caption.isEmpty()) dlg.setWindowTitle(caption);
  dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
  if (RunModal(dlg) != QDialog::Accepted) return;
  if (paintPages(&printer) == 0) reportFailure(GridStr(64123));
}

void CGridWnd::printPreview() {
  QPrinter printer(QPrinter::HighResolution);
  PreparePrinter(printer, windowTitleForPrint());
  QPrintPreviewDialog dlg(&printer, this);
  connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { paintPages(p); });
  SizePrintPreview(dlg);
  RunModal(dlg);
}

int CGridWnd::paintPages(QPrinter* printer) {
  const GridPrintSettings& ps = GridShared::instance().print();
  QPainter p;
  if (!p.begin(printer)) return 0;
  const QString title = windowTitleForPrint();
  const QRectF area(QPointF(0, 0), printer->pageRect(QPrinter::DevicePixel).size());
  const double sx = printer->logicalDpiX() / double(logicalDpiX());
  const double sy = printer->logicalDpiY() / double(logicalDpiY());

  // What is printed: the rows and columns shown, columns in their order.
  std::vector<int> cols, rows;
  for (int v = 0; v < model_->columnCount(); ++v) {
    int c = horizontalHeader()->logicalIndex(v);
    if (!isColumnHidden(c)) cols.push_back(c);
  }
  for (int r = 0; r < model_->rowCount(); ++r)
    if (!isRowHidden(r)) rows.push_back(r);

  QFont cell_font = PaperFont(font(), logicalDpiY());
  p.setFont(cell_font);
  const QFontMetricsF fm(cell_font, printer);
  const double row_h = std::max(fm.height() * 1.35, verticalHeader()->defaultSectionSize() * sy);
  const bool print_header = col_header_allowed_ && ps.columnHeaders;
  const bool print_row_header = row_header_allowed_ && ps.rowHeaders;
  double row_header_w = 0;
  if (print_row_header) row_header_w = fm.horizontalAdvance(QString::number(std::max<size_t>(1, rows.size()))) + fm.height();
  std::vector<double> widths;
  for (int c : cols) widths.push_back(columnWidth(c) * sx);

  QFont hf_font = PaperFont(base_font_, logicalDpiY());
  const QFontMetricsF hfm(hf_font, printer);
  const bool has_header = !(ps.headerLeft + ps.headerCenter + ps.headerRight).isEmpty();
  const bool has_footer = !(ps.footerLeft + ps.footerCenter + ps.footerRight).isEmpty();
  const double band = hfm.height() * 1.6;
  QRectF table(area.left(), area.top() + (has_header ? band : 0), area.width(),
               area.height() - (has_header ? band : 0) - (has_footer ? band : 0));
  // Columns that do not fit across the page go on further pages (down,
  // then across, as spreadsheets print), each repeating the first column
  // so that a row can be followed; the text keeps its size. Only a band
  // wider than the page (one very wide column) is scaled down to fit.
  std::vector<std::vector<size_t>> bands;  // the columns (slots in `cols`) of each page across
  {
    const double across = table.width() - row_header_w;
    const bool repeat_first = widths.size() > 1 && widths[0] <= across / 2;
    std::vector<size_t> strip;
    double strip_w = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
      const bool only_first = strip.size() == 1 && repeat_first && !bands.empty();
      if (!strip.empty() && !only_first && strip_w + widths[i] > across) {
        bands.push_back(strip);
        strip.clear();
        strip_w = 0;
        if (repeat_first) {
          strip.push_back(0);
          strip_w = widths[0];
        }
      }
      strip.push_back(i);
      strip_w += widths[i];
    }
    bands.push_back(strip);  // an empty band when there are no columns
  }
  double widest = 0;
  for (const auto& strip : bands) {
    double w = row_header_w;
    for (size_t i : strip) w += widths[i];
    widest = std::max(widest, w);
  }
  const double fit = widest > table.width() && widest > 0 ? table.width() / widest : 1.0;
  const double usable_h = table.height() / fit - (print_header ? row_h : 0);
  const int per_page = std::max(1, int(usable_h / row_h));
  const int row_pages = std::max(1, int((rows.size() + per_page - 1) / per_page));
  const int pages = row_pages * int(bands.size());

  // Merged cells: the first cell draws over its span, the others not at all.
  std::map<std::pair<int, int>, GridModel::Span> span_at;
  std::set<std::pair<int, int>> covered;
  for (const GridModel::Span& s : model_->spans()) {
    span_at[{s.row, s.col}] = s;
    for (int r = s.row; r < s.row + s.rows; ++r)
      for (int c = s.col; c < s.col + s.cols; ++c)
        if (r != s.row || c != s.col) covered.insert({r, c});
  }
  std::map<int, size_t> col_slot;
  for (size_t i = 0; i < cols.size(); ++i) col_slot[cols[i]] = i;

  const QColor line = ps.blackWhite ? QColor(Qt::black) : QColor(160, 160, 160);
  const QColor head_back = ps.blackWhite ? QColor(Qt::white) : QColor(224, 224, 224);
  // The cell's inner margin, three screen pixels at the printer's resolution.
  const double pad = 3.0 * sx;
  auto draw_text = [&p, pad](const QRectF& r, Qt::Alignment a, const QString& t) {
    QRectF in = r.adjusted(pad, 0, -pad, 0);
    p.drawText(in, int(a | Qt::AlignVCenter), p.fontMetrics().elidedText(t, Qt::ElideRight, int(in.width())));
  };

  for (int page = 0; page < pages; ++page) {
    if (page) printer->newPage();
    const std::vector<size_t>& page_cols = bands[size_t(page / row_pages)];
    const int row_page = page % row_pages;
    p.resetTransform();
    p.setFont(hf_font);
    p.setPen(Qt::black);
    auto band_texts = [&](double top, const QString& l, const QString& c, const QString& r) {
      QRectF b(area.left(), top, area.width(), band);
      p.drawText(b, int(Qt::AlignLeft | Qt::AlignVCenter), ExpandPrintField(l, page + 1, pages, title));
      p.drawText(b, int(Qt::AlignHCenter | Qt::AlignVCenter), ExpandPrintField(c, page + 1, pages, title));
      p.drawText(b, int(Qt::AlignRight | Qt::AlignVCenter), ExpandPrintField(r, page + 1, pages, title));
    };
    if (has_header) band_texts(area.top(), ps.headerLeft, ps.headerCenter, ps.headerRight);
    if (has_footer) band_texts(area.bottom() - band, ps.footerLeft, ps.footerCenter, ps.footerRight);

    p.translate(table.topLeft());
    p.scale(fit, fit);
    double y = 0;
    if (print_header) {
      QFont hfont = cell_font;
      hfont.setBold(true);
      p.setFont(hfont);
      double x = 0;
      if (print_row_header) {
        p.fillRect(QRectF(0, 0, row_header_w, row_h), head_back);
        x = row_header_w;
      }
      for (size_t i : page_cols) {
        QRectF cell(x, 0, widths[i], row_h);
        p.fillRect(cell, head_back);
        p.setPen(Qt::black);
        draw_text(cell, Qt::AlignHCenter, model_->header(cols[i]));
        p.setPen(line);
        p.drawRect(cell);
        x += widths[i];
      }
      y = row_h;
    }
    const size_t first = size_t(row_page) * size_t(per_page);
    const size_t last = std::min(rows.size(), first + size_t(per_page));
    for (size_t k = first; k < last; ++k, y += row_h) {
      const int r = rows[k];
      double x = 0;
      if (print_row_header) {
        QRectF cell(0, y, row_header_w, row_h);
        p.fillRect(cell, head_back);
        p.setFont(cell_font);
        p.setPen(Qt::black);
        draw_text(cell, Qt::AlignRight, model_->headerData(r, Qt::Vertical).toString());
        if (ps.gridLines) {
          p.setPen(line);
          p.drawRect(cell);
        }
        x = row_header_w;
      }
      for (size_t i : page_cols) {
        const int c = cols[i];
        const double cell_x = x;
        x += widths[i];
        if (covered.count({r, c})) continue;
        QRectF cell(cell_x, y, widths[i], row_h);
        auto sp = span_at.find({r, c});
        if (sp != span_at.end()) {
          // Over the spanned columns this page shows, which follow it.
          double w = 0;
          for (int cc = c; cc < c + sp->second.cols; ++cc) {
            auto slot = col_slot.find(cc);
            if (slot != col_slot.end() && std::find(page_cols.begin(), page_cols.end(), slot->second) != page_cols.end())
              w += widths[slot->second];
          }
          cell.setWidth(w);
          cell.setHeight(row_h * sp->second.rows);
        }
        GridCellStyle s = model_->effectiveStyle(r, c);
        if (s.background && !ps.blackWhite) p.fillRect(cell, *s.background);
        p.setFont(delegate_->cellFont(cell_font, s));
        p.setPen(s.foreground && !ps.blackWhite ? *s.foreground : QColor(Qt::black));
        draw_text(cell, model_->effectiveAlignment(r, c), model_->data(model_->index(r, c)).toString());
        if (ps.gridLines) {
          p.setPen(line);
          p.drawRect(cell);
        }
      }
    }
  }
  p.end();
  return pages;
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
