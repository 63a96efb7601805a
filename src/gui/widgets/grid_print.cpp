// SPDX-License-Identifier: GPL-3.0-or-later
// A grid on paper: page set-up, header and footer, print, preview and the
// pages themselves.
#include "gui/widgets/grid_wnd.h"
#include "gui/widgets/modal_run.h"

#include <QHeaderView>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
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
}  // namespace nv
