// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the three chart views (CMatrixChart, CLogChart, CServiceChart) share
// on the chart view base: one series of n + 1 labelled points from the
// frame's chart feed (the top slots, then "Others"), the chart title with
// the lookup's "since" text, and the document hints. What the user chose in
// the chart (type, colours, zoom, ...) stays from one update to the next.
#include <QStringList>
#include <QVector>

#include "gui/app/window_doc.h"
#include "gui/widgets/chart_view.h"

namespace nv {

class CTrafficFrame;

class CTrafficChart : public CChartView, public CWindowView {
  Q_OBJECT
 public:
  explicit CTrafficChart(CTrafficFrame* frame);

  CTrafficFrame* frame() const { return frame_; }

  // Finds the frame: the chart title, the filter and sort panes, then hint 1.
  void OnInitialUpdate() override;
  // 1 and 4: the feed of the last pass (when the table has entries);
  // 3: sixteen empty points and the new title. Nothing while the base is
  // busy (print preview) or before the initial update.
  void OnUpdate(CWindowView* sender, int hint) override;
  // The base's own hint (the end of a print preview) goes the same way.
  void OnUpdateHint(int hint) override { OnUpdate(nullptr, hint); }

 protected:
  bool event(QEvent* e) override;
  // Labels and values of the n + 1 points of the frame's feed.
  virtual void Feed(QStringList& labels, QVector<double>& values) const = 0;

 private:
  // "AddrBookChange": the points named again from the address book.
  void Relabel();
  static constexpr int kRelabelTries = 50;
  static constexpr int kRelabelRetryMs = 100;

  CTrafficFrame* frame_;
  bool found_ = false;
  int relabel_tries_ = 0;
};

}  // namespace nv
