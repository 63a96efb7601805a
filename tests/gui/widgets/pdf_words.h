// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the words of a PDF file stand, as a PDF reader (poppler's
// pdftotext) lays its pages out, for the printing tests.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <map>

namespace nv::testing {

// Word text -> its box in points (every occurrence, every page).
inline std::multimap<QString, QRectF> PdfWordBoxes(const QString& pdf) {
  QProcess p;
  p.start("pdftotext", {"-bbox", pdf, "-"});
  EXPECT_TRUE(p.waitForFinished(30000));
  const QString html = QString::fromUtf8(p.readAllStandardOutput());
  static const QRegularExpression word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  std::multimap<QString, QRectF> out;
  for (auto it = word.globalMatch(html); it.hasNext();) {
    auto m = it.next();
    out.emplace(m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                      QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())));
  }
  return out;
}

// Word text -> its height in points.
inline std::multimap<QString, double> PdfWordHeights(const QString& pdf) {
  std::multimap<QString, double> out;
  for (const auto& [w, box] : PdfWordBoxes(pdf)) out.emplace(w, box.height());
  return out;
}

}  // namespace nv::testing
