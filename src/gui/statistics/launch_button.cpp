// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/statistics/launch_button.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <memory>

#include "base/strings.h"
#include "gui/app/registered_messages.h"
#include "gui/widgets/grid_wnd.h"

namespace nv {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

CGridWnd* GridOf(const QWidget* w) {
  for (QWidget* p = const_cast<QWidget*>(w); p; p = p->parentWidget())
    if (auto* g = qobject_cast<CGridWnd*>(p)) return g;
  return nullptr;
}

}  // namespace

QString RateButtonName() { return S(64033); }
QString DistButtonName() { return S(64032); }
QString AddrMenuName() { return S(64031); }

void CLaunchButton::DrawTriangle(QPainter* p, const QRect& cell) {
  static constexpr int kLines[5] = {9, 7, 5, 3, 1};
  p->save();
  p->setPen(QPen(QColor(0, 0, 255), 1));
  // The widest line is centred in the margin; the five lines centred vertically.
  const int x_mid = cell.right() - kTriangleMargin / 2;
  const int y0 = cell.top() + (cell.height() - 5) / 2;
  for (int i = 0; i < 5; ++i) {
    const int half = kLines[i] / 2;
    p->drawLine(x_mid - half, y0 + i, x_mid - half + kLines[i] - 1, y0 + i);
  }
  p->restore();
}

void CLaunchButton::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QWidget* w = option.widget;
  QStyle* style = w ? w->style() : QApplication::style();
  QStyleOptionButton b;
  b.rect = option.rect.adjusted(0, 0, -1, -1);
  b.state = QStyle::State_Enabled | QStyle::State_Raised;
  b.palette = option.palette;
  b.fontMetrics = option.fontMetrics;
  p->save();
  style->drawControl(QStyle::CE_PushButtonBevel, &b, p, w);
  const QRect text = option.rect.adjusted(3, 0, -kTriangleMargin, 0);
  p->setFont(option.font);
  p->setPen(option.palette.color(QPalette::ButtonText));
  const QString label = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                      text.width());
  p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, label);
  p->restore();
  DrawTriangle(p, option.rect);
}

bool CLaunchButton::editorEvent(QEvent* e, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                const QModelIndex& index) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // Taken, so a press never starts an editor or a drag selection.
      return static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton;
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton || !option.rect.contains(m->position().toPoint())) return false;
      if (CGridWnd* grid = GridOf(option.widget)) SendMsg(grid, Msg::LaunchCommand, uintptr_t(index.row() + 1), 0);
      return true;
    }
    default:
      return false;
  }
}

QSize CLaunchButton::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QString text = index.data(Qt::DisplayRole).toString();
  return {option.fontMetrics.horizontalAdvance(text) + 6 + kTriangleMargin, option.fontMetrics.height() + 6};
}

void RegisterLaunchButtons() {
  static bool done = false;
  if (done) return;
  done = true;
  auto button = std::make_shared<CLaunchButton>();
  GridCellDelegate::registerControl(RateButtonName(), button);
  GridCellDelegate::registerControl(DistButtonName(), button);
  // The table views' address cells use the same control, if they have not
  // put a control of their own under that name.
  if (!GridCellDelegate::control(AddrMenuName())) GridCellDelegate::registerControl(AddrMenuName(), button);
}

}  // namespace nv
