// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Distribution charts (kinds 4..6): how the traffic counted since the
// console statistics started divides into TCP/UDP service groups, network
// protocols or frame sizes. One bar per category, re-read from the
// statistics record every interval (timer 1).
#include <QStringList>
#include <QVector>
#include <vector>

#include "gui/app/child_frame.h"
#include "gui/app/window_doc.h"
#include "gui/statistics/history_frame.h"
#include "gui/statistics/stat_source.h"
#include "gui/widgets/chart_view.h"
#include "statistics/history.h"

class QTimer;

namespace nv {

// Point label string numbers of a distribution kind, in point order.
std::vector<unsigned> DistributionLabelIds(StatisticsKind kind, MediumType medium);
// The current counter values of a distribution kind, in point order.
std::vector<double> DistributionValues(StatisticsKind kind, bool octets, const tagStat& stat);

class CDistView : public CChartView, public CWindowView {
  Q_OBJECT
 public:
  CDistView(StatisticsKind kind, const HistoryRecord& record, const StatSource& source, QWidget* parent = nullptr);

  StatisticsKind kind() const { return kind_; }
  uint8_t type() const { return type_; }
  uint32_t interval() const { return interval_; }
  int TimerInterval() const;
  // The window name (with its trailing blank) and the chart title.
  QString name() const { return name_; }
  QString TopTitle() const;

  // Point labels, then an update with hint 0.
  void OnInitialUpdate() override;
  // Nothing during a print preview; hints 0 and 3 re-write the title; then
  // the current counter values.
  void OnUpdate(CWindowView* sender, int hint) override;
  void OnUpdateHint(int hint) override { OnUpdate(nullptr, hint); }

  Q_INVOKABLE void OnTimer();
  void OnLaunchCommand();

 protected:
  bool event(QEvent* e) override;

 private:
  StatisticsKind kind_;
  uint8_t type_;
  uint32_t interval_;
  StatSource source_;
  QString name_;
  QTimer* timer_ = nullptr;
};

class CDistFrame : public CHistoryFrame {
  Q_OBJECT
 public:
  CDistFrame(CWindowDoc& doc, StatisticsKind kind, const HistoryRecord& record, const StatSource& source,
             QWidget* parent = nullptr);
  CDistView* view() const { return view_; }

 protected:
  bool event(QEvent* e) override;

 private:
  CDistView* view_;
};

QWidget* MakeDistFrame(CWindowDoc& doc);

}  // namespace nv
