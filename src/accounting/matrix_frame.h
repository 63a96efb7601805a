#pragma once
// The frame of the Traffic Matrix windows, table and chart: traffic per
// address pair. Its view is a CMatrixView (table) or a CMatrixChart.
#include <memory>

#include "accounting/traffic_frame.h"

namespace nv {

class CMatrixFrame : public CTrafficFrame {
  Q_OBJECT
 public:
  explicit CMatrixFrame(CZulkDoc& doc);
  ~CMatrixFrame() override;

  // False when the table could not be had (64125; the window does not open).
  bool ok() const { return window_ && window_->ok(); }
  MatrixWindow* Window() const { return window_.get(); }

  bool HasTable() const override { return ok(); }
  uint32_t EntryCount() const override;
  uint32_t ChartTop() const override;
  RefreshWorker* Worker() override { return window_ ? &window_->worker() : nullptr; }
  uint16_t SortBy() const override;
  void SetSortBy(uint16_t sort_by) override;
  void ResetTable() override;
  bool Rename(uint32_t rows) override { return window_ && window_->Rename(rows); }
  bool HasLayer() const override { return true; }
  bool IpLayer() const override { return window_ && window_->IpLayer(); }
  bool TwoWay() const override { return window_ && window_->TwoWay() != 0; }
  bool NoCast() const override { return window_ && window_->options().NoCast != 0; }
  uint16_t* AddrModeSetting() override;

  void ToggleProtocolLayer() override;
  // The views re-title their address columns (hint 5) before the flip.
  void ToggleTwoWay() override;
  void ToggleNoCast() override;
  void ShowAll() override;
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override;
  QColor PaneTextColor() const override { return QColor(0, 64, 0); }
  uint32_t PollSeconds() const override;
  bool EngineStartPass(std::function<void()> on_update) override;
  bool ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content) override;
  bool RunSort() override;
  void SyncFilterMembers() override;

 private:
  std::unique_ptr<MatrixWindow> window_;
};

}  // namespace nv
