// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <map>

#include "base/chart_export.h"
#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "base/strings.h"
#include "gui/widgets/grid_commands.h"
#include "gui/widgets/grid_delegate.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/grid_view.h"
#include "pdf_words.h"

namespace {

using nv::CGridView;
using nv::GridModel;

// A grid that records the failures it would show instead of opening a box.
class TestGrid : public CGridView {
 public:
  QStringList failures;
  void reportFailure(const QString& text) override { failures << text; }
};

// A small traffic table: texts that need quoting, numbers, an empty cell.
void Fill(TestGrid& g) {
  GridModel* m = g.model();
  m->setHeaders({"Source", "Destination", "Packets", "Note"});
  m->setRowCount(3);
  m->setRow(0, {QString("alpha"), QString("beta"), qint64(12), QString("plain")});
  m->setRow(1, {QString("gamma,delta"), QString("say \"hi\""), qint64(4294967295LL), QString("tab\there")});
  m->setRow(2, {QString("epsilon"), QString(), 0.5, QString("two\nlines")});
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

TEST(GridExport, TabAndCommaSeparatedBytes) {
  TestGrid g;
  Fill(g);
  EXPECT_EQ(g.exportBytes('\t'),
            QByteArray("Source\tDestination\tPackets\tNote\n"
                       "alpha\tbeta\t12\tplain\n"
                       "gamma,delta\t\"say \"\"hi\"\"\"\t4294967295\t\"tab\there\"\n"
                       "epsilon\t\t0.5\t\"two\nlines\"\n"));
  EXPECT_EQ(g.exportBytes(','),
            QByteArray("Source,Destination,Packets,Note\n"
                       "alpha,beta,12,plain\n"
                       "\"gamma,delta\",\"say \"\"hi\"\"\",4294967295,tab\there\n"
                       "epsilon,,0.5,\"two\nlines\"\n"));
}

TEST(GridExport, FollowsTheShownColumnOrderAndKeepsHiddenCells) {
  TestGrid g;
  Fill(g);
  g.horizontalHeader()->moveSection(2, 0);  // Packets to the front
  g.hideColumn(3);
  g.hideRow(0);
  QByteArray out = g.exportBytes(',');
  EXPECT_TRUE(out.startsWith("Packets,Source,Destination,Note\n12,alpha,beta,plain\n")) << out.constData();
}

TEST(GridExport, GridWithoutHeaderRowWritesRowsOnly) {
  TestGrid g;
  g.setHeadersAllowed(false, false);
  g.model()->setColumnCount(2);
  g.model()->setRowCount(1);
  g.model()->setRow(0, {QString("Packets  (since x)"), QString()});
  EXPECT_EQ(g.exportBytes('\t'), QByteArray("Packets  (since x)\t\n"));
}

TEST(GridExport, FileIsReplacedAndFailureNamesTheFile) {
  QTemporaryDir dir;
  TestGrid g;
  Fill(g);
  QString path = dir.filePath("t.csv");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(5000, 'x'));
  }
  ASSERT_TRUE(g.exportToFile(path, ','));
  EXPECT_EQ(ReadAll(path), g.exportBytes(','));
  EXPECT_TRUE(g.failures.isEmpty());

  QString bad = dir.filePath("missing/t.csv");
  EXPECT_FALSE(g.exportToFile(bad, ','));
  ASSERT_EQ(g.failures.size(), 1);
  EXPECT_TRUE(g.failures[0].startsWith("File " + bad + " could not be opened to write")) << g.failures[0].toStdString();
}

// Drives the real save dialog: chooses a filter and a file name, accepts.
void SaveThroughDialog(TestGrid& g, int filter_index, const QString& path) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    seen = true;
    dlg->selectNameFilter(dlg->nameFilters().value(filter_index - 1));
    emit dlg->filterSelected(dlg->selectedNameFilter());
    dlg->selectFile(path);
    static_cast<QDialog*>(dlg)->accept();  // QFileDialog::accept checks the name
  });
  g.save();
  EXPECT_TRUE(seen);
}

