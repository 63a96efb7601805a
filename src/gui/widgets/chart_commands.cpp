// SPDX-License-Identifier: GPL-3.0-or-later
// A chart's tool bar and commands: gallery, colours, font, export, the
// clipboard and printing.
#include "gui/widgets/chart_view.h"
#include "gui/widgets/modal_run.h"

#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QGraphicsLayout>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "base/chart_export.h"
#include "base/grid_text.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/widgets/chart_dialogs.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_shared.h"

namespace nv {

static QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// --- tool bar -------------------------------------------------------------------------------------

void CChartView::buildToolBar() {
  bar_ = new QToolBar(this);
  bar_->setIconSize(QSize(16, 16));
  bar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto icon = [](const char* name) { return QIcon::fromTheme(QString::fromLatin1(name)); };

  auto* gallery_menu = new QMenu(bar_);
  auto* group = new QActionGroup(gallery_menu);
  const unsigned names[] = {64300, 64301, 64302, 64303};
  for (int i = 0; i < 4; ++i) {
    QAction* a = gallery_menu->addAction(S(names[i]));
    a->setCheckable(true);
    a->setChecked(i == int(gallery_));
    group->addAction(a);
    connect(a, &QAction::triggered, this, [this, i] { setGallery(Gallery(i)); });
    gallery_actions_ << a;
  }
  QAction* gallery = bar_->addAction(icon("office-chart-bar"), S(62510));
  gallery->setMenu(gallery_menu);
  if (auto* b = qobject_cast<QToolButton*>(bar_->widgetForAction(gallery))) b->setPopupMode(QToolButton::InstantPopup);

  connect(bar_->addAction(icon("color-management"), S(62512)), &QAction::triggered, this, &CChartView::chooseColor);
  zoom_action_ = bar_->addAction(icon("zoom-select"), S(62517));
  zoom_action_->setCheckable(true);
  connect(zoom_action_, &QAction::toggled, this, [this](bool on) { if (on != zoom_mode_) setZoomMode(on); });
  bar_->addSeparator();
  vgrid_action_ = bar_->addAction(S(62521));
  vgrid_action_->setCheckable(true);
  vgrid_action_->setChecked(vgrid_);
  connect(vgrid_action_, &QAction::toggled, this, [this](bool on) { if (on != vgrid_) setVerticalGrid(on); });
  hgrid_action_ = bar_->addAction(S(62522));
  hgrid_action_->setCheckable(true);
  hgrid_action_->setChecked(hgrid_);
  connect(hgrid_action_, &QAction::toggled, this, [this](bool on) { if (on != hgrid_) setHorizontalGrid(on); });
  bar_->addSeparator();
  connect(bar_->addAction(icon("preferences-desktop-font"), S(62525)), &QAction::triggered, this,
          &CChartView::chooseFont);
  legend_action_ = bar_->addAction(S(64304));
  legend_action_->setCheckable(true);
  legend_action_->setChecked(legend_ == kLegendShown);
  legend_action_->setEnabled(legend_ != kNoLegend);
  connect(legend_action_, &QAction::toggled, this, [this](bool on) {
    if (on != (legend_ == kLegendShown)) setLegendShown(on);
  });

  auto* options = new QMenu(bar_);
  labels_action_ = options->addAction(S(64305));
  markers_action_ = options->addAction(S(64306));
  animation_action_ = options->addAction(S(64307));
  for (QAction* a : {labels_action_, markers_action_, animation_action_}) a->setCheckable(true);
  labels_action_->setChecked(point_labels_);
  connect(labels_action_, &QAction::toggled, this, [this](bool on) { if (on != point_labels_) setPointLabels(on); });
  connect(markers_action_, &QAction::toggled, this, [this](bool on) { if (on != markers_) setMarkers(on); });
  connect(animation_action_, &QAction::toggled, this, [this](bool on) { if (on != animation_) setAnimation(on); });
  options->addSeparator();
  connect(options->addAction(S(62532)), &QAction::triggered, this, &CChartView::properties);
  QAction* opt = bar_->addAction(icon("configure"), S(62527));
  opt->setMenu(options);
  if (auto* b = qobject_cast<QToolButton*>(bar_->widgetForAction(opt))) b->setPopupMode(QToolButton::InstantPopup);
}

void CChartView::chooseColor() {
  // Which colour: the only series, or one picked from a list (pie: a slice).
  QStringList names;
  if (gallery_ == Gallery::Pie)
    for (const QString& l : labels_) names << l;
  else
    for (int s = 0; s < seriesCount(); ++s) names << (series_[size_t(s)].name.isEmpty() ? S(64311) + QString(" %1").arg(s + 1) : series_[size_t(s)].name);
  if (names.isEmpty()) return;
  int which = 0;
  if (names.size() > 1) {
    QMenu menu(this);
    for (int i = 0; i < names.size(); ++i) menu.addAction(names[i])->setData(i);
    QAction* a = menu.exec(QCursor::pos());
    if (!a) return;
    which = a->data().toInt();
  }
  QColor now = gallery_ == Gallery::Pie ? slice_colors_.value(which).value_or(paletteColor(which)) : seriesColor(which);
  QColor c = PickColor(now, this);
  if (!c.isValid()) return;
  if (gallery_ == Gallery::Pie) {
    if (slice_colors_.size() <= which) slice_colors_.resize(which + 1);
    slice_colors_[which] = c;
    updateInPlace();
  } else {
    setSeriesColor(which, c);
    refresh();
  }
}

void CChartView::chooseFont() {
  if (std::optional<QFont> f = PickFont(font_, this)) setChartFont(*f);
}

// --- commands -------------------------------------------------------------------------------------

QString CChartView::frameTitle() const {
  for (const QWidget* w = this; w; w = w->parentWidget())
    if (!w->windowTitle().isEmpty()) return w->windowTitle();
  return {};
}

QString CChartView::proposedFileName() const {
  return QString::fromStdString(ProposedExportName(frameTitle().toStdString()));
}

void CChartView::renderTo(QPainter* p, const QRectF& target) {
  if (refresh_pending_) refresh();
  QRectF source(QPointF(0, 0), chart_->size());
  chart_->scene()->render(p, target, chart_->mapRectToScene(source), Qt::KeepAspectRatio);
}

void CChartView::renderForPaper(QPainter* p, const QRectF& area, int device_dpi) {
  if (refresh_pending_) refresh();
  // Laid out afresh at the paper's size in screen pixels and drawn at the
  // printer's resolution, so its texts keep their point size on paper
  // rather than shrinking with the window's picture; at most three
  // quarters of the page's width tall.
  const double scale = device_dpi > 0 && logicalDpiY() > 0 ? double(device_dpi) / logicalDpiY() : 1.0;
  const QSizeF paper(area.width() / scale, std::min(area.height(), area.width() * 3 / 4) / scale);
  const QSizeF screen = chart_->size();
  const QChart::AnimationOptions animation = chart_->animationOptions();
  chart_->setAnimationOptions(QChart::NoAnimation);
  chart_->resize(paper);
  if (chart_->layout()) chart_->layout()->activate();
  chart_->scene()->render(p, QRectF(area.topLeft(), paper * scale), chart_->mapRectToScene(QRectF(QPointF(0, 0), paper)),
                          Qt::KeepAspectRatio);
  chart_->resize(screen);
  if (chart_->layout()) chart_->layout()->activate();
  chart_->setAnimationOptions(animation);
}

static QSize ExportSize(const QChart* chart) {
  QSize s = chart->size().toSize();
  return s.width() < 50 || s.height() < 50 ? QSize(640, 480) : s;
}

bool CChartView::exportTo(const QString& path, ImageFormat format) {
  if (chart_->size().width() < 50) chart_->resize(ExportSize(chart_));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  const QSize size = ExportSize(chart_);
  if (format == ImageFormat::Svg) {
    QSvgGenerator gen;
    gen.setOutputDevice(&buffer);
    gen.setSize(size);
    gen.setViewBox(QRect(QPoint(0, 0), size));
    gen.setTitle(title_.section('\n', 0, 0));
    QPainter p(&gen);
    renderTo(&p, QRectF(QPointF(0, 0), size));
    p.end();
  } else {
    QImage img(size * 2, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    renderTo(&p, QRectF(QPointF(0, 0), size * 2));
    p.end();
    img.save(&buffer, "PNG");
  }
  QSaveFile file(path);
  QString failed = QString::fromStdString(Str(64124)).replace("%1", path);
  if (!file.open(QIODevice::WriteOnly)) {
    reportFailure(failed + "\n" + file.errorString());
    return false;
  }
  file.write(bytes);
  if (!file.commit()) {
    reportFailure(failed + "\n" + file.errorString());
    return false;
  }
  return true;
}

void CChartView::save() {
  std::vector<FileFilter> filters = ParseFileFilters(Str(64308));
  QStringList lines;
  for (const FileFilter& f : filters) lines << QString::fromStdString(DialogFilterLine(f));
  QFileDialog dlg(this);
  dlg.setObjectName("chartSaveDialog");
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setNameFilters(lines);
  dlg.setDefaultSuffix("svg");
  connect(&dlg, &QFileDialog::filterSelected, &dlg, [&dlg, lines](const QString& f) {
    dlg.setDefaultSuffix(lines.indexOf(f) == 1 ? "png" : "svg");
  });
  QString dir = GridShared::instance().initialDir();
  if (!dir.isEmpty()) dlg.setDirectory(dir);
  QString name = proposedFileName();
  if (!name.isEmpty()) dlg.selectFile(name);
  if (RunModal(dlg) != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return;
  QString path = dlg.selectedFiles().first();
  // The extension typed names the format when it is one of ours (x.png with
  // the SVG type still selected is a PNG); otherwise the type chosen decides.
  int index = int(lines.indexOf(dlg.selectedNameFilter())) + 1;
  ImageFormat format = index == 2 ? ImageFormat::Png : ImageFormat::Svg;
  if (path.endsWith(".png", Qt::CaseInsensitive)) format = ImageFormat::Png;
  else if (path.endsWith(".svg", Qt::CaseInsensitive)) format = ImageFormat::Svg;
  exportTo(path, format);
  GridShared::instance().rememberFolderOf(path);
}

void CChartView::copyToClipboard() {
  const QSize size = ExportSize(chart_);
  QImage img(size, QImage::Format_ARGB32);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    renderTo(&p, QRectF(QPointF(0, 0), size));
  }
  auto* mime = new QMimeData;
  mime->setImageData(img);
  QByteArray svg;
  {
    QBuffer buffer(&svg);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator gen;
    gen.setOutputDevice(&buffer);
    gen.setSize(size);
    gen.setViewBox(QRect(QPoint(0, 0), size));
    QPainter p(&gen);
    renderTo(&p, QRectF(QPointF(0, 0), size));
  }
  mime->setData("image/svg+xml", svg);
  QApplication::clipboard()->setMimeData(mime);
}

QRectF ChartPrintArea(const QRectF& paper, int resolution, const Settings& s) {
  const double px = resolution / 1000.0;
  QRectF area = paper.adjusted(s.MarginLeft * px, s.MarginTop * px, -(s.MarginRight * px), -(s.MarginBottom * px));
  // Margins that leave nothing to draw on are ignored.
  return area.width() > 10 && area.height() > 10 ? area : paper;
}

static QRectF PrintArea(QPrinter& printer) {
  return ChartPrintArea(printer.paperRect(QPrinter::DevicePixel), printer.resolution(),
                        GridShared::instance().settings());
}

bool CChartView::paintPage(QPrinter* printer) {
  QPainter p;
  if (!p.begin(printer)) return false;
  // Printed on a white background; the screen colours come back afterwards.
  QBrush screen = chart_->backgroundBrush();
  chart_->setBackgroundBrush(Qt::white);
  renderForPaper(&p, PrintArea(*printer), printer->logicalDpiY());
  chart_->setBackgroundBrush(screen);
  return true;
}

void CChartView::print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setFullPage(true);
  printer.setDocName(S(64076));
  if (!GridShared::instance().printerName().isEmpty()) printer.setPrinterName(GridShared::instance().printerName());
  QPrintDialog dlg(&printer, this);
  dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
  dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
  if (RunModal(dlg) != QDialog::Accepted) return;
  printer.setDocName(S(64076));
  if (!paintPage(&printer)) reportFailure(S(64123));
}

void CChartView::printPreview() {
  busy_ = true;
  {
    QPrinter printer(QPrinter::HighResolution);
    printer.setFullPage(true);
    printer.setDocName(S(64076));
    if (!GridShared::instance().printerName().isEmpty()) printer.setPrinterName(GridShared::instance().printerName());
    QPrintPreviewDialog dlg(&printer, this);
    connect(&dlg, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* pr) { paintPage(pr); });
    SizePrintPreview(dlg);
    RunModal(dlg);
  }
  busy_ = false;
  OnUpdateHint(kHintChartRedraw);
}

void CChartView::properties() {
  ChartPropertiesDialog dlg(this);
  if (RunModal(dlg) == QDialog::Accepted) dlg.apply(this);
}

void CChartView::OnUpdateHint(int hint) { emit updateRequested(hint); }

bool CChartView::doCommand(int id) {
  using namespace gridcmd;
  switch (id) {
    case kLegend: toggleLegend(); return true;
    case kProperties: properties(); return true;
    case kCopy: copyToClipboard(); return true;
    case kSave: save(); return true;
    case kPrint: print(); return true;
    case kPrintPreview: printPreview(); return true;
    default: return false;
  }
}

bool CChartView::commandState(int id, bool* enabled, bool* checked) const {
  using namespace gridcmd;
  bool en = true, ch = false;
  switch (id) {
    case kLegend:
      en = legend_ != kNoLegend;
      ch = legend_ == kLegendShown;
      break;
    case kProperties: case kCopy: case kSave: case kPrint: case kPrintPreview:
      break;
    default:
      return false;
  }
  if (enabled) *enabled = en;
  if (checked) *checked = ch;
  return true;
}

void CChartView::reportFailure(const QString& text) { WarningBox(this, S(57344), text); }

}  // namespace nv
