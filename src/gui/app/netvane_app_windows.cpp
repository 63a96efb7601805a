// SPDX-License-Identifier: GPL-3.0-or-later
// The application object's windows: task and history windows opened, found
// again and titled, the task panel's clicks, the windows of the last run.
#include "gui/app/netvane_app.h"

#include "gui/widgets/date_text.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "alarms/event_log.h"
#include "base/clock.h"
#include "base/home.h"
#include "base/strings.h"
#include "capture/flow_source.h"
#include "gui/app/about_box.h"
#include "gui/app/app_extensions.h"
#include "gui/app/child_frame.h"
#include "gui/app/main_frame.h"
#include "gui/app/out_bar.h"
#include "gui/app/registered_messages.h"
#include "gui/app/single_instance.h"
#include "gui/app/window_kinds.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/shared_font.h"
#include "names/lookup_queue.h"
#include "names/name_text.h"
#include "names/netbios_lookup.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "gui/widgets/modal_run.h"
#include "base/ini_store.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

// A decimal number as the C run-time's atoi reads it: leading blanks, a
// sign, digits; anything else reads as 0.
long ReadDecimal(const std::string& part) { return std::strtol(part.c_str(), nullptr, 10); }

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : text) {
    if (c == ',') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

}  // namespace

// ------------------------------------------------------- window management

QString CNetvaneApp::TaskTitle(int slot) const {
  if (slot < 0 || slot >= kTaskSlots) return {};
  const unsigned id = 62600 + 2 * static_cast<unsigned>(slot);
  if (slot >= 6) return S(id);
  const std::string since = !traffic_ ? std::string()
                            : (slot == 2 || slot == 5) ? traffic_->ServiceSince()
                                                       : traffic_->TrafficSince();
  return S(id).replace(QStringLiteral("%s"), DisplaySince(since));
}

QString CNetvaneApp::HistoryTitle(int n) const {
  if (n < 0 || n >= kHistorySlots) return {};
  const uint8_t type = settings.History[n].type;
  unsigned base = type == 1 ? 62646 : 62620;
  if (medium == kMediumTokenRing && type != 1) base = 62658;
  return S(base + static_cast<unsigned>(n));
}

std::vector<QWidget*> CNetvaneApp::AllFrames() const {
  std::vector<QWidget*> frames;
  if (!main_frame_) return frames;
  for (QMdiSubWindow* sub : main_frame_->Workspace()->subWindowList())
    if (sub->widget()) frames.push_back(sub->widget());
  return frames;
}

QWidget* CNetvaneApp::OpenTaskWindow(int kind_id, bool reuse, const QString& title, bool* created) {
  if (created) *created = false;
  WindowKind* kind = Kind(kind_id);
  if (!kind || !main_frame_) return nullptr;
  if (reuse) {
    if (CWindowDoc* d = kind->FirstDocumentWithView()) {
      QWidget* frame = d->Frame();
      main_frame_->ActivateFrame(frame);
      return frame;
    }
  }
  CWindowDoc* doc = kind->NewDocument();
  if (!title.isEmpty()) doc->SetTitle(title);
  FrameFactory make = kind->factory();
  QWidget* frame = make ? make(*doc) : nullptr;
  if (!frame) {
    if (!doc->parent()) delete doc;
    ShowMessageId(main_frame_, 64126, MsgIcon::kExclamation);
    return nullptr;
  }
  if (!doc->parent()) doc->setParent(frame);
  if (!doc->Frame()) doc->SetFrame(frame);
  if (frame->windowTitle().isEmpty()) frame->setWindowTitle(doc->GetTitle());
  QMdiSubWindow* sub = main_frame_->AddChildFrame(frame);
  if (settings.WorkBook) {
    sub->showMaximized();
  } else {
    // A child opens at a size where its grid or chart can be read, as a
    // new document window does on the desktop: at least two thirds of the
    // workspace each way (a chart's own preferred size is a few lines high).
    const QSize area = main_frame_->Workspace()->viewport()->size();
    sub->resize(sub->size().expandedTo(area * 2 / 3).boundedTo(area));
    sub->show();
    // The workspace's own placement puts a window of that size below the
    // others, out of sight; cascade it from the top left instead.
    if (!QRect(QPoint(0, 0), area).contains(sub->geometry())) {
      constexpr int kStep = 24;
      const int room = std::min(area.width() - sub->width(), area.height() - sub->height());
      const int places = std::max(1, room / kStep + 1);
      const int n = static_cast<int>(main_frame_->Workspace()->subWindowList().size()) - 1;
      sub->move(QPoint(1, 1) * ((n % places) * kStep));
    }
  }
  main_frame_->Workspace()->setActiveSubWindow(sub);
  doc->SendInitialUpdate();
  if (created) *created = true;
  main_frame_->RebuildTabTips();
  return frame;
}