TEST(GridExport, SaveDialogFilterChoosesTheSeparatorAndKeepsTheFolder) {
  QTemporaryDir dir;
  nv::Settings& s = nv::GridShared::instance().settings();
  s.InitialDir.clear();
  TestGrid g;
  Fill(g);
  QDir(dir.path()).mkdir("sub");

  SaveThroughDialog(g, 2, dir.filePath("sub/a.csv"));
  EXPECT_EQ(ReadAll(dir.filePath("sub/a.csv")), g.exportBytes(','));
  EXPECT_EQ(QString::fromStdString(s.InitialDir), dir.filePath("sub"));

  SaveThroughDialog(g, 3, dir.filePath("b.txt"));
  EXPECT_EQ(ReadAll(dir.filePath("b.txt")), g.exportBytes('\t'));
  EXPECT_EQ(QString::fromStdString(s.InitialDir), dir.path());

  // A bare name gets the suffix of the chosen filter.
  SaveThroughDialog(g, 1, dir.filePath("c"));
  EXPECT_EQ(ReadAll(dir.filePath("c.tsv")), g.exportBytes('\t'));
  EXPECT_TRUE(g.failures.isEmpty());
}

TEST(GridZoom, CommandsStepAndStopAtTheLimits) {
  TestGrid g;
  Fill(g);
  const double base = g.font().pointSizeF();
  bool enabled = false;
  std::vector<int> seen;
  for (int i = 0; i < 20; ++i) {
    g.commandState(nv::gridcmd::kZoomIn, &enabled, nullptr);
    if (!enabled) break;
    g.doCommand(nv::gridcmd::kZoomIn);
    seen.push_back(g.zoom());
  }
  EXPECT_EQ(seen, (std::vector<int>{110, 121, 133, 146, 160, 176, 193, 212, 233, 256, 281, 309}));
  EXPECT_NEAR(g.font().pointSizeF(), base * 3.09, 0.01);
  g.doCommand(nv::gridcmd::kZoom100);
  EXPECT_EQ(g.zoom(), 100);
  EXPECT_NEAR(g.font().pointSizeF(), base, 0.01);
  seen.clear();
  for (int i = 0; i < 20; ++i) {
    g.commandState(nv::gridcmd::kZoomOut, &enabled, nullptr);
    if (!enabled) break;
    g.doCommand(nv::gridcmd::kZoomOut);
    seen.push_back(g.zoom());
  }
  EXPECT_EQ(seen, (std::vector<int>{90, 81, 73, 66, 60, 54, 49, 44, 40}));
}

TEST(GridZoom, ColumnWidthsScaleWithTheZoom) {
  TestGrid g;
  Fill(g);
  g.setColumnWidth(0, 200);
  g.zoomOut();  // 90
  EXPECT_EQ(g.columnWidth(0), 180);
  g.zoom100();
  EXPECT_EQ(g.columnWidth(0), 200);
}

TEST(GridCopy, SelectionAsTabSeparatedText) {
  TestGrid g;
  Fill(g);
  g.show();
  auto* sel = g.selectionModel();
  GridModel* m = g.model();
  sel->select(QItemSelection(m->index(0, 0), m->index(1, 2)), QItemSelectionModel::Select);
  g.doCommand(nv::gridcmd::kCopy);
  EXPECT_EQ(QApplication::clipboard()->text(), "alpha\tbeta\t12\ngamma,delta\t\"say \"\"hi\"\"\"\t4294967295\n");

  // Hidden columns stay out; columns come in the order shown.
  g.hideColumn(1);
  g.horizontalHeader()->moveSection(2, 0);
  EXPECT_EQ(g.selectionText(), "12\talpha\n4294967295\tgamma,delta\n");

  sel->clearSelection();
  bool enabled = true;
  g.commandState(nv::gridcmd::kCopy, &enabled, nullptr);
  EXPECT_FALSE(enabled);
}

