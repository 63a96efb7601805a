// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the three table views (CMatrixView, CLogView, CServiceView) share on
// the grid view base: the row feed of RowRefresh ("ThreadUpdate" sizes the
// grid, rows follow in chunks of a few hundred, "ResizeColumn" fits the text
// columns),
// the document hints, the context menus with their check marks, sorting by
// command and by double click, column orders, renaming on "AddrBookChange"
// and the row colours.
//
// Every row feed gets a token of its own. The view takes "ThreadUpdate" and
// rows only from the feed it started last and only while that feed
// runs, so rows of a feed that was ended (a reset, an option change, the
// window closing) are dropped, however late they arrive.
#include <QColor>
#include <QMenu>
#include <cstdint>
#include <memory>

#include "gui/app/commands.h"
#include "gui/app/window_doc.h"
#include "gui/traffic/traffic_model.h"
#include "gui/widgets/grid_view.h"

namespace nv {

class CTrafficFrame;
class UiGate;

// Context-menu commands of the table views.
namespace viewcmd {
constexpr int kShowAll = 33001;
constexpr int kHostName = 33002;
constexpr int kNetworkAddress = 33003;
constexpr int kVendorCode = 33004;
constexpr int kTwoWay = cmd::kTwoWay;
constexpr int kNoCast = cmd::kNoCast;
constexpr int kIpLayer = cmd::kIpLayer;
constexpr int kDescending = 33008;
constexpr int kAscending = 33009;
constexpr int kFilter = 33013;
constexpr int kSegments = cmd::kSegments;
constexpr int kClientPorts = cmd::kClientPorts;
}  // namespace viewcmd

class CTrafficView : public CGridView, public CWindowView {
  Q_OBJECT
 public:
  // `section`: the settings section of the column order (Matrix, Log,
  // Service); `row_colour`: the light background of every other row.
  CTrafficView(CTrafficFrame* frame, TrafficTableModel* model, const char* section, QColor row_colour);
  ~CTrafficView() override;

  CTrafficFrame* frame() const { return frame_; }
  TrafficTableModel* trafficModel() const { return model_; }

  void OnInitialUpdate() override;
  void OnUpdate(CWindowView* sender, int hint) override;

  // The menu a right click at `hit` opens (null: none). The caller owns it;
  // each action's data() is its command number.
  QMenu* BuildContextMenu(const GridHit& hit);
  void RunCommand(int id);
  // Enabled and checked states of the window options (IP layer, Two-Way,
  // No Cast, Segment Column); false for any other command.
  bool OptionState(int id, bool* enabled, bool* checked) const;
  // Sorts by the logical column shown at grid column `c` (1-based).
  void SortByGridColumn(int c, bool ascending);
  // A click on a column header: sorts by that column, largest first; a
  // click on the column already sorted turns the order round.
  void OnHeaderClick(int section);
  // The header's sort indicator at the column and order of the sort rule.
  void ShowSortIndicator();
  // Renames every entry shown (address book or display bits changed).
  void Rename();
  void FitTextColumns();
  // Whether the view is being fed rows now.
  bool Feeding() const;

 signals:
  // The last row of a row feed is in the grid.
  void lastRowShown();

 protected:
  bool event(QEvent* e) override;
  void OnContextMenu(const GridHit& hit, const QPoint& globalPos) override;
  void OnCellDoubleClick(const GridHit& hit) override;
  void OnColumnsMoved(const std::vector<int>& positions) override;
  // Hint 5 (Traffic Matrix): the address columns are re-titled before the
  // two-way option flips.
  virtual void OnRetitle() {}
  // The header texts of the current mode at their columns.
  virtual void ApplyHeaders() { model_->ApplyHeaders(); }
  // Shows or hides the Segment column as the frame's option says.
  void ApplySegmentColumn();
  void ApplyApplicationsColumn();
  // The column order of the kind's own columns (the record keeps their
  // count; the Segment column goes last when shown).
  void RestoreOrder();
  void StoreOrder() const;

 private:
  void StartRowFeed(uint32_t count);
  bool CurrentFeed(intptr_t token) const;
  void OnFeedBegin(uint32_t count, intptr_t token);
  void OnFeedRows(uint32_t first, uint32_t n, intptr_t token);
  void EndFeed();
  // Columns start as wide as their header, time stamps as wide as one.
  void InitialWidths();
  QMenu* WindowMenu();
  QMenu* ColumnMenu(int logical);

  CTrafficFrame* frame_;
  TrafficTableModel* model_;
  const char* section_;
  QColor row_colour_;
  bool colour_rows_ = false;
  intptr_t token_ = 0;
  uint32_t feed_rows_ = 0;  // rows of the current feed
  int menu_column_ = -1;  // grid column of the last right click
  std::shared_ptr<UiGate> gate_;
};

}  // namespace nv
