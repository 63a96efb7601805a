// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/traffic_frame.h"

#include <QMdiSubWindow>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/commands.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/filters/filter_dialog.h"
#include "gui/traffic/ui_call.h"
#include "gui/widgets/pane_bar.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

constexpr unsigned kStrChart = 62616;
constexpr unsigned kStrHistoryTitle = 63801;        // "%s  (history %s)"
constexpr unsigned kStrHistorySourceTitle = 63802;  // "%s  (history %s, %s)"
constexpr unsigned kStrRecordsPane = 63830;         // a past period's refresh pane

constexpr unsigned kStrNotApplicable = 64092;
constexpr unsigned kStrCountFull = 64950;     // "%u (full)"
constexpr unsigned kStrCountNotCounted = 64943;  // "%u (full: %llu frames not counted)"
constexpr unsigned kStrCountLogDropped = 63700;  // "%u (%llu frames not counted)"
constexpr unsigned kStrLogDroppedTip = 63701;    // "%llu frames ... in no traffic table ..."
constexpr unsigned kStrKernelDroppedTip = 63702;  // "%llu frames were dropped by the kernel ..."
constexpr unsigned kStrRaiseBudgetTip = 64945;
constexpr unsigned kStrTableFullTip = 64952;
// A pass that has posted its update may still be dropping what it held
// when the update arrives; the update is taken up again this soon.
constexpr int kUpdateRetryMs = 1;

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

unsigned PaneId(CTrafficFrame::Pane p) {
  switch (p) {
    case CTrafficFrame::Pane::kCount: return kPaneCount;
    case CTrafficFrame::Pane::kLayer: return kPaneLayer;
    case CTrafficFrame::Pane::kRefresh: return kPaneRefresh;
    case CTrafficFrame::Pane::kTwoWay: return kPaneTwoWay;
    case CTrafficFrame::Pane::kNoCast: return kPaneNoCast;
    case CTrafficFrame::Pane::kFilter: return kPaneFilter;
    case CTrafficFrame::Pane::kSort: return kPaneSort;
  }
  return kPaneCount;
}

std::shared_ptr<history::HistoryTables>& NextHistory() {
  static std::shared_ptr<history::HistoryTables> next;
  return next;
}

}  // namespace

void CTrafficFrame::SetNextHistory(std::shared_ptr<history::HistoryTables> tables) {
  NextHistory() = std::move(tables);
}

AccountingEnv CTrafficFrame::FrameEnv() const {
  AccountingEnv env = Env();
  if (history_) env.state = &history_->state();
  return env;
}

AccountingEnv CTrafficFrame::Env() {
  AccountingEnv env;
  if (CNetvaneApp* app = CNetvaneApp::Get()) {
    env.state = app->Traffic();
    env.names = app->Names();
    env.settings = &app->settings;
    env.home = app->home();
  }
  return env;
}

CTrafficFrame::CTrafficFrame(CWindowDoc& doc, int table_slot)
    : CBaseFrame(doc), history_(std::exchange(NextHistory(), nullptr)), slot_(table_slot) {
  gate_ = UiGate::Make(this);
  if (history_) doc.SetDetached(true);
  // A chart window is the one whose title has the word "Chart" after its
  // first character; a window opened without a title goes by its kind.
  const QString title = doc.GetTitle();
  chart_flag = title.isEmpty() ? (doc.KindId() >= kKindMatrixChart ? 1 : 0) : (title.indexOf(S(kStrChart), 1) > 0 ? 1 : 0);
  // The chart of each kind sits three task slots after its table.
  if (chart_flag) slot_ += 3;
}

CTrafficFrame::~CTrafficFrame() = default;

