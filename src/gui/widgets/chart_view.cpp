// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/chart_view.h"
#include "gui/widgets/modal_run.h"

#include <QActionGroup>
#include <QApplication>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QHorizontalBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QColorDialog>
#include <QCursor>
#include <QFileDialog>
#include <QFontDialog>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QLocale>
#include <QValueAxis>
#include <QGraphicsLayout>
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

CChartView::CChartView(Gallery gallery, int legend, QWidget* parent)
    : QWidget(parent), gallery_(gallery), legend_(legend) {
  font_ = QApplication::font();
  font_.setPointSize(8);
  // Grid lines along the value axis, whichever way it runs.
  vgrid_ = gallery == Gallery::Bar;
  hgrid_ = !vgrid_;
  // Bars carry their values.
  point_labels_ = gallery == Gallery::Bar;
  chart_ = new QChart;
  view_ = new QChartView(chart_, this);
  view_->setRenderHint(QPainter::Antialiasing);
  view_->setFrameShape(QFrame::NoFrame);
  buildToolBar();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(bar_);
  lay->addWidget(view_, 1);
  setToolBarVisible(GridShared::instance().settings().ChartBar != 0);
  applyLook();
  rebuild();
}

CChartView::~CChartView() = default;

QColor CChartView::paletteColor(int i) const {
  const ChartRgb& c = ChartPalette[size_t(i) % ChartPalette.size()];
  return QColor(c.r, c.g, c.b);
}

// --- data ---------------------------------------------------------------------------------

void CChartView::setSeriesCount(int n) {
  n = std::max(0, n);
  if (n == seriesCount()) return;
  size_t old = series_.size();
  series_.resize(size_t(n));
  for (size_t i = old; i < series_.size(); ++i) {
    series_[i].color = paletteColor(int(i));
    series_[i].values.assign(labels_.size(), 0.0);
  }
  scheduleRefresh(true);
}

void CChartView::setSeriesName(int s, const QString& name) {
  if (s < 0 || s >= seriesCount() || series_[size_t(s)].name == name) return;
  series_[size_t(s)].name = name;
  scheduleRefresh(true);
}

QString CChartView::seriesName(int s) const { return s >= 0 && s < seriesCount() ? series_[size_t(s)].name : QString(); }

void CChartView::setSeriesColor(int s, const QColor& c) {
  if (s < 0 || s >= seriesCount()) return;
  series_[size_t(s)].color = c;
  scheduleRefresh(false);
}

QColor CChartView::seriesColor(int s) const { return s >= 0 && s < seriesCount() ? series_[size_t(s)].color : QColor(); }

void CChartView::setPointCount(int n) {
  n = std::max(0, n);
  labels_.resize(size_t(n));
  for (Series& s : series_) s.values.resize(size_t(n), 0.0);
  scheduleRefresh(false);
}

void CChartView::setLabels(const QStringList& labels) {
  if (int(labels.size()) != pointCount()) setPointCount(int(labels.size()));
  for (int k = 0; k < labels.size(); ++k) labels_[size_t(k)] = labels[k];
  scheduleRefresh(false);
}

void CChartView::setLabel(int k, const QString& label) {
  if (k < 0 || k >= pointCount()) return;
  labels_[size_t(k)] = label;
  scheduleRefresh(false);
}

QString CChartView::label(int k) const { return k >= 0 && k < pointCount() ? labels_[size_t(k)] : QString(); }

void CChartView::setValues(int s, const QVector<double>& values) {
  if (s < 0 || s >= seriesCount()) return;
  if (int(values.size()) > pointCount()) setPointCount(int(values.size()));
  auto& v = series_[size_t(s)].values;
  for (int k = 0; k < values.size(); ++k) v[size_t(k)] = values[k];
  for (size_t k = size_t(values.size()); k < v.size(); ++k) v[k] = 0.0;
  scheduleRefresh(false);
}

void CChartView::setValue(int s, int k, double v) {
  if (s < 0 || s >= seriesCount() || k < 0 || k >= pointCount()) return;
  series_[size_t(s)].values[size_t(k)] = v;
  scheduleRefresh(false);
}

double CChartView::value(int s, int k) const {
  if (s < 0 || s >= seriesCount() || k < 0 || k >= pointCount()) return 0.0;
  return series_[size_t(s)].values[size_t(k)];
}

