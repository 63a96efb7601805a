// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Preferences sheet: five pages (General, Memory, Polling, View,
// History) that copy the settings when the sheet is built and write them
// back only on OK. What OK sets off outside the sheet (restarting timers,
// promiscuous mode) is the caller's; the sheet tells whether the Polling
// page took part.
#include <QSpinBox>
#include <cstdint>
#include <functional>

#include "applications/flow_risk.h"
#include "base/settings.h"
#include "gui/widgets/bitmap_sheet.h"
#include "gui/widgets/grid_wnd.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace nv {

// What the pages need from the running program.
struct PrefsEnvironment {
  // A Traffic Matrix or Host window (table or chart) is open.
  std::function<bool()> traffic_windows_open;
  // The traffic lookup made again for `entries` records; false when that
  // failed and the old lookup was kept.
  std::function<bool(uint32_t entries)> resize_traffic_lookup;
  // "StartAlarm" to the main window.
  std::function<void()> start_alarm;
  // A new MaxServiceLookup (used when the service lookup is next made) and
  // a new lookup budget in MiB (at once).
  std::function<void(uint32_t records)> set_max_service_lookup;
  std::function<void(uint32_t mib)> set_lookup_budget;
};

// Page numbers, in the sheet's order.
enum PrefPage { kPrefGeneral = 0, kPrefMemory = 1, kPrefPolling = 2, kPrefView = 3, kPrefHistory = 4 };

class CGeneralPage : public CBitmapPage {
  Q_OBJECT
 public:
  CGeneralPage(const Settings& s, QWidget* parent = nullptr);
  void Apply(Settings& s, const PrefsEnvironment& env) const;
  QCheckBox* promiscuous() const { return promiscuous_; }  // 1000
  QCheckBox* dns() const { return dns_; }                  // 1018
  QCheckBox* password() const { return password_; }        // 1013
  // The name collectors that run with the NetBIOS lookup (1030 DHCP,
  // 1031 mDNS, 1032 LLMNR, 1033 DNS answers), and the station alarm (1034).
  QCheckBox* dhcp() const { return dhcp_; }
  QCheckBox* mdns() const { return mdns_; }
  QCheckBox* llmnr() const { return llmnr_; }
  QCheckBox* dns_answers() const { return dns_answers_; }
  QCheckBox* station_alarm() const { return station_alarm_; }
  QCheckBox* applications() const { return applications_; }
  // The kinds of risk alarm (1061 + k: bit k of RiskAlarms).
  QCheckBox* risk_alarm(int kind) const { return kind >= 0 && kind < kRiskKinds ? risks_[kind] : nullptr; }
  // Our own view sent on as IPFIX (1035) to HOST:PORT (1036); the reason a
  // target is refused shows below it (1037).
  QCheckBox* export_ipfix() const { return export_; }
  QLineEdit* export_target() const { return target_; }
  QLabel* export_why() const { return why_; }
  // False, saying why, when export is asked for with a target that is not
  // HOST:PORT; the sheet then stays open on this page.
  bool Guard();

 private:
  QCheckBox* export_;
  QLineEdit* target_;
  QLabel* why_;
  QCheckBox* promiscuous_;
  QCheckBox* dns_;
  QCheckBox* password_;
  QCheckBox* dhcp_;
  QCheckBox* mdns_;
  QCheckBox* llmnr_;
  QCheckBox* dns_answers_;
  QCheckBox* station_alarm_;
  QCheckBox* applications_;
  static constexpr int kRiskKinds = apps::kRiskKinds;
  QLabel* risks_label_;
  QCheckBox* risks_[kRiskKinds];
};

class CMemoryPage : public CBitmapPage {
  Q_OBJECT
 public:
  // The same ranges settings.ini is read with.
  static constexpr int kMinLookup = static_cast<int>(kMinTrafficLookup);
  static constexpr int kMaxLookup = static_cast<int>(kMaxTrafficLookup);
  CMemoryPage(const Settings& s, QWidget* parent = nullptr);
  QSpinBox* traffic() const { return traffic_; }  // 1014 with spin 1012
  QSpinBox* service() const { return service_; }  // 1015 with spin 1017
  QSpinBox* budget() const { return budget_; }    // 1019: the lookups' memory budget, MiB
  bool TrafficChanged() const { return traffic_->value() != shown_; }
  // Leaving the page or OK: a changed value while a Traffic Matrix or Host
  // window is open is refused with 64136 and returns to the setting.
  bool Guard(const PrefsEnvironment& env);
  void Apply(Settings& s, const PrefsEnvironment& env) const;

