// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of the Host windows, table and chart: traffic per address. Its
// view is a CLogView (table) or a CLogChart.
#include <memory>

#include "gui/traffic/traffic_frame.h"

namespace nv {

class CLogFrame : public CAddressFrameOf<HostWindow> {
  Q_OBJECT
 public:
  explicit CLogFrame(CWindowDoc& doc);
  ~CLogFrame() override;

  uint16_t SortBy() const override { return window_ ? window_->options().SortBy : 0; }
  uint16_t* AddrModeSetting() override;
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override;
  QColor PaneTextColor() const override { return QColor(64, 0, 0); }
  uint32_t PollSeconds() const override;
  bool RunSort() override;
};

}  // namespace nv
