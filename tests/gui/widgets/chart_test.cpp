// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QAreaSeries>
#include <QBarCategoryAxis>
#include <QAbstractBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMimeData>
#include <QPrinter>
#include <QPieSeries>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QValueAxis>

#include "base/settings.h"
#include "gui/widgets/chart_view.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_shared.h"
#include "pdf_words.h"

namespace {

using nv::CChartView;

class TestChart : public CChartView {
 public:
  using CChartView::CChartView;
  QStringList failures;
  QList<int> hints;
  void reportFailure(const QString& text) override { failures << text; }
  void OnUpdateHint(int hint) override {
    hints << hint;
    CChartView::OnUpdateHint(hint);
  }
};

// What a Host chart gets after a pass: n = 3 entries and "Others".
void FeedTopN(CChartView& c, double scale = 1.0) {
  c.setSeriesCount(1);
  c.setLabels({"ws-17.lan", "printer", "ws-17.lan", "Others"});
  c.setValues(0, {300 * scale, 200 * scale, 100 * scale, 0});
  c.refresh();
}

template <class T>
T* First(QChart* chart) {
  for (QAbstractSeries* s : chart->series())
    if (auto* t = qobject_cast<T*>(s)) return t;
  return nullptr;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ChartView, TopNFeedBecomesOneBarSeriesWithDistinctCategories) {
  TestChart c(CChartView::Gallery::Bar);
  FeedTopN(c);
  auto* bars = First<QAbstractBarSeries>(c.chart());
  ASSERT_NE(bars, nullptr);
  ASSERT_EQ(bars->count(), 1);
  QBarSet* set = bars->barSets().first();
  ASSERT_EQ(set->count(), 4);
  // Bars are drawn bottom up, so the first point is the last bar and stays at the top.
  EXPECT_EQ(set->at(3), 300);
  EXPECT_EQ(set->at(0), 0);
  EXPECT_EQ(set->color(), QColor(0, 255, 0));  // first colour of the palette
  auto* x = qobject_cast<QBarCategoryAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->count(), 4);  // the repeated name is kept as its own category
  EXPECT_EQ(x->at(3), "ws-17.lan");
  EXPECT_EQ(x->at(0), "Others");
  EXPECT_NE(x->at(1), x->at(3));
  EXPECT_TRUE(x->at(1).startsWith("ws-17.lan"));

  // The next pass has fewer points; the same series object shows them.
  c.setLabels({"printer", "Others"});
  c.setValues(0, {50, 7});
  c.refresh();
  EXPECT_EQ(First<QAbstractBarSeries>(c.chart()), bars);
  EXPECT_EQ(set->count(), 2);
  EXPECT_EQ(set->at(0), 7);
  EXPECT_EQ(x->count(), 2);
  EXPECT_EQ(x->at(1), "printer");
}

TEST(ChartView, UserSettingsSurviveUpdates) {
  TestChart c(CChartView::Gallery::Bar, CChartView::kLegendHidden);
  c.resize(600, 400);
  c.show();
  FeedTopN(c);
  c.setGallery(CChartView::Gallery::Line);
  c.setVerticalGrid(true);
  c.setSeriesColor(0, QColor(1, 2, 3));
  c.toggleLegend();
  c.chart()->zoomIn();
  ASSERT_TRUE(c.isZoomed());
  auto* y = qobject_cast<QValueAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  const double y_max = y->max();

  FeedTopN(c, 10.0);  // a later pass with much larger values
  EXPECT_EQ(c.gallery(), CChartView::Gallery::Line);
  EXPECT_TRUE(c.isZoomed());
  EXPECT_EQ(y->max(), y_max);  // the zoomed range is left alone
  EXPECT_TRUE(c.chart()->axes(Qt::Horizontal).value(0)->isGridLineVisible());
  EXPECT_TRUE(c.chart()->legend()->isVisible());
  auto* line = First<QLineSeries>(c.chart());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->pen().color(), QColor(1, 2, 3));
  EXPECT_EQ(line->at(0).y(), 3000);

  // Leaving zoom mode shows the whole chart, now fitted to the new values.
  c.setZoomMode(true);
  c.setZoomMode(false);
  EXPECT_FALSE(c.isZoomed());
  EXPECT_GE(y->max(), 3000);
}

