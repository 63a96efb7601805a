// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/service_view.h"

#include "gui/traffic/service_frame.h"

namespace nv {

CServiceView::CServiceView(CServiceFrame* frame)
    : CTrafficView(frame, new ServiceTableModel(frame->Window()), "Service", QColor(240, 240, 255)) {
  setObjectName(QStringLiteral("ServiceView"));
}

}  // namespace nv
