// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/blocking/block_frame.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/blocking/block_view.h"

namespace nv {

CBlockFrame::CBlockFrame(CWindowDoc& doc, QWidget* parent) : CChildFrame(doc, parent) {
  setObjectName(QStringLiteral("BlockFrame"));
  view_ = new CBlockView(this);
  doc.AddView(view_);
  setCentralWidget(view_);
}

CBlockFrame::~CBlockFrame() { StopBlocking(); }

void CBlockFrame::StopBlocking() {
  if (stopped_) return;
  stopped_ = true;
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* mf = app ? app->MainFrame() : nullptr;
  // At the end of the run the main window takes the driver down itself.
  if (mf && !mf->Closed()) mf->StopBlockPolling();
}

void CBlockFrame::closeEvent(QCloseEvent* e) {
  StopBlocking();
  e->accept();
}

void CBlockFrame::FitToGrid() {
  const int rows = view_->model()->rowCount();
  if (rows == 0) return;
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* mf = app ? app->MainFrame() : nullptr;
  QMdiSubWindow* sub = mf ? mf->SubWindowOf(this) : nullptr;
  if (!sub || sub->isMaximized()) return;
  QSize want = view_->fitSize(rows <= 5 ? 5 : rows);
  want += sub->size() - view_->size();
  if (QMdiArea* area = mf->Workspace()) want = want.boundedTo(area->viewport()->size());
  sub->resize(want);
}

bool CBlockFrame::event(QEvent* e) {
  CNetvaneApp* app = CNetvaneApp::Get();
  CMainFrame* mf = app ? app->MainFrame() : nullptr;
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kRefresh) {
    // Poll now, as a tick of timer 7 does.
    if (mf && mf->BlockBuffer()) mf->OnTimer(7);
    c->accept();
    return true;
  }
  if (CommandUiEvent* u = AsCommandUi(e); u && u->id() == cmd::kRefresh) {
    u->Enable(mf && mf->BlockBuffer());
    return true;
  }
  return CChildFrame::event(e);
}

}  // namespace nv
