// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/history_frame.h"

#include <QCloseEvent>
#include <vector>

#include "gui/app/commands.h"
#include "gui/app/netvane_app.h"
#include "gui/app/registered_messages.h"

namespace nv {

CHistoryFrame::CHistoryFrame(CWindowDoc& doc, StatisticsKind kind, bool chart_bar, QWidget* parent)
    : CChildFrame(doc, parent), kind_(kind), chart_bar_(chart_bar) {}

bool CHistoryFrame::event(QEvent* e) {
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kChartBar) {
    chart_bar_ = !chart_bar_;
    if (CWindowDoc* d = GetDocument()) {
      std::vector<CWindowView*> views = d->Views();
      for (CWindowView* v : views) SendMsg(v->widget(), Msg::ViewChartBar, chart_bar_ ? 1 : 0, 0);
    }
    c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e); u && u->id() == cmd::kChartBar) {
    u->Enable(true);
    u->SetCheck(chart_bar_);
    return true;
  }
  return CChildFrame::event(e);
}

void CHistoryFrame::closeEvent(QCloseEvent* e) {
  if (CNetvaneApp* app = CNetvaneApp::Get(); app && kind_ >= 0 && kind_ < kHistorySlots) {
    QWidget* mine = this;
    if (app->HistoryWindowSlot[size_t(kind_)] == mine) app->HistoryWindowSlot[size_t(kind_)] = nullptr;
  }
  CChildFrame::closeEvent(e);
}

}  // namespace nv
