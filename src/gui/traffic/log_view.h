// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The grid of the Host Table window: one row per address.
#include "gui/traffic/traffic_view.h"

namespace nv {

class CLogFrame;

class CLogView : public CTrafficView {
  Q_OBJECT
 public:
  explicit CLogView(CLogFrame* frame);
};

}  // namespace nv
