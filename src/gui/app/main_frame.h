// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: a multiple-document frame with a status bar of three
// panes, the toolbar and grid bar, the task and console panels, and the
// program's heartbeat — the timers that poll the capture driver.
//
// Timers (one QTimer per id):
//   2  2000 ms   statistics into the statistics record
//   3   300 ms   the traffic log, merged into the lookups (from the binding on)
//   4  1000 ms   NetBIOS and wire names (ten minutes), then a DNS sweep
//   5  2000 ms   once: reopen the windows of the last run
//   6  1000 ms   password alarms (while PasswordAlarm is on)
//   7 60000 ms   blocking records (while the Traffic Blocking Log is open)
#include <QMainWindow>
#include <chrono>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_records.h"
#include "gui/app/commands.h"
#include "refdb/rdm_records.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolBar;
class QMenu;
class QLabel;
class QProgressBar;
class QToolButton;
class QSocketNotifier;

namespace nv {

class CNetvaneApp;
class CPaneBar;
class COutBar;
class TaskPanel;
class CNicvend;
class CPeerlist;
class CPortbook;
class NetBiosLookup;
class DnsSweep;
class NameBook;
struct AlarmRecord;
namespace history {
class HistoryRecorder;
}

// A timer-3 tick (or a wake of a filling log) drains the log until it is
// empty or this long has passed: what a flood leaves waits for the next one
// while the windows stay responsive, however fast the merge runs.
constexpr int kLogDrainBudgetMs = 200;

// One window of the workspace as the last run left it: its task or history
// slot, its place and whether it was maximized or minimized.
struct WorkspaceEntry {
  bool history = false;
  int slot = 0;
  QRect geometry;
  char state = 'n';  // n normal, m maximized, i minimized
  bool active = false;
};

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  // The driver's station watch runs (duplicates and moves come from it).
  bool NeighborWatchRunning() const { return neighbor_started_; }
  // The Preferences switched applications on or off: the table follows at once.
  void ApplyApplications() {
    StopApplications();
    StartApplications();
  }
  // Traffic records in history.db (Preferences, [Records] Enabled): on,
  // off or anew with the settings as they are now.
  void ApplyRecords();
  // An alarm raised now goes into the open period's records too.
  void RecordAlarm(const AlarmRecord& alarm);
  explicit CMainFrame(CNetvaneApp& app);
  ~CMainFrame() override;

  // Frame creation, in order; false when a step failed (start-up then ends).
  bool Create();

  // --- Timers ---
  void SetTimer(int id, int ms);
  void KillTimer(int id);
  bool HasTimer(int id) const;
  int TimerInterval(int id) const;
  // One tick of a timer, as when it fires (also for the frame's own use).
  void OnTimer(int id);

  // --- Polls ---
  // Zeroes the log buffer, StartLog, timer 3 (the traffic state calls this
  // when the first table window's lookup starts).
  void StartTrafficLog();
  void StartAlarmPolling();
  void StopAlarmPolling();
  // When the Traffic Blocking Log opens and closes.
  bool StartBlockPolling();
  void StopBlockPolling();
  // The block buffer the Traffic Blocking Log view reads on "DataChange"
  // (a count, then the records); null while blocking is not polled.
  uint8_t* BlockBuffer() const { return block_buffer_.get(); }
  uint8_t* AlarmBuffer() const { return alarm_buffer_.get(); }

  // --- Reference databases (application-wide pointers) ---
  CNicvend* Nicvend() const { return nicvend_.get(); }
  CPeerlist* Peerlist() const { return peerlist_.get(); }
  CPortbook* Portbook() const { return portbook_.get(); }
  NetBiosLookup* NetBios() const { return netbios_.get(); }
  // A table window's "ThreadUpdate": the addresses its pass queued are
  // looked up by DNS (when DNS is enabled and no sweep runs).
  void StartQueuedNameLookups();
  DnsSweep* Dns() const { return dns_.get(); }

