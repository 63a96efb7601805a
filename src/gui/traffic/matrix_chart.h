// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart of the Traffic Matrix Chart window: the top 15 address pairs
// ("source -> destination", or "<->" in two-way mode) and the others.
#include "gui/traffic/traffic_chart.h"

namespace nv {

class CMatrixFrame;

class CMatrixChart : public CTrafficChart {
  Q_OBJECT
 public:
  explicit CMatrixChart(CMatrixFrame* frame);

 protected:
  void Feed(QStringList& labels, QVector<double>& values) const override;

 private:
  CMatrixFrame* matrix_frame_;
};

}  // namespace nv
