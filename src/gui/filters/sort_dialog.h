// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Sorting dialog of the Traffic Matrix, Host and Service windows: a
// table rule (one column and a direction) or a chart rule (a set of
// measures whose sum orders the chart, largest first), read from and
// written to the window kind's SortBy setting.
#include <QDialog>
#include <cstdint>
#include <string>

class QListWidget;
class QRadioButton;

namespace nv {

struct SortDialogParams {
  std::string title;          // the window kind's name, at most 39 characters used
  unsigned first_string = 0;  // column c (1-based) is named by first_string + c - 1
  int columns = 0;            // table columns offered
  int chart_first = 0;        // chart measures: 0-based columns chart_first .. chart_end - 1
  int chart_end = 0;
  uint16_t* table_rule = nullptr;  // the table SortBy setting (read and written)
  uint16_t* chart_rule = nullptr;  // the chart SortBy setting
  bool chart_window = false;
};

// The parameters of the three window kinds (two_way: the Traffic Matrix's
// second header set).
SortDialogParams MatrixSortParams(bool chart, bool two_way, uint16_t* table_rule, uint16_t* chart_rule);
SortDialogParams HostSortParams(bool chart, uint16_t* table_rule, uint16_t* chart_rule);
SortDialogParams ServiceSortParams(bool chart, uint16_t* table_rule, uint16_t* chart_rule);

class CSortDlg : public QDialog {
  Q_OBJECT
 public:
  CSortDlg(const SortDialogParams& p, QWidget* parent = nullptr);

  // False when the parameters do not allow the dialog to open (no title, no
  // first string or no columns); exec() then returns Rejected at once.
  bool valid() const { return valid_; }
  int exec() override;

  QListWidget* tableList() const { return table_; }
  QListWidget* chartList() const { return chart_; }
  QRadioButton* descending() const { return desc_; }
  QRadioButton* ascending() const { return asc_; }

  // The rule OK would store (table window: the column and direction; chart
  // window: the measure bits, 0 when none is chosen).
  uint16_t Rule() const;

 public slots:
  void accept() override;

 private:
  SortDialogParams p_;
  bool valid_ = false;
  QListWidget* table_ = nullptr;
  QListWidget* chart_ = nullptr;
  QRadioButton* desc_ = nullptr;
  QRadioButton* asc_ = nullptr;
};

// Runs the dialog; true when OK stored a new rule.
bool RunSortDialog(const SortDialogParams& p, QWidget* parent);

}  // namespace nv