TEST(GridFind, ForwardUpWrapCaseAndWholeCell) {
  TestGrid g;
  Fill(g);
  g.show();
  GridModel* m = g.model();
  g.setCurrentIndex(m->index(0, 0));
  nv::CGridWnd::FindOptions o;
  o.text = "ta";
  ASSERT_TRUE(g.findNext(o));  // "beta" at (0,1) comes first after (0,0)
  EXPECT_EQ(g.currentIndex(), m->index(0, 1));
  ASSERT_TRUE(g.findNext(o));  // then "gamma,delta"
  EXPECT_EQ(g.currentIndex(), m->index(1, 0));
  ASSERT_TRUE(g.findNext(o));  // then "tab\there"
  EXPECT_EQ(g.currentIndex(), m->index(1, 3));
  ASSERT_TRUE(g.findNext(o));  // wraps round to "beta"
  EXPECT_EQ(g.currentIndex(), m->index(0, 1));
  o.up = true;
  ASSERT_TRUE(g.findNext(o));  // back up, wrapping to "tab\there"
  EXPECT_EQ(g.currentIndex(), m->index(1, 3));

  nv::CGridWnd::FindOptions exact;
  exact.text = "ALPHA";
  exact.matchCase = true;
  EXPECT_FALSE(g.findNext(exact));
  EXPECT_EQ(g.currentIndex(), m->index(1, 3));  // unchanged
  exact.matchCase = false;
  exact.wholeCell = true;
  EXPECT_TRUE(g.findNext(exact));
  EXPECT_EQ(g.currentIndex(), m->index(0, 0));
  exact.text = "alph";
  EXPECT_FALSE(g.findNext(exact));

  // Numbers are found by their text; hidden rows are skipped; Find Again repeats.
  nv::CGridWnd::FindOptions num;
  num.text = "4294967295";
  g.hideRow(1);
  EXPECT_FALSE(g.findNext(num));
  g.showAll();
  EXPECT_TRUE(g.findNext(num));
  EXPECT_EQ(g.currentIndex(), m->index(1, 2));
  g.setCurrentIndex(m->index(0, 0));
  g.doCommand(nv::gridcmd::kFindAgain);
  EXPECT_EQ(g.currentIndex(), m->index(1, 2));
}

// Enter in the Find dialog is Find Next: it searches and leaves the dialog open
// for the next Enter, and only Escape closes it.
TEST(GridFind, EnterInTheDialogFindsTheNextMatch) {
  TestGrid g;
  Fill(g);
  g.show();
  GridModel* m = g.model();
  g.setCurrentIndex(m->index(0, 0));
  std::vector<QModelIndex> after_enter;
  bool open_after_enter = false;
  QTimer::singleShot(0, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dlg, nullptr);
    auto* edit = dlg->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "ta");
    QTest::keyClick(edit, Qt::Key_Return);
    after_enter.push_back(g.currentIndex());
    QTest::keyClick(edit, Qt::Key_Enter);
    after_enter.push_back(g.currentIndex());
    open_after_enter = dlg->isVisible();
    QTest::keyClick(edit, Qt::Key_Escape);
  });
  g.doCommand(nv::gridcmd::kFind);
  ASSERT_EQ(after_enter.size(), 2u);
  EXPECT_EQ(after_enter[0], m->index(0, 1));  // "beta"
  EXPECT_EQ(after_enter[1], m->index(1, 0));  // "gamma,delta"
  EXPECT_TRUE(open_after_enter);
  // The search typed is kept for Find Again.
  g.doCommand(nv::gridcmd::kFindAgain);
  EXPECT_EQ(g.currentIndex(), m->index(1, 3));
}

TEST(GridHidden, DraggingToNothingHidesAndShowAllRestores) {
  TestGrid g;
  Fill(g);
  g.show();
  g.setColumnWidth(1, 120);
  const int row_h = g.rowHeight(2);
  // The user drags the right border of column 1 far to the left.
  QHeaderView* hh = g.horizontalHeader();
  QPoint border(hh->sectionViewportPosition(1) + hh->sectionSize(1) - 1, hh->height() / 2);
  QTest::mousePress(hh->viewport(), Qt::LeftButton, {}, border);
  for (int dx : {30, 80, 110, 119, 200}) QTest::mouseMove(hh->viewport(), border - QPoint(dx, 0));
  QTest::mouseRelease(hh->viewport(), Qt::LeftButton, {}, border - QPoint(200, 0));
  g.verticalHeader()->resizeSection(2, 0);
  g.hideRow(0);
  EXPECT_TRUE(g.isColumnHidden(1));
  EXPECT_TRUE(g.isRowHidden(2));
  EXPECT_EQ(g.hiddenRowCount(), 2);
  EXPECT_EQ(g.hiddenColumnCount(), 1);
  g.showAll();
  EXPECT_EQ(g.hiddenRowCount(), 0);
  EXPECT_EQ(g.hiddenColumnCount(), 0);
  EXPECT_EQ(g.columnWidth(1), 120);
  EXPECT_EQ(g.rowHeight(2), row_h);
}

