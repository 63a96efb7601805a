// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The History panel's two lists. CRateWnd lists the rate series (kinds 7..25,
// 19 rows on Ethernet, 17 on Token Ring) with threshold, type and interval;
// CDistWnd lists the seven distribution items (kinds 0..6) with type and
// interval. Each row starts with a launch button that opens the item's
// chart, or brings it forward when it is open.
#include <QString>
#include <functional>

#include "gui/statistics/stat_source.h"
#include "gui/widgets/grid_wnd.h"
#include "statistics/history.h"

namespace nv {

// Opens or raises the chart of history item n: a distribution chart for
// 4..6, a history window otherwise. The default goes through the
// application's history-chart opener and keeps the window in the item's
// HistoryWindowSlot.
using HistoryLauncher = std::function<void(StatisticsKind n)>;
HistoryLauncher AppHistoryLauncher();

// Passes an edit on to the item's open window as "LaunchCommand".
void NotifyHistoryWindow(StatisticsKind n);

// Base of both lists: a grid window drawn with the application font at 7
// points, with the drop-down, launch button and spin cell controls.
class CBarWnd : public CGridWnd {
  Q_OBJECT
 public:
  explicit CBarWnd(const StatSource& source, QWidget* parent = nullptr);
  using CGridWnd::edit;

  void setLauncher(HistoryLauncher fn) { launcher_ = std::move(fn); }
  // The kind shown in model row r.
  virtual StatisticsKind KindOfRow(int model_row) const = 0;
  // Grid row of a kind (model row + 1), or -1.
  int GridRowOfKind(StatisticsKind kind) const;

  // The cell being edited is written into the model now.
  void CommitEditing();

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  bool viewportEvent(QEvent* e) override;
  bool event(QEvent* e) override;

  // Drop-down and edit handlers of the derived list.
  virtual void OnSelectChange(int model_row, int model_col, int choice) = 0;
  virtual void OnCellEdited(int model_row, int model_col) = 0;
  virtual void OnLaunch(int model_row) = 0;

  HistoryRecord& Record(StatisticsKind kind) const;
  void Launch(StatisticsKind kind);
  // The type cell: a drop-down for types 0 and 1, grey text otherwise.
  void SetTypeCell(int row, int col, uint8_t type);
  // An interval cell's value: at least 10, at most 65534.
  static uint32_t ClampInterval(qint64 v);
  void SetIntervalCell(int row, int col, uint32_t interval);
  void SetButtonCell(int row, unsigned label_id, const QString& control);

  StatSource source_;
  HistoryLauncher launcher_;
  bool filling_ = false;
};

class CRateWnd : public CBarWnd {
  Q_OBJECT
 public:
  explicit CRateWnd(const StatSource& source = AppStatSource(), QWidget* parent = nullptr);
  StatisticsKind KindOfRow(int model_row) const override { return model_row + 7; }
  // Re-reads every row from the history records.
  void Fill();

  static constexpr int kColButton = 0, kColThreshold = 1, kColType = 2, kColInterval = 3;

 protected:
  void OnSelectChange(int model_row, int model_col, int choice) override;
  void OnCellEdited(int model_row, int model_col) override;
  void OnLaunch(int model_row) override;

 private:
  void FillRow(int row);
  void SetThresholdCell(int row, int32_t threshold);
  // Column 1 into the record: the threshold of the row's type.
  void StoreThreshold(int row);
};

class CDistWnd : public CBarWnd {
  Q_OBJECT
 public:
  explicit CDistWnd(const StatSource& source = AppStatSource(), QWidget* parent = nullptr);
  StatisticsKind KindOfRow(int model_row) const override { return model_row; }
  void Fill();

  static constexpr int kColButton = 0, kColType = 1, kColInterval = 2;

 protected:
  void OnSelectChange(int model_row, int model_col, int choice) override;
  void OnCellEdited(int model_row, int model_col) override;
  void OnLaunch(int model_row) override;
};

}  // namespace nv
