// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart of the Host Chart window: the top 15 hosts and the others.
#include "gui/traffic/traffic_chart.h"

namespace nv {

class CLogFrame;

class CLogChart : public CTrafficChart {
  Q_OBJECT
 public:
  explicit CLogChart(CLogFrame* frame);

 protected:
  void Feed(QStringList& labels, QVector<double>& values) const override;

 private:
  CLogFrame* log_frame_;
};

}  // namespace nv
