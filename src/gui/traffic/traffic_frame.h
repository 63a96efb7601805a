// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the frames of the Traffic Matrix, Host and Service windows
// (CMatrixFrame, CLogFrame, CServiceFrame) share on top of CBaseFrame: the
// refresh timers and passes of their engine window, "ThreadUpdate" and
// "TimerChange", the option panes along the bottom edge and their clicks,
// the option-change steps, and the Filter and Sort commands.
//
// A derived frame owns its engine window (MatrixWindow, HostWindow,
// ServiceWindow), which starts and releases the window's lookup, and its one
// view (a table view or a chart).
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include "accounting/table_window.h"
#include "history/history_tables.h"
#include "gui/app/base_frame.h"
#include "gui/app/window_doc.h"

namespace nv {

class UiGate;

class CTrafficFrame : public CBaseFrame {
  Q_OBJECT
 public:
  // The panes a traffic window may have; PaneIndex says where, or -1.
  enum class Pane { kCount, kLayer, kRefresh, kTwoWay, kNoCast, kFilter, kSort };

  // What the windows reach through the application object.
  static AccountingEnv Env();
  // The next frame made shows this past period instead of the live lookups
  // (taken by its constructor); OpenHistoryWindow sets it.
  static void SetNextHistory(std::shared_ptr<history::HistoryTables> tables);

  // A window of a past period: its tables come from the traffic records,
  // nothing is merged into them, and no reset empties them.
  bool IsHistory() const { return history_ != nullptr; }
  const history::HistoryTables* History() const { return history_.get(); }
  // What the engine window is made on: the live lookups, or the period's.
  AccountingEnv FrameEnv() const;

  // `table_slot`: the task slot (0-2) of the kind's table window; a chart
  // window takes the slot three after it. The slot also gives the title.
  CTrafficFrame(CWindowDoc& doc, int table_slot);
  ~CTrafficFrame() override;

  int Slot() const { return slot_; }
  bool IsChart() const { return chart_flag != 0; }
  // The title with the lookup's current "since" text (a past period's
  // window: with its period and, for a remote store, the store).
  QString SinceTitle() const;

  // --- The engine window, as the views and panes need it ---
  virtual bool HasTable() const = 0;
  virtual uint32_t EntryCount() const = 0;
  virtual uint32_t ChartTop() const = 0;  // filled top slots of the chart feed
  virtual RefreshWorker* Worker() = 0;
  virtual uint16_t SortBy() const = 0;
  // Stores a new rule (frame and setting) and shows it; no pass.
  virtual void SetSortBy(uint16_t sort_by) = 0;
  virtual void ResetTable() = 0;
  // Renames the first `rows` entries (address book or display bits
  // changed); false, doing nothing, while a pass runs or the stop flag is set.
  virtual bool Rename(uint32_t rows) = 0;
  // How full the lookup and the table are (the count pane says so).
  virtual FillState Fill() const = 0;
  virtual bool HasLayer() const { return false; }
  virtual bool IpLayer() const { return true; }
  virtual bool TwoWay() const { return false; }
  virtual bool NoCast() const { return false; }
  // A row per segment, with the Segment column.
  virtual bool Segments() const { return false; }
  virtual void ToggleSegments() {}
  // "Client ports as one row": the Service windows only.
  virtual bool HasClientPorts() const { return false; }
  virtual bool ClientPorts() const { return false; }
  virtual void ToggleClientPorts() {}

  // --- Passes ---
  // Timer 1, timer 2 and Refresh: a pass unless one or a row feed runs, or
  // the window or the main window is minimised. True when a pass started.
  bool StartPassNow();
  // The address display bits (section Matrix or Log), 0 for a Service window.
  virtual uint16_t* AddrModeSetting() { return nullptr; }

  // --- Options (Part of the frame's commands and pane clicks) ---
  virtual void ToggleProtocolLayer() {}
  virtual void ToggleTwoWay() {}
  virtual void ToggleNoCast() {}
  virtual void ShowAll() {}
  void FilterCommand();
  void SortCommand();

  // --- Panes ---
  int PaneIndex(Pane p) const;
  void UpdatePanes();
  void SetCountPane();
  void SetRefreshPane();
  void SetFilterPane();
  void SetSortPane();
  // The text the sort pane shows for the current rule.
  virtual QString SortPaneText() const = 0;

  void OnTimer(int id) override;
  void OnPaneClick(int pane) override;

  // --- Worker protocol for CBaseFrame's close ---
  bool WorkersBusy() const override;
  void SetClosingFlag() override;
  void StopWorkers() override;

 protected:
  bool event(QEvent* e) override;
  // The derived frame's constructor ends with this: panes, then timers 1
  // (the poll preference) and 2 (the first pass one second after opening).
  void FinishCreation();
  // Panes in order, and the text colour of the bar.
  virtual std::vector<Pane> Panes() const = 0;
  virtual QColor PaneTextColor() const = 0;
  virtual uint32_t PollSeconds() const = 0;
  virtual bool EngineStartPass(std::function<void()> on_update) = 0;
  // The display filter dialog's result, through the option-change steps.
  virtual bool ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content,
                           const std::vector<std::string>& segments) {
    return false;
  }
  // The Sorting dialog of this window kind.
  virtual bool RunSort() = 0;
  // The option-change steps around an engine change that returns whether it
  // ran (the engine ignores a change while its stop flag is set): the views
  // drop rows of the ended feed, panes follow the options, and a pass starts
  // at once.
  void ChangeOption(const std::function<bool()>& change);
  // The display filter state of the engine window into CBaseFrame's members.
  virtual void SyncFilterMembers() {}
  void SyncFilterMembersFrom(const AddressWindowOptions& o) {
    filter_index = o.filter_index;
    filter_name = QString::fromStdString(o.filter_name);
    filter_content = o.filter;
  }
  // Deletes the frame's views before the engine window goes.
  void DestroyViews();

