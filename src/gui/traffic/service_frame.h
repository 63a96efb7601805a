// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of the Service windows, table and chart: TCP and UDP traffic
// per port. Its only option is the sort rule. Its view is a CServiceView
// (table) or a CServiceChart.
#include <memory>

#include "gui/traffic/traffic_frame.h"

namespace nv {

class CServiceFrame : public CTrafficFrameOf<ServiceWindow> {
  Q_OBJECT
 public:
  explicit CServiceFrame(CWindowDoc& doc);
  ~CServiceFrame() override;

  uint16_t SortBy() const override { return window_ ? window_->SortBy() : 0; }
  bool HasClientPorts() const override { return true; }
  bool ClientPorts() const override { return window_ && window_->ClientPorts(); }
  void ToggleClientPorts() override {
    ChangeOption([this] { return window_ && window_->ToggleClientPorts(); });
  }
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override { return {Pane::kCount, Pane::kRefresh, Pane::kSort}; }
  QColor PaneTextColor() const override { return QColor(0, 0, 64); }
  uint32_t PollSeconds() const override;
  bool RunSort() override;
};

}  // namespace nv
