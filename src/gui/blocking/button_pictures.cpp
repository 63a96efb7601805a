// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/blocking/button_pictures.h"

#include <QPainter>
#include <QPainterPath>

namespace nv {
namespace {

const QColor kInk(0x20, 0x30, 0x50);

void Page(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(0xFA, 0xFA, 0xF4));
  QPolygonF sheet({{3.5, 1.5}, {10.5, 1.5}, {13.5, 4.5}, {13.5, 14.5}, {3.5, 14.5}});
  p.drawPolygon(sheet);
  p.drawLine(QPointF(10.5, 1.5), QPointF(10.5, 4.5));
  p.drawLine(QPointF(10.5, 4.5), QPointF(13.5, 4.5));
}

void Cross(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(0xC0, 0x10, 0x10), 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void SmallGrid(QPainter& p, const QColor& fill) {
  p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      p.setBrush(fill);
      p.drawRect(QRectF(1.5 + c * 4.5, 1.5 + r * 4.5, 4, 4));
    }
}

void Globe(QPainter& p, const QRectF& r) {
  p.setPen(QPen(QColor(0x10, 0x40, 0x90), 1));
  QRadialGradient g(r.center() - QPointF(r.width() / 5, r.height() / 5), r.width() * 0.7);
  g.setColorAt(0, QColor(0x9C, 0xD0, 0xFF));
  g.setColorAt(1, QColor(0x20, 0x64, 0xC8));
  p.setBrush(g);
  p.drawEllipse(r);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0xE8, 0xF4, 0xFF), 0.8));
  p.drawEllipse(QRectF(r.center().x() - r.width() / 5, r.top(), r.width() * 2 / 5, r.height()));
  p.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
  p.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
  p.drawLine(QPointF(r.left() + r.width() * 0.1, r.top() + r.height() * 0.28),
             QPointF(r.right() - r.width() * 0.1, r.top() + r.height() * 0.28));
  p.drawLine(QPointF(r.left() + r.width() * 0.1, r.bottom() - r.height() * 0.28),
             QPointF(r.right() - r.width() * 0.1, r.bottom() - r.height() * 0.28));
}

void House(QPainter& p, const QRectF& r) {
  const double w = r.width(), h = r.height();
  QRectF body(r.left() + w * 0.16, r.top() + h * 0.45, w * 0.68, h * 0.55);
  p.setPen(QPen(QColor(0x60, 0x40, 0x20), 1));
  p.setBrush(QColor(0xF2, 0xDE, 0xB0));
  p.drawRect(body);
  QPolygonF roof({{r.left(), r.top() + h * 0.5}, {r.center().x(), r.top()}, {r.right(), r.top() + h * 0.5}});
  p.setBrush(QColor(0xB8, 0x30, 0x20));
  p.drawPolygon(roof);
  p.setBrush(QColor(0x70, 0x48, 0x20));
  p.drawRect(QRectF(r.center().x() - w * 0.1, body.top() + body.height() * 0.35, w * 0.2, body.height() * 0.65));
}

void ArrowHead(QPainter& p, QPointF tip, double dir) {
  QPolygonF head({tip, tip + QPointF(-5 * dir, -3.5), tip + QPointF(-5 * dir, 3.5)});
  p.drawPolygon(head);
}

}  // namespace

QIcon ButtonIcon(ButtonPicture which) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case ButtonPicture::kNew: {
      Page(p);
      p.setPen(QPen(QColor(0x10, 0x80, 0x10), 2));
      p.drawLine(QPointF(8.5, 6.5), QPointF(8.5, 12.5));
      p.drawLine(QPointF(5.5, 9.5), QPointF(11.5, 9.5));
      break;
    }
    case ButtonPicture::kDelete:
      Page(p);
      Cross(p, QRectF(5.5, 6.5, 6, 6));
      break;
    case ButtonPicture::kCheckAll: SmallGrid(p, QColor(255, 0, 0)); break;
    case ButtonPicture::kClearAll: SmallGrid(p, QColor(255, 255, 240)); break;
    case ButtonPicture::kSites: Globe(p, QRectF(1.5, 1.5, 13, 13)); break;
    case ButtonPicture::kPorts: {
      p.setPen(QPen(kInk, 1));
      p.setBrush(QColor(0xE0, 0xE0, 0xE0));
      p.drawRoundedRect(QRectF(1.5, 4.5, 13, 8), 1.5, 1.5);
      p.setBrush(QColor(0x30, 0x30, 0x30));
      for (int i = 0; i < 4; ++i) p.drawRect(QRectF(3 + i * 2.8, 7, 1.6, 3));
      break;
    }
    case ButtonPicture::kWeekTimer: {
      p.setPen(QPen(kInk, 1.2));
      p.setBrush(QColor(0xFF, 0xFF, 0xF0));
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.setPen(QPen(QColor(0xC0, 0, 0), 1.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8), QPointF(8, 3.8));
      p.drawLine(QPointF(8, 8), QPointF(11, 9.5));
      break;
    }
    case ButtonPicture::kDeleteRule:
      Cross(p, QRectF(3.5, 3.5, 9, 9));
      break;
  }
  p.end();
  return QIcon(pm);
}

QPixmap DirectionPicture(int choice) {
  if (choice < 0 || choice > 2) choice = 0;
  QPixmap pm(kDirectionPictureWidth, kDirectionPictureHeight);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  Globe(p, QRectF(1.5, 1.5, 15, 15));
  House(p, QRectF(37.5, 1.5, 15, 15));
  p.setPen(QPen(QColor(0x10, 0x10, 0x10), 1.6));
  p.setBrush(QColor(0x10, 0x10, 0x10));
  const double y = 9, left = 19.5, right = 34.5;
  p.drawLine(QPointF(choice != 0 ? left + 3 : left, y), QPointF(choice != 2 ? right - 3 : right, y));
  if (choice == 0 || choice == 1) ArrowHead(p, QPointF(right, y), 1);
  if (choice == 2 || choice == 1) ArrowHead(p, QPointF(left, y), -1);
  p.end();
  return pm;
}

}  // namespace nv
