#pragma once
// The frame of the Service windows, table and chart: TCP and UDP traffic
// per port. Its only option is the sort rule. Its view is a CServiceView
// (table) or a CServiceChart.
#include <memory>

#include "accounting/traffic_frame.h"

namespace nv {

class CServiceFrame : public CTrafficFrame {
  Q_OBJECT
 public:
  explicit CServiceFrame(CZulkDoc& doc);
  ~CServiceFrame() override;

  // False when the service lookup or the table could not be had (64125).
  bool ok() const { return window_ && window_->ok(); }
  ServiceWindow* Window() const { return window_.get(); }

  bool HasTable() const override { return ok(); }
  uint32_t EntryCount() const override;
  uint32_t ChartTop() const override;
  RefreshWorker* Worker() override { return window_ ? &window_->worker() : nullptr; }
  uint16_t SortBy() const override { return window_ ? window_->SortBy() : 0; }
  void SetSortBy(uint16_t sort_by) override;
  void ResetTable() override;
  bool Rename(uint32_t rows) override { return window_ && window_->Rename(rows); }
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override { return {Pane::kCount, Pane::kRefresh, Pane::kSort}; }
  QColor PaneTextColor() const override { return QColor(0, 0, 64); }
  uint32_t PollSeconds() const override;
  bool EngineStartPass(std::function<void()> on_update) override;
  bool RunSort() override;

 private:
  std::unique_ptr<ServiceWindow> window_;
};

}  // namespace nv
