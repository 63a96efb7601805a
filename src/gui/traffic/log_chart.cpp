// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/log_chart.h"

#include "base/strings.h"
#include "gui/traffic/log_frame.h"

namespace nv {

CLogChart::CLogChart(CLogFrame* frame) : CTrafficChart(frame), log_frame_(frame) {
  setObjectName(QStringLiteral("LogChart"));
}

void CLogChart::Feed(QStringList& labels, QVector<double>& values) const {
  const HostTable& t = *log_frame_->Window()->table();
  for (uint32_t k = 0; k < t.chart.top; ++k) {
    const HostChartItem& i = t.chart.items[k];
    labels << QString::fromUtf8(i.label, qstrnlen(i.label, sizeof i.label));
    values << double(i.value);
  }
  labels << QString::fromStdString(Str(62822));  // "Others"
  values << double(t.chart.items[t.chart.top].value);
}

}  // namespace nv
