// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A timeline of totals: one bar per step of a time range, and a range
// chosen by dragging across it. The owner hands it the steps' values; it
// draws them and says which part of the range was dragged.
#include <QWidget>
#include <cstdint>
#include <vector>

namespace nv {

class CTimelineChart : public QWidget {
  Q_OBJECT
 public:
  struct Point {
    int64_t start = 0;  // seconds since 1970 UTC
    double value = 0;
  };

  explicit CTimelineChart(QWidget* parent = nullptr);

  // The range shown, [from, to) in `step`-second steps; steps without a
  // point are drawn empty. Ends any drag and selection.
  void SetData(int64_t from, int64_t to, int64_t step, std::vector<Point> points);
  void SetCaption(const QString& caption);

  int64_t From() const { return from_; }
  int64_t To() const { return to_; }
  int64_t Step() const { return step_; }
  // The time at x (clamped to the range) and back.
  int64_t TimeAt(int x) const;
  int XOf(int64_t t) const;
  // The whole steps between two times of a drag, [from, to).
  void Snap(int64_t a, int64_t b, int64_t* from, int64_t* to) const;
  // The plot area, inside the axis labels.
  QRect PlotRect() const;

  QSize sizeHint() const override { return {640, 160}; }
  QSize minimumSizeHint() const override { return {240, 100}; }

 signals:
  // A drag ended: the steps it crossed, [from, to), at least one step.
  void rangeChosen(qint64 from, qint64 to);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int64_t from_ = 0, to_ = 0, step_ = 60;
  std::vector<Point> points_;
  QString caption_;
  bool dragging_ = false;
  int64_t anchor_ = 0, current_ = 0;  // the drag's ends, as times
  bool selected_ = false;
  int64_t sel_from_ = 0, sel_to_ = 0;
};

}  // namespace nv
