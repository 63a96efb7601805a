// SPDX-License-Identifier: GPL-3.0-or-later
// Plugs the Preferences sheet into the application (command 32772, and the
// table windows' request for the Polling page). The application restarts
// the timers and applies promiscuous mode after OK.
#include "accounting/lookup_tables.h"
#include "gui/app/app_extensions.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/widgets/prefs.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

PrefsEnvironment AppEnvironment(CNetvaneApp& app) {
  PrefsEnvironment env;
  env.traffic_windows_open = [&app] {
    // Slots 0, 1, 3 and 4: the Traffic Matrix and Host tables and charts.
    for (int slot : {0, 1, 3, 4})
      if (app.TaskWindowSlot[static_cast<size_t>(slot)]) return true;
    // A bound capture file holds the lookup without a window.
    return app.Traffic() && app.Traffic()->TrafficUsers() > (app.HoldsLookupsForBinding() ? 1 : 0);
  };
  env.resize_traffic_lookup = [&app](uint32_t entries) {
    return app.ResizeTrafficLookup(entries);
  };
  env.set_max_service_lookup = [&app](uint32_t records) {
    if (app.Traffic()) app.Traffic()->SetMaxServiceLookup(records);
  };
  env.set_lookup_budget = [&app](uint32_t mib) {
    if (app.Traffic()) app.Traffic()->SetBudget(LookupBudgetBytes(mib));
  };
  env.start_alarm = [&app] {
    if (app.MainFrame()) PostMsg(app.MainFrame(), Msg::StartAlarm);
  };
  return env;
}

PreferencesResult RunPreferences(QWidget* parent, int first_page) {
  CNetvaneApp* app = CNetvaneApp::Get();
  if (!app) return {};
  CPrefSheet sheet(app->settings, AppEnvironment(*app), parent, first_page == kPrefPollPage ? kPrefPolling : kPrefGeneral);
  PreferencesResult r;
  r.accepted = RunModal(sheet) == QDialog::Accepted;
  r.poll_page_changed = r.accepted && sheet.PollPageChanged();
  return r;
}

}  // namespace

NV_AT_LOAD(preferences_sheet) { RegisterPreferencesDialog(RunPreferences); }

}  // namespace nv
