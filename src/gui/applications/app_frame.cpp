// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/applications/app_frame.h"

#include <QCoreApplication>

#include "gui/app/commands.h"
#include "gui/app/window_doc.h"
#include "gui/app/window_kinds.h"
#include "gui/applications/app_view.h"

namespace nv {

CAppFrame::CAppFrame(CWindowDoc& doc, QWidget* parent) : CChildFrame(doc, parent) {
  setObjectName(QStringLiteral("AppFrame"));
  view_ = new CAppView(this);
  doc.AddView(view_);
  setCentralWidget(view_);
}

CAppFrame::~CAppFrame() = default;

bool CAppFrame::event(QEvent* e) {
  // The frame hears Refresh when its view does not have the focus.
  if (CommandEvent* c = AsCommand(e); c && c->id() == cmd::kRefresh) {
    view_->Refresh();
    c->accept();
    return true;
  }
  return CChildFrame::event(e);
}

void RegisterApplicationTable() {
  RegisterWindowKind(kKindApplicationTable, [](CWindowDoc& doc) -> QWidget* { return new CAppFrame(doc); });
}

}  // namespace nv