TEST(GridColumns, MoveReportsPositionsAndColOrderRoundTrips) {
  TestGrid g;
  Fill(g);
  QSignalSpy spy(&g, &nv::CGridWnd::columnsMoved);
  g.horizontalHeader()->moveSection(g.horizontalHeader()->visualIndex(2), 0);  // Packets first
  ASSERT_EQ(spy.count(), 1);
  auto pos = spy.at(0).at(0).value<std::vector<int>>();
  EXPECT_EQ(pos, (std::vector<int>{2, 3, 1, 4}));
  EXPECT_EQ(g.logicalColumnAt(1), 2);
  EXPECT_EQ(g.logicalColumnAt(0), -1);
  EXPECT_EQ(g.logicalColumnAt(5), -1);
  EXPECT_EQ(g.gridColumnOf(0), 2);

  nv::Settings& s = nv::GridShared::instance().settings();
  s.SaveSettings = 0;
  EXPECT_FALSE(g.storeColOrder("Matrix"));
  s.SaveSettings = 1;
  ASSERT_TRUE(g.storeColOrder("Matrix"));
  EXPECT_EQ(nv::ProfileGetString(nv::HomeFile("settings.ini"), "Matrix", "ColOrder", "", 64), "020301040A");

  TestGrid h;
  Fill(h);
  ASSERT_TRUE(h.restoreColOrder("Matrix"));
  EXPECT_EQ(h.columnPositions(), pos);
  EXPECT_TRUE(h.exportBytes('\t').startsWith("Packets\tSource"));
  // A record that is not an order of the columns changes nothing.
  EXPECT_FALSE(h.setColumnPositions({1, 1, 2, 3}));
  EXPECT_FALSE(h.setColumnPositions({1, 2, 3}));
  EXPECT_EQ(h.columnPositions(), pos);
  TestGrid fresh;
  Fill(fresh);
  EXPECT_FALSE(fresh.restoreColOrder("Service"));
  EXPECT_EQ(fresh.columnPositions(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(GridFormat, TogglesShowTheirStateAndUndoAsOneStep) {
  TestGrid g;
  Fill(g);
  g.show();
  GridModel* m = g.model();
  auto* sel = g.selectionModel();
  sel->select(QItemSelection(m->index(0, 0), m->index(1, 1)), QItemSelectionModel::ClearAndSelect);
  bool en = false, ch = true;
  g.commandState(nv::gridcmd::kBold, &en, &ch);
  EXPECT_TRUE(en);
  EXPECT_FALSE(ch);
  g.commandState(nv::gridcmd::kAlignLeft, &en, &ch);
  EXPECT_TRUE(ch);  // text cells are left-aligned by default

  g.doCommand(nv::gridcmd::kBold);
  g.commandState(nv::gridcmd::kBold, &en, &ch);
  EXPECT_TRUE(ch);
  EXPECT_TRUE(m->effectiveStyle(1, 1).bold.value_or(false));
  EXPECT_FALSE(m->effectiveStyle(2, 0).bold.value_or(false));

  // Widen the selection to a cell without bold: the toggle is off and turns all on.
  sel->select(m->index(2, 0), QItemSelectionModel::Select);
  g.commandState(nv::gridcmd::kBold, &en, &ch);
  EXPECT_FALSE(ch);

  g.doCommand(nv::gridcmd::kAlignRight);
  g.commandState(nv::gridcmd::kAlignRight, &en, &ch);
  EXPECT_TRUE(ch);
  g.commandState(nv::gridcmd::kAlignLeft, &en, &ch);
  EXPECT_FALSE(ch);
  EXPECT_EQ(m->effectiveAlignment(2, 0), Qt::AlignRight);

  g.doCommand(nv::gridcmd::kUndo);  // the alignment, for all five cells at once
  EXPECT_EQ(m->effectiveAlignment(2, 0), Qt::AlignLeft);
  EXPECT_EQ(m->effectiveAlignment(0, 0), Qt::AlignLeft);
  EXPECT_TRUE(m->effectiveStyle(0, 0).bold.value_or(false));
  g.doCommand(nv::gridcmd::kUndo);  // the bold
  EXPECT_FALSE(m->effectiveStyle(0, 0).bold.value_or(false));
  g.commandState(nv::gridcmd::kUndo, &en, &ch);
  EXPECT_FALSE(en);
}

TEST(GridFormat, NumbersRightTextLeftAndLayeredStyles) {
  GridModel m;
  m.setHeaders({"A", "B"});
  m.setRowCount(2);
  m.setRow(0, {QString("x"), qint64(5)});
  EXPECT_EQ(m.effectiveAlignment(0, 0), Qt::AlignLeft);
  EXPECT_EQ(m.effectiveAlignment(0, 1), Qt::AlignRight);
  nv::GridCellStyle row;
  row.background = QColor(240, 255, 240);
  m.setRowStyle(1, row);
  nv::GridCellStyle col;
  col.background = QColor(1, 2, 3);
  col.hAlign = Qt::AlignHCenter;
  m.setColumnStyle(1, col);
  EXPECT_EQ(m.effectiveStyle(1, 1).background, QColor(240, 255, 240));  // the row wins over the column
  EXPECT_EQ(m.effectiveStyle(0, 1).background, QColor(1, 2, 3));
  EXPECT_EQ(m.effectiveAlignment(1, 1), Qt::AlignHCenter);
  // Removing a row takes its styles with it.
  m.setRowCount(3);
  m.removeDataRows(0, 1);
  EXPECT_EQ(m.effectiveStyle(0, 0).background, QColor(240, 255, 240));
  EXPECT_FALSE(m.effectiveStyle(1, 0).background.has_value());
}

TEST(GridShared, PrintSettingsAreSharedAndKeptWhenSaving) {
  TestGrid a, b;
  nv::GridShared& shared = nv::GridShared::instance();
  nv::Settings& s = shared.settings();
  QSignalSpy spy(&shared, &nv::GridShared::printChanged);
  nv::GridPrintSettings p = shared.print();
  p.headerLeft = "  Matrix &W  ";
  p.layout.setOrientation(QPageLayout::Landscape);
  s.SaveSettings = 0;
  QFile::remove(QString::fromStdString(nv::HomeFile("settings.ini")));
  shared.setPrint(p);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(nv::HomeFile("settings.ini"))));
  s.SaveSettings = 1;
  p.footerRight = "&P of &N";
  shared.setPrint(p);

  nv::GridShared& again = nv::GridShared::instance();
  EXPECT_EQ(again.print().headerLeft, "  Matrix &W  ");  // what grid b prints with
  nv::GridPrintSettings before = shared.print();
  shared.load(nv::HomeFile("settings.ini"));
  EXPECT_EQ(shared.print().headerLeft, "  Matrix &W  ");
  EXPECT_EQ(shared.print().footerRight, "&P of &N");
  EXPECT_EQ(shared.print().layout.orientation(), QPageLayout::Landscape);
  EXPECT_NEAR(shared.print().layout.margins(QPageLayout::Millimeter).left(),
              before.layout.margins(QPageLayout::Millimeter).left(), 0.01);
  EXPECT_EQ(nv::ExpandPrintField("&P of &N && &W", 2, 7, "Host Table"), "2 of 7 & Host Table");
  shared.setPrint(nv::GridPrintSettings());
}

TEST(GridShared, DisplaySettingsReachEveryGrid) {
  TestGrid a, b;
  b.setHeadersAllowed(false, false);  // like the console grids
  a.show();
  b.show();
  nv::GridDisplaySettings d;
  d.gridLines = false;
  d.rowHeaders = false;
  nv::GridShared::instance().setDisplay(d);
  EXPECT_FALSE(a.showGrid());
  EXPECT_FALSE(b.showGrid());
  EXPECT_FALSE(a.verticalHeader()->isVisible());
  EXPECT_TRUE(a.horizontalHeader()->isVisible());
  EXPECT_FALSE(b.horizontalHeader()->isVisible());
  nv::GridShared::instance().setDisplay(nv::GridDisplaySettings());
  EXPECT_TRUE(a.showGrid());
  EXPECT_TRUE(a.verticalHeader()->isVisible());
  EXPECT_FALSE(b.verticalHeader()->isVisible());
}

TEST(GridPrint, PdfWithoutAPrinterRunsOverSeveralPages) {
  QTemporaryDir dir;
  TestGrid g;
  g.setWindowTitle("Host Table");
  g.model()->setHeaders({"Address", "Total Packets"});
  g.model()->setRowCount(300);
  for (int r = 0; r < 300; ++r) g.model()->setRow(r, {QString("host%1").arg(r), qint64(r * 7)});
  g.model()->setSpan(0, 0, 1, 2);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath("t.pdf"));
  printer.setPageLayout(nv::GridShared::instance().print().layout);
  int pages = g.paintPages(&printer);
  EXPECT_GT(pages, 3);
  EXPECT_LT(pages, 30);
  QByteArray pdf = ReadAll(dir.filePath("t.pdf"));
  EXPECT_TRUE(pdf.startsWith("%PDF"));
  EXPECT_GT(pdf.size(), 5000);
}

