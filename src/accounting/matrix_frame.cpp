#include "accounting/matrix_frame.h"

#include "accounting/matrix_chart.h"
#include "accounting/matrix_view.h"
#include "accounting/table_text.h"
#include "core/zulk_app.h"
#include "core/zulk_doc.h"
#include "filters/sort_dialog.h"

namespace nv {

CMatrixFrame::CMatrixFrame(CZulkDoc& doc) : CTrafficFrame(doc, 0) {
  Create<CMatrixChart, CMatrixView>(this, doc, window_);
}

CMatrixFrame::~CMatrixFrame() {
  // Destroy: stop flag, StopWorkers, ReleaseTrafficLookup, the table freed.
  Destroy(window_);
}

uint32_t CMatrixFrame::EntryCount() const { return CountOf(window_); }
uint32_t CMatrixFrame::ChartTop() const { return TopOf(window_); }

uint16_t CMatrixFrame::SortBy() const {
  if (!window_) return 0;
  // Every Traffic Matrix table sorts by the Matrix setting, every chart by
  // the MatrixChart one.
  const Settings* s = Env().settings;
  if (!s) return window_->options().SortBy;
  return IsChart() ? s->MatrixChart.SortBy : s->Matrix.SortBy;
}

void CMatrixFrame::SetSortBy(uint16_t sort_by) {
  if (window_) window_->SetSortBy(sort_by);
  SetSortPane();
}

void CMatrixFrame::ResetTable() {
  if (window_) window_->ResetTable();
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

bool CMatrixFrame::EngineStartPass(std::function<void()> on_update) {
  return window_ && window_->StartPass(std::move(on_update));
}

void CMatrixFrame::ToggleProtocolLayer() {
  ChangeOption([this] { return window_ && window_->ToggleProtocolLayer(); });
}

void CMatrixFrame::ToggleTwoWay() {
  if (!window_ || window_->worker().StopFlag()) return;
  if (CZulkDoc* d = GetDocument()) d->UpdateAllViews(nullptr, kHintRetitle);
  ChangeOption([this] { return window_->ToggleTwoWay(); });
}

void CMatrixFrame::ToggleNoCast() {
  ChangeOption([this] { return window_ && window_->ToggleNoCast(); });
}

void CMatrixFrame::ShowAll() {
  ChangeOption([this] { return window_ && window_->ShowAll(); });
}

bool CMatrixFrame::ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content) {
  return window_ && window_->ApplyFilter(index, name, content);
}

void CMatrixFrame::SyncFilterMembers() {
  if (window_) SyncFilterMembersFrom(window_->options());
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
