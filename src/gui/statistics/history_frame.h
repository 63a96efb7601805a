// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The frame of a history window (a rate or a distribution chart): it holds
// the history slot of its kind while open and shows or hides the chart bar
// of every view of its document.
#include "gui/app/child_frame.h"
#include "gui/app/window_doc.h"
#include "statistics/history.h"

namespace nv {

class CHistoryFrame : public CChildFrame {
  Q_OBJECT
 public:
  StatisticsKind kind() const { return kind_; }
  bool chartBar() const { return chart_bar_; }

 protected:
  CHistoryFrame(CWindowDoc& doc, StatisticsKind kind, bool chart_bar, QWidget* parent);

  // The Chart Bar command and its state; the rest goes to the child frame.
  bool event(QEvent* e) override;
  // The history slot of the kind is free again.
  void closeEvent(QCloseEvent* e) override;

  StatisticsKind kind_;
  bool chart_bar_ = false;
};

}  // namespace nv
