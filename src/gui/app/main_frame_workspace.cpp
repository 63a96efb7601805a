// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame's work area: child frames added, found, activated and
// tiled, the tab tips, the work book, and the layout kept between runs.
#include "gui/app/main_frame.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <optional>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <unistd.h>

#include "accounting/display_names.h"
#include "accounting/lookup_tables.h"
#include "accounting/rdm_name_source.h"
#include "accounting/refresh_worker.h"
#include "alarms/alarm_sources.h"
#include "base/clock.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "applications/app_flows.h"
#include "capture/capture_driver.h"
#include "capture/neighbor_sink.h"
#include "gui/app/app_extensions.h"
#include "gui/app/child_frame.h"
#include "gui/app/out_bar.h"
#include "gui/app/registered_messages.h"
#include "gui/app/task_panel.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "base/grid_text.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"
#include "gui/widgets/pane_bar.h"
#include "names/dns_sweep.h"
#include "names/lookup_queue.h"
#include "alarms/alarm_polling.h"
#include "names/netbios_lookup.h"
#include "names/peerlist_name_book.h"
#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"

namespace nv {

// --------------------------------------------------------------- workspace

QMdiSubWindow* CMainFrame::AddChildFrame(QWidget* frame) {
  QMdiSubWindow* sub = mdi_->addSubWindow(frame);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->setWindowIcon(frame->windowIcon().isNull() ? windowIcon() : frame->windowIcon());
  // The window's own menu would claim Ctrl+F4 too, and two claims leave the
  // key to neither: the Window menu's Close Window has it.
  if (QMenu* menu = sub->systemMenu()) {
    for (QAction* a : menu->actions())
      if (a->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_F4))) a->setShortcuts({});
  }
  connect(frame, &QWidget::windowTitleChanged, this, [this] { RebuildTabTips(); });
  connect(sub, &QObject::destroyed, this, [this] { QTimer::singleShot(0, this, &CMainFrame::RebuildTabTips); });
  return sub;
}

QMdiSubWindow* CMainFrame::SubWindowOf(QWidget* frame) const {
  for (QMdiSubWindow* sub : mdi_->subWindowList())
    if (sub->widget() == frame) return sub;
  return nullptr;
}

void CMainFrame::ActivateFrame(QWidget* frame) {
  QMdiSubWindow* sub = SubWindowOf(frame);
  if (!sub) return;
  if (sub->isMinimized()) sub->showNormal();
  mdi_->setActiveSubWindow(sub);
}

void CMainFrame::RaiseFrame(QWidget* frame) {
  QMdiSubWindow* sub = SubWindowOf(frame);
  if (!sub) return;
  const bool book = mdi_->viewMode() == QMdiArea::TabbedView;
  if (sub->isMinimized()) book ? sub->showMaximized() : sub->showNormal();
  if (!book) sub->raise();
}

QWidget* CMainFrame::ActiveFrame() const {
  QMdiSubWindow* sub = mdi_->activeSubWindow();
  if (!sub) sub = mdi_->currentSubWindow();
  return sub ? sub->widget() : nullptr;
}

void CMainFrame::RebuildTabTips() {
  if (mdi_->viewMode() != QMdiArea::TabbedView) return;
  QTabBar* bar = mdi_->findChild<QTabBar*>();
  if (!bar) return;
  QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
  // The tab bar lists the windows in creation order; each tab's tip is the
  // window's full title.
  for (int i = 0; i < bar->count() && i < subs.size(); ++i) {
    QString title = subs[i]->widget() ? subs[i]->widget()->windowTitle() : subs[i]->windowTitle();
    for (int j = 0; j < bar->count(); ++j) {
      if (bar->tabText(j) == subs[i]->windowTitle() || bar->tabText(j) == title) bar->setTabToolTip(j, title);
    }
  }
  if (!tab_icons_) {
    for (int j = 0; j < bar->count(); ++j) bar->setTabIcon(j, QIcon());
  }
}

void CMainFrame::ApplyWorkBook(bool on) {
  mdi_->setViewMode(on ? QMdiArea::TabbedView : QMdiArea::SubWindowView);
  if (on) {
    mdi_->setDocumentMode(true);
    for (QMdiSubWindow* sub : mdi_->subWindowList()) sub->showMaximized();
    // Qt rebuilds the tab bar when the mode changes: restore icons and tips.
    if (QTabBar* bar = mdi_->findChild<QTabBar*>()) {
      QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
      for (int j = 0; j < bar->count() && j < subs.size(); ++j)
        bar->setTabIcon(j, tab_icons_ ? subs[j]->windowIcon() : QIcon());
    }
  }
  RebuildTabTips();
}

