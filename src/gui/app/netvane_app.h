// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application object: brings the monitor up in a fixed order, owns
// everything the windows share, manages the report windows, and takes the
// program down again. One per process; CNetvaneApp::Get() reaches it.
//
// For window authors:
//   CNetvaneApp* app = CNetvaneApp::Get();
//   app->settings                 every setting, in memory (written at exit)
//   app->Traffic()                the traffic lookups (TrafficState), from the
//                                 main window's creation to its destruction
//   app->Driver()                 the capture driver
//   app->MainFrame()              the main window (registered messages go to it)
//   app->stat, app->ConsoleSince  the statistics record and its start
//   app->TaskWindowSlot / HistoryWindowSlot   open windows (cleared automatically
//                                 when a frame is destroyed)
//   app->HistoryIndex()           the history item of the chart being created
//   app->Applications()           nDPI's application table on the capture (null
//                                 when nDPI could not be set up or nothing is bound)
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "capture/capture_records.h"
#include "gui/app/driver_port.h"
#include "gui/app/window_kinds.h"

namespace nv {

class CMainFrame;
class WindowKind;
class TrafficState;
class SingleInstance;
class DisplayNames;
class NameSource;
class LookupQueue;
namespace apps {
class AppFlowTable;
}

struct AppOptions {
  std::string home;         // the Netvane home, already resolved
  std::string replay;       // --replay FILE
  double speed = 1.0;       // --speed X
  // A file opened from the menu, dropped on the window or named alone on the
  // command line is read as fast as it can be unless --speed says otherwise.
  double open_speed = 0.0;
  bool loop = false;        // --loop
  std::string flows;        // --flows udp:PORT[@ADDRESS]
  std::string probe;        // --probe ssh://[USER@]HOST[:PORT]: offered and bound
  std::string export_ipfix; // --export-ipfix HOST:PORT
  unsigned capture_sockets = 1;  // --capture-sockets N (0: one per two cores)
  bool splash = true;       // the 3-second splash window
  bool show_main = true;    // show the main window at the end of start-up
  std::string open_file;    // `netvane FILE`: bound at start as --replay and kept among the
                            // recent files, or handed to a copy that runs on the home
  std::unique_ptr<DriverPort> driver;  // null: the capture library
  // Name servers of the reverse lookups, "ADDR[:PORT],..."; empty: the
  // system's resolver configuration (tests point it at their own server).
  std::string dns_servers;
};

enum class TaskFolder { kTraffic = 0, kBlocking = 1, kAlarm = 2 };
enum class HistoryChartKind { kRate, kDistribution };

constexpr int kTaskSlots = 8;
constexpr int kHistorySlots = 26;

class CNetvaneApp : public QObject {
  Q_OBJECT
 public:
  explicit CNetvaneApp(AppOptions options, QObject* parent = nullptr);
  ~CNetvaneApp() override;
  static CNetvaneApp* Get();

  // Start-up. False when a step failed; the exit steps have then run.
  bool InitInstance();
  // After a false InitInstance: the copy running on this home took open_file, so this one ends
  // without a word, as a desktop program started on a file does.
  bool HandedFileToRunningCopy() const { return handed_over_; }
  // Shutdown of the application (after the main window closed). Runs once;
  // tolerates members that were never set.
  void ExitInstance();

  // --- Shared state ---
  Settings settings;
  MediumType medium = kMediumEthernet;
  uint16_t adapter_count = 0;
  std::array<AdapterRecord, kMaxAdapters> adapters{};
  bool status_flag = false;
  QString status_text;
  std::string ConsoleSince;
  tagFilter driver_filter{};
  tagStat stat{};
  tagNdis line_speed{};
  // The line speed found at the last binding, in bit/s.
  uint64_t DetectedSpeed() const { return NdisLineSpeed(line_speed); }
  bool dns_enabled = false;
  std::string domain;
  int screen_colors = 0;
  std::array<QPointer<QWidget>, kTaskSlots> TaskWindowSlot;
  std::array<QPointer<QWidget>, kHistorySlots> HistoryWindowSlot;

  const std::string& home() const { return home_; }
  bool SettingsLoaded() const { return settings_loaded_; }
  // No settings.ini in the home at start-up (or only one set aside as damaged).
  bool FirstStart() const { return first_start_; }
  DriverPort& Driver() { return *driver_; }
  CMainFrame* MainFrame() const;
  WindowKind* Kind(int id) const;
  TrafficState* Traffic() const;
  std::shared_ptr<apps::AppFlowTable> Applications() const { return applications_; }
  const AdapterRecord& BoundAdapter() const { return adapters[settings.BindNIC % kMaxAdapters]; }
  // Why live adapters cannot be captured here (no helper, no rights), with
  // the fix; empty when they can. Found with the adapter list.
  const std::string& LiveRefusal() const { return live_refusal_; }
  // A live interface, opened through the capture helper: not the offered
  // file, a flow collector port or a probe.
  bool NeedsCaptureRights(const std::string& adapter) const;
  // True when a live adapter is listed but cannot be captured here.
  bool Unavailable(int index) const {
    return index >= 0 && index < adapter_count && !live_refusal_.empty() &&
           NeedsCaptureRights(adapters[static_cast<size_t>(index)].name);
  }
  // Display names of addresses and ports (from the main window's creation
  // to its closing) and the queue of addresses waiting for DNS.
  DisplayNames* Names() const { return names_.get(); }
  LookupQueue& Queue() const { return *lookup_queue_; }
  const QFont& Font() const { return font_; }
  int HistoryIndex() const { return history_index_; }
  const AppOptions& options() const { return options_; }

