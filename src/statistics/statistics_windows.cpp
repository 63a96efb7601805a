#include "statistics/statistics_windows.h"

#include "core/app_extensions.h"
#include "core/window_kinds.h"
#include "statistics/bar_wnd.h"
#include "statistics/dist_frame.h"
#include "statistics/launch_button.h"
#include "statistics/out_frame.h"
#include "statistics/rate_frame.h"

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
