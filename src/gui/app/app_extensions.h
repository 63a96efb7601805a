// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where other windows plug into the application without the core knowing
// them: dialogs the commands open, the panels of the main window, and hooks
// the main window runs. Register before start-up, typically from a static
// initialiser of the library that provides the piece:
//
//   NV_AT_LOAD(prefs) {
//     nv::RegisterPreferencesDialog([](QWidget* parent, int first_page) {
//       CPrefSheet sheet(parent, first_page);
//       ...
//       return nv::PreferencesResult{accepted, poll_page_changed};
//     });
//   }
//
// A piece that is not registered leaves its command doing nothing (dialogs)
// or its panel with a plain placeholder (panels).
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "refdb/rdm_records.h"

namespace nv {

class CNetvaneApp;
struct AlarmRecord;

// Runs the block once when the program loads.
#define NV_AT_LOAD_CONCAT2(a, b) a##b
#define NV_AT_LOAD_CONCAT(a, b) NV_AT_LOAD_CONCAT2(a, b)
#define NV_AT_LOAD(tag)                                                              \
  static void NV_AT_LOAD_CONCAT(nv_at_load_fn_, tag)();                              \
  static const bool NV_AT_LOAD_CONCAT(nv_at_load_done_, tag) =                       \
      (NV_AT_LOAD_CONCAT(nv_at_load_fn_, tag)(), true);                              \
  static void NV_AT_LOAD_CONCAT(nv_at_load_fn_, tag)()

// --- Dialogs ---
struct PreferencesResult {
  bool accepted = false;
  bool poll_page_changed = false;
};
// first_page: 0 the first page, kPrefPollPage the poll page.
constexpr int kPrefPollPage = 2;
using PreferencesDialogFn = std::function<PreferencesResult(QWidget* parent, int first_page)>;
void RegisterPreferencesDialog(PreferencesDialogFn fn);
const PreferencesDialogFn& PreferencesDialog();

// The adapter bindings dialog: the chosen adapter index and line-speed
// choice (1 = automatic), or nothing on Cancel.
struct AdapterChoice {
  uint16_t index = 0;
  uint64_t speed = 1;
  // A collector port added in the dialog and chosen ("udp:PORT[@ADDRESS]"):
  // offered from now on in place of the one before; `index` then does not apply.
  std::string flow_adapter;  // an added collector port or probe (ssh://...)
};
using AdapterDialogFn = std::function<std::optional<AdapterChoice>(QWidget* parent)>;
void RegisterAdapterDialog(AdapterDialogFn fn);
const AdapterDialogFn& AdapterDialog();

enum class DialogId {
  kAddressBook,   // 32800; OK posts "AddrBookChange" to the table views
  kServicePort,   // 32788; likewise
  kWeekTimer,     // 32789
  kBlockPolicy,   // the Blocking folder's Policy item
  kSiteGroups,    // 32787
  kOpenHistory,   // File > Open History...: a past period's windows
};
// Returns true when the dialog ended with OK.
using DialogFn = std::function<bool(QWidget* parent)>;
void RegisterDialog(DialogId id, DialogFn fn);
const DialogFn& FindDialog(DialogId id);

// --- Panels of the main window ---
enum class PanelId {
  kConsole,           // the console frame inside the Console Panel
  kDistributionList,  // History Panel, "Distribution" tab
  kRateList,          // History Panel, "Rate" tab
  kStatistics,        // the "Statistics" pane below the History Panel
};
using PanelFactory = std::function<QWidget*(QWidget* parent)>;
void RegisterPanel(PanelId id, PanelFactory fn);
const PanelFactory& FindPanel(PanelId id);

// --- Hooks ---
enum class HookId {
  kSettingsLoaded,      // start-up step 7, after the settings (week-timer file)
  kMainFrameCreated,    // end of the main window's creation
  kMainFrameClosing,    // the main window closes (before the databases go)
  kMainFrameDestroyed,  // the main window's destruction
};
using HookFn = std::function<void(CNetvaneApp&)>;
void AddHook(HookId id, HookFn fn);
void RunHooks(HookId id, CNetvaneApp& app);

// Password alarm records polled by timer 6 (the alarm buffer: a count, then
// the records). The alarm log turns them into entries.
using AlarmRecordsFn = std::function<void(CNetvaneApp& app, const uint8_t* buffer, size_t size)>;
void RegisterAlarmRecordSink(AlarmRecordsFn fn);
const AlarmRecordsFn& AlarmRecordSink();

// Duplicate IPv6 addresses from Neighbor Discovery, polled with the
// statistics (a count, then NeighborRecords).
void RegisterNeighborRecordSink(AlarmRecordsFn fn);
const AlarmRecordsFn& NeighborRecordSink();

// An IP address claimed by a second MAC (naming on a refresh thread, or a
// NetBIOS name), delivered on the user-interface thread: the claiming MAC,
// the address (network order), the name seen and the address book's holder.
using DuplicateAddressFn = std::function<void(CNetvaneApp& app, const uint8_t mac[6], uint32_t ip,
                                              const std::string& name, const Host& holder)>;
void RegisterDuplicateAddressSink(DuplicateAddressFn fn);
const DuplicateAddressFn& DuplicateAddressSink();

// AddAlarm: the only way into the alarm log (event.log and the Alarm Log
// window), user-interface thread only; the record is copied. The alarm log
// registers the operation; until it does, alarms go nowhere. Callers: the
// alarm poll, the duplicate-address report, the rate charts' thresholds and
// the address book dialog.
using AddAlarmFn = std::function<void(CNetvaneApp& app, const AlarmRecord& record)>;
void RegisterAddAlarm(AddAlarmFn fn);
void AddAlarm(CNetvaneApp& app, const AlarmRecord& record);
// On the application object of the run; nothing when there is none.
void AddAlarm(const AlarmRecord& record);

}  // namespace nv