TEST(ChartView, HistoryScrollsAtItsCapacity) {
  TestChart c(CChartView::Gallery::Line, CChartView::kNoLegend);
  c.setSeriesCount(1);
  c.setCapacity(5);
  for (int i = 0; i < 8; ++i) c.appendPoint({double(i * 10)}, i % 5 == 4 ? QString("10:00:%1").arg(i) : QString());
  c.refresh();
  EXPECT_EQ(c.pointCount(), 5);
  EXPECT_EQ(c.firstPointNumber(), 3);
  EXPECT_EQ(c.value(0, 0), 30);
  EXPECT_EQ(c.value(0, 4), 70);
  auto* line = First<QLineSeries>(c.chart());
  ASSERT_NE(line, nullptr);
  ASSERT_EQ(line->count(), 5);
  EXPECT_EQ(line->at(0), QPointF(3, 30));
  EXPECT_EQ(line->at(4), QPointF(7, 70));
  auto* x = qobject_cast<QCategoryAxis*>(c.chart()->axes(Qt::Horizontal).value(0));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->categoriesLabels(), QStringList{"10:00:4"});  // the label of point 4 is still shown
  EXPECT_EQ(x->min(), 3);
  EXPECT_EQ(x->max(), 7);
}

TEST(ChartView, ThresholdBandStaysOutOfTheLegend) {
  TestChart c(CChartView::Gallery::Line, CChartView::kLegendShown);
  c.setSeriesCount(1);
  c.setSeriesName(0, "Packet Rate");
  c.setCapacity(10);
  c.appendPoint({10});
  c.appendPoint({20});
  c.refresh();
  c.setThresholdBand(50, 55);
  auto* y = qobject_cast<QValueAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  EXPECT_GE(y->max(), 55);  // the band is in view although every value is below it
  QAreaSeries* band = nullptr;
  for (QAbstractSeries* s : c.chart()->series())
    if (auto* a = qobject_cast<QAreaSeries*>(s)) band = a;
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->upperSeries()->at(0).y(), 55);
  EXPECT_EQ(band->lowerSeries()->at(1).y(), 50);
  for (QLegendMarker* m : c.chart()->legend()->markers(band)) EXPECT_FALSE(m->isVisible());
  c.clearThresholdBand();
  EXPECT_FALSE(c.hasThresholdBand());
  EXPECT_EQ(c.chart()->series().size(), 1);
}

// A rate of 30 packets per second under a threshold of 10000: the axis
// follows the data, and the band stays in sight along the top edge.
TEST(ChartView, AThresholdFarAboveTheDataDoesNotFlattenIt) {
  TestChart c(CChartView::Gallery::Line, CChartView::kNoLegend);
  c.setSeriesCount(1);
  c.setCapacity(10);
  for (double v : {12.0, 30.0, 21.0}) c.appendPoint({v}, "09:12:31");
  c.setThresholdBand(10000, 11000);
  c.refresh();
  auto* y = qobject_cast<QValueAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  EXPECT_GE(y->max(), 30);
  EXPECT_LE(y->max(), 60);  // not 0-11000
  EXPECT_TRUE(c.bandAboveData());
  QAreaSeries* band = nullptr;
  for (QAbstractSeries* s : c.chart()->series())
    if (auto* a = qobject_cast<QAreaSeries*>(s)) band = a;
  ASSERT_NE(band, nullptr);
  EXPECT_DOUBLE_EQ(band->upperSeries()->at(0).y(), y->max());
  EXPECT_LT(band->lowerSeries()->at(0).y(), y->max());
  EXPECT_GT(band->lowerSeries()->at(0).y(), 30);

  // Data reaching up towards the threshold: the band where it is.
  c.appendPoint({9000}, "09:12:41");
  c.refresh();
  EXPECT_FALSE(c.bandAboveData());
  EXPECT_GE(y->max(), 11000);
  EXPECT_EQ(band->lowerSeries()->at(0).y(), 10000);

  // The scale as a rule, on its own.
  const nv::ChartScale far = nv::ScaleChartAxis(0, 30, std::make_pair(10000.0, 11000.0));
  EXPECT_TRUE(far.band_above);
  EXPECT_LT(far.high, 40);
  const nv::ChartScale near = nv::ScaleChartAxis(0, 30, std::make_pair(50.0, 55.0));
  EXPECT_FALSE(near.band_above);
  EXPECT_GE(near.high, 55);
  EXPECT_EQ(nv::ScaleChartAxis(0, 30, std::nullopt).band_above, false);
}

