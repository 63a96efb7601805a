#include "accounting/service_view.h"

#include "accounting/service_frame.h"

namespace nv {

CServiceView::CServiceView(CServiceFrame* frame)
    : CTrafficView(frame, new ServiceTableModel(frame->Window()), "Service", QColor(240, 240, 255)) {
  setObjectName(QStringLiteral("ServiceView"));
}

}  // namespace nv
