// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The common frame of the Traffic Matrix, Host and Service windows
// (CMatrixFrame, CLogFrame, CServiceFrame): their pane bar, display filter
// and chart flags, the Refresh and Chart Bar commands, the frame timers and
// the close protocol around the window's worker threads.
//
// A derived frame owns its engine window (MatrixWindow, ...) and answers the
// worker questions below from it; that engine object starts the lookup, adds
// its user and releases it again when it is destroyed.
#include <QString>
#include <cstdint>
#include <map>

#include "filters/filter_profile.h"
#include "gui/app/child_frame.h"

class QTimer;

namespace nv {

class CPaneBar;

class CBaseFrame : public CChildFrame {
  Q_OBJECT
 public:
  explicit CBaseFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CBaseFrame() override;

  CPaneBar* PaneBar() const { return pane_bar_; }

  // --- Window state shared by the three traffic windows ---
  uint32_t capacity = 0;
  QString filter_name;            // "None" (64093) when no profile is applied
  uint32_t filter_index = 0;      // 0: no display filter
  FilterContent filter_content;   // all zero but the packet type mask (all ones)
  uint32_t chart_flag = 0;        // set by the derived frame for a chart window
  uint32_t chart_bar = 0;         // the ChartBar preference at creation

  // Loads profile `index` of filter.ini into the filter members; false
  // (members unchanged) when there is no such profile.
  bool LoadDisplayFilter(uint32_t index);

  // Record i of the traffic lookup is left out of the window (layer, NoCast).
  virtual bool ExcludePair(uint32_t record, uint16_t layer, uint32_t no_cast) const;

  // --- Worker protocol, answered by the derived frame ---
  virtual bool WorkersBusy() const { return false; }
  virtual void SetClosingFlag() {}
  // Waits for a running pass (at most 5000 ms) and ends a row feed.
  virtual void StopWorkers() {}
  // Closing flag, timers off, workers stopped: nothing of the window runs
  // afterwards. The main window calls it before the databases go.
  void StopForShutdown() override;

  // --- Frame timers (timer 1: refresh period, timer 2: one-shot first pass) ---
  void SetTimer(int id, int ms);
  void KillTimer(int id);
  bool HasTimer(int id) const { return timers_.count(id) != 0; }
  // Its period in ms, -1 when the timer is not set.
  int TimerInterval(int id) const;
  virtual void OnTimer(int id) {}

  // A click on pane `pane` of the frame's bar.
  virtual void OnPaneClick(int pane) {}

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  CPaneBar* pane_bar_;
  std::map<int, QTimer*> timers_;
};

}  // namespace nv