 private:
  QSpinBox* traffic_;
  QSpinBox* service_;
  QSpinBox* budget_;
  QLabel* service_label_;
  int shown_;
};

// The polling grid: the spin cells commit what is being typed on OK.
class PollGrid : public CGridWnd {
  Q_OBJECT
 public:
  using CGridWnd::CGridWnd;
  void CommitOpenEditor();
};

class CPollPage : public CBitmapPage {
  Q_OBJECT
 public:
  static constexpr int kMinPoll = static_cast<int>(kMinPollSeconds);
  static constexpr int kMinTablePoll = static_cast<int>(kMinTablePollSeconds);
  static constexpr int kMaxPoll = static_cast<int>(kMaxPollSeconds);
  CPollPage(const Settings& s, QWidget* parent = nullptr);
  PollGrid* grid() const { return grid_; }  // 1009
  // The page was shown while the sheet was open.
  bool Visited() const { return visited_; }
  void Apply(Settings& s);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FitGrid();
  PollGrid* grid_;
  bool visited_ = false;
};

class CViewPage : public CBitmapPage {
  Q_OBJECT
 public:
  CViewPage(const Settings& s, QWidget* parent = nullptr);
  void Apply(Settings& s) const;
  QCheckBox* chartBar() const { return chart_bar_; }  // 1002
  QCheckBox* saveSettings() const { return save_; }   // 1003
  QCheckBox* fitSize() const { return fit_; }         // 1004
  QCheckBox* wrapText() const { return wrap_; }       // 1005, only while 1004 is clear
  QCheckBox* autoAlarm() const { return alarm_; }     // 1011
  QCheckBox* alarmFocus() const { return focus_; }    // only while 1011 is set
  QCheckBox* macColons() const { return mac_; }       // 1020
  QComboBox* notifySeverity() const { return notify_; }  // 1021: none, 1 and above ... 5 only
  QComboBox* dateForm() const { return dates_; }         // 1022: the desktop's locale, the original's form

 private:
  QCheckBox* chart_bar_;
  QCheckBox* save_;
  QCheckBox* fit_;
  QCheckBox* mac_;
  QCheckBox* wrap_;
  QCheckBox* alarm_;
  QCheckBox* focus_;
  QComboBox* notify_;
  QComboBox* dates_;
};

class CHistoryPage : public CBitmapPage {
  Q_OBJECT
 public:
  CHistoryPage(const Settings& s, QWidget* parent = nullptr);
  void Apply(Settings& s) const;
  QSpinBox* period() const { return period_; }      // 1006 with spin 1012
  QComboBox* unit() const { return unit_; }         // 1007
  QComboBox* sound() const { return sound_; }       // 1008
  QRadioButton* scroll() const { return scroll_; }  // 1009
  QRadioButton* stop() const { return stop_; }      // 1010
  QCheckBox* records() const { return records_; }   // 1300: traffic records in history.db
  QComboBox* record_period() const { return record_period_; }  // 1301

 private:
  QCheckBox* records_;
  QComboBox* record_period_;
  QSpinBox* keep_periods_;
  QSpinBox* keep_hours_;
  QSpinBox* keep_days_;
  QSpinBox* max_size_;
  QSpinBox* period_;
  QComboBox* unit_;
  QComboBox* sound_;
  QRadioButton* scroll_;
  QRadioButton* stop_;
  QButtonGroup* action_;
};

class CPrefSheet : public CBitmapSheet {
  Q_OBJECT
 public:
  CPrefSheet(Settings& settings, PrefsEnvironment env, QWidget* parent = nullptr, int first_page = kPrefGeneral);

  CGeneralPage* general() const { return general_; }
  CMemoryPage* memory() const { return memory_; }
  CPollPage* polling() const { return polling_; }
  CViewPage* view() const { return view_; }
  CHistoryPage* history() const { return history_; }
  // After OK: the Polling page took part, so the timers must restart.
  bool PollPageChanged() const { return poll_changed_; }

  void accept() override;

 private:
  void OnPageChanged(int index);

  Settings& settings_;
  PrefsEnvironment env_;
  CGeneralPage* general_;
  CMemoryPage* memory_;
  CPollPage* polling_;
  CViewPage* view_;
  CHistoryPage* history_;
  int current_ = -1;
  bool switching_back_ = false;
  bool poll_changed_ = false;
};

}  // namespace nv