  // --- Window management ---
  // Activates a window of the kind (reuse) or makes a new one; null when
  // it could not be made (64126 was shown).
  QWidget* OpenTaskWindow(int kind, bool reuse, const QString& title, bool* created);
  QWidget* OpenHistoryChart(int n, HistoryChartKind kind, bool create, bool warn);
  void TaskClick(TaskFolder folder, int item);
  void LaunchAtStartup();
  // The title of task slot 0-7 with the current "since" text, and of history item n.
  QString TaskTitle(int slot) const;
  QString HistoryTitle(int n) const;
  // The frames of every open report window.
  std::vector<QWidget*> AllFrames() const;

  // --- Driver ---
  // After every successful OpenDriver: MAC, look-ahead, filter, statistics,
  // line speed. False when a step failed (64120 was shown).
  bool DriverSetup();
  // The Adapter Bindings result: a new adapter index and speed choice.
  // False when the new adapter failed and the old one was opened again.
  // `force` binds again even when the index is the bound one (a new file
  // offered in the same place).
  bool Rebind(uint16_t index, uint64_t speed_choice, bool force = false);

  // --- Capture files ---
  // File > Open Capture: offers `path` as the adapter (as --replay does) and
  // binds it. False when it could not be bound (the old binding stays).
  bool OpenCaptureFile(const std::string& path);
  // The same at the pace `speed` (0: as fast as it can be read, 1: the
  // file's own pace, 10: ten times it); later opens take that pace too.
  bool OpenCaptureFile(const std::string& path, double speed);
  // The pace of the bound file's replay.
  double ReplaySpeed() const { return replay_speed_; }
  // The bound file read again from its start at another pace (Replay menu).
  bool ReplayAgain(double speed);
  // Stops reading the bound file where it is; what was read stays counted.
  bool CancelReplay() { return driver_->CancelReplay(); }
  // A collector port chosen in Adapter Bindings: stored, offered, bound.
  bool BindFlowAdapter(const std::string& name, uint64_t speed_choice);
  // Where our own view goes as IPFIX: --export-ipfix, else Preferences'
  // collector while its box is checked; empty: nowhere.
  std::string ExportTarget() const;
  // Recently opened capture files, the newest first (at most four).
  const std::vector<std::string>& RecentFiles() const { return recent_files_; }
  void AddRecentFile(const std::string& path);
  // While an adapter is bound (an interface, a flow collector port, a file)
  // the traffic and service lookups count from the binding (a file from its
  // first frame), whether or not a table window is open: a window opened
  // later shows everything since the binding or the last reset. Takes or
  // drops that hold.
  void UpdateBindingHold();
  bool HoldsLookupsForBinding() const { return file_hold_; }
  // A new MaxLogLookup (Preferences, Memory), the file's hold let go for it.
  bool ResizeTrafficLookup(uint32_t entries);
  // True once after a set-up that started the traffic log for a file before
  // its first frame; the log must then not be restarted (which empties it).
  bool TakeFileLogReady() { return std::exchange(file_log_ready_, false); }
  // ConsoleSince from the current time.
  void StampConsoleSince();

  // Application commands (Preferences, Adapter Bindings, Page Setup, Print
  // Setup, About). True when `id` is one of them.
  bool OnCommand(int id);
  // The Preferences sheet on its first page or on the poll page.
  void OpenPreferences(int first_page);

 signals:
  // A second copy was started and refused; this copy was brought to the front.
  void RaisedByOtherCopy();

 private:
  friend class CMainFrame;
  void RestoreHostDatabase();
  void BackupHostDatabase();
  void EnumerateAdapters();
  void CreateFont();
  void RaiseMainWindow();

  AppOptions options_;
  bool handed_over_ = false;
  std::string home_;
  std::unique_ptr<DriverPort> driver_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<TrafficState> traffic_;
  std::shared_ptr<apps::AppFlowTable> applications_;
  std::unique_ptr<LookupQueue> lookup_queue_;
  std::unique_ptr<NameSource> name_source_;
  std::unique_ptr<DisplayNames> names_;
  std::array<std::unique_ptr<WindowKind>, kKindCount> kinds_;
  QPointer<CMainFrame> main_frame_;
  QFont font_;
  bool font_made_ = false;
  bool settings_loaded_ = false;
  bool first_start_ = false;
  bool exited_ = false;
  int history_index_ = 0;
  std::vector<std::string> recent_files_;
  std::string live_refusal_;
  double replay_speed_ = 0;
  bool file_hold_ = false;
  bool file_service_hold_ = false;
  bool file_log_ready_ = false;
};

}  // namespace nv
