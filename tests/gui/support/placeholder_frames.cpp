// SPDX-License-Identifier: GPL-3.0-or-later
#include "placeholder_frames.h"

#include <QCloseEvent>
#include <QLabel>

#include "accounting/lookup_tables.h"
#include "gui/app/base_frame.h"
#include "gui/app/main_frame.h"
#include "gui/app/window_kinds.h"
#include "gui/app/netvane_app.h"
#include "gui/app/window_doc.h"

namespace nv {
namespace {

class PlaceholderView : public QLabel, public CWindowView {
 public:
  explicit PlaceholderView(QWidget* parent) : QLabel(parent), CWindowView(this) {
    setAlignment(Qt::AlignCenter);
    setObjectName(QStringLiteral("PlaceholderView"));
  }
  void OnUpdate(CWindowView*, int) override {
    if (CWindowDoc* d = GetDocument()) setText(d->kind() ? d->kind()->type() : d->GetTitle());
  }
};

// Traffic Matrix, Host and Service windows: they hold a lookup user like
// the real windows' engine objects do, and give it back when they close.
class PlaceholderTableFrame : public CBaseFrame {
 public:
  explicit PlaceholderTableFrame(CWindowDoc& doc) : CBaseFrame(doc), service_(IsServiceKind(doc.KindId())) {
    chart_flag = doc.KindId() >= kKindMatrixChart ? 1 : 0;
    auto* v = new PlaceholderView(this);
    doc.AddView(v);
    setCentralWidget(v);
    if (TrafficState* t = State()) {
      if (service_)
        t->AddServiceUser();
      else
        t->AddTrafficUser();
      holds_user_ = true;
    }
  }
  ~PlaceholderTableFrame() override { Release(); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    CBaseFrame::closeEvent(e);
    if (e->isAccepted()) Release();
  }

 private:
  static TrafficState* State() { return CNetvaneApp::Get() ? CNetvaneApp::Get()->Traffic() : nullptr; }
  void Release() {
    if (!holds_user_) return;
    holds_user_ = false;
    if (TrafficState* t = State()) {
      if (service_)
        t->ReleaseServiceLookup();
      else
        t->ReleaseTrafficLookup();
    }
  }
  bool service_;
  bool holds_user_ = false;
};

// Alarm Log, Traffic Blocking Log, rate and distribution charts.
class PlaceholderFrame : public CChildFrame {
 public:
  explicit PlaceholderFrame(CWindowDoc& doc) : CChildFrame(doc) {
    auto* v = new PlaceholderView(this);
    doc.AddView(v);
    setCentralWidget(v);
  }
  ~PlaceholderFrame() override { StopPolls(); }

 protected:
  void closeEvent(QCloseEvent* e) override {
    StopPolls();
    e->accept();
  }

 private:
  void StopPolls() {
    // The blocking log's window stops the blocking poll when it closes.
    CWindowDoc* d = GetDocument();
    CNetvaneApp* app = CNetvaneApp::Get();
    if (stopped_ || !d || !app || d->KindId() != kKindBlockLog) return;
    stopped_ = true;
    if (CMainFrame* mf = app->MainFrame(); mf && !mf->Closed()) mf->StopBlockPolling();
  }
  bool stopped_ = false;
};

}  // namespace

QWidget* MakePlaceholderFrame(CWindowDoc& doc) {
  if (IsTableKind(doc.KindId())) return new PlaceholderTableFrame(doc);
  return new PlaceholderFrame(doc);
}

// A test program links this file whole: every kind that no window library
// of the program registers opens a placeholder. A kind registered later
// replaces the placeholder, so the order of the initialisers does not matter.
namespace {
const bool kPlaceholdersRegistered = [] {
  for (int id = kFirstKind; id < kFirstKind + kKindCount; ++id)
    if (!FindWindowKindFactory(id)) RegisterWindowKind(id, &MakePlaceholderFrame);
  return true;
}();
}  // namespace

}  // namespace nv
