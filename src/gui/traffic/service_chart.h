// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart of the Service Chart window: the top 15 ports and the others.
#include "gui/traffic/traffic_chart.h"

namespace nv {

class CServiceFrame;

class CServiceChart : public CTrafficChart {
  Q_OBJECT
 public:
  explicit CServiceChart(CServiceFrame* frame);

 protected:
  void Feed(QStringList& labels, QVector<double>& values) const override;

 private:
  CServiceFrame* service_frame_;
};

}  // namespace nv
