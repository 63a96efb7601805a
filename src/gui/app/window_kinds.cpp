// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/window_kinds.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "gui/app/window_doc.h"

namespace nv {
namespace {

// Function-local statics: registrations run from other libraries' static
// initialisers, in no particular order.
std::map<int, FrameFactory>& Factories() {
  static std::map<int, FrameFactory> m;
  return m;
}
std::mutex& FactoriesMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool RegisterWindowKind(int resource_id, FrameFactory factory) {
  std::lock_guard lock(FactoriesMutex());
  Factories()[resource_id] = std::move(factory);
  return true;
}

FrameFactory FindWindowKindFactory(int resource_id) {
  std::lock_guard lock(FactoriesMutex());
  auto it = Factories().find(resource_id);
  return it == Factories().end() ? FrameFactory{} : it->second;
}

WindowKind::~WindowKind() {
  // Documents may outlive their template during shutdown.
  for (CWindowDoc* d : docs_) d->kind_ = nullptr;
}

CWindowDoc* WindowKind::NewDocument() {
  auto* doc = new CWindowDoc(this);
  docs_.push_back(doc);
  return doc;
}

void WindowKind::RemoveDocument(CWindowDoc* doc) {
  docs_.erase(std::remove(docs_.begin(), docs_.end(), doc), docs_.end());
}

CWindowDoc* WindowKind::FirstDocumentWithView() const {
  for (CWindowDoc* d : docs_) {
    if (!d->Views().empty() && !d->Detached()) return d;
  }
  return nullptr;
}

}  // namespace nv