TEST(ChartView, BarsCarryTheirValuesWithThousandsSeparators) {
  TestChart c(CChartView::Gallery::Bar, CChartView::kLegendHidden);
  c.setSeriesCount(1);
  c.setLabels({"alpha", "beta", "Others"});
  c.setValues(0, {1234567, 7485, 0});
  c.refresh();
  EXPECT_TRUE(c.pointLabels());
  auto* bars = qobject_cast<QAbstractBarSeries*>(c.chart()->series().value(0));
  ASSERT_NE(bars, nullptr);
  EXPECT_TRUE(bars->isLabelsVisible());
  EXPECT_GE(bars->labelsPrecision(), 7);  // 1234567 in full, not 1.23457e+06
  EXPECT_TRUE(c.chart()->localizeNumbers());
  EXPECT_FALSE(c.chart()->locale().groupSeparator().isEmpty());
  EXPECT_EQ(nv::ChartNumber(1234567), "1,234,567");
  EXPECT_EQ(nv::ChartNumber(7485), "7,485");
  EXPECT_EQ(nv::ChartNumber(12.5), "12.50");
}

// Long pair labels lose their middle, never an end: both addresses stay
// recognisable, two pairs that share their ends stay two bars, and the
// whole label is what the bar's tooltip names. A wider chart shows more.
TEST(ChartView, LongBarLabelsAreElidedInTheMiddle) {
  TestChart c(CChartView::Gallery::Bar, CChartView::kLegendHidden);
  c.resize(420, 300);
  c.show();
  const QString a = "2001:db8:85a3:1111:8a2e:370:7334:1 <-> 2001:db8:85a3:0:0:8a2e:370:7334";
  const QString b = "2001:db8:85a3:2222:8a2e:370:7334:1 <-> 2001:db8:85a3:0:0:8a2e:370:7334";
  c.setSeriesCount(1);
  c.setLabels({a, b, "printer", "Others"});
  c.setValues(0, {30, 20, 10, 0});
  c.refresh();
  QStringList shown = c.shownCategories();
  ASSERT_EQ(shown.size(), 4);
  const QFontMetrics fm(c.chartFont());
  for (int k : {0, 1}) {
    EXPECT_TRUE(shown[k].startsWith("2001:")) << shown[k].toStdString();
    EXPECT_TRUE(shown[k].contains(QChar(0x2026))) << shown[k].toStdString();
    EXPECT_TRUE(shown[k].remove(QChar(0x200B)).endsWith(":7334")) << shown[k].toStdString();
    EXPECT_LE(fm.horizontalAdvance(shown[k]), std::max(60, c.width() / 3));
  }
  EXPECT_EQ(shown[2], "printer");
  auto* axis = qobject_cast<QBarCategoryAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(axis, nullptr);
  QStringList cats = axis->categories();
  EXPECT_EQ(cats.size(), 4);  // distinct even where the elided texts are the same
  EXPECT_EQ(cats.last(), c.shownCategories().first());  // the first point at the top
  EXPECT_EQ(c.label(0), a);
  const int narrow = fm.horizontalAdvance(c.shownCategories()[0]);
  c.resize(1400, 300);
  EXPECT_GT(fm.horizontalAdvance(c.shownCategories()[0]), narrow);
  axis = qobject_cast<QBarCategoryAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(axis, nullptr);
  EXPECT_EQ(axis->categories().last(), c.shownCategories().first());
}

