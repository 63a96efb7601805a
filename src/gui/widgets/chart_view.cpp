// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/chart_view.h"
#include "gui/widgets/modal_run.h"

#include <QApplication>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QResizeEvent>
#include <QChart>
#include <QChartView>
#include <QCursor>
#include <QHorizontalBarSeries>
#include <QLineSeries>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QToolBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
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

void CChartView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Bar labels are elided to the width: a new width may show more of them.
  if (gallery_ == Gallery::Bar && chart_ && e->size().width() != e->oldSize().width()) applyAxes();
}

}  // namespace nv
