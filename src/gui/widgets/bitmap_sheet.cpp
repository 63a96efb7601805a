// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/bitmap_sheet.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "base/strings.h"

namespace nv {

QPixmap LoadSheetPicture(unsigned bitmap) {
  if (bitmap == 0) return {};
  return QPixmap(QStringLiteral(":/res/%1").arg(bitmap));
}

bool ImageNeedsLowColor(const QPixmap& image) {
  const QScreen* scr = QGuiApplication::primaryScreen();
  // 1 only on a screen of 8 or fewer bits per pixel with a picture that has
  // no colour table.
  return scr && scr->depth() <= 8 && image.toImage().colorCount() == 0;
}

void TileBackground(QPainter& p, const QRect& area, const QPixmap& image) {
  if (image.isNull()) return;
  const int w = image.width(), h = image.height();
  for (int y = area.top(); y <= area.bottom(); y += h)
    for (int x = area.left(); x <= area.right(); x += w) p.drawPixmap(x, y, image);
}

// ---------------------------------------------------------------- page

CBitmapPage::CBitmapPage(unsigned caption_id, unsigned bitmap, QWidget* parent)
    : CBitmapPage(caption_id ? QString::fromStdString(Str(caption_id)) : QString(), bitmap, parent) {}

CBitmapPage::CBitmapPage(const QString& caption, unsigned bitmap, QWidget* parent)
    : QWidget(parent), caption_(caption) {
  if (bitmap) SetBackgroundImage(bitmap);
}

void CBitmapPage::SetBackgroundImage(unsigned bitmap) {
  image_ = LoadSheetPicture(bitmap);
  SetImageLowColor(ImageNeedsLowColor(image_));
  update();
}

void CBitmapPage::TransparentCtlColor(QWidget* control) {
  if (!control) return;
  control->setAutoFillBackground(false);
  control->setAttribute(Qt::WA_TranslucentBackground, false);
}

void CBitmapPage::paintEvent(QPaintEvent* e) {
  if (image_.isNull()) {
    QWidget::paintEvent(e);
    return;
  }
  QPainter p(this);
  TileBackground(p, rect(), image_);
}

// ---------------------------------------------------------------- sheet

CBitmapSheet::CBitmapSheet(unsigned caption_id, QWidget* parent, int first_page, unsigned bitmap)
    : CBitmapSheet(QString::fromStdString(Str(caption_id)), parent, first_page, bitmap) {}

CBitmapSheet::CBitmapSheet(const QString& caption, QWidget* parent, int first_page, unsigned bitmap)
    : QDialog(parent), first_page_(first_page) {
  setWindowTitle(caption);
  Build();
  if (bitmap) SetBackgroundImage(bitmap);
}

void CBitmapSheet::Build() {
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  // The pages paint the picture; the tab frame must not cover it.
  tabs_->setDocumentMode(false);
  layout->addWidget(tabs_);
  buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons_);
}

int CBitmapSheet::AddPage(CBitmapPage* page) { return tabs_->addTab(page, page->Caption()); }
int CBitmapSheet::PageCount() const { return tabs_->count(); }
CBitmapPage* CBitmapSheet::Page(int index) const { return qobject_cast<CBitmapPage*>(tabs_->widget(index)); }
int CBitmapSheet::ActiveIndex() const { return tabs_->currentIndex(); }
void CBitmapSheet::SetActivePage(int index) {
  if (index >= 0 && index < tabs_->count()) tabs_->setCurrentIndex(index);
}

void CBitmapSheet::showEvent(QShowEvent* e) {
  if (first_page_ >= 0) {
    SetActivePage(first_page_);
    first_page_ = -1;  // only the first showing opens on the given page
  }
  QDialog::showEvent(e);
}

void CBitmapSheet::SetBackgroundImage(unsigned bitmap) {
  image_ = LoadSheetPicture(bitmap);
  SetImageLowColor(ImageNeedsLowColor(image_));
  update();
}

void CBitmapSheet::TransparentCtlColor(QWidget* control) {
  if (control) control->setAutoFillBackground(false);
}

void CBitmapSheet::paintEvent(QPaintEvent* e) {
  if (image_.isNull()) {
    QDialog::paintEvent(e);
    return;
  }
  QPainter p(this);
  TileBackground(p, rect(), image_);
}

}  // namespace nv