TEST(ChartView, TheNewestTimeLabelHasRoomAtTheRightEdge) {
  TestChart c(CChartView::Gallery::Line, CChartView::kNoLegend);
  c.setSeriesCount(1);
  c.setCapacity(5);
  for (int i = 0; i < 5; ++i) c.appendPoint({double(i)}, QStringLiteral("09:12:3%1").arg(i));
  c.refresh();
  const QFontMetrics fm(c.chartFont());
  EXPECT_GE(c.chart()->margins().right(), fm.horizontalAdvance("09:12:34") / 2);
}

TEST(ChartView, LegendCommandFollowsTheChartKind) {
  TestChart history(CChartView::Gallery::Line, CChartView::kNoLegend);
  TestChart dist(CChartView::Gallery::Bar, CChartView::kLegendHidden);
  bool en = true, ch = true;
  history.commandState(nv::gridcmd::kLegend, &en, &ch);
  EXPECT_FALSE(en);
  dist.commandState(nv::gridcmd::kLegend, &en, &ch);
  EXPECT_TRUE(en);
  EXPECT_FALSE(ch);
  dist.doCommand(nv::gridcmd::kLegend);
  dist.commandState(nv::gridcmd::kLegend, &en, &ch);
  EXPECT_TRUE(ch);
  EXPECT_TRUE(dist.chart()->legend()->isVisible());
  history.doCommand(nv::gridcmd::kLegend);
  EXPECT_EQ(history.legendState(), CChartView::kNoLegend);
  EXPECT_FALSE(history.chart()->legend()->isVisible());
}

TEST(ChartView, AreasOfSharesAreStacked) {
  TestChart c(CChartView::Gallery::Area, CChartView::kLegendShown);
  c.setSeriesCount(3);
  c.appendPoint({10, 30, 60});
  c.appendPoint({20, 20, 60});
  c.refresh();
  QList<QAreaSeries*> areas;
  for (QAbstractSeries* s : c.chart()->series())
    if (auto* a = qobject_cast<QAreaSeries*>(s)) areas << a;
  ASSERT_EQ(areas.size(), 3);
  EXPECT_EQ(areas[0]->lowerSeries(), nullptr);
  EXPECT_EQ(areas[0]->upperSeries()->at(1).y(), 20);
  EXPECT_EQ(areas[1]->lowerSeries()->at(1).y(), 20);
  EXPECT_EQ(areas[1]->upperSeries()->at(1).y(), 40);
  EXPECT_EQ(areas[2]->upperSeries()->at(0).y(), 100);
  EXPECT_EQ(areas[1]->brush().color().rgb(), QColor(255, 0, 0).rgb());
  auto* y = qobject_cast<QValueAxis*>(c.chart()->axes(Qt::Vertical).value(0));
  ASSERT_NE(y, nullptr);
  EXPECT_GE(y->max(), 100);
}

TEST(ChartView, PieShowsOneSlicePerPointInPaletteColours) {
  TestChart c(CChartView::Gallery::Pie, CChartView::kLegendShown);
  c.setSeriesCount(1);
  c.setLabels({"FTP", "Telnet", "HTTP(S)"});
  c.setValues(0, {1, 2, 3});
  c.refresh();
  auto* pie = First<QPieSeries>(c.chart());
  ASSERT_NE(pie, nullptr);
  ASSERT_EQ(pie->count(), 3);
  EXPECT_EQ(pie->slices()[2]->label(), "HTTP(S)");
  EXPECT_EQ(pie->slices()[2]->value(), 3);
  EXPECT_EQ(pie->slices()[1]->color(), QColor(255, 0, 0));
}

