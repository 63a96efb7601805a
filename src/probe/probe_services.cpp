// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/probe_services.h"

#include "probe/attach_service.h"
#include "probe/delivery_service.h"
#include "probe/history_service.h"
#include "probe/metrics_service.h"

namespace nv {

// Each part adds its line here, in the order the probe starts them (and
// stops them, SIGTERM, so that what delivers alarms is stopped last).
const std::vector<ProbeServiceLine>& ProbeServiceTable() {
  static const std::vector<ProbeServiceLine> table = {
      {"metrics", MakeMetricsService},
      {"history", MakeHistoryService},
      {"attach", MakeAttachService},
      {"delivery", MakeDeliveryService},  // keep it last
  };
  return table;
}

}  // namespace nv
