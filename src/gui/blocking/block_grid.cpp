// SPDX-License-Identifier: GPL-3.0-or-later
// The Blocking List grid of the policy dialog: its Service and Direction
// editors and the addresses dropped on it.
#include "gui/blocking/block_dialog.h"

#include <arpa/inet.h>

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/strings.h"
#include "gui/app/app_extensions.h"
#include "gui/app/main_frame.h"
#include "gui/app/registered_messages.h"
#include "gui/app/netvane_app.h"
#include "gui/blocking/button_pictures.h"
#include "gui/widgets/grid_delegate.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/message_box.h"
#include "gui/widgets/pane_bar.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"
#include "refdb/rdm_mutexes.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

bool ValidDirection(uint16_t d) { return d >= 1 && d <= 3; }

// The Service column's editor: a drop-down of two columns with headers.
class ServiceDelegate : public GridCellDelegate {
 public:
  using GridCellDelegate::GridCellDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QVariant v = index.data(GridModel::StyleRole);
    GridCellStyle s = v.canConvert<GridCellStyle>() ? v.value<GridCellStyle>() : GridCellStyle{};
    if (s.readOnly.value_or(false)) return nullptr;
    auto* box = new QComboBox(parent);
    auto* model = new QStandardItemModel(0, 2, box);
    model->setHorizontalHeaderLabels({S(62877), S(62878)});
    for (const QString& c : s.choices.value_or(QStringList())) {
      auto* port = new QStandardItem(c.section('\t', 0, 0));
      port->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      model->appendRow({port, new QStandardItem(c.section('\t', 1))});
    }
    auto* view = new QTreeView(box);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setAllColumnsShowFocus(true);
    view->setUniformRowHeights(true);
    box->setModel(model);
    box->setView(view);
    box->setModelColumn(0);
    view->header()->setStretchLastSection(true);
    view->resizeColumnToContents(0);
    view->resizeColumnToContents(1);
    view->setMinimumWidth(view->columnWidth(0) + std::max(view->columnWidth(1), 120) + 24);
    auto* self = const_cast<ServiceDelegate*>(this);
    connect(box, &QComboBox::activated, self, [self, box] {
      emit self->commitData(box);
      emit self->closeEditor(box);
    });
    return box;
  }
};

// The Direction cell: the rule's direction as one of three pictures, chosen
// from a drop-down list of the pictures.
class BlockDirectionControl : public GridCellControl {
 public:
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    QStyleOptionViewItem bg = option;
    bg.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &bg, p, w);
    const int dir = index.data(Qt::EditRole).toInt();
    QPixmap pm = DirectionPicture(ValidDirection(static_cast<uint16_t>(dir)) ? dir - 1 : 0);
    p->save();
    // A row out of use shows the first picture, faded.
    if (!ValidDirection(static_cast<uint16_t>(dir)) || !(option.state & QStyle::State_Enabled)) p->setOpacity(0.35);
    QRect r = option.rect;
    QPoint at(r.left() + std::max(2, (r.width() - pm.width()) / 2), r.top() + (r.height() - pm.height()) / 2);
    p->drawPixmap(at, pm);
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {kDirectionPictureWidth + 8, kDirectionPictureHeight + 4};
  }

  bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    bool open = false;
    if (e->type() == QEvent::MouseButtonPress) open = static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      open = k->key() == Qt::Key_Space || k->key() == Qt::Key_F4 ||
             (k->key() == Qt::Key_Down && (k->modifiers() & Qt::AltModifier));
    }
    if (!open || !(option.state & QStyle::State_Enabled) || !(index.flags() & Qt::ItemIsEditable)) return false;
    auto* grid = qobject_cast<CGridWnd*>(const_cast<QWidget*>(option.widget));
    if (!grid) return false;
    ShowList(grid, model, index, option.rect);
    return true;
  }

  static void ShowList(CGridWnd* grid, QAbstractItemModel* model, const QModelIndex& index, const QRect& cell) {
    auto* list = new QListWidget(grid);
    list->setObjectName(QStringLiteral("BlockDirectionList"));
    list->setWindowFlags(Qt::Popup);
    list->setAttribute(Qt::WA_DeleteOnClose);
    list->setIconSize(QSize(kDirectionPictureWidth, kDirectionPictureHeight));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int i = 0; i < 3; ++i) {
      auto* item = new QListWidgetItem(QIcon(DirectionPicture(i)), QString(), list);
      item->setSizeHint(QSize(kDirectionPictureWidth + 12, kDirectionPictureHeight + 6));
    }
    const int dir = index.data(Qt::EditRole).toInt();
    list->setCurrentRow(ValidDirection(static_cast<uint16_t>(dir)) ? dir - 1 : 0);
    list->setFixedSize(kDirectionPictureWidth + 16, 3 * (kDirectionPictureHeight + 6) + 2 * list->frameWidth());
    QPersistentModelIndex at(index);
    QPointer<QAbstractItemModel> m(model);
    QPointer<CGridWnd> g(grid);
    auto choose = [list, at, m, g](QListWidgetItem* item) {
      const int choice = list->row(item);
      list->close();
      if (!m || !at.isValid() || choice < 0) return;
      m->setData(at, qint64(choice + 1));
      // Choosing the picture a row out of use already shows still counts.
      if (g) emit g->selectChange(choice, at.row(), at.column());
    };
    QObject::connect(list, &QListWidget::itemClicked, list, choose);
    QObject::connect(list, &QListWidget::itemActivated, list, choose);
    list->move(grid->viewport()->mapToGlobal(cell.bottomLeft()));
    list->show();
    list->setFocus();
  }
};
}  // namespace