  // The derived frame's constructor body: the engine window (left null or
  // not ok when the table cannot be had, and then the window does not
  // open), the filter members, the title with its "since" (the lookup may
  // have started just now), the one view, then FinishCreation.
  template <class Chart, class View, class Frame, class Window>
  void Create(Frame* self, CWindowDoc& doc, std::unique_ptr<Window>& window) {
    AccountingEnv env = FrameEnv();
    if (!env.state || !env.names || !env.settings) return;
    try {
      window = std::make_unique<Window>(env, IsChart());
    } catch (const std::bad_alloc&) {
      window.reset();
    }
    if (!window || !window->ok()) return;
    capacity = window->capacity();
    SyncFilterMembers();
    doc.SetTitle(SinceTitle());
    QWidget* view = nullptr;
    if (IsChart()) {
      auto* v = new Chart(self);
      doc.AddView(v);
      view = v;
    } else {
      auto* v = new View(self);
      doc.AddView(v);
      view = v;
    }
    setCentralWidget(view);
    FinishCreation();
  }
  // The derived frame's destructor body: timers, views, then the engine
  // window, whose release stops the workers and lets the lookup go.
  template <class Window>
  void Destroy(std::unique_ptr<Window>& window) {
    KillTimer(1);
    KillTimer(2);
    DestroyViews();
    window.reset();
  }
  // EntryCount and ChartTop of an engine window, 0 while it is not ok.
  template <class Window>
  static uint32_t CountOf(const std::unique_ptr<Window>& window) {
    return window && window->ok() ? window->table()->count : 0;
  }
  template <class Window>
  static uint32_t TopOf(const std::unique_ptr<Window>& window) {
    return window && window->ok() ? window->table()->chart.top : 0;
  }

  std::shared_ptr<UiGate> gate_;

 private:
  // Before the engine window, which holds its lookups' users.
  std::shared_ptr<history::HistoryTables> history_;
  void OnThreadUpdate();
  int slot_;
  std::vector<Pane> panes_;
};

// What a frame forwards to its engine window `W` (MatrixWindow, HostWindow,
// ServiceWindow) the same way whatever the kind.
template <class W>
class CTrafficFrameOf : public CTrafficFrame {
 public:
  using CTrafficFrame::CTrafficFrame;

  // False when the table could not be had (64125; the window does not open).
  bool ok() const { return window_ && window_->ok(); }
  W* Window() const { return window_.get(); }

  bool HasTable() const override { return ok(); }
  uint32_t EntryCount() const override { return CountOf(window_); }
  uint32_t ChartTop() const override { return TopOf(window_); }
  RefreshWorker* Worker() override { return window_ ? &window_->worker() : nullptr; }
  void SetSortBy(uint16_t sort_by) override {
    if (window_) window_->SetSortBy(sort_by);
    SetSortPane();
  }
  void ResetTable() override {
    if (window_) window_->ResetTable();
  }
  bool Rename(uint32_t rows) override { return window_ && window_->Rename(rows); }
  FillState Fill() const override { return ok() ? window_->Fill() : FillState{}; }
  bool Segments() const override { return window_ && window_->Segments(); }
  void ToggleSegments() override {
    ChangeOption([this] { return window_ && window_->ToggleSegments(); });
  }

 protected:
  bool EngineStartPass(std::function<void()> on_update) override {
    return window_ && window_->StartPass(std::move(on_update));
  }

  std::unique_ptr<W> window_;
};

// The options an address window (Traffic Matrix, Host) adds: the protocol
// layer, the broadcast filter, Show all and the display filter.
template <class W>
class CAddressFrameOf : public CTrafficFrameOf<W> {
 public:
  using CTrafficFrameOf<W>::CTrafficFrameOf;

  bool HasLayer() const override { return true; }
  bool IpLayer() const override { return this->window_ && this->window_->IpLayer(); }
  bool NoCast() const override { return this->window_ && this->window_->options().NoCast != 0; }

  void ToggleProtocolLayer() override {
    this->ChangeOption([this] { return this->window_ && this->window_->ToggleProtocolLayer(); });
  }
  void ToggleNoCast() override {
    this->ChangeOption([this] { return this->window_ && this->window_->ToggleNoCast(); });
  }
  void ShowAll() override {
    this->ChangeOption([this] { return this->window_ && this->window_->ShowAll(); });
  }

 protected:
  bool ApplyFilter(uint32_t index, const std::string& name, const FilterContent& content,
                   const std::vector<std::string>& segments) override {
    return this->window_ && this->window_->ApplyFilter(index, name, content, segments);
  }
  void SyncFilterMembers() override {
    if (this->window_) this->SyncFilterMembersFrom(this->window_->options());
  }
};

// The frame of a view (its nearest CTrafficFrame ancestor), or null.
CTrafficFrame* TrafficFrameOf(QWidget* w);

}  // namespace nv