QString CTrafficFrame::SinceTitle() const {
  if (history_) {
    const std::string kind = Str(62601 + 2 * static_cast<unsigned>(slot_));
    const std::string range = history_->Title();
    return QString::fromStdString(
        history_->source().empty()
            ? Format(Str(kStrHistoryTitle).c_str(), kind.c_str(), range.c_str())
            : Format(Str(kStrHistorySourceTitle).c_str(), kind.c_str(), range.c_str(), history_->source().c_str()));
  }
  if (CNetvaneApp* app = CNetvaneApp::Get()) return app->TaskTitle(slot_);
  return GetDocument() ? GetDocument()->GetTitle() : QString();
}

void CTrafficFrame::FinishCreation() {
  panes_ = Panes();
  CPaneBar* bar = PaneBar();
  std::vector<unsigned> ids;
  for (Pane p : panes_) ids.push_back(PaneId(p));
  bar->SetIndicators(ids);
  bar->SetTextColor(PaneTextColor());
  for (int i = 0; i < static_cast<int>(panes_.size()); ++i) {
    int width = 0;
    switch (panes_[i]) {
      case Pane::kTwoWay:
      case Pane::kNoCast: width = kPaneImageWidth; break;
      case Pane::kSort: width = 1200; break;
      // The count pane has room for a full lookup of the largest size.
      case Pane::kCount:
        width = std::max(bar->TextWidth(S(kPaneCount)), bar->TextWidth(QString::fromStdString(Format(Str(kStrCountFull).c_str(), 1048576u)))) +
                kPaneImageWidth;
        break;
      default: width = bar->TextWidth(S(PaneId(panes_[i]))) + kPaneImageWidth; break;
    }
    bar->SetPaneWidth(i, width);
    // The 1200-pixel sort pane is cut at the window's edge; it must not
    // keep the window that wide.
    if (panes_[i] == Pane::kSort) bar->SetPaneMinimumWidth(i, bar->TextWidth(S(kPaneSort)) + kPaneImageWidth);
    bar->SetPaneClickable(i, panes_[i] != Pane::kCount);
  }
  UpdatePanes();
  // A past period changes no more: one pass, at once.
  if (history_) {
    SetTimer(2, 1);
    return;
  }
  SetTimer(1, static_cast<int>(PollSeconds()) * 1000);
  SetTimer(2, 1000);
}

int CTrafficFrame::PaneIndex(Pane p) const {
  for (int i = 0; i < static_cast<int>(panes_.size()); ++i)
    if (panes_[i] == p) return i;
  return -1;
}

void CTrafficFrame::UpdatePanes() {
  SetCountPane();
  if (int i = PaneIndex(Pane::kLayer); i >= 0) {
    PaneBar()->SetPaneText(i, IpLayer() ? QStringLiteral("IP") : QStringLiteral("MAC"));
    PaneBar()->SetPaneState(i, IpLayer() ? 1 : 0);
  }
  SetRefreshPane();
  if (int i = PaneIndex(Pane::kTwoWay); i >= 0) PaneBar()->SetPaneCheck(i, TwoWay());
  if (int i = PaneIndex(Pane::kNoCast); i >= 0) PaneBar()->SetPaneCheck(i, NoCast());
  SetFilterPane();
  SetSortPane();
}

