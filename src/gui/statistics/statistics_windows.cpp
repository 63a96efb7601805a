// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/statistics_windows.h"

#include "gui/app/app_extensions.h"
#include "gui/app/window_kinds.h"
#include "gui/statistics/bar_wnd.h"
#include "gui/statistics/dist_frame.h"
#include "gui/statistics/launch_button.h"
#include "gui/statistics/out_frame.h"
#include "gui/statistics/rate_frame.h"

namespace nv {

void RegisterStatisticsWindows() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterLaunchButtons();
  RegisterPanel(PanelId::kConsole, [](QWidget* parent) -> QWidget* { return new COutFrame(parent); });
  RegisterPanel(PanelId::kDistributionList, [](QWidget* parent) -> QWidget* { return new CDistWnd(AppStatSource(), parent); });
  RegisterPanel(PanelId::kRateList, [](QWidget* parent) -> QWidget* { return new CRateWnd(AppStatSource(), parent); });
  RegisterWindowKind(kKindRateChart, &MakeRateFrame);
  RegisterWindowKind(kKindDistChart, &MakeDistFrame);
}

}  // namespace nv
