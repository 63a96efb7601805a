// SPDX-License-Identifier: GPL-3.0-or-later
// Hands the application's settings to the grid and chart bases once they
// are loaded, so InitialDir, SaveSettings, FitSize, WrapText, ChartBar and
// the margins the bases read are the program's own (and InitialDir, which
// the save dialogs change, is written back at exit with the rest).
#include "base/home.h"
#include "gui/app/app_extensions.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/grid_shared.h"

NV_AT_LOAD(grid_bases) {
  nv::AddHook(nv::HookId::kSettingsLoaded, [](nv::CNetvaneApp& app) {
    nv::GridShared& shared = nv::GridShared::instance();
    shared.setSettings(&app.settings);
    shared.load(nv::HomeFile("settings.ini"));
  });
}
