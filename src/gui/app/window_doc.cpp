// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/window_doc.h"

#include <algorithm>

#include "gui/app/window_kinds.h"

namespace nv {

CWindowView::~CWindowView() {
  if (doc_) doc_->RemoveView(this);
}

CWindowDoc::CWindowDoc(WindowKind* kind, QObject* parent) : QObject(parent), kind_(kind) {}

CWindowDoc::~CWindowDoc() {
  for (CWindowView* v : views_) v->doc_ = nullptr;
  if (kind_) kind_->RemoveDocument(this);
}

int CWindowDoc::KindId() const { return kind_ ? kind_->id() : 0; }

void CWindowDoc::SetTitle(const QString& title) {
  if (title == title_) return;
  title_ = title;
  emit TitleChanged(title_);
}

void CWindowDoc::AddView(CWindowView* view) {
  if (!view || view->doc_ == this) return;
  if (view->doc_) view->doc_->RemoveView(view);
  view->doc_ = this;
  views_.push_back(view);
}

void CWindowDoc::RemoveView(CWindowView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->doc_ = nullptr;
}

void CWindowDoc::UpdateAllViews(CWindowView* sender, int hint) {
  // A view may close itself from its handler; walk a copy.
  std::vector<CWindowView*> views = views_;
  for (CWindowView* v : views) {
    if (v == sender) continue;
    if (std::find(views_.begin(), views_.end(), v) == views_.end()) continue;
    v->OnUpdate(sender, hint);
  }
}

void CWindowDoc::SendInitialUpdate() {
  std::vector<CWindowView*> views = views_;
  for (CWindowView* v : views) {
    if (std::find(views_.begin(), views_.end(), v) != views_.end()) v->OnInitialUpdate();
  }
}

}  // namespace nv
