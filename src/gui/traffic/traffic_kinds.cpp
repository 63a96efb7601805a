// SPDX-License-Identifier: GPL-3.0-or-later
// The six traffic window kinds: Traffic Matrix, Host and Service, each as a
// table and as a chart. A table window and its chart share one frame class;
// the frame tells them apart by the window's title.
#include "gui/app/window_kinds.h"
#include "gui/app/window_doc.h"
#include "gui/app/app_extensions.h"
#include "gui/traffic/history_dialog.h"
#include "gui/traffic/log_frame.h"
#include "gui/traffic/matrix_frame.h"
#include "gui/traffic/service_frame.h"
#include "gui/widgets/message_box.h"

// The registrations below run from static initialisers that nothing calls;
// whoever links nv_accounting_ui is made to pull this file in.
extern "C" {
extern int nv_accounting_ui_anchor;
int nv_accounting_ui_anchor = 0;
}

namespace nv {
namespace {

constexpr unsigned kMsgNoMemory = 64125;

template <class Frame>
QWidget* MakeTrafficFrame(CWindowDoc& doc) {
  auto* frame = new Frame(doc);
  if (frame->ok()) return frame;
  // No table (or no service lookup): the window is not made. The document
  // goes back to the window manager, which disposes of it.
  ShowMessageId(nullptr, kMsgNoMemory, MsgIcon::kExclamation);
  doc.setParent(nullptr);
  delete frame;
  return nullptr;
}

}  // namespace

NV_REGISTER_WINDOW_KIND(kKindMatrixTable, MakeTrafficFrame<CMatrixFrame>);
NV_REGISTER_WINDOW_KIND(kKindHostTable, MakeTrafficFrame<CLogFrame>);
NV_REGISTER_WINDOW_KIND(kKindServiceTable, MakeTrafficFrame<CServiceFrame>);
NV_REGISTER_WINDOW_KIND(kKindMatrixChart, MakeTrafficFrame<CMatrixFrame>);
NV_REGISTER_WINDOW_KIND(kKindHostChart, MakeTrafficFrame<CLogFrame>);
NV_REGISTER_WINDOW_KIND(kKindServiceChart, MakeTrafficFrame<CServiceFrame>);

NV_AT_LOAD(history_dialog) { RegisterHistoryDialog(); }

}  // namespace nv
