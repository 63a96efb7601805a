// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/matrix_frame.h"

#include "accounting/table_text.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/filters/sort_dialog.h"
#include "gui/traffic/matrix_chart.h"
#include "gui/traffic/matrix_view.h"

namespace nv {

CMatrixFrame::CMatrixFrame(CWindowDoc& doc) : CAddressFrameOf(doc, 0) {
  Create<CMatrixChart, CMatrixView>(this, doc, window_);
}

CMatrixFrame::~CMatrixFrame() {
  // Destroy: stop flag, StopWorkers, ReleaseTrafficLookup, the table freed.
  Destroy(window_);
}

uint16_t CMatrixFrame::SortBy() const {
  if (!window_) return 0;
  // Every Traffic Matrix table sorts by the Matrix setting, every chart by
  // the MatrixChart one.
  const Settings* s = Env().settings;
  if (!s) return window_->options().SortBy;
  return IsChart() ? s->MatrixChart.SortBy : s->Matrix.SortBy;
}

uint16_t* CMatrixFrame::AddrModeSetting() {
  Settings* s = Env().settings;
  return s ? &s->Matrix.AddrMode : nullptr;
}

std::vector<CTrafficFrame::Pane> CMatrixFrame::Panes() const {
  return {Pane::kCount, Pane::kLayer, Pane::kRefresh, Pane::kTwoWay, Pane::kNoCast, Pane::kFilter, Pane::kSort};
}

uint32_t CMatrixFrame::PollSeconds() const {
  const Settings* s = Env().settings;
  return s ? s->MatrixPoll : 60;
}

void CMatrixFrame::ToggleTwoWay() {
  if (!window_ || window_->worker().StopFlag()) return;
  if (CWindowDoc* d = GetDocument()) d->UpdateAllViews(nullptr, kHintRetitle);
  ChangeOption([this] { return window_->ToggleTwoWay(); });
}

bool CMatrixFrame::RunSort() {
  Settings* s = Env().settings;
  if (!s || !window_) return false;
  SortDialogParams p = MatrixSortParams(IsChart(), TwoWay(), &s->Matrix.SortBy, &s->MatrixChart.SortBy);
  if (!RunSortDialog(p, this)) return false;
  SetSortBy(IsChart() ? s->MatrixChart.SortBy : s->Matrix.SortBy);
  return true;
}

QString CMatrixFrame::SortPaneText() const {
  const uint16_t rule = SortBy();
  const bool two_way = TwoWay();
  if (!IsChart()) return QString::fromStdString(MatrixHeader(MatrixSortColumn(rule), two_way));
  // The chart's measures: bit n stands for column n.
  QStringList names;
  for (uint16_t n = 3; n <= 5; ++n)
    if (rule & (1u << n)) {
      std::string h = MatrixHeader(n, two_way);
      if (!h.empty()) names << QString::fromStdString(h);
    }
  return names.join('+');
}

}  // namespace nv
