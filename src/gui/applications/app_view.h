// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Application Table's grid: one row per application nDPI named on the
// capture (application, category, packets and octets from and to the
// clients, flows, clients, first and last time), "Others" last. It shows the
// application table's rows as they stand on every refresh (its timer, the
// Refresh command, a file's end); a click on a heading sorts by that column,
// a second click the other way. Save, copy, find and print as every grid.
#include <memory>
#include <vector>

#include "applications/app_flows.h"
#include "gui/app/window_doc.h"
#include "gui/widgets/grid_view.h"

class QTimer;

namespace nv {

class CAppView : public CGridView, public CWindowView {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 2000;

  explicit CAppView(QWidget* parent = nullptr);
  ~CAppView() override;

  // The table it shows; default: the application object's.
  void SetTable(std::shared_ptr<apps::AppFlowTable> table) { table_ = std::move(table); }

  void OnInitialUpdate() override;
  void Refresh();
  // Sorts by a model column; the same column again turns the order round.
  void SortBy(int column);
  int SortColumn() const { return sort_column_; }
  bool SortAscending() const { return ascending_; }
  // The rows shown, in their order (the chart, tests).
  const std::vector<apps::AppRow>& Rows() const { return rows_; }

 signals:
  // The rows were read or put in another order.
  void rowsShown();

 protected:
  bool event(QEvent* e) override;

 private:
  std::shared_ptr<apps::AppFlowTable> Table();
  void Fill();

  std::shared_ptr<apps::AppFlowTable> table_;
  std::vector<apps::AppRow> rows_;
  QTimer* timer_ = nullptr;
  int sort_column_ = -1;  // -1: busiest first, as the table gives them
  bool ascending_ = false;
  bool fitted_ = false;
};

}  // namespace nv
