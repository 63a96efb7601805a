// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Draws and edits the cells of a grid from their GridCellStyle: fonts
// (scaled by the grid's zoom), colours, alignment, wrapping, and the cell
// controls — the plain edit, the drop-down lists CNotifyCombo and
// CNotifyTabCombo, the spin edit, read-only text, and controls that other
// windows register by name (the launch and menu buttons, for example).
#include <QHash>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>

namespace nv {

struct GridCellStyle;

// A cell control that a window adds to the grid by name. The grid draws
// the cell through paint() and hands it the mouse and key events of the
// cell; returning true from editorEvent() consumes the event.
class GridCellControl {
 public:
  virtual ~GridCellControl() = default;
  virtual void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const = 0;
  virtual bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                           const QModelIndex& index) {
    return false;
  }
  virtual QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const { return {}; }
};

class GridCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit GridCellDelegate(QObject* parent = nullptr);

  void setZoom(int percent) { zoom_ = percent; }
  int zoom() const { return zoom_; }
  // The font a cell is drawn with: `base` (already zoomed) changed by the style.
  QFont cellFont(const QFont& base, const GridCellStyle& s) const;

  // A cell whose text is "#BMP(n)" is drawn as picture n (the alarm log's
  // bells); the text stays what is copied and exported. Pictures come from
  // the program's resources (":/res/n") unless a source is set here.
  static void setPictureSource(std::function<QPixmap(int)> source);
  static QPixmap picture(int id);
  // The picture number of a "#BMP(n)" text, or -1.
  static int pictureNumber(const QString& text);

  // Controls registered here serve every grid of the program.
  static void registerControl(const QString& name, std::shared_ptr<GridCellControl> control);
  static GridCellControl* control(const QString& name);

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  bool editorEvent(QEvent* e, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 signals:
  // A drop-down cell's choice changed ("SelectChange"): the chosen index and
  // the cell's model row and column.
  void selectChange(int choice, int row, int col);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  int zoom_ = 100;
};

}  // namespace nv
