// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/filters/sort_dialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "base/strings.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

constexpr unsigned kStrSorting = 62683;
constexpr unsigned kStrTable = 64812;
constexpr unsigned kStrChart = 64813;
constexpr unsigned kStrDescending = 64814;
constexpr unsigned kStrAscending = 64815;
constexpr unsigned kStrChartNote = 64816;
constexpr unsigned kMsgNoChartItem = 64085;
constexpr size_t kTitleMax = 39;

SortDialogParams Params(unsigned title, unsigned first, int columns, int chart_first, int chart_end, bool chart,
                        uint16_t* table_rule, uint16_t* chart_rule) {
  SortDialogParams p;
  p.title = Str(title);
  p.first_string = first;
  p.columns = columns;
  p.chart_first = chart_first;
  p.chart_end = chart_end;
  p.table_rule = table_rule;
  p.chart_rule = chart_rule;
  p.chart_window = chart;
  return p;
}

}  // namespace

SortDialogParams MatrixSortParams(bool chart, bool two_way, uint16_t* table_rule, uint16_t* chart_rule) {
  return Params(chart ? 62607 : 62601, two_way ? 62755 : 62747, 8, 2, 5, chart, table_rule, chart_rule);
}
SortDialogParams HostSortParams(bool chart, uint16_t* table_rule, uint16_t* chart_rule) {
  return Params(chart ? 62609 : 62603, 62763, 13, 3, 10, chart, table_rule, chart_rule);
}
SortDialogParams ServiceSortParams(bool chart, uint16_t* table_rule, uint16_t* chart_rule) {
  return Params(chart ? 62611 : 62605, 62776, 10, 3, 8, chart, table_rule, chart_rule);
}

CSortDlg::CSortDlg(const SortDialogParams& p, QWidget* parent) : QDialog(parent), p_(p) {
  setObjectName(QStringLiteral("SortDialog"));
  p_.title = p_.title.substr(0, kTitleMax);
  valid_ = !p_.title.empty() && p_.first_string != 0 && p_.columns > 0;
  if (p_.chart_first < 0) p_.chart_first = 0;
  if (p_.chart_end > p_.columns) p_.chart_end = p_.columns;
  setWindowTitle(QString::fromStdString(p_.title) + ' ' + S(kStrSorting));

  auto* table_box = new QGroupBox(S(kStrTable));
  table_ = new QListWidget;
  table_->setObjectName(QStringLiteral("TableList"));  // control 1000
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  desc_ = new QRadioButton(S(kStrDescending));  // 1002
  asc_ = new QRadioButton(S(kStrAscending));    // 1003
  auto* group = new QButtonGroup(this);
  group->addButton(desc_);
  group->addButton(asc_);
  auto* tl = new QVBoxLayout(table_box);
  tl->addWidget(table_);
  auto* dir = new QHBoxLayout;
  dir->addWidget(desc_);
  dir->addWidget(asc_);
  dir->addStretch();
  tl->addLayout(dir);

  auto* chart_box = new QGroupBox(S(kStrChart));
  chart_ = new QListWidget;
  chart_->setObjectName(QStringLiteral("ChartList"));  // control 1001
  chart_->setSelectionMode(QAbstractItemView::MultiSelection);
  auto* cl = new QVBoxLayout(chart_box);
  cl->addWidget(chart_);
  auto* note = new QLabel(S(kStrChartNote));
  note->setWordWrap(true);
  cl->addWidget(note);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CSortDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CSortDlg::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(table_box, 0, 0);
  grid->addWidget(chart_box, 0, 1);
  grid->addWidget(buttons, 1, 0, 1, 2);

  if (!valid_) return;
  for (int c = 1; c <= p_.columns; ++c) table_->addItem(S(p_.first_string + static_cast<unsigned>(c) - 1));
  for (int c = p_.chart_first; c < p_.chart_end; ++c) chart_->addItem(S(p_.first_string + static_cast<unsigned>(c)));

  const uint16_t table_rule = p_.table_rule ? *p_.table_rule : 0;
  const int col = (table_rule & 0x7FFF) - 1;
  if (col >= 0 && col < table_->count()) {
    table_->setCurrentRow(col);
    table_->item(col)->setSelected(true);
  } else {
    table_->setCurrentRow(-1);
    table_->clearSelection();
  }
  ((table_rule & 0x8000) ? asc_ : desc_)->setChecked(true);
  const uint16_t chart_rule = p_.chart_rule ? *p_.chart_rule : 0;
  for (int k = 0; k < chart_->count(); ++k) {
    const int c = p_.chart_first + k + 1;  // 1-based column position
    chart_->item(k)->setSelected(c < 16 && (chart_rule & (1u << c)) != 0);
  }
  table_->setEnabled(!p_.chart_window);
  desc_->setEnabled(!p_.chart_window);
  asc_->setEnabled(!p_.chart_window);
  chart_->setEnabled(p_.chart_window);
}

int CSortDlg::exec() {
  if (!valid_) return QDialog::Rejected;
  return QDialog::exec();
}

uint16_t CSortDlg::Rule() const {
  if (!p_.chart_window) {
    uint16_t rule = 0;
    QList<QListWidgetItem*> sel = table_->selectedItems();
    if (!sel.isEmpty()) rule = static_cast<uint16_t>(table_->row(sel.front()) + 1);
    if (asc_->isChecked()) rule |= 0x8000;
    return rule;
  }
  uint16_t rule = 0;
  for (int k = 0; k < chart_->count(); ++k) {
    const int c = p_.chart_first + k + 1;
    if (chart_->item(k)->isSelected() && c < 16) rule |= static_cast<uint16_t>(1u << c);
  }
  return rule;
}

void CSortDlg::accept() {
  const uint16_t rule = Rule();
  if (p_.chart_window) {
    if (rule == 0) {
      ShowMessageId(this, kMsgNoChartItem, MsgIcon::kInformation);
      return;
    }
    if (p_.chart_rule) *p_.chart_rule = rule;
  } else if (p_.table_rule) {
    *p_.table_rule = rule;
  }
  QDialog::accept();
}

bool RunSortDialog(const SortDialogParams& p, QWidget* parent) {
  CSortDlg dlg(p, parent);
  return RunModal(dlg) == QDialog::Accepted;
}

}  // namespace nv
