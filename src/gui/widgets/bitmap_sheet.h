// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Property sheets and pages with a tiled picture behind their controls.
// Every sheet of the program (Preferences, Display Filter, Traffic Blocking
// Policy) is a CBitmapSheet and every page a CBitmapPage; all use picture
// 148, a light grey marble.
//
// Labels, check boxes and radio buttons show the picture behind their text
// (Qt draws them without a background of their own); edits, lists, combo
// boxes, sliders and the like keep their normal look. On palette displays
// the original realised the picture's palette; every display this program
// runs on has true colour, so there is no palette to handle.
#include <QDialog>
#include <QPixmap>
#include <QWidget>

class QTabWidget;
class QDialogButtonBox;

namespace nv {

constexpr unsigned kSheetBackground = 148;

// The tiling itself: `image` copied unscaled from the top-left corner, left
// to right, rows top to bottom, until `area` is covered.
void TileBackground(QPainter& p, const QRect& area, const QPixmap& image);

class CBitmapPage : public QWidget {
  Q_OBJECT
 public:
  // caption_id 0: no caption of its own (the caller's text, or none).
  explicit CBitmapPage(unsigned caption_id = 0, unsigned bitmap = kSheetBackground, QWidget* parent = nullptr);
  CBitmapPage(const QString& caption, unsigned bitmap, QWidget* parent = nullptr);

  QString Caption() const { return caption_; }
  // Replaces the background picture (0: none).
  void SetBackgroundImage(unsigned bitmap);
  bool HasBackgroundImage() const { return !image_.isNull(); }
  const QPixmap& BackgroundImage() const { return image_; }
  bool ImageLowColor() const { return low_color_; }

  // A control on the picture: drawn without a background of its own.
  virtual void TransparentCtlColor(QWidget* control);
  virtual void SetImageLowColor(bool on) { low_color_ = on; }
  // The brush behind transparent controls: none.
  virtual QBrush GetHollowBrush() const { return Qt::NoBrush; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString caption_;
  QPixmap image_;
  bool low_color_ = false;
};

class CBitmapSheet : public QDialog {
  Q_OBJECT
 public:
  CBitmapSheet(unsigned caption_id, QWidget* parent = nullptr, int first_page = 0,
               unsigned bitmap = kSheetBackground);
  CBitmapSheet(const QString& caption, QWidget* parent = nullptr, int first_page = 0,
               unsigned bitmap = kSheetBackground);

  // Pages in order; the sheet takes ownership.
  int AddPage(CBitmapPage* page);
  int PageCount() const;
  CBitmapPage* Page(int index) const;
  int ActiveIndex() const;
  void SetActivePage(int index);
  QTabWidget* Tabs() const { return tabs_; }
  QDialogButtonBox* Buttons() const { return buttons_; }

  void SetBackgroundImage(unsigned bitmap);
  bool HasBackgroundImage() const { return !image_.isNull(); }
  const QPixmap& BackgroundImage() const { return image_; }
  bool ImageLowColor() const { return low_color_; }
  virtual void TransparentCtlColor(QWidget* control);
  virtual void SetImageLowColor(bool on) { low_color_ = on; }
  virtual QBrush GetHollowBrush() const { return Qt::NoBrush; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void Build();

  QTabWidget* tabs_ = nullptr;
  QDialogButtonBox* buttons_ = nullptr;
  QPixmap image_;
  bool low_color_ = false;
  int first_page_ = 0;
};

// The picture of a bitmap number (148), or a null pixmap.
QPixmap LoadSheetPicture(unsigned bitmap);
// What SetImageLowColor is given for a picture on the current screen.
bool ImageNeedsLowColor(const QPixmap& image);

}  // namespace nv
