// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/app_extensions.h"

#include <map>

#include "gui/app/main_frame.h"
#include "gui/app/netvane_app.h"

namespace nv {
namespace {

// Function-local statics: registrations come from other libraries' static
// initialisers, in no particular order.
struct Registry {
  PreferencesDialogFn prefs;
  AdapterDialogFn adapter;
  std::map<DialogId, DialogFn> dialogs;
  std::map<PanelId, PanelFactory> panels;
  std::map<HookId, std::vector<HookFn>> hooks;
  AlarmRecordsFn alarm_sink;
  AlarmRecordsFn neighbor_sink;
  DuplicateAddressFn duplicate_sink;
  AddAlarmFn add_alarm;
};
Registry& R() {
  static Registry r;
  return r;
}

}  // namespace

void RegisterPreferencesDialog(PreferencesDialogFn fn) { R().prefs = std::move(fn); }
const PreferencesDialogFn& PreferencesDialog() { return R().prefs; }

void RegisterAdapterDialog(AdapterDialogFn fn) { R().adapter = std::move(fn); }
const AdapterDialogFn& AdapterDialog() { return R().adapter; }

void RegisterDialog(DialogId id, DialogFn fn) { R().dialogs[id] = std::move(fn); }
const DialogFn& FindDialog(DialogId id) {
  static const DialogFn none;
  auto it = R().dialogs.find(id);
  return it == R().dialogs.end() ? none : it->second;
}

void RegisterPanel(PanelId id, PanelFactory fn) { R().panels[id] = std::move(fn); }
const PanelFactory& FindPanel(PanelId id) {
  static const PanelFactory none;
  auto it = R().panels.find(id);
  return it == R().panels.end() ? none : it->second;
}

void AddHook(HookId id, HookFn fn) { R().hooks[id].push_back(std::move(fn)); }
void RunHooks(HookId id, CNetvaneApp& app) {
  auto it = R().hooks.find(id);
  if (it == R().hooks.end()) return;
  for (auto& fn : it->second) fn(app);
}

void RegisterAlarmRecordSink(AlarmRecordsFn fn) { R().alarm_sink = std::move(fn); }
const AlarmRecordsFn& AlarmRecordSink() { return R().alarm_sink; }
void RegisterNeighborRecordSink(AlarmRecordsFn fn) { R().neighbor_sink = std::move(fn); }
const AlarmRecordsFn& NeighborRecordSink() { return R().neighbor_sink; }

void RegisterDuplicateAddressSink(DuplicateAddressFn fn) { R().duplicate_sink = std::move(fn); }
const DuplicateAddressFn& DuplicateAddressSink() { return R().duplicate_sink; }

void RegisterAddAlarm(AddAlarmFn fn) { R().add_alarm = std::move(fn); }
void AddAlarm(CNetvaneApp& app, const AlarmRecord& record) {
  if (R().add_alarm) R().add_alarm(app, record);
  if (CMainFrame* f = app.MainFrame()) f->RecordAlarm(record);
}
void AddAlarm(const AlarmRecord& record) {
  if (CNetvaneApp* app = CNetvaneApp::Get()) AddAlarm(*app, record);
}

}  // namespace nv
