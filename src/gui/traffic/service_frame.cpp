// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/service_frame.h"

#include "accounting/table_text.h"
#include "gui/app/window_doc.h"
#include "gui/filters/sort_dialog.h"
#include "gui/traffic/service_chart.h"
#include "gui/traffic/service_view.h"

namespace nv {

CServiceFrame::CServiceFrame(CWindowDoc& doc) : CTrafficFrameOf(doc, 2) {
  Create<CServiceChart, CServiceView>(this, doc, window_);
}

CServiceFrame::~CServiceFrame() {
  // Destroy: workers stopped, then ReleaseServiceLookup (the lookup goes with
  // the last Service window); TrafficUsers is not touched.
  Destroy(window_);
}

uint32_t CServiceFrame::PollSeconds() const {
  const Settings* s = Env().settings;
  return s ? s->ServicePoll : 60;
}

bool CServiceFrame::RunSort() {
  Settings* s = Env().settings;
  if (!s || !window_) return false;
  SortDialogParams p = ServiceSortParams(IsChart(), &s->Service.SortBy, &s->ServiceChart.SortBy);
  if (!RunSortDialog(p, this)) return false;
  SetSortBy(IsChart() ? s->ServiceChart.SortBy : s->Service.SortBy);
  return true;
}

QString CServiceFrame::SortPaneText() const {
  const uint16_t rule = SortBy();
  if (!IsChart()) return QString::fromStdString(ServiceHeader(ServiceSortColumn(rule)));
  QStringList names;
  for (uint16_t n = 4; n <= 8; ++n)
    if (rule & (1u << n)) names << QString::fromStdString(ServiceHeader(n));
  return names.join('+');
}

}  // namespace nv
