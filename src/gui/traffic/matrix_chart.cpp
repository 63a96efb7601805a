// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/matrix_chart.h"

#include "accounting/table_text.h"
#include "base/strings.h"
#include "gui/traffic/matrix_frame.h"

namespace nv {

CMatrixChart::CMatrixChart(CMatrixFrame* frame) : CTrafficChart(frame), matrix_frame_(frame) {
  setObjectName(QStringLiteral("MatrixChart"));
}

void CMatrixChart::Feed(QStringList& labels, QVector<double>& values) const {
  const MatrixTable& t = *matrix_frame_->Window()->table();
  const bool two_way = matrix_frame_->TwoWay();
  for (uint32_t k = 0; k < t.chart.top; ++k) {
    labels << QString::fromStdString(MatrixChartLabel(t.chart.items[k], two_way));
    values << double(t.chart.items[k].value);
  }
  labels << QString::fromStdString(Str(62822));  // "Others"
  values << double(t.chart.items[t.chart.top].value);
}

}  // namespace nv
