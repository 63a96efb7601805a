// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/base_frame.h"

#include <QCloseEvent>
#include <QMdiSubWindow>
#include <QTimer>

#include "base/home.h"
#include "base/strings.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/pane_bar.h"

namespace nv {
namespace {
// While a pass or row feed still runs the close is tried again this soon.
constexpr int kCloseRetryMs = 50;
}  // namespace

CBaseFrame::CBaseFrame(CWindowDoc& doc, QWidget* parent)
    : CChildFrame(doc, parent), filter_content(InitialFilterContent()), pane_bar_(new CPaneBar(this)) {
  filter_name = QString::fromStdString(Str(64093));
  if (CNetvaneApp* app = CNetvaneApp::Get()) chart_bar = app->settings.ChartBar;
  pane_bar_->setObjectName(QStringLiteral("PaneBar"));
  setStatusBar(pane_bar_);
  connect(pane_bar_, &CPaneBar::PaneClicked, this, [this](int pane) { OnPaneClick(pane); });
}

CBaseFrame::~CBaseFrame() {
  for (auto& [id, t] : timers_) delete t;
}

bool CBaseFrame::LoadDisplayFilter(uint32_t index) {
  std::string name;
  FilterContent content = filter_content;
  const std::string home = CNetvaneApp::Get() ? CNetvaneApp::Get()->home() : Home();
  if (!LoadWindowFilter(home + "/filter.ini", index, name, content)) return false;
  filter_index = index;
  filter_name = QString::fromStdString(name);
  filter_content = content;
  return true;
}

bool CBaseFrame::ExcludePair(uint32_t, uint16_t, uint32_t) const { return false; }

void CBaseFrame::StopForShutdown() {
  SetClosingFlag();
  KillTimer(1);
  KillTimer(2);
  StopWorkers();
}

void CBaseFrame::SetTimer(int id, int ms) {
  QTimer*& t = timers_[id];
  if (!t) {
    t = new QTimer(this);
    connect(t, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  }
  t->start(ms);
}

int CBaseFrame::TimerInterval(int id) const {
  auto it = timers_.find(id);
  return it == timers_.end() ? -1 : it->second->interval();
}

void CBaseFrame::KillTimer(int id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  delete it->second;
  timers_.erase(it);
}

bool CBaseFrame::event(QEvent* e) {
  if (auto* c = AsCommand(e)) {
    if (c->id() == cmd::kRefresh) {
      // A refresh pass at once, as a tick of timer 1.
      OnTimer(1);
      c->accept();
      return true;
    }
    if (c->id() == cmd::kChartBar) {
      if (chart_flag) {
        chart_bar = chart_bar ? 0 : 1;
        if (CWindowDoc* d = GetDocument()) {
          std::vector<CWindowView*> views = d->Views();
          for (CWindowView* v : views) SendMsg(v->widget(), Msg::ViewChartBar, chart_bar, 0);
        }
      }
      c->accept();
      return true;
    }
  }
  if (auto* u = AsCommandUi(e)) {
    if (u->id() == cmd::kRefresh) {
      u->Enable(true);
      return true;
    }
    if (u->id() == cmd::kChartBar) {
      u->Enable(chart_flag != 0);
      u->SetCheck(chart_flag != 0 && chart_bar != 0);
      return true;
    }
  }
  return CChildFrame::event(e);
}

void CBaseFrame::closeEvent(QCloseEvent* e) {
  SetClosingFlag();
  KillTimer(1);
  if (WorkersBusy()) {
    // Tried again until the pass and the row feed are gone.
    e->ignore();
    QWidget* target = qobject_cast<QMdiSubWindow*>(parentWidget()) ? parentWidget() : this;
    QTimer::singleShot(kCloseRetryMs, target, &QWidget::close);
    return;
  }
  StopWorkers();
  e->accept();
}

}  // namespace nv
