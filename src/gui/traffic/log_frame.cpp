// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/log_frame.h"

#include "accounting/table_text.h"
#include "gui/app/window_doc.h"
#include "gui/filters/sort_dialog.h"
#include "gui/traffic/log_chart.h"
#include "gui/traffic/log_view.h"

namespace nv {

CLogFrame::CLogFrame(CWindowDoc& doc) : CAddressFrameOf(doc, 1) {
  Create<CLogChart, CLogView>(this, doc, window_);
}

CLogFrame::~CLogFrame() {
  Destroy(window_);
}

uint16_t* CLogFrame::AddrModeSetting() {
  Settings* s = Env().settings;
  return s ? &s->Log.AddrMode : nullptr;
}

std::vector<CTrafficFrame::Pane> CLogFrame::Panes() const {
  return {Pane::kCount, Pane::kLayer, Pane::kRefresh, Pane::kNoCast, Pane::kFilter, Pane::kSort};
}

uint32_t CLogFrame::PollSeconds() const {
  const Settings* s = Env().settings;
  return s ? s->LogPoll : 60;
}

bool CLogFrame::RunSort() {
  Settings* s = Env().settings;
  if (!s || !window_) return false;
  SortDialogParams p = HostSortParams(IsChart(), &s->Log.SortBy, &s->LogChart.SortBy);
  if (!RunSortDialog(p, this)) return false;
  SetSortBy(IsChart() ? s->LogChart.SortBy : s->Log.SortBy);
  return true;
}

QString CLogFrame::SortPaneText() const {
  const uint16_t rule = SortBy();
  if (!IsChart()) return QString::fromStdString(HostHeader(HostSortColumn(rule)));
  QStringList names;
  for (uint16_t n = 4; n <= 10; ++n)
    if (rule & (1u << n)) names << QString::fromStdString(HostHeader(n));
  return names.join('+');
}

}  // namespace nv