using nv::testing::PdfWordHeights;

TEST(GridPrint, PdfTextIsAsTallAsTheGridFontInPoints) {
  QTemporaryDir dir;
  TestGrid g;
  // The program's grids use a font sized in screen pixels (8 points at the
  // screen's resolution).
  QFont f("DejaVu Sans");
  f.setPixelSize(std::lround(8.0 * g.logicalDpiY() / 72.0));
  g.setBaseFont(f);
  g.setWindowTitle("Host Table  (since 03/02/26 09:01:01 AM)");
  g.model()->setHeaders({"Address", "Total Packets"});
  g.model()->setRowCount(40);
  for (int r = 0; r < 40; ++r) g.model()->setRow(r, {QString("host%1").arg(r), qint64(r * 7)});
  for (int zoom : {100, 200}) {
    g.setZoom(zoom);
    const QString path = dir.filePath(QString("z%1.pdf").arg(zoom));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15)));
    ASSERT_GE(g.paintPages(&printer), 1);
    const auto words = PdfWordHeights(path);
    ASSERT_EQ(words.count("host17"), 1u) << zoom;
    // An 8-point font's words stand about 8 to 11 points tall; the zoom
    // scales the paper as it does the screen.
    const double h = words.find("host17")->second;
    EXPECT_GE(h, 7.0 * zoom / 100) << zoom;
    EXPECT_LE(h, 12.5 * zoom / 100) << zoom;
    // The column header, on every page.
    ASSERT_GE(words.count("Address"), 1u) << zoom;
    for (auto [it, end] = words.equal_range("Address"); it != end; ++it) EXPECT_GE(it->second, 7.0 * zoom / 100) << zoom;
  }
}