void CChartView::setCapacity(int points) {
  capacity_ = std::max(0, points);
  if (capacity_ && pointCount() > capacity_) {
    int drop = pointCount() - capacity_;
    labels_.erase(labels_.begin(), labels_.begin() + drop);
    for (Series& s : series_) s.values.erase(s.values.begin(), s.values.begin() + drop);
    first_ += drop;
  }
  scheduleRefresh(false);
}

void CChartView::appendPoint(const QVector<double>& values, const QString& label) {
  labels_.push_back(label);
  for (size_t s = 0; s < series_.size(); ++s)
    series_[s].values.push_back(int(s) < values.size() ? values[int(s)] : 0.0);
  if (capacity_ && pointCount() > capacity_) {
    labels_.pop_front();
    for (Series& s : series_) s.values.pop_front();
    ++first_;
  }
  scheduleRefresh(false);
}

// --- texts and decorations ----------------------------------------------------------------

void CChartView::setTitle(const QString& title) {
  title_ = title;
  chart_->setTitle(title.toHtmlEscaped().replace('\n', "<br>"));
}

void CChartView::setAxisTitles(const QString& x, const QString& y) {
  x_title_ = x;
  y_title_ = y;
  applyAxes();
}

void CChartView::setThresholdBand(double low, double high, const QColor& color) {
  band_ = std::make_pair(low, high);
  band_color_ = color;
  showBand();
  applyAxes();
}

void CChartView::clearThresholdBand() {
  band_.reset();
  showBand();
  applyAxes();
}

// --- user settings --------------------------------------------------------------------------

void CChartView::setGallery(Gallery g) {
  if (g == gallery_) return;
  gallery_ = g;
  for (int i = 0; i < gallery_actions_.size(); ++i) gallery_actions_[i]->setChecked(i == int(g));
  rebuild();
  emit commandStateChanged();
}

void CChartView::setLegendShown(bool on) {
  if (legend_ == kNoLegend) return;
  legend_ = on ? kLegendShown : kLegendHidden;
  legend_action_->setChecked(on);
  chart_->legend()->setVisible(on);
  emit commandStateChanged();
}

void CChartView::toggleLegend() { setLegendShown(legend_ != kLegendShown); }

void CChartView::setVerticalGrid(bool on) {
  vgrid_ = on;
  vgrid_action_->setChecked(on);
  applyAxes();
}

void CChartView::setHorizontalGrid(bool on) {
  hgrid_ = on;
  hgrid_action_->setChecked(on);
  applyAxes();
}

void CChartView::setPointLabels(bool on) {
  point_labels_ = on;
  labels_action_->setChecked(on);
  applyLook();
}

void CChartView::setMarkers(bool on) {
  markers_ = on;
  markers_action_->setChecked(on);
  applyLook();
}

void CChartView::setAnimation(bool on) {
  animation_ = on;
  animation_action_->setChecked(on);
  chart_->setAnimationOptions(on ? QChart::SeriesAnimations : QChart::NoAnimation);
}

void CChartView::setChartFont(const QFont& f) {
  font_ = f;
  applyLook();
  applyAxes();
}

void CChartView::setBackgroundColor(const QColor& c) {
  background_ = c;
  chart_->setBackgroundBrush(c);
}

void CChartView::setZoomMode(bool on) {
  zoom_mode_ = on;
  zoom_action_->setChecked(on);
  view_->setRubberBand(on ? QChartView::RectangleRubberBand : QChartView::NoRubberBand);
  if (!on && chart_->isZoomed()) {
    chart_->zoomReset();
    applyAxes();
  }
}

bool CChartView::isZoomed() const { return chart_->isZoomed(); }

void CChartView::setToolBarVisible(bool on) { bar_->setVisible(on); }
bool CChartView::toolBarVisible() const { return !bar_->isHidden(); }

// --- drawing ----------------------------------------------------------------------------------

void CChartView::scheduleRefresh(bool rebuild_needed) {
  rebuild_pending_ = rebuild_pending_ || rebuild_needed;
  if (refresh_pending_) return;
  refresh_pending_ = true;
  QMetaObject::invokeMethod(this, [this] { if (refresh_pending_) refresh(); }, Qt::QueuedConnection);
}

void CChartView::refresh() {
  refresh_pending_ = false;
  if (rebuild_pending_) rebuild();
  else updateInPlace();
}