TEST(ChartView, ExportWritesSvgOrPngAndFailsOnABadFolder) {
  QTemporaryDir dir;
  TestChart c;
  c.resize(500, 300);
  c.setTitle("Host Chart  (since 01/02/98 10:00:00 AM)");
  FeedTopN(c);
  ASSERT_TRUE(c.exportTo(dir.filePath("a.svg"), CChartView::ImageFormat::Svg));
  QByteArray svg = ReadAll(dir.filePath("a.svg"));
  EXPECT_TRUE(svg.contains("<svg")) << svg.left(200).constData();
  EXPECT_TRUE(svg.contains("Host Chart"));
  ASSERT_TRUE(c.exportTo(dir.filePath("a.png"), CChartView::ImageFormat::Png));
  EXPECT_TRUE(ReadAll(dir.filePath("a.png")).startsWith("\x89PNG"));
  EXPECT_TRUE(c.failures.isEmpty());
  EXPECT_FALSE(c.exportTo(dir.filePath("no/such/a.svg"), CChartView::ImageFormat::Svg));
  ASSERT_EQ(c.failures.size(), 1);
  EXPECT_TRUE(c.failures[0].contains("could not be opened to write"));
}

TEST(ChartView, SaveProposesTheNameFromTheFrameTitleAndStartsInInitialDir) {
  QTemporaryDir dir;
  nv::Settings& s = nv::GridShared::instance().settings();
  s.InitialDir = dir.path().toStdString();
  QWidget frame;
  frame.setWindowTitle("TCP/UDP Packet Distribution  (since 01/02/98 10:00:00 AM)");
  auto* c = new TestChart(CChartView::Gallery::Bar, CChartView::kLegendHidden, &frame);
  FeedTopN(*c);
  EXPECT_EQ(c->proposedFileName(), "TCP-UDP");
  QString proposed, start;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    proposed = dlg->selectedFiles().value(0);
    start = dlg->directory().absolutePath();
    dlg->selectNameFilter(dlg->nameFilters().value(1));  // PNG
    emit dlg->filterSelected(dlg->selectedNameFilter());
    dlg->selectFile("TCP-UDP");
    static_cast<QDialog*>(dlg)->accept();
  });
  c->doCommand(nv::gridcmd::kSave);
  EXPECT_EQ(QFileInfo(proposed).fileName(), "TCP-UDP.svg");  // the proposed name with the SVG suffix
  EXPECT_EQ(start, dir.path());
  EXPECT_TRUE(ReadAll(dir.filePath("TCP-UDP.png")).startsWith("\x89PNG"));
  EXPECT_EQ(QString::fromStdString(s.InitialDir), dir.path());
}

// A typed extension that names a format wins over the type chosen in the
// dialog; a name without one takes the chosen type's.
TEST(ChartView, SaveTakesTheFormatFromTheTypedExtension) {
  struct Case {
    int filter;  // 0 SVG, 1 PNG, 2 All Files
    const char* typed;
    const char* written;
    bool png;
  };
  const Case cases[] = {
      {0, "x.png", "x.png", true},    {0, "x.PNG", "x.PNG", true}, {1, "x.svg", "x.svg", false},
      {0, "x", "x.svg", false},       {1, "x", "x.png", true},     {2, "x.png", "x.png", true},
      {2, "x.svg", "x.svg", false},   {1, "x.chart", "x.chart", true},
  };
  for (const Case& k : cases) {
    QTemporaryDir dir;
    nv::GridShared::instance().settings().InitialDir = dir.path().toStdString();
    TestChart c;
    FeedTopN(c);
    QTimer::singleShot(0, [&] {
      auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dlg, nullptr);
      dlg->selectNameFilter(dlg->nameFilters().value(k.filter));
      emit dlg->filterSelected(dlg->selectedNameFilter());
      dlg->selectFile(dir.filePath(k.typed));
      static_cast<QDialog*>(dlg)->accept();
    });
    c.doCommand(nv::gridcmd::kSave);
    QByteArray bytes = ReadAll(dir.filePath(k.written));
    SCOPED_TRACE(std::string(k.typed) + " with filter " + std::to_string(k.filter));
    ASSERT_FALSE(bytes.isEmpty()) << QDir(dir.path()).entryList(QDir::Files).join(",").toStdString();
    EXPECT_EQ(bytes.startsWith("\x89PNG"), k.png);
    EXPECT_EQ(bytes.contains("<svg"), !k.png);
  }
}

