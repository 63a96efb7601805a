// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/child_frame.h"

#include "gui/app/window_doc.h"

namespace nv {

CChildFrame::CChildFrame(CWindowDoc& doc, QWidget* parent) : QMainWindow(parent), doc_(&doc) {
  doc.setParent(this);
  doc.SetFrame(this);
  setWindowTitle(doc.GetTitle());
  connect(&doc, &CWindowDoc::TitleChanged, this, &QWidget::setWindowTitle);
}

CChildFrame::~CChildFrame() = default;

QWidget* CChildFrame::ActiveView() const {
  if (!doc_ || doc_->Views().empty()) return nullptr;
  return doc_->Views().front()->widget();
}

}  // namespace nv
