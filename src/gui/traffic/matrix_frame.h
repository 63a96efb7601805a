// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of the Traffic Matrix windows, table and chart: traffic per
// address pair. Its view is a CMatrixView (table) or a CMatrixChart.
#include <memory>

#include "gui/traffic/traffic_frame.h"

namespace nv {

class CMatrixFrame : public CAddressFrameOf<MatrixWindow> {
  Q_OBJECT
 public:
  explicit CMatrixFrame(CWindowDoc& doc);
  ~CMatrixFrame() override;

  uint16_t SortBy() const override;
  bool TwoWay() const override { return window_ && window_->TwoWay() != 0; }
  uint16_t* AddrModeSetting() override;

  // The views re-title their address columns (hint 5) before the flip.
  void ToggleTwoWay() override;
  QString SortPaneText() const override;

 protected:
  std::vector<Pane> Panes() const override;
  QColor PaneTextColor() const override { return QColor(0, 64, 0); }
  uint32_t PollSeconds() const override;
  bool RunSort() override;
};

}  // namespace nv
