// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Traffic Blocking Log window. Blocking runs while it is open: the task
// panel starts blocking before it opens the window, and closing the frame
// stops it (timer 7, StopBlock, the poll buffer).
#include "gui/app/child_frame.h"

namespace nv {

class CBlockView;

class CBlockFrame : public CChildFrame {
  Q_OBJECT
 public:
  explicit CBlockFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CBlockFrame() override;

  CBlockView* View() const { return view_; }
  // Sizes the window to its grid, as the alarm log does: for five rows up to
  // five rows, else for all of them (within the workspace).
  void FitToGrid();

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void StopBlocking();

  CBlockView* view_;
  bool stopped_ = false;
};

}  // namespace nv
