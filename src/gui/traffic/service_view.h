// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The grid of the Service Table window: one row per TCP/UDP port.
#include "gui/traffic/traffic_view.h"

namespace nv {

class CServiceFrame;

class CServiceView : public CTrafficView {
  Q_OBJECT
 public:
  explicit CServiceView(CServiceFrame* frame);
};

}  // namespace nv
