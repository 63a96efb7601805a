// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/zulk_doc.h"

#include <algorithm>

#include "gui/app/window_kinds.h"

namespace nv {

CZulkView::~CZulkView() {
  if (doc_) doc_->RemoveView(this);
}

CZulkDoc::CZulkDoc(WindowKind* kind, QObject* parent) : QObject(parent), kind_(kind) {}

CZulkDoc::~CZulkDoc() {
  for (CZulkView* v : views_) v->doc_ = nullptr;
  if (kind_) kind_->RemoveDocument(this);
}

int CZulkDoc::KindId() const { return kind_ ? kind_->id() : 0; }

void CZulkDoc::SetTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  emit TitleChanged(title_);
}

void CZulkDoc::AddView(CZulkView* view) {
  if (!view || view->doc_ == this) return;
  if (view->doc_) view->doc_->RemoveView(view);
  view->doc_ = this;
  views_.push_back(view);
}

void CZulkDoc::RemoveView(CZulkView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->doc_ = nullptr;
}

void CZulkDoc::UpdateAllViews(CZulkView* sender, int hint) {
  // A view may close itself from its handler; walk a copy.
  std::vector<CZulkView*> views = views_;
  for (CZulkView* v : views) {
    if (v == sender) continue;
    if (std::find(views_.begin(), views_.end(), v) == views_.end()) continue;
    v->OnUpdate(sender, hint);
  }
}

void CZulkDoc::SendInitialUpdate() {
  std::vector<CZulkView*> views = views_;
  for (CZulkView* v : views) {
    if (std::find(views_.begin(), views_.end(), v) != views_.end()) v->OnInitialUpdate();
  }
}

}  // namespace nv