void CTrafficFrame::SetCountPane() {
  int i = PaneIndex(Pane::kCount);
  if (i < 0) return;
  uint32_t n = EntryCount();
  if (IsChart()) n = n == 0 ? 0 : ChartTop() + 1;
  // A full lookup no longer counts new pairs, and a full table leaves new
  // rows out: the pane says so instead of the table silently standing still.
  const FillState f = Fill();
  QString shown = QString::number(n);
  if (!f.any()) {
    PaneBar()->SetPaneNumber(i, n);
    PaneBar()->SetPaneToolTip(i, QString());
  } else {
    // A full lookup says how many frames it did not count; so does a log
    // that overflowed before the lookups saw its frames.
    shown = QString::fromStdString(
        f.lookup_full  ? Format(Str(kStrCountNotCounted).c_str(), n, static_cast<unsigned long long>(f.dropped))
        : f.table_full ? Format(Str(kStrCountFull).c_str(), n)
                       : Format(Str(kStrCountLogDropped).c_str(), n,
                                static_cast<unsigned long long>(f.log_dropped + f.kernel_dropped)));
    PaneBar()->SetPaneText(i, shown);
    QStringList tips;
    if (f.log_dropped)
      tips << QString::fromStdString(Format(Str(kStrLogDroppedTip).c_str(), static_cast<unsigned long long>(f.log_dropped)));
    if (f.kernel_dropped)
      tips << QString::fromStdString(
          Format(Str(kStrKernelDroppedTip).c_str(), static_cast<unsigned long long>(f.kernel_dropped)));
    if (f.lookup_full)
      tips << QString::fromStdString(LookupFullText(!HasLayer(), f) + ".") << S(kStrRaiseBudgetTip);
    if (f.table_full) tips << QString::fromStdString(Format(Str(kStrTableFullTip).c_str(), EntryCount()));
    PaneBar()->SetPaneToolTip(i, tips.join(QLatin1Char('\n')));
  }
  // The pane was sized for three digits; a longer count widens it rather
  // than showing a clipped middle of the number.
  const int need = PaneBar()->TextWidth(shown) + kPaneImageWidth + 8;
  if (need > PaneBar()->PaneWidth(i)) PaneBar()->SetPaneWidth(i, need);
}

void CTrafficFrame::SetRefreshPane() {
  // A past period is not refreshed: the pane says where it came from.
  if (int i = PaneIndex(Pane::kRefresh); i >= 0 && history_) {
    PaneBar()->SetPaneText(i, S(kStrRecordsPane));
    PaneBar()->SetPaneClickable(i, false);
    const int need = PaneBar()->TextWidth(S(kStrRecordsPane)) + kPaneImageWidth + 8;
    if (need > PaneBar()->PaneWidth(i)) PaneBar()->SetPaneWidth(i, need);
  } else if (i >= 0)
    PaneBar()->SetPaneText(i, QString::fromStdString(Format("%u sec.", PollSeconds())));
}

void CTrafficFrame::SetFilterPane() {
  int i = PaneIndex(Pane::kFilter);
  if (i < 0) return;
  // The display filter applies in the IP layer only; the profile stays chosen.
  PaneBar()->SetPaneText(i, IpLayer() ? filter_name : S(kStrNotApplicable));
  PaneBar()->SetPaneClickable(i, IpLayer());
}

void CTrafficFrame::SetSortPane() {
  if (int i = PaneIndex(Pane::kSort); i >= 0) PaneBar()->SetPaneText(i, SortPaneText());
}

bool CTrafficFrame::StartPassNow() {
  if (!HasTable()) return false;
  RefreshWorker* w = Worker();
  if (!w || w->Busy()) return false;
  // No pass for a window nobody can see.
  if (isMinimized()) return false;
  if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()); sub && sub->isMinimized()) return false;
  if (CNetvaneApp* app = CNetvaneApp::Get(); app && app->MainFrame() && app->MainFrame()->isMinimized()) return false;
  std::shared_ptr<UiGate> gate = gate_;
  return EngineStartPass([gate] {
    PostOnUi(gate, [](QObject* frame) { SendMsg(frame, Msg::ThreadUpdate); });
  });
}

void CTrafficFrame::OnTimer(int id) {
  if (id == 2) KillTimer(2);
  if (id == 1 || id == 2) StartPassNow();
}

void CTrafficFrame::OnThreadUpdate() {
  RefreshWorker* w = Worker();
  if (!w) return;
  if (w->PassRunning()) {
    QTimer::singleShot(kUpdateRetryMs, this, [this] { OnThreadUpdate(); });
    return;
  }
  if (CWindowDoc* d = GetDocument()) d->UpdateAllViews(nullptr, kHintNewData);
  SetCountPane();
  if (CNetvaneApp* app = CNetvaneApp::Get(); app && app->MainFrame()) app->MainFrame()->StartQueuedNameLookups();
}