QStringList CChartView::uniqueLabels() const {
  // The category axes of Qt Charts need distinct labels; two hosts of the
  // same name get invisible zero-width spaces to tell them apart.
  QStringList out;
  QHash<QString, int> seen;
  for (const QString& l : labels_) {
    int n = seen.value(l, 0);
    seen.insert(l, n + 1);
    out << (n ? l + QString(n, QChar(0x200B)) : l);
  }
  return out;
}

double CChartView::maxValue() const {
  double m = 0;
  if (gallery_ == Gallery::Area) {
    for (int k = 0; k < pointCount(); ++k) {
      double sum = 0;
      for (const Series& s : series_) sum += s.values[size_t(k)];
      m = std::max(m, sum);
    }
  }
  for (const Series& s : series_)
    for (double v : s.values) m = std::max(m, v);
  return m;
}

QLocale ChartLocale() {
  // Digits grouped by three with the user's separator, "," when the
  // locale defines none (the C locale of a bare session).
  QLocale loc = QLocale::system();
  if (loc.language() == QLocale::C || loc.groupSeparator().isEmpty()) loc = QLocale(QLocale::English, QLocale::UnitedStates);
  loc.setNumberOptions(loc.numberOptions() & ~QLocale::OmitGroupSeparator);
  return loc;
}

QString ChartNumber(double v) {
  const QLocale loc = ChartLocale();
  // Whole numbers (counts) without decimals; rates keep two.
  if (std::abs(v - std::round(v)) < 1e-9 && std::abs(v) < 9e15) return loc.toString(qlonglong(std::llround(v)));
  return loc.toString(v, 'f', 2);
}

// A band up to this many times the data's highest value is drawn where it
// is; one higher would leave the data a few pixels tall.
constexpr double kBandInViewFactor = 4.0;

ChartScale ScaleChartAxis(double data_min, double data_max, std::optional<std::pair<double, double>> band) {
  ChartScale sc;
  double top = std::max(data_max, data_min);
  // A band just above the data is part of the picture; one far above would
  // flatten the data to a line along the bottom, so the axis follows the
  // data and the band is drawn as a strip along the top edge instead.
  if (band && band->first <= std::max(top, 1e-9) * kBandInViewFactor) top = std::max(top, band->second);
  if (top <= data_min) top = data_min + 1;
  sc.low = data_min;
  sc.high = top * 1.05;
  if (band) {
    sc.band_low = band->first;
    sc.band_high = band->second;
    if (band->first > sc.high) {
      sc.band_above = true;
      sc.band_high = sc.high;
      sc.band_low = sc.high - (sc.high - sc.low) * 0.03;
    }
  }
  return sc;
}

AxisTicks NiceAxis(double low, double high) {
  AxisTicks t;
  if (!(high > low)) high = low + 1;
  // Four to six intervals of 1, 2, 2.5 or 5 times a power of ten, the top
  // the first tick at or above the data.
  const double raw = (high - low) / 5;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * mag;
  for (double m : {1.0, 2.0, 2.5, 5.0})
    if (raw <= m * mag * (1 + 1e-9)) {
      step = m * mag;
      break;
    }
  t.low = std::floor(low / step + 1e-9) * step;
  t.high = std::ceil(high / step - 1e-9) * step;
  if (t.high <= t.low) t.high = t.low + step;
  t.ticks = int(std::lround((t.high - t.low) / step)) + 1;
  return t;
}

double CChartView::minValue() const {
  double m = 0;
  for (const Series& s : series_)
    for (double v : s.values) m = std::min(m, v);
  return m;
}

static QList<QPointF> Points(const std::deque<double>& values, long first) {
  QList<QPointF> pts;
  pts.reserve(qsizetype(values.size()));
  long x = first;
  for (double v : values) pts.append(QPointF(double(x++), v));
  return pts;
}

