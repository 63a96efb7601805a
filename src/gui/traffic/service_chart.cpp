// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/service_chart.h"

#include "base/strings.h"
#include "gui/traffic/service_frame.h"

namespace nv {

CServiceChart::CServiceChart(CServiceFrame* frame) : CTrafficChart(frame), service_frame_(frame) {
  setObjectName(QStringLiteral("ServiceChart"));
}

void CServiceChart::Feed(QStringList& labels, QVector<double>& values) const {
  const ServiceTable& t = *service_frame_->Window()->table();
  for (uint32_t k = 0; k < t.chart.top; ++k) {
    const ServiceChartItem& i = t.chart.items[k];
    labels << QString::fromUtf8(i.label, qstrnlen(i.label, sizeof i.label));
    values << double(i.value);
  }
  labels << QString::fromStdString(Str(62822));  // "Others"
  values << double(t.chart.items[t.chart.top].value);
}

}  // namespace nv
