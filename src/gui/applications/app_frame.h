// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Application Table window: a child frame around CAppView. Refresh
// (the command, and a bound file's first and last frames) reads the
// application table at once.
#include "gui/app/child_frame.h"

namespace nv {

class CAppView;

class CAppFrame : public CChildFrame {
  Q_OBJECT
 public:
  explicit CAppFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CAppFrame() override;
  CAppView* View() const { return view_; }

 protected:
  bool event(QEvent* e) override;

 private:
  CAppView* view_;
};

void RegisterApplicationTable();

}  // namespace nv
