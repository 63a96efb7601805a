// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/stat_source.h"

#include "gui/app/netvane_app.h"

namespace nv {

StatSource AppStatSource() {
  StatSource s;
  if (CNetvaneApp* app = CNetvaneApp::Get()) {
    s.stat = &app->stat;
    s.since = &app->ConsoleSince;
    s.medium = app->medium;
    s.settings = &app->settings;
    // NICSpeed 1 means automatic detection; the speed found at start then.
    s.line_speed = app->settings.NICSpeed > 1 ? app->settings.NICSpeed : app->DetectedSpeed();
    if (s.line_speed == 0) s.line_speed = app->medium == kMediumTokenRing ? 4000000 : 10000000;
    return s;
  }
  static tagStat zero{};
  static const std::string empty;
  static Settings defaults;
  s.stat = &zero;
  s.since = &empty;
  s.settings = &defaults;
  return s;
}

}  // namespace nv
