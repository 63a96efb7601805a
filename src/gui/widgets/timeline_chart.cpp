// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/timeline_chart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

namespace nv {
namespace {

constexpr int kLeft = 8, kRight = 8, kTop = 18, kBottom = 20;

QString TimeLabel(int64_t t, int64_t span) {
  const QDateTime d = QDateTime::fromSecsSinceEpoch(t);
  return d.toString(span > 2 * 86400 ? QStringLiteral("MM-dd") : span > 86400 ? QStringLiteral("MM-dd HH:mm")
                                                                              : QStringLiteral("HH:mm"));
}

}  // namespace

CTimelineChart::CTimelineChart(QWidget* parent) : QWidget(parent) {
  setMouseTracking(false);
  setCursor(Qt::CrossCursor);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
}

void CTimelineChart::SetData(int64_t from, int64_t to, int64_t step, std::vector<Point> points) {
  from_ = from;
  to_ = std::max(to, from + 1);
  step_ = std::max<int64_t>(step, 1);
  points_ = std::move(points);
  dragging_ = selected_ = false;
  update();
}

void CTimelineChart::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

QRect CTimelineChart::PlotRect() const {
  return QRect(kLeft, kTop, std::max(1, width() - kLeft - kRight), std::max(1, height() - kTop - kBottom));
}

int64_t CTimelineChart::TimeAt(int x) const {
  const QRect r = PlotRect();
  const double f = std::clamp(double(x - r.left()) / r.width(), 0.0, 1.0);
  return from_ + static_cast<int64_t>(f * double(to_ - from_));
}

void CTimelineChart::Snap(int64_t a, int64_t b, int64_t* from, int64_t* to) const {
  if (a > b) std::swap(a, b);
  // Every step the drag touched, whole; a click takes the step under it.
  *from = from_ + (std::min(a, to_ - 1) - from_) / step_ * step_;
  *to = std::min(to_, from_ + (b - from_ + step_ - 1) / step_ * step_);
  if (*to <= *from) *to = std::min(to_, *from + step_);
}

int CTimelineChart::XOf(int64_t t) const {
  const QRect r = PlotRect();
  return r.left() + static_cast<int>(double(t - from_) / double(to_ - from_) * r.width());
}

void CTimelineChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = PlotRect();
  const QPalette& pal = palette();
  p.setPen(pal.color(QPalette::Text));
  p.drawText(QRect(kLeft, 0, width() - kLeft - kRight, kTop), Qt::AlignLeft | Qt::AlignVCenter, caption_);
  double top = 0;
  for (const Point& pt : points_) top = std::max(top, pt.value);
  // The chosen (or being chosen) part under the bars.
  if (dragging_ || selected_) {
    int64_t a = sel_from_, b = sel_to_;
    if (dragging_) Snap(anchor_, current_, &a, &b);
    p.fillRect(QRect(QPoint(XOf(a), r.top()), QPoint(XOf(b), r.bottom())), pal.color(QPalette::Highlight).lighter(160));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2e, 0x6f, 0xb5));
  if (top > 0)
    for (const Point& pt : points_) {
      if (pt.start < from_ || pt.start >= to_) continue;
      const int x0 = XOf(pt.start), x1 = std::max(x0 + 1, XOf(pt.start + step_) - 1);
      const int h = static_cast<int>(pt.value / top * r.height());
      p.drawRect(QRect(x0, r.bottom() - h + 1, x1 - x0, h));
    }
  p.setPen(pal.color(QPalette::Mid));
  p.setBrush(Qt::NoBrush);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  // The range's ends and middle under the axis.
  p.setPen(pal.color(QPalette::Text));
  const int64_t span = to_ - from_;
  const QRect labels(r.left(), r.bottom() + 2, r.width(), kBottom - 2);
  p.drawText(labels, Qt::AlignLeft | Qt::AlignTop, TimeLabel(from_, span));
  p.drawText(labels, Qt::AlignHCenter | Qt::AlignTop, TimeLabel(from_ + span / 2, span));
  p.drawText(labels, Qt::AlignRight | Qt::AlignTop, TimeLabel(to_, span));
}

void CTimelineChart::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  dragging_ = true;
  selected_ = false;
  anchor_ = current_ = TimeAt(e->position().toPoint().x());
  update();
}

void CTimelineChart::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return QWidget::mouseMoveEvent(e);
  current_ = TimeAt(e->position().toPoint().x());
  update();
}

void CTimelineChart::mouseReleaseEvent(QMouseEvent* e) {
  if (!dragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  dragging_ = false;
  current_ = TimeAt(e->position().toPoint().x());
  int64_t a = 0, b = 0;
  Snap(anchor_, current_, &a, &b);
  sel_from_ = a;
  sel_to_ = b;
  selected_ = true;
  update();
  emit rangeChosen(a, b);
}

}  // namespace nv
