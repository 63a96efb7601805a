// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Application Table window: a child frame with CAppView above and a
// bar chart of the fifteen busiest applications by octets below, the chart
// following the grid's every refresh. Refresh (the command, and a bound
// file's first and last frames) reads the application table at once.
#include "gui/app/child_frame.h"

namespace nv {

class CAppView;
class CChartView;

class CAppFrame : public CChildFrame {
  Q_OBJECT
 public:
  explicit CAppFrame(CWindowDoc& doc, QWidget* parent = nullptr);
  ~CAppFrame() override;
  CAppView* View() const { return view_; }
  CChartView* Chart() const { return chart_; }
  static constexpr size_t kChartTop = 15;

 protected:
  bool event(QEvent* e) override;

 private:
  void FillChart();

  CAppView* view_;
  CChartView* chart_;
};

void RegisterApplicationTable();

}  // namespace nv
