// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/traffic_chart.h"

#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/traffic/traffic_frame.h"

#include <QTimer>

namespace nv {
namespace {
constexpr int kEmptyPoints = 16;
}  // namespace

CTrafficChart::CTrafficChart(CTrafficFrame* frame)
    : CChartView(Gallery::Bar, kLegendHidden, frame), CWindowView(this), frame_(frame) {
  setSeriesCount(1);
  // The chart bar starts as the frame's chart-bar flag says.
  setToolBarVisible(frame->chart_bar != 0);
}

void CTrafficChart::OnInitialUpdate() {
  found_ = frame_ != nullptr;
  if (!found_) return;
  setTitle(frame_->SinceTitle());
  frame_->SetFilterPane();
  frame_->SetSortPane();
  OnUpdate(nullptr, kHintNewData);
}

void CTrafficChart::OnUpdate(CWindowView*, int hint) {
  if (!found_ || isBusy()) return;
  switch (hint) {
    case kHintNewData:
    case kHintChartRedraw: {
      // A pass that found nothing leaves the last picture.
      if (!frame_->HasTable() || frame_->EntryCount() == 0) return;
      QStringList labels;
      QVector<double> values;
      Feed(labels, values);
      setLabels(labels);
      setValues(0, values);
      return;
    }
    case kHintReset: {
      if (frame_->IsHistory()) return;
      setLabels(QStringList(kEmptyPoints, QString()));
      setValues(0, QVector<double>(kEmptyPoints, 0.0));
      const QString title = frame_->SinceTitle();
      setTitle(title);
      if (CWindowDoc* d = GetDocument()) d->SetTitle(title);
      return;
    }
    default:
      return;
  }
}

void CTrafficChart::Relabel() {
  if (!found_) return;
  // The entries are named again from the changed address book, as a
  // table's rows are: all of them, not only the points shown, since an
  // entry keeps its name from pass to pass and one that rises into the top
  // later must not bring back the name it had. Not while a pass runs (it
  // may have named them before the change), so the renaming waits for it.
  if (!frame_->Rename(frame_->EntryCount())) {
    if (relabel_tries_++ < kRelabelTries) QTimer::singleShot(kRelabelRetryMs, this, &CTrafficChart::Relabel);
    return;
  }
  relabel_tries_ = 0;
  OnUpdate(nullptr, kHintChartRedraw);
}

bool CTrafficChart::event(QEvent* e) {
  if (AsMsg(e, Msg::AddrBookChange)) {
    Relabel();
    return true;
  }
  return RouteBaseEvent(this, e) || CChartView::event(e);
}

}  // namespace nv
