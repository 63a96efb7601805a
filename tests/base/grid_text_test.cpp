// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/chart_export.h"
#include "base/grid_text.h"
#include "base/strings.h"

namespace {

TEST(GridText, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Case {
    const char* in;
    char sep;
    const char* out;
  } cases[] = {
      {"plain", ',', "plain"},
      {"", ',', ""},
      {"a,b", ',', "\"a,b\""},
      {"a,b", '\t', "a,b"},  // a comma means nothing in tab-separated text
      {"a\tb", '\t', "\"a\tb\""},
      {"a\tb", ',', "a\tb"},
      {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
      {"say \"hi\"", '\t', "\"say \"\"hi\"\"\""},
      {"two\nlines", ',', "\"two\nlines\""},
      {"cr\r", '\t', "\"cr\r\""},
      {"\"", ',', "\"\"\"\""},
      {"192.168.1.10 -> 10.0.0.1", ',', "192.168.1.10 -> 10.0.0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::DelimitedField(c.in, c.sep), c.out) << c.in;
}

TEST(GridText, RowsEndWithALineFeedAndKeepEmptyFields) {
  std::string out;
  nv::AppendDelimitedRow(out, {"Source", "Packets", ""}, '\t');
  nv::AppendDelimitedRow(out, {"a,b", "1", "x"}, ',');
  nv::AppendDelimitedRow(out, {}, ',');
  EXPECT_EQ(out, "Source\tPackets\t\n\"a,b\",1,x\n\n");
}

// A streamed table is the same bytes as the rows appended whole, across the
// writer's block boundaries, and a stream that cannot take them is told.
TEST(GridText, StreamedRowsAreTheAppendedRows) {
  const std::vector<std::vector<std::string>> rows = {
      {"Source", "Packets", ""}, {"a,b", "say \"hi\"", "two\nlines"}, {}, {"x\ty", "cr\r", "1234567890"}};
  for (char sep : {',', '\t'}) {
    std::string whole;
    std::ostringstream streamed;
    {
      nv::DelimitedWriter w(streamed, sep);
      for (int i = 0; i < 20000; ++i) {  // a few hundred KiB: many blocks
        w.Row(rows[i % rows.size()]);
      }
      EXPECT_TRUE(w.Flush());
    }
    for (int i = 0; i < 20000; ++i) nv::AppendDelimitedRow(whole, rows[i % rows.size()], sep);
    EXPECT_EQ(streamed.str().size(), whole.size());
    EXPECT_TRUE(streamed.str() == whole) << "separator " << int(sep);
  }
  std::ofstream full("/dev/full", std::ios::binary);
  if (!full) GTEST_SKIP() << "no /dev/full";
  nv::DelimitedWriter w(full, ',');
  for (int i = 0; i < 20000; ++i) w.Row(rows[1]);
  EXPECT_FALSE(w.Flush());
}

TEST(GridText, SeparatorFollowsTheChosenFilter) {
  EXPECT_EQ(nv::ExportSeparator(1), '\t');  // *.tsv
  EXPECT_EQ(nv::ExportSeparator(2), ',');   // *.csv
  EXPECT_EQ(nv::ExportSeparator(3), '\t');  // All Files
  EXPECT_EQ(nv::ExportSeparator(0), '\t');  // nothing known
}

TEST(GridText, FolderOfFileKeepsTheRootSlash) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/home/ann/traffic.tsv", "/home/ann"},
      {"/traffic.tsv", "/"},
      {"/home/ann/", "/home/ann"},
      {"traffic.tsv", ""},
      {"", ""},
      {"/a b/c.d/e.csv", "/a b/c.d"},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::FolderOfFile(c.path), c.folder) << c.path;
}

TEST(GridText, ZoomStepsFollowIntegerArithmetic) {
  std::vector<int> in, out;
  for (int z = nv::kZoomDefault; nv::CanZoomIn(z); z = nv::ZoomInStep(z)) in.push_back(nv::ZoomInStep(z));
  for (int z = nv::kZoomDefault; nv::CanZoomOut(z); z = nv::ZoomOutStep(z)) out.push_back(nv::ZoomOutStep(z));
  EXPECT_EQ(in, (std::vector<int>{110, 121, 133, 146, 160, 176, 193, 212, 233, 256, 281, 309}));
  EXPECT_EQ(out, (std::vector<int>{90, 81, 73, 66, 60, 54, 49, 44, 40}));
  EXPECT_TRUE(nv::CanZoomIn(299));
  EXPECT_FALSE(nv::CanZoomIn(300));
  EXPECT_TRUE(nv::CanZoomOut(41));
  EXPECT_FALSE(nv::CanZoomOut(40));
  EXPECT_EQ(nv::ZoomOutStep(309), 280);
}

TEST(GridText, FiltersOfTheStringTable) {
  auto f = nv::ParseFileFilters(nv::Str(64075));
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].description, "Tab Separated Value Files (*.tsv)");
  EXPECT_EQ(f[0].patterns, "*.tsv");
  EXPECT_EQ(f[1].patterns, "*.csv");
  EXPECT_EQ(f[2].patterns, "*.*");
  EXPECT_EQ(nv::DialogFilterLine(f[1]), "Comma Separated Value Files (*.csv)");

  auto g = nv::ParseFileFilters("Pictures|*.png;*.jpg|Broken");
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(nv::DialogFilterLine(g[0]), "Pictures (*.png *.jpg)");
  EXPECT_TRUE(nv::ParseFileFilters("").empty());
  EXPECT_TRUE(nv::ParseFileFilters("||").empty());
}

TEST(ChartExport, ProposedNameRule) {
  struct Case {
    const char* title;
    const char* name;
  } cases[] = {
      {"TCP/UDP Packet Distribution", "TCP-UDP"},
      {"TCP/UDP Packet Distribution   (since 01/02/98 10:00:00 AM)", "TCP-UDP"},
      {"Traffic Matrix Chart  (since 01/02/98 10:00:00 AM)", "Traffic"},
      {"Utilization", "Utilization"},
      {" Leading blank/x", " Leading blank-x"},
      {"A/B/C Rate", "A-B-C"},
      {"", ""},
      {"Protocol Octet Distribution ", "Protocol"},
  };
  for (const Case& c : cases) EXPECT_EQ(nv::ProposedExportName(c.title), c.name) << c.title;
}

TEST(ChartExport, PaletteStartsGreenRedBlueAndEndsGrey) {
  ASSERT_EQ(nv::ChartPalette.size(), 17u);
  EXPECT_EQ(nv::ChartPalette[0].g, 255);
  EXPECT_EQ(nv::ChartPalette[1].r, 255);
  EXPECT_EQ(nv::ChartPalette[2].b, 255);
  EXPECT_EQ(nv::ChartPalette[16].r, 128);
  EXPECT_EQ(nv::ChartPalette[16].g, 128);
  EXPECT_EQ(nv::ChartPalette[16].b, 128);
}

}  // namespace