// A table wider than the page (the Host Table has thirteen columns) keeps
// its text size: the columns that do not fit go on further pages, each
// repeating the first column. It was scaled to the page width, 4.5-point text.
TEST(GridPrint, AWideTableGoesOnPagesAcrossAtItsOwnSize) {
  QTemporaryDir dir;
  TestGrid g;
  QFont f("DejaVu Sans");
  f.setPixelSize(std::lround(8.0 * g.logicalDpiY() / 72.0));
  g.setBaseFont(f);
  g.setWindowTitle("Host Table");
  QStringList headers{"Address"};
  for (int c = 1; c < 13; ++c) headers << QString("Col%1").arg(c);
  g.model()->setHeaders(headers);
  g.model()->setRowCount(40);
  for (int r = 0; r < 40; ++r) {
    QVector<QVariant> row{QString("host%1").arg(r)};
    for (int c = 1; c < 13; ++c) row << QString("r%1c%2").arg(r).arg(c);
    g.model()->setRow(r, row);
  }
  for (int c = 0; c < 13; ++c) g.setColumnWidth(c, 110);
  const QString path = dir.filePath("wide.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path);
  printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 15, 15, 15)));
  const int pages = g.paintPages(&printer);
  // 13 columns of 110 px (82.5 pt) on 180 mm (510 pt): three pages across,
  // the first column on each; 40 rows fit one page down.
  EXPECT_EQ(pages, 3);
  const auto words = PdfWordHeights(path);
  EXPECT_EQ(words.count("Address"), 3u);
  EXPECT_EQ(words.count("host17"), 3u);
  for (int c = 1; c < 13; ++c) EXPECT_EQ(words.count(QString("r17c%1").arg(c)), 1u) << c;
  for (const auto& [word, h] : words) {
    if (!word.startsWith("host") && !word.startsWith("r")) continue;
    EXPECT_GE(h, 7.0) << word.toStdString();
    EXPECT_LE(h, 12.5) << word.toStdString();
  }
}