void CChartView::rebuild() {
  rebuild_pending_ = false;
  refresh_pending_ = false;
  // A new chart each time: Qt Charts leaves the labels of removed axes
  // behind on screen, and a change of chart type or series count starts
  // from a clean layout anyway.
  band_series_ = nullptr;
  shown_.clear();
  QChart* old = chart_;
  chart_ = new QChart;
  chart_->setMargins(QMargins(4, 4, 4, 4));
  chart_->setLocalizeNumbers(true);
  chart_->setLocale(ChartLocale());
  chart_->setAnimationOptions(animation_ ? QChart::SeriesAnimations : QChart::NoAnimation);
  view_->setChart(chart_);
  delete old;
  setTitle(title_);
  auto tip = [this](const QString& label, double v) {
    QToolTip::showText(QCursor::pos(), (label.isEmpty() ? QString() : label + ": ") + ChartNumber(v) + suffix_);
  };
  switch (gallery_) {
    case Gallery::Bar: {
      // Bars run across, so long host names stay readable on the left; the
      // points are given in reverse, so the first is at the top.
      auto* bars = new QHorizontalBarSeries;
      for (const Series& s : series_) {
        auto* set = new QBarSet(s.name);
        set->setColor(s.color);
        set->setBorderColor(s.color.darker(130));
        for (auto v = s.values.rbegin(); v != s.values.rend(); ++v) set->append(*v);
        bars->append(set);
      }
      connect(bars, &QAbstractBarSeries::hovered, this, [this, tip](bool on, int k, QBarSet* set) {
        if (on) tip(label(pointCount() - 1 - k), set->at(k));
        else QToolTip::hideText();
      });
      chart_->addSeries(bars);
      shown_ << bars;
      auto* cat = new QBarCategoryAxis;
      chart_->addAxis(cat, Qt::AlignLeft);
      bars->attachAxis(cat);
      break;
    }
    case Gallery::Line:
    case Gallery::Area: {
      auto* x = new QCategoryAxis;
      x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
      chart_->addAxis(x, Qt::AlignBottom);
      for (int i = 0; i < seriesCount(); ++i) {
        const Series& s = series_[size_t(i)];
        auto* line = new QLineSeries;
        line->setName(s.name);
        QAbstractSeries* shown = line;
        if (gallery_ == Gallery::Area) {
          // Areas are stacked (each on the ones before it), so several
          // shares stay visible side by side; the points are set below.
          auto* lower = i ? new QLineSeries : nullptr;
          auto* area = new QAreaSeries(line, lower);
          line->setParent(area);
          if (lower) lower->setParent(area);
          area->setName(s.name);
          shown = area;
          connect(area, &QAreaSeries::hovered, this, [this, tip, i](const QPointF& p, bool on) {
            int k = int(std::lround(p.x()) - first_);
            if (on) tip(label(k), value(i, k));
            else QToolTip::hideText();
          });
        } else {
          line->replace(Points(s.values, first_));
          connect(line, &QLineSeries::hovered, this, [this, tip](const QPointF& p, bool on) {
            if (on) tip(label(int(std::lround(p.x()) - first_)), p.y());
            else QToolTip::hideText();
          });
        }
        chart_->addSeries(shown);
        shown->attachAxis(x);
        shown_ << shown;
      }
      break;
    }
    case Gallery::Pie: {
      auto* pie = new QPieSeries;
      pie->setPieSize(0.7);
      chart_->addSeries(pie);
      shown_ << pie;
      connect(pie, &QPieSeries::hovered, this, [tip](QPieSlice* slice, bool on) {
        if (on) tip(slice->label(), slice->value());
        else QToolTip::hideText();
      });
      break;
    }
  }
  if (gallery_ != Gallery::Pie) {
    auto* val = new QValueAxis;
    chart_->addAxis(val, gallery_ == Gallery::Bar ? Qt::AlignBottom : Qt::AlignLeft);
    for (QAbstractSeries* s : shown_) s->attachAxis(val);
  }
  showBand();
  updateInPlace();
  applyLook();
  chart_->legend()->setVisible(legend_ == kLegendShown);
}

