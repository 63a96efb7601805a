// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/blocking/week_timer_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/home.h"
#include "base/strings.h"
#include "gui/app/registered_messages.h"
#include "gui/blocking/button_pictures.h"
#include "gui/widgets/grid_wnd.h"
#include "gui/widgets/message_box.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

QToolButton* ProfileButton(QWidget* parent, ButtonPicture pic, unsigned tip) {
  auto* b = new QToolButton(parent);
  b->setIcon(ButtonIcon(pic));
  b->setIconSize(QSize(16, 16));
  b->setAutoRaise(false);
  b->setToolTip(S(tip));
  return b;
}

}  // namespace

QString CWeekTimerDlg::HourLabel(int hour) {
  if (hour == 0) return S(64111);
  if (hour == 12) return S(64112);
  if (hour < 12) return QString::fromStdString(Format("%u %s", unsigned(hour), Str(64113).c_str()));
  return QString::fromStdString(Format("%u %s", unsigned(hour - 12), Str(64114).c_str()));
}

QString CWeekTimerDlg::DayLabel(int day) { return S(64104 + static_cast<unsigned>(day)); }

QColor CWeekTimerDlg::MarkColor(bool on) { return on ? QColor(255, 0, 0) : QColor(255, 255, 240); }

CWeekTimerDlg::CWeekTimerDlg(QWidget* parent, WeekTimerOutputs outputs, std::string path)
    : QDialog(parent), out_(outputs), path_(path.empty() ? HomeFile("weektime.ini") : std::move(path)) {
  setWindowTitle(S(64604));

  combo_ = new QComboBox(this);
  combo_->setObjectName(QStringLiteral("1000"));
  combo_->setEditable(true);
  combo_->setInsertPolicy(QComboBox::NoInsert);
  combo_->setMinimumContentsLength(24);
  combo_->setToolTip(S(62538));
  combo_->lineEdit()->setMaxLength(127);
  new_ = ProfileButton(this, ButtonPicture::kNew, 62539);
  delete_ = ProfileButton(this, ButtonPicture::kDelete, 62540);
  check_ = ProfileButton(this, ButtonPicture::kCheckAll, 62541);
  clear_ = ProfileButton(this, ButtonPicture::kClearAll, 62542);
  new_->setObjectName(QStringLiteral("1001"));
  delete_->setObjectName(QStringLiteral("1002"));
  check_->setObjectName(QStringLiteral("1003"));
  clear_->setObjectName(QStringLiteral("1004"));

  grid_ = new CGridWnd(this);
  grid_->setObjectName(QStringLiteral("1009"));
  GridModel* m = grid_->gridModel();
  QStringList days;
  for (int d = 0; d < 7; ++d) days << DayLabel(d);
  m->setHeaders(days);
  m->setRowCount(24);
  for (int h = 0; h < 24; ++h) m->setRowHeader(h, HourLabel(h));
  GridCellStyle ro;
  ro.readOnly = true;
  m->setDefaultStyle(ro);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::NoSelection);
  grid_->setFocusPolicy(Qt::NoFocus);
  grid_->horizontalHeader()->setSectionsMovable(false);
  grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid_->horizontalHeader()->setDefaultSectionSize(44);
  grid_->verticalHeader()->setDefaultSectionSize(17);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  grid_->viewport()->installEventFilter(this);

  auto* top = new QHBoxLayout;
  top->addWidget(combo_, 1);
  top->addWidget(new_);
  top->addWidget(delete_);
  top->addSpacing(12);
  top->addWidget(check_);
  top->addWidget(clear_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(grid_, 1);
  layout->addWidget(buttons);

  connect(combo_, &QComboBox::activated, this, [this](int i) { Select(i); });
  connect(combo_->lineEdit(), &QLineEdit::textEdited, this, &CWeekTimerDlg::OnRename);
  connect(new_, &QToolButton::clicked, this, &CWeekTimerDlg::OnNew);
  connect(delete_, &QToolButton::clicked, this, &CWeekTimerDlg::OnDelete);
  connect(check_, &QToolButton::clicked, this, [this] {
    list_.CheckAll(selected_);
    Repaint();
  });
  connect(clear_, &QToolButton::clicked, this, [this] {
    list_.ClearAll(selected_);
    Repaint();
  });

  // Opening: Next (0 prepares the file), the profiles, the first selection.
  list_.Load(path_);
  selected_ = list_.ClampIndex(out_.index ? *out_.index : 0);
  FillCombo();
  if (out_.row_mode) {
    // A profile of the row's own, started from its current choice.
    int made = -1;
    if (list_.New(selected_, &made) == WeekTimerList::Result::kOk) {
      prepared_ = true;
      prepared_id_ = list_.profiles[static_cast<size_t>(made)].id;
      selected_ = made;
      FillCombo();
    } else {
      ShowMessageId(this, 64130, MsgIcon::kInformation);
    }
  }

  // The grid is painted from the selected profile once the dialog runs.
  PostMsg(this, Msg::DataChange);
  Repaint();

  const int w = grid_->verticalHeader()->sizeHint().width() + 7 * 44 + 2 * grid_->frameWidth();
  const int h = grid_->horizontalHeader()->sizeHint().height() + 24 * 17 + 2 * grid_->frameWidth();
  grid_->setMinimumSize(w, h);
}

