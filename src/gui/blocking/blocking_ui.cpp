// SPDX-License-Identifier: GPL-3.0-or-later
// The blocking windows join the program when it loads: the Traffic Blocking
// Log window kind, the Week Timer and Traffic Blocking Policy dialogs, and
// the week timer file's preparation at start-up.
#include <QDialog>

#include "blocking/week_timer.h"
#include "gui/app/app_extensions.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/blocking/block_dialog.h"
#include "gui/blocking/block_frame.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/widgets/modal_run.h"

// Referenced from the link line (see CMakeLists.txt), so that this file's
// registrations are linked in from the static library.
extern "C" {
extern int nv_blocking_ui_anchor;
int nv_blocking_ui_anchor = 0;
}

namespace nv {

NV_AT_LOAD(blocking_ui) {
  RegisterBlockDirectionControl();
  RegisterWindowKind(kKindBlockLog, [](CWindowDoc& doc) -> QWidget* { return new CBlockFrame(doc); });
  RegisterDialog(DialogId::kWeekTimer, [](QWidget* parent) {
    CWeekTimerDlg dlg(parent);
    return RunModal(dlg) == QDialog::Accepted;
  });
  RegisterDialog(DialogId::kBlockPolicy, [](QWidget* parent) {
    CNetvaneApp* app = CNetvaneApp::Get();
    const int active = app ? static_cast<int>(app->settings.BlockCurSel) : 0;
    CBlockDlg dlg(parent, active);
    if (RunModal(dlg) != QDialog::Accepted) return false;
    ApplyActivePolicy(dlg.SelectedIndex(), dlg.SelectedName());
    return true;
  });
  AddHook(HookId::kSettingsLoaded, [](CNetvaneApp& app) { WeekTimerList::PrepareFile(app.home() + "/weektime.ini"); });
}

}  // namespace nv
