// SPDX-License-Identifier: GPL-3.0-or-later
// Pane bars: slots, texts, states, the shared image lists and drawing.
#include <gtest/gtest.h>

#include <QImage>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "base/strings.h"
#include "gui/widgets/pane_bar.h"

namespace nv::testing {
namespace {

QString S(unsigned id) { return QString::fromStdString(Str(id)); }

struct BitsCase {
  const char* name;
  uint16_t mask;
  unsigned first;
  std::optional<QString> sep;
  QString expect;
};

class PaneBits : public ::testing::TestWithParam<BitsCase> {};

TEST_P(PaneBits, BuildsTheTextFromBitZeroUp) {
  const BitsCase& c = GetParam();
  CPaneBar bar;
  bar.SetIndicators({kPaneSort});
  bar.SetPaneText(0, QStringLiteral("old"));
  bar.SetPaneBits(0, c.mask, c.first, c.sep);
  ASSERT_TRUE(bar.PaneText(0).has_value());
  EXPECT_EQ(*bar.PaneText(0), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaneBits,
    ::testing::Values(BitsCase{"mask_zero", 0, 62747, QStringLiteral("+"), QString()},
                      // Bits 3 and 4: strings first + 2 and first + 3.
                      BitsCase{"bits_3_4", 0x18, 62747, QStringLiteral("+"), S(62749) + "+" + S(62750)},
                      BitsCase{"no_separator", 0x18, 62747, std::nullopt, S(62749) + S(62750)},
                      BitsCase{"bit_1", 0x02, 62747, QStringLiteral(","), S(62747)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PaneBar, FirstStringZeroLeavesTheText) {
  CPaneBar bar;
  bar.SetIndicators({kPaneSort});
  bar.SetPaneText(0, QStringLiteral("kept"));
  bar.SetPaneBits(0, 0xFF, 0, QStringLiteral("+"));
  bar.SetPaneTextId(0, 0);
  EXPECT_EQ(*bar.PaneText(0), QStringLiteral("kept"));
}

TEST(PaneBar, StatesTextsAndSlotsBeyondSeven) {
  CPaneBar bar;
  bar.SetIndicators({kPaneCount, kPaneTwoWay});
  EXPECT_FALSE(bar.PaneText(0).has_value());
  bar.SetPaneNumber(0, 4294967295u);
  EXPECT_EQ(*bar.PaneText(0), QStringLiteral("4294967295"));
  bar.SetPaneText(0, std::nullopt);
  EXPECT_FALSE(bar.PaneText(0).has_value());
  bar.SetPaneState(1, 1);
  bar.SetPaneState(1, 2);  // ignored
  EXPECT_EQ(bar.PaneState(1), 1u);
  bar.SetPaneCheck(1, true);
  EXPECT_EQ(bar.PaneState(1), 0u);
  bar.SetPaneCheck(1, false);
  EXPECT_EQ(bar.PaneState(1), 1u);
  bar.SetPaneText(8, QStringLiteral("x"));
  bar.SetPaneState(9, 1);
  EXPECT_FALSE(bar.PaneText(8).has_value());
  EXPECT_EQ(bar.PaneState(9), 0u);
}

TEST(PaneBar, ImageListsAreSharedAndRebuiltAfterTheLastBar) {
  ASSERT_EQ(CPaneBar::BarsAlive(), 0);
  EXPECT_FALSE(CPaneBar::ImageListsExist());
  auto a = std::make_unique<CPaneBar>();
  ASSERT_TRUE(CPaneBar::ImageListsExist());
  const QPixmap* flag = CPaneBar::Image(0, 3);
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->size(), QSize(20, 16));
  const qint64 key = flag->cacheKey();
  auto b = std::make_unique<CPaneBar>();
  EXPECT_EQ(CPaneBar::Image(0, 3)->cacheKey(), key);  // reused, not rebuilt
  EXPECT_EQ(CPaneBar::Image(2, 3), nullptr);
  EXPECT_EQ(CPaneBar::Image(0, 12), nullptr);
  a.reset();
  EXPECT_TRUE(CPaneBar::ImageListsExist());
  b.reset();
  EXPECT_FALSE(CPaneBar::ImageListsExist());
  CPaneBar c;
  EXPECT_TRUE(CPaneBar::ImageListsExist());
}

// The pane as drawn, on a bar in a shown window.
QImage Grab(CPaneBar& bar, int pane, QMainWindow& w) {
  w.setStatusBar(&bar);
  w.resize(600, 120);
  w.show();
  QCoreApplication::processEvents();
  QWidget* pw = nullptr;
  for (QWidget* c : bar.findChildren<QWidget*>())
    if (bar.PaneAtPoint(c->geometry().center()) == pane && c->parentWidget()) pw = c;
  return pw ? pw->grab().toImage() : QImage();
}

bool HasColour(const QImage& img, bool (*pred)(QColor)) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (pred(img.pixelColor(x, y))) return true;
  return false;
}
bool Reddish(QColor c) { return c.red() > 150 && c.green() < 100 && c.blue() < 100; }
bool Bluish(QColor c) { return c.blue() > 150 && c.red() < 100; }

TEST(PaneBar, TheLayerPaneShowsTheFlagOfItsState) {
  QMainWindow w;
  auto* bar = new CPaneBar;
  bar->SetIndicators({kPaneLayer});
  bar->SetPaneWidth(0, 60);
  bar->SetPaneState(0, 1);  // IP: red flag
  QImage ip = Grab(*bar, 0, w);
  ASSERT_FALSE(ip.isNull());
  EXPECT_TRUE(HasColour(ip, Reddish));
  EXPECT_FALSE(HasColour(ip, Bluish));
  bar->SetPaneState(0, 0);  // MAC: blue flag
  QImage mac = Grab(*bar, 0, w);
  EXPECT_TRUE(HasColour(mac, Bluish));
  EXPECT_FALSE(HasColour(mac, Reddish));
}

TEST(PaneBar, APaneBelowTheFirstPictureShowsOnlyItsText) {
  QMainWindow w;
  auto* bar = new CPaneBar;
  bar->SetIndicators({kPaneDate});
  bar->SetPaneWidth(0, 60);
  bar->SetPaneState(0, 1);
  QImage empty = Grab(*bar, 0, w);
  ASSERT_FALSE(empty.isNull());
  // Nothing but the background: every pixel the same.
  const QColor bg = empty.pixelColor(0, 0);
  bool uniform = true;
  for (int y = 0; y < empty.height(); ++y)
    for (int x = 0; x < empty.width(); ++x) uniform &= empty.pixelColor(x, y) == bg;
  EXPECT_TRUE(uniform);
  bar->SetPaneText(0, QStringLiteral("12/21/25"));
  EXPECT_NE(Grab(*bar, 0, w), empty);
}

TEST(PaneBar, ClicksAreReportedWithThePaneAndClickablePanesShowTheHand) {
  QMainWindow w;
  auto* bar = new CPaneBar;
  bar->SetIndicators({kPaneCount, kPaneLayer, kPaneRefresh});
  for (int i = 0; i < 3; ++i) bar->SetPaneWidth(i, 50);
  bar->SetPaneClickable(1, true);
  w.setStatusBar(bar);
  w.resize(400, 100);
  w.show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar->PaneClickable(1));
  EXPECT_FALSE(bar->PaneClickable(0));
  QSignalSpy spy(bar, &CPaneBar::PaneClicked);
  QWidget* target = nullptr;
  for (QWidget* c : bar->findChildren<QWidget*>())
    if (bar->PaneAtPoint(c->geometry().center()) == 2) target = c;
  ASSERT_NE(target, nullptr);
  QTest::mouseClick(target, Qt::LeftButton);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 2);
  EXPECT_EQ(bar->PaneAtPoint(QPoint(-5, -5)), -1);
}

}  // namespace
}  // namespace nv::testing