void RegisterBlockDirectionControl() {
  GridCellDelegate::registerControl(S(64091), std::make_shared<BlockDirectionControl>());
}
// ---------------------------------------------------------------- grid

CBlockGrid::CBlockGrid(QWidget* parent) : CGridWnd(parent) {
  GridModel* m = gridModel();
  m->setHeaders({S(64098), S(64099), S(64100), S(64101)});
  m->setRowCount(kRows);
  GridCellStyle service;
  service.control = QStringLiteral("tabcombo");
  m->setColumnStyle(kService, service);
  GridCellStyle direction;
  direction.control = S(64091);
  m->setColumnStyle(kDirection, direction);
  GridCellStyle schedule;
  schedule.control = QStringLiteral("combo");
  schedule.hAlign = Qt::AlignLeft;  // a name, though the cell holds the choice's number
  m->setColumnStyle(kSchedule, schedule);

  auto* svc = new ServiceDelegate(this);
  setItemDelegateForColumn(kService, svc);
  connect(svc, &GridCellDelegate::selectChange, this, &CGridWnd::selectChange);

  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setStretchLastSection(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  // Wide enough for the longest IPv6 text with a host name after it.
  setColumnWidth(kAddress, std::max(190, fontMetrics().horizontalAdvance(QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff, ")) + 16));
  setColumnWidth(kService, 80);
  setColumnWidth(kDirection, kDirectionPictureWidth + 12);
  setColumnWidth(kSchedule, 150);
  verticalHeader()->setDefaultSectionSize(std::max(verticalHeader()->defaultSectionSize(), kDirectionPictureHeight + 4));
}

void CBlockGrid::SetServiceChoices(const QStringList& choices) {
  GridCellStyle s;
  s.control = QStringLiteral("tabcombo");
  s.choices = choices;
  gridModel()->setColumnStyle(kService, s);
}

void CBlockGrid::SetScheduleChoices(const QStringList& choices) {
  GridCellStyle s;
  s.control = QStringLiteral("combo");
  s.hAlign = Qt::AlignLeft;
  s.choices = choices;
  gridModel()->setColumnStyle(kSchedule, s);
}

bool CBlockGrid::AcceptsDropAt(const QPoint& pos, const QMimeData* data) const {
  if (!isEnabled() || !data || !data->hasText() || data->text().isEmpty()) return false;
  QModelIndex i = indexAt(pos);
  return i.isValid() && i.column() == kAddress;
}

void CBlockGrid::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData() && e->mimeData()->hasText() && isEnabled())
    e->acceptProposedAction();
  else
    e->ignore();
}

void CBlockGrid::dragMoveEvent(QDragMoveEvent* e) {
  if (AcceptsDropAt(e->position().toPoint(), e->mimeData()))
    e->acceptProposedAction();
  else
    e->ignore();
}

void CBlockGrid::dropEvent(QDropEvent* e) {
  const QPoint pos = e->position().toPoint();
  if (!AcceptsDropAt(pos, e->mimeData())) {
    e->ignore();
    return;
  }
  QModelIndex i = indexAt(pos);
  // The first line only: a host's text is one line.
  QString text = e->mimeData()->text().section('\n', 0, 0).trimmed();
  gridModel()->setData(i, text);
  setCurrentIndex(i);
  e->acceptProposedAction();
}

}  // namespace nv