TEST(GridPrint, ThePrintJobNameHoldsNoPathSeparator) {
  TestGrid g;
  Fill(g);
  g.setWindowTitle("Host Table  (since 03/02/26 09:01:01 AM)");
  QString doc_name;
  QTimer::singleShot(0, [&] {
    if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
      doc_name = d->printer()->docName();
      d->reject();
    }
  });
  g.doCommand(nv::gridcmd::kPrint);
  EXPECT_EQ(doc_name, "Host Table  (since 03-02-26 09:01:01 AM)");
  EXPECT_EQ(nv::PrintDocumentName("TCP/UDP Packet Distribution"), "TCP-UDP Packet Distribution");
}

TEST(GridPrint, PreviewOpensAndCloses) {
  TestGrid g;
  Fill(g);
  bool seen = false;
  QTimer::singleShot(0, [&] {
    QWidget* w = QApplication::activeModalWidget();
    seen = w && w->inherits("QPrintPreviewDialog");
    if (w) w->close();
  });
  g.doCommand(nv::gridcmd::kPrintPreview);
  EXPECT_TRUE(seen);
}

TEST(GridCells, MergedHeaderCellsAndDropDownChoice) {
  TestGrid g;
  g.setHeadersAllowed(false, false);
  GridModel* m = g.model();
  m->setColumnCount(12);
  m->setRowCount(5);
  m->setSpan(0, 0, 1, 6);
  m->setSpan(0, 6, 1, 6);
  EXPECT_EQ(g.columnSpan(0, 0), 6);
  EXPECT_EQ(g.columnSpan(0, 6), 6);
  m->clearSpans();
  EXPECT_EQ(g.columnSpan(0, 0), 1);

  nv::GridCellStyle combo;
  combo.control = "combo";
  combo.choices = QStringList{"Packets", "Octets"};
  combo.readOnly = false;
  m->setCellStyle(1, 1, combo);
  m->setCell(1, 1, qint64(0));
  EXPECT_EQ(m->cellText(1, 1), "Packets");
  QSignalSpy spy(&g, &nv::CGridWnd::selectChange);
  QStyleOptionViewItem opt;
  QWidget* editor = g.cellDelegate()->createEditor(g.viewport(), opt, m->index(1, 1));
  auto* box = qobject_cast<QComboBox*>(editor);
  ASSERT_NE(box, nullptr);
  box->setCurrentIndex(1);
  g.cellDelegate()->setModelData(box, m, m->index(1, 1));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 1);
  EXPECT_EQ(spy.at(0).at(1).toInt(), 1);
  EXPECT_EQ(m->cellText(1, 1), "Octets");
  delete editor;
  // A read-only cell gets no editor.
  EXPECT_EQ(g.cellDelegate()->createEditor(g.viewport(), opt, m->index(2, 2)), nullptr);
}

