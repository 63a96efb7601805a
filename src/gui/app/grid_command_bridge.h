// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Joins the grid and chart bases to the program's command routing and
// registered messages (core/commands.h, core/registered_messages.h). It is
// header-only so that the bases themselves need none of the main window's
// code; a view built on a base answers the routed events first thing in its
// event():
//
//   bool CMatrixView::event(QEvent* e) {
//     return nv::RouteBaseEvent(this, e) || CGridView::event(e);
//   }
//
// and a dialog or panel holding a CGridWnd passes its drop-down changes on
// as "SelectChange" with ForwardSelectChange(grid, owner).
#include <QObject>

#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/widgets/chart_view.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_wnd.h"

namespace nv {

// Commands whose menu entries and buttons show a check mark.
inline bool IsBaseToggleCommand(int id) {
  return (id >= gridcmd::kAlignLeft && id <= gridcmd::kStrikeout) || id == gridcmd::kLegend;
}

template <class Base>
bool RouteBaseCommands(Base* base, QEvent* e) {
  if (CommandEvent* c = AsCommand(e)) {
    if (!base->doCommand(c->id())) return false;
    c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e)) {
    bool enabled = true, checked = false;
    if (!base->commandState(u->id(), &enabled, &checked)) return false;
    u->Enable(enabled);
    if (IsBaseToggleCommand(u->id())) u->SetCheck(checked);
    return true;
  }
  return false;
}

inline bool RouteBaseEvent(CGridWnd* grid, QEvent* e) { return RouteBaseCommands(grid, e); }

// Charts also take "ViewChartBar" (wParam: show the tool bar when non-zero).
inline bool RouteBaseEvent(CChartView* chart, QEvent* e) {
  if (RegisteredEvent* m = AsMsg(e, Msg::ViewChartBar)) {
    chart->setToolBarVisible(m->wParam() != 0);
    m->accept();
    return true;
  }
  return RouteBaseCommands(chart, e);
}

// A drop-down cell's change reaches `owner` as "SelectChange": wParam the
// chosen index, lParam the grid row (model row + 1) in the low 16 bits and
// the grid column (as shown, from 1) in the high 16 bits.
inline void ForwardSelectChange(CGridWnd* grid, QObject* owner) {
  QObject::connect(grid, &CGridWnd::selectChange, owner, [grid, owner](int choice, int row, int col) {
    intptr_t where = intptr_t((row + 1) & 0xFFFF) | (intptr_t(grid->gridColumnOf(col) & 0xFFFF) << 16);
    SendMsg(owner, Msg::SelectChange, uintptr_t(choice), where);
  });
}

}  // namespace nv