// `r` grown to the least size the window takes and moved back inside `area`
// where that made it reach past an edge (it then overlaps its neighbour
// rather than leave the workspace).
static QRect FitInside(QRect r, const QMdiSubWindow* s, const QRect& area) {
  r.setSize(r.size().expandedTo(s->minimumSize()).expandedTo(s->minimumSizeHint()).boundedTo(area.size()));
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

void CMainFrame::TileChildren(bool horizontal) {
  QList<QMdiSubWindow*> subs;
  for (QMdiSubWindow* s : mdi_->subWindowList())
    if (!s->isMinimized() && s->isVisible()) subs.push_back(s);
  if (subs.isEmpty()) return;
  if (mdi_->viewMode() == QMdiArea::TabbedView) return;  // one window at a time in the workbook
  const QRect area = mdi_->viewport()->rect();
  const int n = static_cast<int>(subs.size());
  for (int i = 0; i < n; ++i) {
    QMdiSubWindow* s = subs[i];
    if (s->isMaximized()) s->showNormal();
    // Horizontal: the windows one above the other; vertical: side by side.
    QRect r = horizontal ? QRect(area.left(), area.top() + i * area.height() / n, area.width(), area.height() / n)
                         : QRect(area.left() + i * area.width() / n, area.top(), area.width() / n, area.height());
    s->setGeometry(FitInside(r, s, area));
  }
}

void CMainFrame::CascadeChildren() {
  QList<QMdiSubWindow*> subs;
  for (QMdiSubWindow* s : mdi_->subWindowList(QMdiArea::StackingOrder))
    if (!s->isMinimized() && s->isVisible()) subs.push_back(s);
  if (subs.isEmpty() || mdi_->viewMode() == QMdiArea::TabbedView) return;
  const QRect area = mdi_->viewport()->rect();
  // Each window one title bar below and right of the one behind it; the
  // steps start over at the top left when they would leave too little room,
  // so a window never reaches past the workspace's edge.
  const int step = std::max(16, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, subs.first()) + 4);
  // As large as lets every window step once, within half and three quarters
  // of the workspace.
  const int steps = int(subs.size()) - 1;
  auto extent = [&](int whole) { return std::clamp(whole - steps * step, whole / 2, std::max(1, whole * 3 / 4)); };
  const QSize size(extent(area.width()), extent(area.height()));
  const int room = std::max(1, std::min((area.width() - size.width()) / step, (area.height() - size.height()) / step) + 1);
  for (int i = 0; i < subs.size(); ++i) {
    QMdiSubWindow* s = subs[i];
    if (s->isMaximized()) s->showNormal();
    const int k = i % room, round = i / room;
    QPoint at(area.left() + k * step + round * (step / 3), area.top() + k * step);
    s->setGeometry(FitInside(QRect(at, size), s, area));
    s->raise();
  }
  mdi_->setActiveSubWindow(subs.last());
}

QList<QMdiSubWindow*> CMainFrame::WindowCycle() const {
  QList<QMdiSubWindow*> subs = mdi_->subWindowList(QMdiArea::CreationOrder);
  if (mdi_->viewMode() != QMdiArea::TabbedView) return subs;
  QTabBar* bar = mdi_->findChild<QTabBar*>();
  if (!bar || bar->count() != subs.size()) return subs;
  // Tabs the user moved keep their own order; a tab shows its window's title.
  QList<QMdiSubWindow*> ordered;
  for (int j = 0; j < bar->count(); ++j) {
    for (QMdiSubWindow* sub : subs)
      if (!ordered.contains(sub) && sub->windowTitle() == bar->tabText(j)) {
        ordered.push_back(sub);
        break;
      }
  }
  return ordered.size() == subs.size() ? ordered : subs;
}

void CMainFrame::StepWindow(int step) {
  const QList<QMdiSubWindow*> subs = WindowCycle();
  if (subs.size() < 2) return;
  QMdiSubWindow* active = mdi_->activeSubWindow() ? mdi_->activeSubWindow() : mdi_->currentSubWindow();
  const int n = int(subs.size());
  const int at = std::max<int>(0, int(subs.indexOf(active)));
  QMdiSubWindow* next = subs[(at + step % n + n) % n];
  if (next->isMinimized()) next->showNormal();
  mdi_->setActiveSubWindow(next);
}

