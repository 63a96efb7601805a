// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/alarms/alarm_frame.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "alarms/alarm_rules.h"
#include "gui/alarms/alarm_view.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"

namespace nv {

namespace {
CMainFrame* Main() {
  CNetvaneApp* app = CNetvaneApp::Get();
  return app ? app->MainFrame() : nullptr;
}
}  // namespace

CAlarmFrame::CAlarmFrame(CWindowDoc& doc, QWidget* parent) : CChildFrame(doc, parent) {
  setObjectName(QStringLiteral("AlarmFrame"));
  view_ = new CAlarmView(this);
  doc.AddView(view_);
  setCentralWidget(view_);
}

CAlarmFrame::~CAlarmFrame() = default;

void CAlarmFrame::FitToGrid() {
  const uint32_t rows = FrameFitRows(static_cast<uint32_t>(view_->model()->rowCount()));
  if (rows == 0) return;
  CMainFrame* mf = Main();
  QMdiSubWindow* sub = mf ? mf->SubWindowOf(this) : nullptr;
  if (!sub || sub->isMaximized()) return;
  QSize want = view_->fitSize(static_cast<int>(rows));
  want += sub->size() - view_->size();
  if (QMdiArea* area = mf->Workspace()) want = want.boundedTo(area->viewport()->size());
  sub->resize(want);
}

bool CAlarmFrame::event(QEvent* e) {
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kRefresh) {
    // One alarm poll now, as a tick of timer 6 does.
    CMainFrame* mf = Main();
    if (mf && mf->AlarmBuffer()) mf->OnTimer(6);
    c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e); u && u->id() == cmd::kRefresh) {
    CMainFrame* mf = Main();
    u->Enable(mf && mf->AlarmBuffer());
    return true;
  }
  return CChildFrame::event(e);
}

}  // namespace nv
