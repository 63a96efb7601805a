// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_delegate.h"

#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QPainter>
#include <QSpinBox>

#include "gui/widgets/grid_model.h"

namespace nv {

static QHash<QString, std::shared_ptr<GridCellControl>>& Controls() {
  static QHash<QString, std::shared_ptr<GridCellControl>> controls;
  return controls;
}

static std::function<QPixmap(int)>& PictureSource() {
  static std::function<QPixmap(int)> source;
  return source;
}

void GridCellDelegate::setPictureSource(std::function<QPixmap(int)> source) { PictureSource() = std::move(source); }

QPixmap GridCellDelegate::picture(int id) {
  if (PictureSource()) return PictureSource()(id);
  QIcon icon(QStringLiteral(":/res/%1").arg(id));
  return icon.isNull() ? QPixmap() : icon.pixmap(16, 16);
}

int GridCellDelegate::pictureNumber(const QString& text) {
  if (!text.startsWith(QLatin1String("#BMP(")) || !text.endsWith(')')) return -1;
  bool ok = false;
  int n = text.mid(5, text.size() - 6).toInt(&ok);
  return ok && n >= 0 ? n : -1;
}

GridCellDelegate::GridCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void GridCellDelegate::registerControl(const QString& name, std::shared_ptr<GridCellControl> control) {
  Controls().insert(name, std::move(control));
}

GridCellControl* GridCellDelegate::control(const QString& name) {
  auto it = Controls().constFind(name);
  return it == Controls().cend() ? nullptr : it->get();
}

static GridCellStyle StyleOf(const QModelIndex& index) {
  QVariant v = index.data(GridModel::StyleRole);
  return v.canConvert<GridCellStyle>() ? v.value<GridCellStyle>() : GridCellStyle{};
}

QFont GridCellDelegate::cellFont(const QFont& base, const GridCellStyle& s) const {
  QFont f = base;
  if (s.fontFamily && !s.fontFamily->isEmpty()) f.setFamily(*s.fontFamily);
  if (s.pointSize && *s.pointSize > 0) f.setPointSizeF(*s.pointSize * zoom_ / 100.0);
  if (s.bold) f.setBold(*s.bold);
  if (s.italic) f.setItalic(*s.italic);
  if (s.underline) f.setUnderline(*s.underline);
  if (s.strikeout) f.setStrikeOut(*s.strikeout);
  return f;
}

void GridCellDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  GridCellStyle s = StyleOf(index);
  option->font = cellFont(option->font, s);
  option->fontMetrics = QFontMetrics(option->font);
  if (s.wrap) {
    if (*s.wrap) option->features |= QStyleOptionViewItem::WrapText;
    else option->features &= ~QStyleOptionViewItem::WrapText;
  }
}

static GridCellControl* CustomControl(const GridCellStyle& s) {
  if (!s.control || s.control->isEmpty()) return nullptr;
  static const QStringList builtin = {"combo", "tabcombo", "spin", "static"};
  if (builtin.contains(*s.control)) return nullptr;
  return GridCellDelegate::control(*s.control);
}

void GridCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  GridCellStyle s = StyleOf(index);
  if (GridCellControl* c = CustomControl(s)) {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    c->paint(p, opt, index);
    return;
  }
  int pic = pictureNumber(index.data(Qt::DisplayRole).toString());
  if (pic >= 0) {
    QPixmap px = picture(pic);
    if (!px.isNull()) {
      QStyleOptionViewItem opt = option;
      initStyleOption(&opt, index);
      opt.text.clear();
      QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
      style->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);  // background and selection
      QSize sz = px.deviceIndependentSize().toSize().boundedTo(option.rect.size());
      QRect target(QPoint(0, 0), sz);
      target.moveCenter(option.rect.center());
      p->drawPixmap(target, px);
      return;
    }
  }
  QStyledItemDelegate::paint(p, option, index);
}

QSize GridCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  GridCellStyle s = StyleOf(index);
  if (GridCellControl* c = CustomControl(s)) {
    QSize sz = c->sizeHint(option, index);
    if (sz.isValid()) return sz;
  }
  return QStyledItemDelegate::sizeHint(option, index);
}

QWidget* GridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
  GridCellStyle s = StyleOf(index);
  if (s.readOnly.value_or(false)) return nullptr;
  QString kind = s.control.value_or(QString());
  if (kind == "static" || CustomControl(s)) return nullptr;
  if (kind == "combo" || kind == "tabcombo") {
    auto* box = new QComboBox(parent);
    for (const QString& choice : s.choices.value_or(QStringList())) {
      // A tab-separated choice shows its columns side by side in the list.
      box->addItem(kind == "tabcombo" ? QString(choice).replace('\t', "    ") : choice);
    }
    auto* self = const_cast<GridCellDelegate*>(this);
    connect(box, &QComboBox::activated, self, [self, box] {
      emit self->commitData(box);
      emit self->closeEditor(box);
    });
    return box;
  }
  if (kind == "spin") {
    auto* spin = new QSpinBox(parent);
    spin->setRange(s.spinMin.value_or(0), s.spinMax.value_or(std::numeric_limits<int>::max()));
    return spin;
  }
  return QStyledItemDelegate::createEditor(parent, option, index);
}

void GridCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* box = qobject_cast<QComboBox*>(editor)) {
    box->setCurrentIndex(index.data(Qt::EditRole).toInt());
    return;
  }
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    spin->setValue(index.data(Qt::EditRole).toInt());
    return;
  }
  QStyledItemDelegate::setEditorData(editor, index);
}

void GridCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  if (auto* box = qobject_cast<QComboBox*>(editor)) {
    QVariant old = index.data(Qt::EditRole);
    int choice = box->currentIndex();
    if (old.typeId() != QMetaType::QString && old.isValid() && old.toInt() == choice) return;
    if (model->setData(index, qint64(choice)))
      emit const_cast<GridCellDelegate*>(this)->selectChange(choice, index.row(), index.column());
    return;
  }
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    spin->interpretText();
    model->setData(index, qint64(spin->value()));
    return;
  }
  QStyledItemDelegate::setModelData(editor, model, index);
}

bool GridCellDelegate::editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
  if (GridCellControl* c = CustomControl(StyleOf(index))) return c->editorEvent(e, model, option, index);
  return QStyledItemDelegate::editorEvent(e, model, option, index);
}

}  // namespace nv
