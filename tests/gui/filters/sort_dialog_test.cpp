// SPDX-License-Identifier: GPL-3.0-or-later
// The Sorting dialog: what it lists, what it selects from a rule, and the
// rule OK stores.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QRadioButton>

#include "base/strings.h"
#include "gui/filters/sort_dialog.h"
#include "gui/widgets/message_box.h"

namespace nv {
namespace {

QStringList Items(QListWidget* l) {
  QStringList s;
  for (int i = 0; i < l->count(); ++i) s << l->item(i)->text();
  return s;
}
std::vector<int> Selected(QListWidget* l) {
  std::vector<int> s;
  for (int i = 0; i < l->count(); ++i)
    if (l->item(i)->isSelected()) s.push_back(i);
  return s;
}

struct TableRuleCase {
  const char* name;
  int column;  // 0-based row of the list
  bool ascending;
  uint16_t rule;
};

class HostTableRule : public ::testing::TestWithParam<TableRuleCase> {};

TEST_P(HostTableRule, IsTheColumnAndTheDirection) {
  const TableRuleCase& c = GetParam();
  uint16_t table = 8, chart = 0x140;
  CSortDlg dlg(HostSortParams(false, &table, &chart));
  dlg.tableList()->clearSelection();
  dlg.tableList()->item(c.column)->setSelected(true);
  (c.ascending ? dlg.ascending() : dlg.descending())->setChecked(true);
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(table, c.rule);
  EXPECT_EQ(chart, 0x140);  // the chart rule is not the table window's
}

INSTANTIATE_TEST_SUITE_P(Cases, HostTableRule,
                         ::testing::Values(TableRuleCase{"total_octets_descending", 2, false, 3},
                                           TableRuleCase{"total_octets_ascending", 2, true, 32771},
                                           TableRuleCase{"last_column", 12, false, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SortDialog, AHostTableRuleSelectsItsColumn) {
  uint16_t table = 0x8000 | 5, chart = 0;
  CSortDlg dlg(HostSortParams(false, &table, &chart));
  EXPECT_EQ(dlg.windowTitle(), "Host Table Sorting");
  EXPECT_EQ(dlg.tableList()->count(), 13);
  EXPECT_EQ(dlg.tableList()->item(0)->text(), "Address");
  EXPECT_EQ(Selected(dlg.tableList()), std::vector<int>{4});
  EXPECT_TRUE(dlg.ascending()->isChecked());
  EXPECT_TRUE(dlg.tableList()->isEnabled());
  EXPECT_FALSE(dlg.chartList()->isEnabled());
  EXPECT_EQ(Items(dlg.chartList()), (QStringList{"Activity (min.)", "Packets In", "Octets In", "Packets Out",
                                                  "Octets Out", "Broadcast", "Multicast"}));
}

TEST(SortDialog, ARuleOfZeroSelectsNothingAndDescending) {
  uint16_t table = 0, chart = 0;
  CSortDlg dlg(ServiceSortParams(false, &table, &chart));
  EXPECT_TRUE(Selected(dlg.tableList()).empty());
  EXPECT_TRUE(dlg.descending()->isChecked());
  dlg.accept();
  EXPECT_EQ(table, 0);
}

TEST(SortDialog, AHostChartRuleIsTheSumOfItsMeasures) {
  uint16_t table = 8, chart = 0x140;
  CSortDlg dlg(HostSortParams(true, &table, &chart));
  EXPECT_EQ(dlg.windowTitle(), "Host Chart Sorting");
  EXPECT_EQ(Selected(dlg.chartList()), (std::vector<int>{2, 4}));  // Octets In, Octets Out
  EXPECT_FALSE(dlg.tableList()->isEnabled());
  EXPECT_FALSE(dlg.ascending()->isEnabled());
  dlg.chartList()->clearSelection();
  dlg.chartList()->item(1)->setSelected(true);  // Packets In
  dlg.chartList()->item(3)->setSelected(true);  // Packets Out
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(chart, 160);
  EXPECT_EQ(table, 8);
}

TEST(SortDialog, AChartWithoutAMeasureStaysOpen) {
  std::vector<QString> shown;
  SetMessageHandler([&](const QString& text, MsgIcon, QMessageBox::StandardButtons) {
    shown.push_back(text);
    return QMessageBox::Ok;
  });
  uint16_t table = 4, chart = 16;
  CSortDlg dlg(MatrixSortParams(true, false, &table, &chart));
  dlg.chartList()->clearSelection();
  dlg.accept();
  SetMessageHandler({});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], QString::fromStdString(Str(64085)));
  EXPECT_NE(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(chart, 16);
}

TEST(SortDialog, TheTwoWayMatrixListsItsOwnHeaders) {
  uint16_t table = 4, chart = 16;
  CSortDlg dlg(MatrixSortParams(false, true, &table, &chart));
  EXPECT_EQ(dlg.windowTitle(), "Traffic Matrix Table Sorting");
  EXPECT_EQ(Items(dlg.tableList()).mid(0, 3), (QStringList{"Address 1", "Address 2", "Packets"}));
  EXPECT_EQ(Items(dlg.chartList()), (QStringList{"Packets", "Octets", "Activity (min.)"}));
  EXPECT_EQ(Selected(dlg.tableList()), std::vector<int>{3});
  CSortDlg one_way(MatrixSortParams(false, false, &table, &chart));
  EXPECT_EQ(one_way.tableList()->item(0)->text(), "Source");
}

TEST(SortDialog, DoesNotOpenWithoutTitleOrColumns) {
  uint16_t table = 0, chart = 0;
  SortDialogParams p = ServiceSortParams(false, &table, &chart);
  p.columns = 0;
  CSortDlg dlg(p);
  EXPECT_FALSE(dlg.valid());
  EXPECT_EQ(dlg.exec(), QDialog::Rejected);
  p = ServiceSortParams(false, &table, &chart);
  p.title.clear();
  EXPECT_FALSE(CSortDlg(p).valid());
}

}  // namespace
}  // namespace nv