  // --- Workspace ---
  QMdiArea* Workspace() const { return mdi_; }
  QMdiSubWindow* AddChildFrame(QWidget* frame);
  void ActivateFrame(QWidget* frame);
  // Brings the frame's window to the top without making it the active one
  // (the work book, one window at a time, leaves it where it is).
  void RaiseFrame(QWidget* frame);
  QMdiSubWindow* SubWindowOf(QWidget* frame) const;
  QWidget* ActiveFrame() const;
  void RebuildTabTips();
  void ApplyWorkBook(bool on);
  void TileChildren(bool horizontal);
  // Overlapping windows, each whole inside the workspace.
  void CascadeChildren();
  // The windows in the order Ctrl+Tab goes round them: the tabs' order in
  // the work book, the order they were opened in otherwise.
  QList<QMdiSubWindow*> WindowCycle() const;
  void StepWindow(int step);
  // The workspace's windows, their order, places and the active one, kept
  // in settings.ini ([Workspace]) from one run to the next.
  void SaveWorkspace();
  std::vector<WorkspaceEntry> ReadWorkspace() const;
  void ApplyWorkspace(const std::vector<WorkspaceEntry>& layout);

  // --- Bars ---
  CPaneBar* PaneBar() const { return pane_bar_; }
  // How long one drain of the traffic log may take (tests set their own).
  void SetLogDrainBudget(std::chrono::milliseconds budget) { log_drain_budget_ = budget; }
  TaskPanel* Tasks() const { return task_panel_; }
  COutBar* ConsoleBar() const { return console_bar_; }
  QToolBar* GridBar() const { return grid_bar_; }
  QToolBar* ToolBar() const { return tool_bar_; }
  // The idle prompt: "Ready", or "Ready - %s" with the bound adapter; while
  // the bound interface is gone, 64200 with its name and the reason.
  void RefreshIdlePrompt();
  // Polled with the statistics: notices the interface going and coming back.
  void CheckAdapterLost();
  // A replayed file that ended at damage: its reason in the status bar, once.
  void ShowReplayWarning();
  void RefreshClock();

  // --- Commands ---
  // Routes a command along the chain (focus, views, child frame, this
  // frame, the application). True when a target handled it.
  bool RouteCommand(int id);
  // Enabled/checked state of a command along the same chain.
  void RouteCommandUi(CommandUiEvent& ui);
  QAction* Action(int id) const;
  void UpdateActions();

  // Posts a close to the frame of every view of every document of all ten
  // window kinds.
  void CloseAll();

  // Closing steps of the frame (also run by closeEvent); once.
  void RunClosingSteps();
  bool Closed() const { return closed_; }
  // A duplicate address found on any thread, handed to this thread.
  // `seen`: the time stamp of the frames that showed the claim (0: not known).
  void PostDuplicateAddress(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder,
                            int32_t seen = 0);
  // Duplicate IPv6 addresses from the driver's Neighbor Discovery watch.
  void PollNeighbor();
  bool neighbor_started_ = false;
  // WatchNewPairs: the lookup it follows and how far it has come.
  const void* pairs_lookup_ = nullptr;
  uint32_t pairs_synced_ = 0;
  uint64_t pairs_gen_ = 0;  // raised by every reset
  bool file_start_refreshed_ = false;  // for the binding of the moment
  bool file_end_refreshed_ = false;
  uint64_t log_drop_base_ = 0;  // the driver's log drops when the log started
  uint64_t kernel_drop_base_ = 0;  // and the kernel's
  std::chrono::milliseconds log_drain_budget_{kLogDrainBudgetMs};
  std::thread pair_watch_;
  std::atomic<bool> pair_watch_busy_{false};
  // Written by the watch thread before it clears busy (release), read after.
  uint32_t pair_watch_done_ = 0;
  uint64_t pair_watch_gen_done_ = 0;
  std::vector<uint8_t> neighbor_buffer_;