void CWeekTimerDlg::FillCombo() {
  QSignalBlocker block(combo_);
  combo_->clear();
  for (const WeekTimerProfile& p : list_.profiles) combo_->addItem(QString::fromStdString(p.name));
  combo_->setCurrentIndex(list_.profiles.empty() ? -1 : selected_);
}

void CWeekTimerDlg::Select(int index) {
  if (index < 0 || index >= static_cast<int>(list_.profiles.size())) return;
  selected_ = index;
  {
    QSignalBlocker block(combo_);
    combo_->setCurrentIndex(index);
  }
  Repaint();
}

void CWeekTimerDlg::OnRename(const QString& text) {
  // An empty text is no name: the profile keeps its last one.
  if (text.isEmpty() || selected_ < 0 || selected_ >= static_cast<int>(list_.profiles.size())) return;
  const std::string name = text.left(127).toStdString();
  list_.profiles[static_cast<size_t>(selected_)].name = name;
  QLineEdit* edit = combo_->lineEdit();
  const int cursor = edit->cursorPosition();
  {
    QSignalBlocker block(combo_);
    combo_->setItemText(selected_, QString::fromStdString(name));
  }
  edit->setText(text);
  edit->setCursorPosition(cursor);
}

void CWeekTimerDlg::OnNew() {
  int made = -1;
  if (list_.New(selected_, &made) != WeekTimerList::Result::kOk) {
    ShowMessageId(this, 64130, MsgIcon::kInformation);
    return;
  }
  selected_ = made;
  FillCombo();
  Repaint();
}

void CWeekTimerDlg::OnDelete() {
  if (selected_ <= 0) {
    ShowMessageId(this, 64131, MsgIcon::kInformation);
    return;
  }
  if (!AskYesNo(this, 64087)) return;
  const bool prepared_goes =
      prepared_ && list_.profiles[static_cast<size_t>(selected_)].id == prepared_id_;
  int sel = selected_;
  list_.Delete(selected_, &sel);
  // Deleting the profile prepared for the row leaves nothing for OK to drop.
  if (prepared_goes) prepared_ = false;
  selected_ = list_.ClampIndex(sel);
  FillCombo();
  Repaint();
}

void CWeekTimerDlg::Toggle(int hour, int day) {
  if (selected_ < 0 || selected_ >= static_cast<int>(list_.profiles.size())) return;
  uint8_t& mark = list_.profiles[static_cast<size_t>(selected_)].schedule.marks[WeekHourIndex(day, hour)];
  mark = mark ? 0 : 1;
  GridCellStyle s;
  s.background = MarkColor(mark != 0);
  grid_->gridModel()->setCellStyle(hour, day, s);
}

void CWeekTimerDlg::Repaint() {
  GridModel* m = grid_->gridModel();
  const WeekSchedule* sched =
      selected_ >= 0 && selected_ < static_cast<int>(list_.profiles.size())
          ? &list_.profiles[static_cast<size_t>(selected_)].schedule
          : nullptr;
  for (int h = 0; h < 24; ++h)
    for (int d = 0; d < 7; ++d) {
      GridCellStyle s;
      s.background = MarkColor(sched && sched->marks[WeekHourIndex(d, h)] != 0);
      m->setCellStyle(h, d, s);
    }
}

bool CWeekTimerDlg::event(QEvent* e) {
  if (AsMsg(e, Msg::DataChange)) {
    Repaint();
    return true;
  }
  return QDialog::event(e);
}

bool CWeekTimerDlg::eventFilter(QObject* watched, QEvent* e) {
  if (watched == grid_->viewport() &&
      (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick)) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() == Qt::LeftButton || me->button() == Qt::RightButton) {
      QModelIndex i = grid_->indexAt(me->position().toPoint());
      if (i.isValid()) Toggle(i.row(), i.column());
    }
    return true;
  }
  return QDialog::eventFilter(watched, e);
}

void CWeekTimerDlg::accept() {
  if (list_.profiles.empty()) {
    QDialog::accept();
    return;
  }
  WeekTimerList result = list_;
  int sel = selected_;
  if (out_.row_mode && prepared_) {
    // The profile prepared for the row stays only when it is the chosen one.
    // It is the last one unless the user made more with New; those stay.
    const int at = result.IndexOfId(prepared_id_);
    if (at == static_cast<int>(result.profiles.size()) - 1) {
      result.FinishRowMode(sel);
    } else if (at >= 0 && at != sel) {
      result.profiles.erase(result.profiles.begin() + at);
      if (at < sel) --sel;
    }
  }
  sel = result.ClampIndex(sel);
  if (!result.Save(path_)) {
    ShowMessage(this, S(64124).replace(QStringLiteral("%1"), QString::fromStdString(path_)), MsgIcon::kExclamation);
    return;
  }
  list_ = std::move(result);
  selected_ = sel;
  const WeekTimerProfile& p = list_.profiles[static_cast<size_t>(sel)];
  if (out_.name) *out_.name = p.name;
  if (out_.index) *out_.index = sel;
  if (out_.id) *out_.id = p.id;
  QDialog::accept();
}

}  // namespace nv
