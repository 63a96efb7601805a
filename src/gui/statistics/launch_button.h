// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The launch button: a grid cell drawn as a push button with the cell's text
// and a small blue triangle pointing down at the right. A click sends
// "LaunchCommand" with the cell's grid row (model row + 1) to the grid
// window that shows it; the grid's owner opens the chart (History panel) or
// the address menu (table views).
//
// One control class, registered with the grid under three names:
// "RateButton" (64033, history items), "DistButton" (64032, distribution
// items) and "AddrMenu" (64031, address cells of the table views).
#include <QRect>

#include "gui/widgets/grid_delegate.h"

class QPainter;

namespace nv {

class CLaunchButton : public GridCellControl {
 public:
  // Width kept free at the right of the text for the triangle.
  static constexpr int kTriangleMargin = 12;

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // The triangle inside `cell`: five horizontal lines of 9, 7, 5, 3 and 1
  // pixels, centred vertically, in the 12 pixels at the right.
  static void DrawTriangle(QPainter* p, const QRect& cell);
};

// Registers the control under its three names (once; later calls do nothing).
void RegisterLaunchButtons();

// The names, from the string table.
QString RateButtonName();
QString DistButtonName();
QString AddrMenuName();

}  // namespace nv