  // The Traffic Blocking Log's view, the target of "DataChange" (null when
  // that window is not open).
  QWidget* BlockLogView() const;

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // A capture file dropped on the window opens as File > Open Capture opens it.
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  bool OnFrameCommand(int id);
  bool OnFrameCommandUi(CommandUiEvent& ui);
  void CreateActions();
  void CreateMenus();
  void CreateBars();
  QAction* MakeAction(int id, const QString& text = {}, const QIcon& icon = {});
  void TakeStationEvents();
  void WatchNewPairs();
  // The table, chart and alarm windows refreshed on a file's first frames
  // and (at_end) once all of them are counted.
  void RefreshFileWindows(bool at_end);
  void TakeStatisticsTicks();
  void StopPairWatch();
  // The application table on the capture, and the server names its flows
  // carry into the address book.
  void StartApplications();
  void StopApplications();
  void TakeServerNames();
  void TakeRiskAlarms();
  void PollLog();
  // The frames a full log dropped: in the status bar and the count panes.
  void ShowLogDrops();
  // What a probe could not send this desktop, in the status bar.
  void ShowProbeDrops();
  uint64_t probe_drops_shown_ = 0;
  void PollAlarm();
  void PollBlock();
  void OnAdapterChange();
  void ForwardTimerChange(uintptr_t w, intptr_t l);
  void ResetConsoleStatistics();
  void ResetTableStatistics();
  void ToggleBar(QWidget* bar, uint32_t& setting);
  void SaveBarState();
  void RestoreBarState();
  void OpenReferenceDatabases(bool* ok);
  void CloseReferenceDatabases();
  void SetUpNames();
  void WatchDnsSocket(int fd, bool read, bool write);
  void ArmDnsTimeout();
  void StartInhibitor();
  void OpenCaptureCommand();
  void FillRecentFiles();
  // The Window menu's list of the open windows, the active one checked.
  void FillWindowList();
  // Tile and Cascade leave the work book (one window at a time) first.
  void LeaveWorkBook();
  // "AddrBookChange" (0, 0) to every view of every document of the first
  // eight window kinds (132-139): the table and chart windows and the two
  // logs all show names of addresses.
  static void PostAddrBookChange(const CNetvaneApp& app);

 public:
  // The replay's progress and end in the status bar (hidden while an
  // interface is bound).
  void RefreshReplayStatus();
  QString ReplayStatusText() const;
  // Cancel beside the progress bar and in the Replay menu: the file's
  // reading stops where it is, its counts kept.
  void CancelReading();
  // The Replay menu's paces, checked as the bound file is read.
  QMenu* ReplayMenu() const { return replay_menu_; }
  void FillReplayMenu();
  // A full lookup in the status bar: the frames not counted, and for a file
  // the way out (main_frame_lookups.cpp).
  void RefreshLookupStatus();
  // The budget doubled (kept in the settings) and the bound file read again
  // from its start, so that every frame is counted.
  void RaiseBudgetAndReadAgain();

 private:
  void CreateLookupStatus();

 public:

 private:

  CNetvaneApp& app_;
  QMdiArea* mdi_ = nullptr;
  CPaneBar* pane_bar_ = nullptr;
  QToolBar* tool_bar_ = nullptr;
  QToolBar* grid_bar_ = nullptr;
  TaskPanel* task_panel_ = nullptr;
  COutBar* console_bar_ = nullptr;
  std::map<int, QTimer*> timers_;
  std::map<int, QAction*> actions_;
  QTimer* clock_timer_ = nullptr;
  QTimer* ui_timer_ = nullptr;
  QTimer* dns_timeout_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QMenu* window_menu_ = nullptr;
  std::vector<QAction*> window_actions_;
  QAction* exit_action_ = nullptr;
  std::vector<QAction*> recent_actions_;
  QLabel* replay_label_ = nullptr;
  QProgressBar* replay_bar_ = nullptr;
  QToolButton* replay_cancel_ = nullptr;
  QMenu* replay_menu_ = nullptr;
  QToolButton* lookup_status_ = nullptr;
  std::map<int, std::pair<QSocketNotifier*, QSocketNotifier*>> dns_notifiers_;

  std::unique_ptr<uint8_t[]> alarm_buffer_;
  std::unique_ptr<uint8_t[]> block_buffer_;
  std::unique_ptr<CNicvend> nicvend_;
  std::unique_ptr<CPeerlist> peerlist_;
  std::unique_ptr<CPortbook> portbook_;
  std::unique_ptr<NameBook> name_book_;
  std::unique_ptr<NetBiosLookup> netbios_;
  std::unique_ptr<history::HistoryRecorder> records_;  // main_frame_records.cpp
  void StopRecords();
  std::unique_ptr<DnsSweep> dns_;
  int inhibit_fd_ = -1;
  bool created_ = false;
  bool closed_ = false;
  QString adapter_lost_;  // the status text while the bound interface is gone
  bool tab_icons_ = true;

 signals:
  // The frame has closed (the program then ends).
  void FrameClosed();
};

}  // namespace nv
