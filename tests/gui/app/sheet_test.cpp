// SPDX-License-Identifier: GPL-3.0-or-later
// Bitmap sheets and pages: the tiled background.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "gui/widgets/bitmap_sheet.h"

namespace nv::testing {
namespace {

TEST(BitmapSheet, TheMarbleIsTiledUnscaledFromTheTopLeft) {
  QPixmap marble = LoadSheetPicture(kSheetBackground);
  ASSERT_FALSE(marble.isNull());
  EXPECT_EQ(marble.size(), QSize(74, 67));
  QImage canvas(200, 150, QImage::Format_RGB32);
  canvas.fill(Qt::red);
  {
    QPainter p(&canvas);
    TileBackground(p, canvas.rect(), marble);
  }
  const QImage src = marble.toImage().convertToFormat(QImage::Format_RGB32);
  // Every point of the area is covered by the tile at (x mod 74, y mod 67).
  for (QPoint pt : {QPoint(0, 0), QPoint(73, 66), QPoint(74, 0), QPoint(80, 70), QPoint(199, 149), QPoint(150, 10)})
    EXPECT_EQ(canvas.pixel(pt), src.pixel(pt.x() % 74, pt.y() % 67)) << pt.x() << "," << pt.y();
}

TEST(BitmapSheet, PagesCarryThePictureAndTheSheetOpensOnItsFirstPage) {
  CBitmapSheet sheet(62682, nullptr, 1);
  EXPECT_TRUE(sheet.HasBackgroundImage());
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Preferences"));
  auto* a = new CBitmapPage(QStringLiteral("A"), kSheetBackground);
  auto* b = new CBitmapPage(QStringLiteral("B"), 0);
  sheet.AddPage(a);
  sheet.AddPage(b);
  EXPECT_TRUE(a->HasBackgroundImage());
  EXPECT_FALSE(b->HasBackgroundImage());
  // True colour: no low-colour handling.
  EXPECT_FALSE(a->ImageLowColor());
  sheet.show();
  EXPECT_EQ(sheet.ActiveIndex(), 1);
  EXPECT_EQ(sheet.Page(0), a);
  a->SetBackgroundImage(0);
  EXPECT_FALSE(a->HasBackgroundImage());
}

}  // namespace
}  // namespace nv::testing