static constexpr const char* kWorkspaceSection = "Workspace";

void CMainFrame::SaveWorkspace() {
  IniFile ini(app_.home() + "/settings.ini");
  ini.Load();
  ini.DeleteSection(kWorkspaceSection);
  QMdiSubWindow* active = mdi_->activeSubWindow() ? mdi_->activeSubWindow() : mdi_->currentSubWindow();
  int n = 0;
  for (QMdiSubWindow* sub : WindowCycle()) {
    QWidget* frame = sub->widget();
    if (!frame) continue;
    char kind = 0;
    int slot = -1;
    for (int i = 0; i < kTaskSlots && slot < 0; ++i)
      if (app_.TaskWindowSlot[i] == frame) kind = 't', slot = i;
    for (int i = 0; i < kHistorySlots && slot < 0; ++i)
      if (app_.HistoryWindowSlot[i] == frame) kind = 'h', slot = i;
    if (slot < 0) continue;  // a window the next start does not reopen
    const QRect r = sub->geometry();
    const char state = sub->isMinimized() ? 'i' : sub->isMaximized() && mdi_->viewMode() != QMdiArea::TabbedView ? 'm' : 'n';
    ini.Set(kWorkspaceSection, "Window" + std::to_string(++n),
            Format("%c%d,%d,%d,%d,%d,%c", kind, slot, r.x(), r.y(), r.width(), r.height(), state));
    if (sub == active) ini.SetInt(kWorkspaceSection, "Active", static_cast<uint32_t>(n));
  }
  ini.SetInt(kWorkspaceSection, "Windows", static_cast<uint32_t>(n));
  ini.Save();
}

std::vector<WorkspaceEntry> CMainFrame::ReadWorkspace() const {
  IniFile ini(app_.home() + "/settings.ini");
  ini.Load();
  std::vector<WorkspaceEntry> out;
  const uint32_t count = ini.GetIntInRange(kWorkspaceSection, "Windows", 0, 0, kTaskSlots + kHistorySlots);
  const uint32_t active = ini.GetInt(kWorkspaceSection, "Active", 0);
  for (uint32_t i = 1; i <= count; ++i) {
    const std::optional<std::string> v = ini.Get(kWorkspaceSection, "Window" + std::to_string(i));
    if (!v || v->size() < 2) continue;
    const QStringList f = QString::fromStdString(v->substr(1)).split(',');
    bool ok = f.size() == 6 && ((*v)[0] == 't' || (*v)[0] == 'h');
    int num[5] = {};
    for (int k = 0; ok && k < 5; ++k) num[k] = f[k].toInt(&ok);
    if (!ok) continue;  // a line this program did not write
    WorkspaceEntry e;
    e.history = (*v)[0] == 'h';
    e.slot = num[0];
    if (e.slot < 0 || e.slot >= (e.history ? kHistorySlots : kTaskSlots)) continue;
    e.geometry = QRect(num[1], num[2], num[3], num[4]);
    e.state = f[5].isEmpty() ? 'n' : f[5][0].toLatin1();
    e.active = i == active;
    out.push_back(e);
  }
  return out;
}

void CMainFrame::ApplyWorkspace(const std::vector<WorkspaceEntry>& layout) {
  QMdiSubWindow* active = nullptr;
  const bool book = mdi_->viewMode() == QMdiArea::TabbedView;
  const QRect area(QPoint(0, 0), mdi_->viewport()->size());
  for (const WorkspaceEntry& e : layout) {
    QWidget* frame = e.history ? app_.HistoryWindowSlot[size_t(e.slot)].data() : app_.TaskWindowSlot[size_t(e.slot)].data();
    QMdiSubWindow* sub = frame ? SubWindowOf(frame) : nullptr;
    if (!sub) continue;
    if (e.active) active = sub;
    if (book) continue;  // one window at a time: the tabs' order is all there is
    if (e.geometry.width() > 0 && e.geometry.height() > 0) {
      // A place left where a larger main window was is moved back into sight.
      QRect r = e.geometry;
      if (!area.isEmpty() && !area.intersects(r)) r.moveTopLeft(QPoint(0, 0));
      sub->showNormal();
      sub->setGeometry(r);
    }
    if (e.state == 'm') sub->showMaximized();
    else if (e.state == 'i') sub->showMinimized();
  }
  if (active) mdi_->setActiveSubWindow(active);
}

}  // namespace nv
