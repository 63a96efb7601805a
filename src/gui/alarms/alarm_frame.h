// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Alarm Log window: a child frame around CAlarmView. Its Refresh
// command runs one alarm poll at once, as timer 6 does; it is enabled while
// password-alarm polling runs.
#include "gui/app/child_frame.h"

namespace nv {

class CAlarmView;

class CAlarmFrame : public CChildFrame {
  Q_OBJECT
 public:
  explicit CAlarmFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CAlarmFrame() override;

  CAlarmView* View() const { return view_; }
  // Sizes the window to its grid: for five rows up to five rows, else for
  // all of them (within the workspace).
  void FitToGrid();

 protected:
  bool event(QEvent* e) override;

 private:
  CAlarmView* view_;
};

}  // namespace nv
