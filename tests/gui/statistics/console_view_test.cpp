// SPDX-License-Identifier: GPL-3.0-or-later
// The console window: cell texts and places for known records, the label
// sets of both media, the merged since headers, and which tab a tick
// refreshes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>

#include "base/strings.h"
#include "capture/stat_counters.h"
#include "gui/app/registered_messages.h"
#include "gui/statistics/out_frame.h"

namespace nv {
namespace {

struct Console {
  tagStat stat{};
  std::string since = "01/02/03 04:05:06 AM";
  Settings settings;
  StatSource Source(MediumType m = kMediumEthernet) {
    StatSource s;
    s.stat = &stat;
    s.since = &since;
    s.medium = m;
    s.settings = &settings;
    return s;
  }
};

QString Q(const char* s) { return QString::fromUtf8(s); }

// Grid positions are the console's own: row 0 the since headers, columns from 1.
struct Cell {
  int tab, row, col;
  const char* text;
};

TEST(ConsoleView, ZeroRecordShowsZeroCountsAndEmptyShares) {
  Console c;
  COutFrame f(nullptr, c.Source());
  for (int tab = 0; tab < 4; ++tab) {
    COutView* v = f.view(tab);
    ASSERT_TRUE(v && v->laidOut());
    const int cols = tab == 3 ? 6 : 12;
    const int rows = v->gridModel()->rowCount() - 1;
    int counts = 0;
    for (int r = 1; r <= rows; ++r)
      for (int col = 1; col <= cols; ++col) {
        const int k = (col - 1) % 3;  // 0 label, 1 count, 2 share
        const QString t = v->CellText(r, col);
        if (k == 1 && !v->CellText(r, col - 1).isEmpty()) {
          EXPECT_EQ(t, Q("0")) << tab << " " << r << " " << col;
          ++counts;
        }
        if (k == 2) EXPECT_TRUE(t.isEmpty()) << tab << " " << r << " " << col << " " << t.toStdString();
      }
    // Every item has its count (twice where there is an octets half).
    const int items[] = {8, 8, 11, 6};  // the Protocols tab's IPv6 row below IP
    EXPECT_EQ(counts, tab == 3 ? items[tab] : 2 * items[tab]) << tab;
  }
}

TEST(ConsoleView, KnownRecordCellsLandInTheirPlaces) {
  Console c;
  tagStat& s = c.stat;
  s.TotalPackets = 200;
  s.BroadcastPackets = 50;
  s.UnicastPackets = 150;
  s.TotalOctets = 0;  // packet shares filled, octet shares empty
  s.FrameTypePackets[0] = 1;   // Raw
  s.FrameTypePackets[1] = 180; // Ethernet II
  s.FrameTypePackets[2] = 19;  // LLC
  s.ProtocolPackets[5] = 20;   // NetBIOS, shown first
  s.ProtocolPackets[0] = 160;  // IP
  s.ProtocolOctets[0] = 3000000000u;  // above 2^31: unsigned
  s.ServicePackets[3] = 40;    // HTTP(S)
  s.SizePackets[0] = 120;
  s.SizePackets[5] = 80;
  s.Unused[kStatIpv6Packets] = 40;  // of IP's 160
  COutFrame f(nullptr, c.Source());
  const Cell cells[] = {
      // Packets tab: Total, Broadcast in the left block, Raw..Ethernet II in the right one.
      {0, 1, 1, "Total"},      {0, 1, 2, "200"},        {0, 1, 3, "100.00%"}, {0, 1, 7, "Total"},
      {0, 1, 8, "0"},          {0, 1, 9, ""},           {0, 2, 2, "50"},      {0, 2, 3, "25.00%"},
      {0, 4, 3, "75.00%"},     {0, 1, 4, "Raw"},        {0, 1, 5, "1"},       {0, 1, 6, "0.50%"},
      {0, 2, 4, "LLC"},        {0, 2, 6, "9.50%"},      {0, 4, 4, "Ethernet II"}, {0, 4, 5, "180"},
      {0, 4, 10, "Ethernet II"}, {0, 4, 12, ""},
      // TCP/UDP: HTTP(S) is item 3, row 4 of the left block.
      {1, 4, 1, "HTTP(S)"},    {1, 4, 2, "40"},         {1, 4, 3, "20.00%"},  {1, 1, 4, "NNTP"},
      // Protocols: NetBIOS first although it is slot 5; IP second.
      {2, 1, 1, "NetBIOS"},    {2, 1, 2, "20"},         {2, 1, 3, "10.00%"},  {2, 2, 1, "IP"},
      {2, 2, 2, "160"},        {2, 2, 8, "3000000000"}, {2, 2, 9, ""},        {2, 1, 4, "AppleTalk"},
      {2, 5, 10, "Others"},    {2, 3, 1, "IPv6"},       {2, 3, 2, "40"},      {2, 3, 3, "20.00%"},
      {2, 4, 1, "IPX"},        {2, 6, 1, "ISO"},
      // Packet Size: packets only, six columns.
      {3, 1, 1, "64"},         {3, 1, 2, "120"},        {3, 1, 3, "60.00%"},  {3, 3, 4, "1024-1518"},
      {3, 3, 5, "80"},         {3, 3, 6, "40.00%"},
  };
  for (const Cell& x : cells)
    EXPECT_EQ(f.view(x.tab)->CellText(x.row, x.col), Q(x.text)) << x.tab << " (" << x.row << "," << x.col << ")";
  EXPECT_EQ(f.view(3)->gridModel()->columnCount(), 6);
}

TEST(ConsoleView, HeadersAreMergedAndLabelsGrey) {
  Console c;
  COutFrame f(nullptr, c.Source());
  COutView* packets = f.view(0);
  EXPECT_EQ(packets->CellText(0, 1), Q("Packets  (since 01/02/03 04:05:06 AM)"));
  EXPECT_EQ(packets->CellText(0, 7), Q("Octets  (since 01/02/03 04:05:06 AM)"));
  EXPECT_EQ(packets->columnSpan(0, 0), 6);
  EXPECT_EQ(packets->columnSpan(0, 6), 6);
  COutView* size = f.view(3);
  EXPECT_EQ(size->CellText(0, 1), Q("Packet Size  (since 01/02/03 04:05:06 AM)"));
  EXPECT_EQ(size->columnSpan(0, 0), 6);
  const QVariant bg = packets->gridModel()->data(packets->gridModel()->index(2, 3), Qt::BackgroundRole);
  EXPECT_EQ(bg.value<QColor>(), QColor(192, 192, 192));
  // A count cell keeps the default background.
  EXPECT_FALSE(packets->gridModel()->data(packets->gridModel()->index(2, 1), Qt::BackgroundRole).isValid());
  // The tabs, in their order.
  ASSERT_EQ(f.tabs()->count(), 4);
  EXPECT_EQ(f.tabs()->tabText(0), Q("Packets"));
  EXPECT_EQ(f.tabs()->tabText(1), Q("TCP/UDP"));
  EXPECT_EQ(f.tabs()->tabText(2), Q("Protocols"));
  EXPECT_EQ(f.tabs()->tabText(3), Q("Packet Size"));
  EXPECT_EQ(f.ActiveView(), packets);
}

TEST(ConsoleView, TokenRingLabels) {
  Console c;
  COutFrame f(nullptr, c.Source(kMediumTokenRing));
  EXPECT_EQ(f.view(0)->CellText(1, 4), Q("MAC Control"));
  EXPECT_EQ(f.view(0)->CellText(4, 4), Q("Src. Route"));
  EXPECT_EQ(f.view(0)->CellText(4, 10), Q("Src. Route"));
  EXPECT_EQ(f.view(3)->CellText(1, 1), Q("18-63"));
  EXPECT_EQ(f.view(3)->CellText(3, 4), Q("1024-18000"));
  Console e;
  COutFrame eth(nullptr, e.Source());
  EXPECT_EQ(eth.view(0)->CellText(1, 4), Q("Raw"));
  EXPECT_EQ(eth.view(3)->CellText(1, 1), Q("64"));
}

TEST(ConsoleView, TickRefreshesOnlyTheActiveTab) {
  Console c;
  COutFrame f(nullptr, c.Source());
  c.stat.TotalPackets = 7;
  c.stat.SizePackets[1] = 7;
  f.tabs()->setCurrentIndex(3);
  f.OnTimer();
  EXPECT_EQ(f.view(3)->CellText(2, 2), Q("7"));
  EXPECT_EQ(f.view(0)->CellText(1, 2), Q("0"));  // not the active tab
  f.tabs()->setCurrentIndex(0);
  f.OnTimer();
  EXPECT_EQ(f.view(0)->CellText(1, 2), Q("7"));
  EXPECT_EQ(f.view(0)->CellText(1, 3), Q("100.00%"));
}

// A tab brought forward between two ticks (StatPoll may be minutes) shows
// the record as it is now, under the current since headers, not the zeros
// or the start time of its last visit.
TEST(ConsoleView, ATabBroughtForwardIsUpToDateAtOnce) {
  Console c;
  COutFrame f(nullptr, c.Source());
  c.stat.TotalPackets = 40;
  c.stat.ServicePackets[0] = 10;  // FTP
  c.since = "12/31/99 11:59:59 PM";
  f.tabs()->setCurrentIndex(1);
  EXPECT_EQ(f.view(1)->CellText(1, 2), Q("10"));
  EXPECT_EQ(f.view(1)->CellText(1, 3), Q("25.00%"));
  EXPECT_EQ(f.view(1)->CellText(0, 1), Q("Packets  (since 12/31/99 11:59:59 PM)"));
  EXPECT_EQ(f.view(0)->CellText(1, 2), Q("0")) << "a tab out of sight waits for its turn";
}

TEST(ConsoleView, ResetHintRewritesTheHeadersAPlainTickDoesNot) {
  Console c;
  COutFrame f(nullptr, c.Source());
  c.since = "12/31/99 11:59:59 PM";
  f.OnTimer();
  EXPECT_EQ(f.view(0)->CellText(0, 1), Q("Packets  (since 01/02/03 04:05:06 AM)"));
  f.UpdateActiveView(kHintReset);
  EXPECT_EQ(f.view(0)->CellText(0, 1), Q("Packets  (since 12/31/99 11:59:59 PM)"));
  EXPECT_EQ(f.view(0)->CellText(0, 7), Q("Octets  (since 12/31/99 11:59:59 PM)"));
}

TEST(ConsoleView, TimerFollowsStatPollThroughTimerChange) {
  Console c;
  c.settings.StatPoll = 10;
  COutFrame f(nullptr, c.Source());
  EXPECT_EQ(f.TimerInterval(), 10000);
  c.settings.StatPoll = 3;
  EXPECT_EQ(f.TimerInterval(), 10000);  // until told
  SendMsg(&f, Msg::TimerChange, 1, 0);
  EXPECT_EQ(f.TimerInterval(), 3000);
}

TEST(ConsoleView, ShareColumnsGetTheRestTenToEight) {
  Console c;
  COutFrame f(nullptr, c.Source());
  f.resize(1400, 200);
  f.show();
  COutView* v = f.view(0);
  QApplication::processEvents();
  const int count = v->columnWidth(1), share = v->columnWidth(2);
  ASSERT_GT(share, 0);
  EXPECT_NEAR(double(count) / share, 10.0 / 8.0, 0.05);
  // Label columns fit the longest label ("Ethernet II") plus two characters.
  const QFontMetrics fm(v->font());
  EXPECT_GE(v->columnWidth(3), fm.horizontalAdvance(Q("Ethernet II")) + 2 * fm.averageCharWidth());
  // Narrow: a count gets 10 characters, a share 8.
  f.resize(200, 200);
  QApplication::processEvents();
  const int avg = fm.averageCharWidth();
  EXPECT_GE(v->columnWidth(1), 10 * avg);
  EXPECT_LT(v->columnWidth(1), 11 * avg + 6);
  EXPECT_GE(v->columnWidth(2), 8 * avg);
  EXPECT_LT(v->columnWidth(2), 9 * avg + 6);
}

}  // namespace
}  // namespace nv