QWidget* CNetvaneApp::OpenHistoryChart(int n, HistoryChartKind kind, bool create, bool warn) {
  if (n < 0 || n >= kHistorySlots || !main_frame_) return nullptr;
  const QString title = HistoryTitle(n);
  const int kind_id = kind == HistoryChartKind::kRate ? kKindRateChart : kKindDistChart;
  WindowKind* k = Kind(kind_id);
  if (!k) return nullptr;
  for (CWindowDoc* d : k->Documents()) {
    if (d->Views().empty() || d->GetTitle().compare(title, Qt::CaseInsensitive) != 0) continue;
    QWidget* frame = d->Frame();
    main_frame_->ActivateFrame(frame);
    SendNotifyMsg(d->Views().front()->widget(), Msg::LaunchCommand, 0, 0);
    if (warn) {
      QString text = S(64082);
      text.replace(QStringLiteral("%1"), title).replace(QStringLiteral("%2"), title);
      ShowMessage(main_frame_, text, MsgIcon::kExclamation);
    }
    return frame;
  }
  if (!create) return nullptr;
  history_index_ = n;
  bool created = false;
  return OpenTaskWindow(kind_id, false, title, &created);
}

// The lookups are started here, before the window opens; the window itself
// (the engine object of a table window) counts itself as a user of its
// lookup when it is made and releases it when it goes, so the count always
// matches the windows that exist.
void CNetvaneApp::TaskClick(TaskFolder folder, int item) {
  TrafficState* t = traffic_.get();
  bool created = false;
  switch (folder) {
    case TaskFolder::kTraffic:
      switch (item) {
        case 0: case 1: case 3: case 4: {
          if (!t) return;
          t->StartTrafficLookup();
          QWidget* f = OpenTaskWindow(kKindMatrixTable + item, true, TaskTitle(item), &created);
          TaskWindowSlot[item] = f;
          return;
        }
        case 2: case 5: {
          if (!t) return;
          if (!t->StartServiceLookup()) {
            ShowMessageId(main_frame_, 64125, MsgIcon::kStop);
            return;
          }
          QWidget* f = OpenTaskWindow(kKindMatrixTable + item, true, TaskTitle(item), &created);
          TaskWindowSlot[item] = f;
          return;
        }
        case 6:
          TaskWindowSlot[6] = OpenTaskWindow(kKindAlarmLog, true, TaskTitle(6), &created);
          return;
        case 7:
          // nDPI's applications; the table runs from the binding on.
          OpenTaskWindow(kKindApplicationTable, true, S(kKindApplicationTable), &created);
          return;
        default:
          return;  // 8 and beyond open nothing
      }
    case TaskFolder::kBlocking:
      if (item == 0) {
        if (const DialogFn& fn = FindDialog(DialogId::kBlockPolicy)) fn(main_frame_);
      } else if (item == 1) {
        if (main_frame_) main_frame_->StartBlockPolling();
        TaskWindowSlot[7] = OpenTaskWindow(kKindBlockLog, true, TaskTitle(7), &created);
      }
      return;
    case TaskFolder::kAlarm:
      if (item == 0) {
        OpenPreferences(0);
      } else if (item == 1) {
        TaskWindowSlot[6] = OpenTaskWindow(kKindAlarmLog, true, TaskTitle(6), &created);
      }
      return;
  }
}

void CNetvaneApp::LaunchAtStartup() {
  auto open_history = [this](long n) {
    HistoryChartKind kind = (n == 4 || n == 5 || n == 6) ? HistoryChartKind::kDistribution : HistoryChartKind::kRate;
    HistoryWindowSlot[n] = OpenHistoryChart(static_cast<int>(n), kind, true, true);
  };
  // At most 255 characters of each list are read.
  std::vector<long> tasks, history;
  for (const std::string& part : SplitCommas(settings.LaunchTask.substr(0, 255))) {
    if (part.empty()) continue;
    long n = ReadDecimal(part);
    if (n < 0 || n > 0xFFFF) continue;
    tasks.push_back(n);
  }
  for (const std::string& part : SplitCommas(settings.LaunchHistory.substr(0, 255))) {
    if (part.empty()) continue;
    long n = ReadDecimal(part);
    if (n < 0 || n >= kHistorySlots) continue;
    history.push_back(n);
  }
  // The windows of the last run open in the order their tabs had (the
  // work book lists tabs in the order the windows opened), then any the
  // layout does not name, in the lists' order.
  const std::vector<WorkspaceEntry> layout = MainFrame() ? MainFrame()->ReadWorkspace() : std::vector<WorkspaceEntry>{};
  auto take = [](std::vector<long>& v, long n) {
    auto it = std::find(v.begin(), v.end(), n);
    if (it == v.end()) return false;
    v.erase(it);
    return true;
  };
  for (const WorkspaceEntry& e : layout) {
    if (e.history ? take(history, e.slot) : take(tasks, e.slot)) {
      if (e.history) open_history(e.slot);
      else TaskClick(TaskFolder::kTraffic, e.slot);
    }
  }
  for (long n : tasks) TaskClick(TaskFolder::kTraffic, static_cast<int>(n));
  for (long n : history) open_history(n);
  if (MainFrame()) MainFrame()->ApplyWorkspace(layout);
  // A first start shows something to read at once: the console with the
  // Host Table beside it, instead of an empty workspace.
  if (first_start_ && settings.LaunchTask.empty() && settings.LaunchHistory.empty()) {
    if (CMainFrame* f = MainFrame(); f && f->ConsoleBar() && f->ConsoleBar()->isHidden()) {
      f->ConsoleBar()->show();
      settings.Console = 1;
    }
    TaskClick(TaskFolder::kTraffic, 1);
  }
}

}  // namespace nv