void CChartView::updateInPlace() {
  refresh_pending_ = false;
  switch (gallery_) {
    case Gallery::Bar: {
      auto* bars = shown_.isEmpty() ? nullptr : qobject_cast<QAbstractBarSeries*>(shown_.first());
      if (!bars) break;
      QList<QBarSet*> sets = bars->barSets();
      for (int i = 0; i < sets.size() && i < seriesCount(); ++i) {
        QBarSet* set = sets[i];
        const Series& s = series_[size_t(i)];
        set->setColor(s.color);
        set->setBorderColor(s.color.darker(130));
        if (set->count() > pointCount()) set->remove(pointCount(), set->count() - pointCount());
        for (int k = 0; k < pointCount(); ++k) {
          // Bar k is point n - 1 - k: the category axis counts from the bottom.
          double v = s.values[size_t(pointCount() - 1 - k)];
          if (k < set->count()) set->replace(k, v);
          else set->append(v);
        }
      }
      break;
    }
    case Gallery::Line:
      for (int i = 0; i < shown_.size() && i < seriesCount(); ++i) {
        const Series& s = series_[size_t(i)];
        if (auto* line = qobject_cast<QLineSeries*>(shown_[i])) {
          line->replace(Points(s.values, first_));
          line->setPen(QPen(s.color, 2));
        }
      }
      break;
    case Gallery::Area: {
      std::deque<double> sum(size_t(pointCount()), 0.0);
      for (int i = 0; i < shown_.size() && i < seriesCount(); ++i) {
        const Series& s = series_[size_t(i)];
        auto* area = qobject_cast<QAreaSeries*>(shown_[i]);
        if (!area) continue;
        if (area->lowerSeries()) area->lowerSeries()->replace(Points(sum, first_));
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += s.values[k];
        area->upperSeries()->replace(Points(sum, first_));
        QColor fill = s.color;
        fill.setAlpha(200);
        area->setBrush(fill);
        area->setPen(QPen(s.color.darker(130), 1));
      }
      break;
    }
    case Gallery::Pie: {
      auto* pie = shown_.isEmpty() ? nullptr : qobject_cast<QPieSeries*>(shown_.first());
      if (!pie) break;
      QList<QPieSlice*> slices = pie->slices();
      if (slices.size() != pointCount()) {
        pie->clear();
        for (int k = 0; k < pointCount(); ++k) pie->append(new QPieSlice);
        slices = pie->slices();
      }
      if (slice_colors_.size() < pointCount()) slice_colors_.resize(pointCount());
      for (int k = 0; k < pointCount(); ++k) {
        QPieSlice* sl = slices[k];
        sl->setLabel(labels_[size_t(k)]);
        sl->setValue(seriesCount() ? std::max(0.0, series_[0].values[size_t(k)]) : 0.0);
        QColor c = slice_colors_[k].value_or(paletteColor(k));
        sl->setColor(c);
        sl->setBorderColor(c.darker(130));
        sl->setLabelVisible(point_labels_);
        sl->setLabelFont(font_);
      }
      break;
    }
  }
  applyAxes();
}

void CChartView::showBand() {
  if (band_series_) {
    chart_->removeSeries(band_series_);
    delete band_series_;
    band_series_ = nullptr;
  }
  if (!band_ || gallery_ == Gallery::Pie || chart_->axes().isEmpty()) return;
  auto* low = new QLineSeries;
  auto* high = new QLineSeries;
  band_series_ = new QAreaSeries(high, low);
  low->setParent(band_series_);
  high->setParent(band_series_);
  QColor c = band_color_;
  c.setAlpha(110);
  band_series_->setBrush(c);
  band_series_->setPen(QPen(band_color_, 1));
  chart_->addSeries(band_series_);
  for (QAbstractAxis* a : chart_->axes()) band_series_->attachAxis(a);
  for (QLegendMarker* m : chart_->legend()->markers(band_series_)) m->setVisible(false);
}