TEST(GridCells, BitmapTextIsDrawnAsItsPictureAndExportedAsText) {
  EXPECT_EQ(nv::GridCellDelegate::pictureNumber("#BMP(165)"), 165);
  EXPECT_EQ(nv::GridCellDelegate::pictureNumber("#BMP(x)"), -1);
  EXPECT_EQ(nv::GridCellDelegate::pictureNumber("BMP(165)"), -1);
  QList<int> asked;
  nv::GridCellDelegate::setPictureSource([&asked](int id) {
    asked << id;
    QPixmap px(16, 16);
    px.fill(Qt::red);
    return px;
  });
  TestGrid g;
  g.model()->setHeaders({"Severity", "Description"});
  g.model()->setRowCount(1);
  g.model()->setRow(0, {QString("#BMP(165)"), QString("Duplicate IP address")});
  g.resize(300, 100);
  g.show();
  QImage img = g.grab().toImage();
  nv::GridCellDelegate::setPictureSource({});
  EXPECT_EQ(asked.value(0), 165);
  QRect cell = g.visualRect(g.model()->index(0, 0)).translated(g.viewport()->pos());
  EXPECT_EQ(QColor(img.pixel(cell.center())), QColor(Qt::red));
  EXPECT_TRUE(g.exportBytes('\t').contains("#BMP(165)\tDuplicate IP address\n"));
}

}  // namespace

// ---------------------------------------------------------------- rows kept elsewhere

namespace {

// Rows that the model does not keep: every cell is made from its row
// number when asked, and the asking is counted.
class RowSourceModel : public GridModel {
 public:
  explicit RowSourceModel(int rows) {
    setHeaders({"Row", "Square"});
    setRowSource(true);
    setRowCount(rows);
  }
  mutable int asked = 0;

 protected:
  QVariant sourceValue(int row, int col) const override {
    ++asked;
    return col == 0 ? QVariant(QString("r%1").arg(row)) : QVariant(qint64(row) * row);
  }
};

TEST(GridRowSource, AMillionRowsAskOnlyForTheCellsInSight) {
  auto* m = new RowSourceModel(1000000);
  CGridView g(nullptr, m);
  g.resize(400, 300);
  g.show();
  QApplication::processEvents();
  EXPECT_EQ(m->rowCount(), 1000000);
  EXPECT_GT(m->asked, 0);
  EXPECT_LT(m->asked, 5000) << "a paint asked for cells out of sight";
  // Any cell, shown or not, reads as it would if it were kept.
  EXPECT_EQ(m->cellText(999999, 1), "999998000001");
  EXPECT_EQ(m->cellText(999999, 0), "r999999");
  EXPECT_EQ(m->data(m->index(7, 1), Qt::EditRole), QVariant(qint64(49)));
  EXPECT_EQ(m->effectiveAlignment(7, 1), Qt::AlignRight);
  // Nothing is stored or edited in its place.
  m->setCell(3, 0, QString("x"));
  EXPECT_EQ(m->cellText(3, 0), "r3");
  EXPECT_FALSE(m->flags(m->index(3, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m->setData(m->index(3, 0), QString("x")));
  // Striped rows without a style per row.
  nv::GridCellStyle stripe;
  stripe.background = QColor(1, 2, 3);
  m->setAlternateRowStyle(stripe);
  EXPECT_EQ(m->data(m->index(999999, 0), Qt::BackgroundRole).value<QColor>(), QColor(1, 2, 3));
  EXPECT_FALSE(m->data(m->index(999998, 0), Qt::BackgroundRole).isValid());
  // A row's own style still wins over the stripe.
  nv::GridCellStyle own;
  own.background = QColor(9, 9, 9);
  m->setRowStyle(999999, own);
  EXPECT_EQ(m->data(m->index(999999, 0), Qt::BackgroundRole).value<QColor>(), QColor(9, 9, 9));
  // Fewer rows, then none.
  m->setRowCount(3);
  EXPECT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->cellText(3, 0), "");
  m->clearRows();
  EXPECT_EQ(m->rowCount(), 0);
}

TEST(GridRowSource, ExportAndFindSeeEveryRow) {
  auto* m = new RowSourceModel(4);
  CGridView g(nullptr, m);
  EXPECT_EQ(g.exportBytes('\t'), QByteArray("Row\tSquare\nr0\t0\nr1\t1\nr2\t4\nr3\t9\n"));
  nv::CGridWnd::FindOptions o;
  o.text = "9";
  o.wholeCell = true;
  ASSERT_TRUE(g.findNext(o));
  EXPECT_EQ(g.currentIndex().row(), 3);
  EXPECT_EQ(g.currentIndex().column(), 1);
}

}  // namespace
