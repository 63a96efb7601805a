// SPDX-License-Identifier: GPL-3.0-or-later
// A chart's axes, labels and threshold band: the scale the data and the
// band need, the numbers along it and the category labels.
#include "gui/widgets/chart_view.h"
#include "gui/widgets/modal_run.h"

#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QCategoryAxis>
#include <QChart>
#include <QFontMetrics>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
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

QStringList CChartView::shownCategories() const {
  const QFontMetrics fm(font_);
  const int budget = std::max(60, width() / 3);
  QStringList out;
  QHash<QString, int> seen;
  for (const QString& l : labels_) {
    const QString e = fm.elidedText(l, Qt::ElideMiddle, budget);
    int n = seen.value(e, 0);
    seen.insert(e, n + 1);
    out << (n ? e + QString(n, QChar(0x200B)) : e);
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
    QStringList want = shownCategories();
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

}  // namespace nv