void CTrafficFrame::ChangeOption(const std::function<bool()>& change) {
  RefreshWorker* w = Worker();
  if (!w || w->StopFlag()) return;
  if (!change()) return;
  SyncFilterMembers();
  UpdatePanes();
  StartPassNow();
}

void CTrafficFrame::FilterCommand() {
  if (!HasLayer() || !IpLayer() || !HasTable()) return;
  const std::string home = Env().home;
  CFilterDlg dlg(home.empty() ? "filter.ini" : home + "/filter.ini", filter_index, DatabaseAddressSource(), this);
  if (RunModal(dlg) != QDialog::Accepted) return;
  const uint32_t index = dlg.ResultIndex();
  const std::string name = dlg.ResultName();
  const FilterContent content = dlg.ResultContent();
  const std::vector<std::string> segments = dlg.ResultSegments();
  ChangeOption([&] { return ApplyFilter(index, name, content, segments); });
}

void CTrafficFrame::SortCommand() {
  if (!HasTable() || !RunSort()) return;
  SetSortPane();
  StartPassNow();
}

void CTrafficFrame::OnPaneClick(int pane) {
  if (pane < 0 || pane >= static_cast<int>(panes_.size())) return;
  switch (panes_[pane]) {
    case Pane::kCount: return;
    case Pane::kLayer: ToggleProtocolLayer(); return;
    case Pane::kRefresh:
      if (history_) return;
      if (CNetvaneApp* app = CNetvaneApp::Get()) app->OpenPreferences(kPrefPollPage);
      return;
    case Pane::kTwoWay: ToggleTwoWay(); return;
    case Pane::kNoCast: ToggleNoCast(); return;
    case Pane::kFilter:
      if (IpLayer()) FilterCommand();
      return;
    case Pane::kSort: SortCommand(); return;
  }
}

bool CTrafficFrame::WorkersBusy() const {
  auto* self = const_cast<CTrafficFrame*>(this);
  RefreshWorker* w = self->Worker();
  return w && w->Busy();
}

void CTrafficFrame::SetClosingFlag() {
  if (RefreshWorker* w = Worker()) w->SetClosing();
}

void CTrafficFrame::StopWorkers() {
  RefreshWorker* w = Worker();
  if (!w) return;
  // The stop flag makes a running pass leave at its next step.
  const bool was = w->StopFlag();
  w->SetStopFlag(true);
  w->StopWorkers();
  w->SetStopFlag(was);
}

void CTrafficFrame::DestroyViews() {
  if (QWidget* v = takeCentralWidget()) delete v;
}

bool CTrafficFrame::event(QEvent* e) {
  if (AsMsg(e, Msg::ThreadUpdate)) {
    OnThreadUpdate();
    return true;
  }
  if (AsMsg(e, Msg::TimerChange)) {
    if (history_) return true;
    SetTimer(1, static_cast<int>(PollSeconds()) * 1000);
    SetRefreshPane();
    return true;
  }
  if (auto* c = AsCommand(e)) {
    if (c->id() == cmd::kFilter && HasLayer()) {
      FilterCommand();
      c->accept();
      return true;
    }
    if (c->id() == cmd::kSort) {
      SortCommand();
      c->accept();
      return true;
    }
  }
  if (auto* u = AsCommandUi(e)) {
    if (u->id() == cmd::kFilter) {
      u->Enable(HasLayer() && IpLayer());
      return true;
    }
    if (u->id() == cmd::kSort) {
      u->Enable(HasTable());
      return true;
    }
  }
  return CBaseFrame::event(e);
}

CTrafficFrame* TrafficFrameOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* f = qobject_cast<CTrafficFrame*>(w)) return f;
  return nullptr;
}

}  // namespace nv
