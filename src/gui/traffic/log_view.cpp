// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/log_view.h"

#include "gui/traffic/log_frame.h"

namespace nv {

CLogView::CLogView(CLogFrame* frame)
    : CTrafficView(frame, new HostTableModel(frame->Window()), "Log", QColor(255, 240, 240)) {
  setObjectName(QStringLiteral("LogView"));
}

}  // namespace nv
