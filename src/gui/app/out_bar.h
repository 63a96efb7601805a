// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Console Panel: a docking bar whose only child is the console frame
// (the four tabbed console views). Hiding the bar hides the console without
// destroying it, so the console keeps its timer running.
#include <QDockWidget>

namespace nv {

class COutBar : public QDockWidget {
  Q_OBJECT
 public:
  explicit COutBar(QWidget* parent = nullptr);
  // The console frame (from the registered console panel), or a plain
  // placeholder when no console is built in.
  QWidget* OutFrame() const { return frame_; }

 private:
  QWidget* frame_ = nullptr;
};

}  // namespace nv
