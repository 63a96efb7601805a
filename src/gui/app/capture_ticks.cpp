// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/capture_ticks.h"

#include <algorithm>
#include <vector>

namespace nv {
namespace {
std::vector<CaptureTickListener*>& Listeners() {
  static std::vector<CaptureTickListener*> l;
  return l;
}
bool g_active = false;
}  // namespace

void AddCaptureTickListener(CaptureTickListener* l) {
  if (l && std::find(Listeners().begin(), Listeners().end(), l) == Listeners().end()) Listeners().push_back(l);
}

void RemoveCaptureTickListener(CaptureTickListener* l) { std::erase(Listeners(), l); }

void PublishCaptureTick(int32_t stamp, bool end) {
  // A listener may go (a chart closed) while the tick is handed round.
  const std::vector<CaptureTickListener*> now = Listeners();
  for (CaptureTickListener* l : now)
    if (std::find(Listeners().begin(), Listeners().end(), l) != Listeners().end()) l->OnCaptureTick(stamp, end);
}

bool CaptureTicksActive() { return g_active; }
void SetCaptureTicksActive(bool on) { g_active = on; }

}  // namespace nv