TEST(ChartView, PreviewIsBusyWhileOpenAndAsksForHint4AtItsEnd) {
  TestChart c;
  FeedTopN(c);
  QSignalSpy spy(&c, &CChartView::updateRequested);
  bool busy_inside = false;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    busy_inside = c.isBusy() && w && w->inherits("QPrintPreviewDialog");
    if (w) w->close();
  });
  c.doCommand(nv::gridcmd::kPrintPreview);
  EXPECT_TRUE(busy_inside);
  EXPECT_FALSE(c.isBusy());
  EXPECT_EQ(c.hints, QList<int>{CChartView::kHintChartRedraw});
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 4);

  // Print does not mark the chart busy.
  bool busy_in_print = true;
  QTimer::singleShot(0, [&] {
    busy_in_print = c.isBusy();
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  c.doCommand(nv::gridcmd::kPrint);
  EXPECT_FALSE(busy_in_print);
  EXPECT_EQ(c.hints.size(), 1);
}

TEST(ChartView, PrintAreaIsThePaperMinusTheMargins) {
  nv::Settings s;
  const QRectF letter(0, 0, 8.5 * 600, 11 * 600);  // at 600 dpi
  // Before any Page Setup: at least 10 mm all round.
  const QRectF unset = nv::ChartPrintArea(letter, 600, s);
  const double ten_mm = 600 * 10 / 25.4;
  EXPECT_GE(unset.left(), ten_mm);
  EXPECT_GE(unset.top(), ten_mm);
  EXPECT_LE(unset.right(), letter.right() - ten_mm);
  EXPECT_LE(unset.bottom(), letter.bottom() - ten_mm);
  EXPECT_LT(unset.left(), ten_mm * 1.01);
  s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = 0;
  EXPECT_EQ(nv::ChartPrintArea(letter, 600, s), letter);
  s.MarginLeft = 1000;  // one inch
  s.MarginTop = 500;
  s.MarginRight = 250;
  s.MarginBottom = 2000;
  EXPECT_EQ(nv::ChartPrintArea(letter, 600, s), QRectF(600, 300, 8.5 * 600 - 600 - 150, 11 * 600 - 300 - 1200));
  s.MarginLeft = 9000;  // nothing left to print on
  EXPECT_EQ(nv::ChartPrintArea(letter, 600, s), letter);
}

// A chart on paper: its texts at their point size, the chart across the
// page. It was the window's picture scaled to the page, a wide window's
// labels about three points tall.
TEST(ChartView, PrintedTextsKeepTheirPointSize) {
  QTemporaryDir dir;
  for (const QSize window : {QSize(1400, 420), QSize(360, 300)}) {
    TestChart c;
    QFont f("DejaVu Sans");
    f.setPixelSize(std::lround(8.0 * c.logicalDpiY() / 72.0));
    c.setChartFont(f);
    c.resize(window);
    c.show();
    c.setTitle("Host Chart");
    c.setSeriesCount(1);
    c.setLabels({"server", "printer", "Others"});
    c.setValues(0, {1234567, 20000, 300});
    c.refresh();
    QCoreApplication::processEvents();
    const QSizeF before = c.chart()->size();
    const QString path = dir.filePath(QString("chart%1.pdf").arg(window.width()));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    ASSERT_TRUE(c.paintPage(&printer)) << window.width();
    EXPECT_EQ(c.chart()->size(), before);  // the window's picture is as it was
    const auto words = nv::testing::PdfWordBoxes(path);
    for (const char* w : {"server", "printer", "1,234,567"}) {
      ASSERT_EQ(words.count(w), 1u) << w << " at " << window.width();
      const double h = words.find(w)->second.height();
      EXPECT_GE(h, 6.5) << w << " at " << window.width();
      EXPECT_LE(h, 12.5) << w << " at " << window.width();
    }
    // Across the page: the labels at the left, the largest value far right.
    EXPECT_LT(words.find("server")->second.left(), 595 * 0.25) << window.width();
    EXPECT_GT(words.find("1,234,567")->second.right(), 595 * 0.6) << window.width();
  }
}

// The value axis ends at the first round tick above the data, not at the
// next power-of-two-looking number (2.3 million was drawn on 0-4 million).
TEST(ChartView, TheValueAxisEndsAtTheFirstRoundTickAboveTheData) {
  struct Case {
    double low, high;
    double want_low, want_high;
    int ticks;
  } cases[] = {
      {0, 2345924 * 1.05, 0, 2500000, 6},
      {0, 1.05, 0, 1.25, 6},
      {0, 31.5, 0, 40, 5},
      {0, 100, 0, 100, 6},
      {0, 7, 0, 8, 5},
      {0, 1, 0, 1, 6},
      {-12, 48, -20, 60, 5},
      {0, 11550, 0, 12500, 6},
      {5, 5, 5, 6, 6},  // no range: one unit
  };
  for (const Case& c : cases) {
    const nv::AxisTicks t = nv::NiceAxis(c.low, c.high);
    EXPECT_DOUBLE_EQ(t.low, c.want_low) << c.low << ".." << c.high;
    EXPECT_DOUBLE_EQ(t.high, c.want_high) << c.low << ".." << c.high;
    EXPECT_EQ(t.ticks, c.ticks) << c.low << ".." << c.high;
    EXPECT_GE(t.high, c.high);
    EXPECT_LE(t.low, c.low);
  }
  // On a chart: the largest bar reaches past the middle of the axis.
  TestChart ch;
  ch.resize(500, 300);
  ch.setSeriesCount(1);
  ch.setLabels({"a", "b"});
  ch.setValues(0, {2345924, 1000});
  ch.refresh();
  QValueAxis* y = nullptr;
  for (QAbstractAxis* a : ch.chart()->axes())
    if (auto* v = qobject_cast<QValueAxis*>(a)) y = v;
  ASSERT_NE(y, nullptr);
  EXPECT_DOUBLE_EQ(y->max(), 2500000);
  EXPECT_EQ(y->tickCount(), 6);
}

TEST(ChartView, CopyPutsAPictureOnTheClipboard) {
  TestChart c;
  c.resize(400, 300);
  FeedTopN(c);
  c.doCommand(nv::gridcmd::kCopy);
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->hasImage());
  EXPECT_FALSE(qvariant_cast<QImage>(mime->imageData()).isNull());
  EXPECT_TRUE(mime->data("image/svg+xml").contains("<svg"));
}

TEST(ChartView, ToolBarFollowsTheChartBarPreference) {
  nv::Settings& s = nv::GridShared::instance().settings();
  s.ChartBar = 0;
  TestChart hidden;
  EXPECT_FALSE(hidden.toolBarVisible());
  s.ChartBar = 1;
  TestChart shown;
  EXPECT_TRUE(shown.toolBarVisible());
  shown.setToolBarVisible(false);  // "ViewChartBar"
  EXPECT_FALSE(shown.toolBarVisible());
  s.ChartBar = 0;
  QStringList texts;
  for (QAction* a : shown.toolBar()->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{"Gallery", "Color", "Zoom", "Vertical Grid", "Horizontal Grid", "Fonts", "Legend",
                                "Options"}));
}

}  // namespace
