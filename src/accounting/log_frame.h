#pragma once
// The frame of the Host windows, table and chart: traffic per address. Its
// view is a CLogView (table) or a CLogChart.
#include <memory>

#include "accounting/traffic_frame.h"

namespace nv {

class CLogFrame : public CTrafficFrame {
  Q_OBJECT
 public:
  explicit CLogFrame(CZulkDoc& doc);
  ~CLogFrame() override;

  bool ok() const { return window_ && window_->ok(); }
  HostWindow* Window() const { return window_.get(); }

  bool HasTable() const override { return ok(); }
  uint32_t EntryCount() const override;
  uint32_t ChartTop() const override;
  RefreshWorker* Worker() override { return window_ ? &window_->worker() : nullptr; }
  uint16_t SortBy() const override { return window_ ? window_->options().SortBy : 0; }
  void SetSortBy(uint16_t sort_by) override;
  void ResetTable() override;
  bool Rename(uint32_t rows) override { return window_ && window_->Rename(rows); }
  bool HasLayer() const override { return true; }
  bool IpLayer() const override { return window_ && window_->IpLayer(); }
  bool NoCast() const override { return window_ && window_->options().NoCast != 0; }
  uint16_t* AddrModeSetting() override;

  void ToggleProtocolLayer() override;
  void ToggleNoCast() override;
  void ShowAll() override;
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override;
  QColor PaneTextColor() const override { return QColor(64, 0, 0); }
  uint32_t PollSeconds() const override;
  bool EngineStartPass(std::function<void()> on_update) override;
  bool ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content) override;
  bool RunSort() override;
  void SyncFilterMembers() override;

 private:
  std::unique_ptr<HostWindow> window_;
};

}  // namespace nv