void CChartView::applyAxes() {
  // One axis of categories (the points) and one of values, whichever way
  // the chart type lays them out.
  QAbstractAxis* cat = nullptr;
  QValueAxis* val = nullptr;
  for (QAbstractAxis* a : chart_->axes()) {
    if (qobject_cast<QCategoryAxis*>(a) || qobject_cast<QBarCategoryAxis*>(a)) cat = a;
    else if (auto* v = qobject_cast<QValueAxis*>(a)) val = v;
  }
  QFont title_font = font_;
  title_font.setBold(true);
  const bool zoomed = chart_->isZoomed();
  const int n = pointCount();
  double lo = double(first_), hi = double(first_ + std::max(1, n - 1));  // the points' span
  for (QAbstractAxis* a : {cat, static_cast<QAbstractAxis*>(val)}) {
    if (!a) continue;
    a->setLabelsFont(font_);
    a->setTruncateLabels(false);
    a->setTitleFont(title_font);
    a->setGridLineVisible(a->orientation() == Qt::Horizontal ? vgrid_ : hgrid_);
    a->setTitleText(a == cat ? x_title_ : y_title_);
  }
  if (auto* bx = qobject_cast<QBarCategoryAxis*>(cat)) {
    QStringList want = uniqueLabels();
    std::reverse(want.begin(), want.end());
    if (bx->categories() != want) {
      bx->clear();
      bx->append(want);
    }
    lo = -0.5;
    hi = n - 0.5;
  } else if (auto* cx = qobject_cast<QCategoryAxis*>(cat)) {
    for (const QString& l : cx->categoriesLabels()) cx->remove(l);
    // At most 16 labels along the axis: of the labelled points, every k-th.
    std::vector<int> labelled;
    for (int k = 0; k < n; ++k)
      if (!labels_[size_t(k)].isEmpty()) labelled.push_back(k);
    size_t step = std::max<size_t>(1, (labelled.size() + 15) / 16);
    QStringList names = uniqueLabels();
    for (size_t i = 0; i < labelled.size(); i += step) cx->append(names[labelled[i]], double(first_ + labelled[i]));
    if (!zoomed) cx->setRange(lo, hi);
  }
  std::optional<std::pair<double, double>> band_at = band_;
  if (val && !zoomed) {
    const double bottom = minValue();
    ChartScale sc = ScaleChartAxis(bottom, maxValue(), band_);
    if (suffix_ == QLatin1String("%") && bottom >= 0 && sc.high <= 105) {
      // Percentages (shares, utilisation) are read against the whole scale.
      val->setRange(0, 100);
      val->setTickCount(6);
      val->setLabelFormat("%.0f");
    } else {
      const AxisTicks t = NiceAxis(sc.low, sc.high);
      val->setRange(t.low, t.high);
      val->setTickCount(t.ticks);
      val->setLabelFormat(val->max() - val->min() >= 10 ? "%.0f" : "%.2f");
    }
    // A band above the axis as drawn keeps to its top edge.
    band_above_ = band_ && band_->first >= val->max();
    if (band_above_) band_at = std::make_pair(val->max() - (val->max() - val->min()) * 0.03, val->max());
  }
  if (band_series_ && band_at) {
    // Across the whole span of the points, at the band's values.
    auto at = [this](double pos, double v) { return gallery_ == Gallery::Bar ? QPointF(v, pos) : QPointF(pos, v); };
    band_series_->lowerSeries()->replace({at(lo, band_at->first), at(hi, band_at->first)});
    band_series_->upperSeries()->replace({at(lo, band_at->second), at(hi, band_at->second)});
  }
  // The newest point's label is centred on the last point at the right
  // edge: the chart leaves room for its right half.
  int right = 4;
  if (gallery_ == Gallery::Line || gallery_ == Gallery::Area) {
    const QFontMetrics fm(font_);
    for (int k = n - 1; k >= 0 && k >= n - 2; --k)
      right = std::max(right, fm.horizontalAdvance(labels_[size_t(k)]) / 2 + 6);
  }
  if (chart_->margins().right() != right) chart_->setMargins(QMargins(4, 4, right, 4));
}

void CChartView::applyLook() {
  chart_->setBackgroundBrush(background_);
  chart_->setBackgroundRoundness(0);
  QFont title_font = font_;
  title_font.setBold(true);
  chart_->setTitleFont(title_font);
  chart_->legend()->setFont(font_);
  chart_->legend()->setAlignment(Qt::AlignBottom);
  for (QAbstractSeries* s : shown_) {
    if (auto* bars = qobject_cast<QAbstractBarSeries*>(s)) {
      bars->setLabelsVisible(point_labels_);
      bars->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
      // Whole counts in full ("1,234,567", not "1.23457e+06").
      bars->setLabelsPrecision(15);
      for (QBarSet* set : bars->barSets()) {
        set->setLabelFont(font_);
        set->setLabelColor(Qt::black);
      }
    }
    QLineSeries* line = qobject_cast<QLineSeries*>(s);
    if (auto* area = qobject_cast<QAreaSeries*>(s)) {
      area->setPointLabelsVisible(point_labels_);
      area->setPointLabelsFont(font_);
      area->setPointsVisible(markers_);
      line = nullptr;
    }
    if (line) {
      line->setPointsVisible(markers_);
      line->setPointLabelsVisible(point_labels_);
      line->setPointLabelsFont(font_);
      line->setPointLabelsFormat("@yPoint");
    }
  }
  if (gallery_ == Gallery::Pie) updateInPlace();
}

void CChartView::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }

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
  int index = int(lines.indexOf(dlg.selectedNameFilter())) + 1;
  ImageFormat format = index == 2 || (index != 1 && path.endsWith(".png", Qt::CaseInsensitive)) ? ImageFormat::Png
                                                                                               : ImageFormat::Svg;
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
