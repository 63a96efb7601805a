// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QToolBar>

#include "gui/app/commands.h"
#include "gui/app/grid_command_bridge.h"
#include "gui/app/registered_messages.h"
#include "gui/widgets/grid_view.h"

namespace {

// A table view and a chart view as the window code builds them.
class Table : public nv::CGridView {
 public:
  bool event(QEvent* e) override { return nv::RouteBaseEvent(this, e) || nv::CGridView::event(e); }
};
class Chart : public nv::CChartView {
 public:
  bool event(QEvent* e) override { return nv::RouteBaseEvent(this, e) || nv::CChartView::event(e); }
};

// Receives registered messages.
class Owner : public QObject {
 public:
  QList<std::pair<uintptr_t, intptr_t>> got;
  bool event(QEvent* e) override {
    if (auto* m = nv::AsMsg(e, nv::Msg::SelectChange)) {
      got.append({m->wParam(), m->lParam()});
      return true;
    }
    return QObject::event(e);
  }
};

bool Send(QObject* target, QEvent& e) {
  QCoreApplication::sendEvent(target, &e);
  return e.isAccepted();
}

TEST(GridBridge, RoutedCommandsReachTheBases) {
  Table t;
  t.model()->setHeaders({"A", "B"});
  t.model()->setRowCount(2);
  nv::CommandEvent zoom(nv::cmd::kZoomIn);
  EXPECT_TRUE(Send(&t, zoom));
  EXPECT_EQ(t.zoom(), 110);
  nv::CommandEvent unknown(nv::cmd::kCloseAll);
  EXPECT_FALSE(Send(&t, unknown));

  t.setCurrentIndex(t.model()->index(0, 0));
  nv::CommandUiEvent bold(nv::cmd::kBold);
  ASSERT_TRUE(Send(&t, bold));
  EXPECT_TRUE(bold.enabled());
  EXPECT_TRUE(bold.checkable());
  EXPECT_FALSE(bold.checked());
  nv::CommandUiEvent save(nv::cmd::kFileSave);
  ASSERT_TRUE(Send(&t, save));
  EXPECT_FALSE(save.checkable());
  nv::CommandUiEvent zoom_out(nv::cmd::kZoomOut);
  ASSERT_TRUE(Send(&t, zoom_out));
  EXPECT_TRUE(zoom_out.enabled());
}

TEST(GridBridge, ChartBarMessageAndLegendState) {
  Chart c;
  c.setToolBarVisible(false);
  nv::SendMsg(&c, nv::Msg::ViewChartBar, 1);
  EXPECT_TRUE(c.toolBarVisible());
  nv::SendMsg(&c, nv::Msg::ViewChartBar, 0);
  EXPECT_FALSE(c.toolBarVisible());
  nv::CommandUiEvent legend(nv::gridcmd::kLegend);
  ASSERT_TRUE(Send(&c, legend));
  EXPECT_TRUE(legend.enabled());
  EXPECT_TRUE(legend.checkable());
}

TEST(GridBridge, DropDownChangeBecomesSelectChange) {
  nv::CGridWnd grid;
  Owner owner;
  nv::ForwardSelectChange(&grid, &owner);
  grid.model()->setHeaders({"in second", "Type", "Interval"});
  grid.model()->setRowCount(3);
  grid.horizontalHeader()->moveSection(1, 2);  // Type shown third
  emit grid.selectChange(1, 2, 1);              // model row 2, model column 1
  ASSERT_EQ(owner.got.size(), 1);
  EXPECT_EQ(owner.got[0].first, 1u);
  EXPECT_EQ(owner.got[0].second, intptr_t(3 | (3 << 16)));
}

}  // namespace
