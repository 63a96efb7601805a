// SPDX-License-Identifier: GPL-3.0-or-later
// The Traffic Matrix, Host and Service table windows with a whole
// application: what the grids show and save, resets, context menus,
// sorting, renaming, the option panes and the row feed's protocol.
#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <map>
#include <memory>
#include <mutex>

#include "accounting/cell_text.h"
#include "accounting/table_text.h"
#include "base/home.h"
#include "base/segments.h"
#include "base/settings.h"
#include "filters/filter_profile.h"
#include "gui/app/app_extensions.h"
#include "gui/app/commands.h"
#include "gui/app/registered_messages.h"
#include "gui/filters/filter_dialog.h"
#include "gui/filters/sort_dialog.h"
#include "gui/traffic/log_frame.h"
#include "gui/traffic/matrix_frame.h"
#include "gui/traffic/matrix_view.h"
#include "gui/widgets/pane_bar.h"
#include "refdb/peerlist.h"
#include "refdb/rdm_mutexes.h"
#include "gui/widgets/grid_shared.h"
#include "traffic_ui_fixture.h"

namespace nv::testing {
namespace {

constexpr int kMatrixTable = 0, kHostTable = 1, kServiceTable = 2, kHostChart = 4;

const uint32_t kA = Ip(192, 168, 0, 1), kB = Ip(192, 168, 0, 2), kC = Ip(192, 168, 0, 3);

// A -> B: 10 TCP/HTTP frames of 100 octets; C -> A: 3 UDP/DNS frames of 60.
std::vector<LogEntry> OfficeTraffic() {
  std::vector<LogEntry> e = Times(Entry(M(2), M(1), kB, kA, 100, kPtIP | kPtTCP | kPtHTTP, 80, 1025), 10);
  for (auto& x : Times(Entry(M(1), M(3), kA, kC, 60, kPtIP | kPtUDP | kPtDNS, 53, 1030), 3)) e.push_back(x);
  return e;
}

QString PaneText(CTrafficFrame* f, CTrafficFrame::Pane p) {
  return f->PaneBar()->PaneText(f->PaneIndex(p)).value_or(QStringLiteral("<none>"));
}

void AddName(CMainFrame& main, const nvtest::Mac& mac, uint32_t ip, const std::string& name) {
  std::scoped_lock lock(NameMutex, AddrBookMutex);
  main.Peerlist()->AddHost(mac.data(), ip, name, nullptr);
}

// ---------------------------------------------------------------- contents

TEST_F(TrafficUiTest, HostTableShowsItsHeadersAndCells) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  const std::string t = TimeStampText(kStamp);
  // Octets Out, descending, is the Host table's first sort. The
  // Applications column follows (empty: no capture runs the application table).
  std::vector<std::vector<std::string>> expect = {
      {"Address", "Total Packets", "Total Octets", "Activity (min.)", "Packets In", "Octets In", "Packets Out",
       "Octets Out", "Broadcast", "Multicast", "IP Packet Type", "First Time Stamp", "Last Time Stamp", "Applications"},
      // Both ends of a pair count its activity: A has 2 (2 / 300 minutes).
      {"192.168.0.1", "13", "1180", "0.01", "3", "180", "10", "1000", "0", "0", "TCP,UDP,HTTP,DNS", t, t, ""},
      {"192.168.0.3", "3", "180", "0.00", "0", "0", "3", "180", "0", "0", "UDP,DNS", t, t, ""},
      {"192.168.0.2", "10", "1000", "0.00", "10", "1000", "0", "0", "0", "0", "TCP,HTTP", t, t, ""},
  };
  EXPECT_EQ(Shown(ViewOf(f)), expect);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kCount), "3");
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Octets Out");
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kLayer), "IP");
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kRefresh), "5 sec.");  // a new home's default
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "None");
}

// The address columns hold the longest IPv6 text whole, whether the
// FitSize preference fits them to their rows or not.
class WideAddresses : public TrafficUiTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    TrafficUiTest::SetUp();
    Settings& s = GridShared::instance().settings();
    fit_size_ = s.FitSize;
    s.FitSize = GetParam() ? 1 : 0;
  }
  void TearDown() override {
    GridShared::instance().settings().FitSize = fit_size_;
  }
  uint32_t fit_size_ = 1;
};

TEST_P(WideAddresses, Ipv6AddressColumnsFitTheLongestText) {
  const nvtest::Ip6 longest{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe};
  const QString text = QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
  struct Window {
    int slot;
    std::vector<int> columns;  // model columns of addresses
    CTrafficFrame* frame;
  } windows[] = {{kMatrixTable, {0, 1}, Open(kMatrixTable)}, {kHostTable, {0}, Open(kHostTable)}};
  Merge({nvtest::Entry6(M(2), M(1), longest, nvtest::V6(0, 1), 100, kPtIP | kPtTCP | kPtHTTP, 80, 50000),
         nvtest::Entry6(M(1), M(2), nvtest::V6(0, 1), longest, 600, kPtIP | kPtTCP | kPtHTTP, 50000, 80)});
  for (const Window& w : windows) {
    ASSERT_NE(w.frame, nullptr);
    ASSERT_TRUE(Refresh(w.frame));
    CTrafficView* v = ViewOf(w.frame);
    const int need = v->fontMetrics().horizontalAdvance(text);
    bool seen = false;
    for (int c : w.columns) {
      for (int r = 0; r < v->gridModel()->rowCount(); ++r) seen = seen || v->gridModel()->cellText(r, c) == text;
      EXPECT_GE(v->columnWidth(c), need) << w.slot << " column " << c;
    }
    EXPECT_TRUE(seen) << w.slot;
  }
}

INSTANTIATE_TEST_SUITE_P(FitSize, WideAddresses, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "FitSizeOn" : "FitSizeOff"); });

TEST_F(TrafficUiTest, MatrixTableRetitlesItsAddressColumnsForTwoWay) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  Merge({Entry(M(3), M(1), kC, kA, 500, kPtIP | kPtUDP)});  // A -> C, so C <-> A merges in two-way mode
  ASSERT_TRUE(Refresh(f));
  const std::string t = TimeStampText(kStamp);
  auto shown = Shown(ViewOf(f));
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], (std::vector<std::string>{"Source", "Destination", "Packets", "Octets", "Activity (min.)",
                                                "IP Packet Type", "First Time Stamp", "Last Time Stamp"}));
  EXPECT_EQ(shown[1], (std::vector<std::string>{"192.168.0.1", "192.168.0.2", "10", "1000", "0.00", "TCP,HTTP", t, t}));
  EXPECT_EQ(shown[2], (std::vector<std::string>{"192.168.0.1", "192.168.0.3", "1", "500", "0.00", "UDP", t, t}));

  // The Two-Way pane: the address columns are re-titled, the pairs merge.
  f->OnPaneClick(f->PaneIndex(CTrafficFrame::Pane::kTwoWay));
  EXPECT_EQ(f->PaneBar()->PaneState(f->PaneIndex(CTrafficFrame::Pane::kTwoWay)), 0u);  // 0: on
  EXPECT_EQ(h.app->settings.Matrix.TwoWay, 1u);
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  ASSERT_TRUE(Refresh(f));
  shown = Shown(ViewOf(f));
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0][0], "Address 1");
  EXPECT_EQ(shown[0][1], "Address 2");
  EXPECT_EQ(shown[0][2], "Packets");
  EXPECT_EQ(shown[2][2], "4");  // A -> C and C -> A in one row
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Octets");
}

TEST_F(TrafficUiTest, SaveWritesTheGridAsTabAndCommaSeparatedText) {
  AddName(h.frame(), M(2), kB, "Printer, 2nd floor");
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  const std::string t = TimeStampText(kStamp);
  const std::string tsv_path = h.home.file("hosts.tsv"), csv_path = h.home.file("hosts.csv");
  ASSERT_TRUE(ViewOf(f)->exportToFile(QString::fromStdString(tsv_path), '\t'));
  ASSERT_TRUE(ViewOf(f)->exportToFile(QString::fromStdString(csv_path), ','));
  const std::string tsv =
      "Address\tTotal Packets\tTotal Octets\tActivity (min.)\tPackets In\tOctets In\tPackets Out\tOctets Out\t"
      "Broadcast\tMulticast\tIP Packet Type\tFirst Time Stamp\tLast Time Stamp\tApplications\n"
      "192.168.0.1\t13\t1180\t0.01\t3\t180\t10\t1000\t0\t0\tTCP,UDP,HTTP,DNS\t" + t + "\t" + t + "\t\n"
      "192.168.0.3\t3\t180\t0.00\t0\t0\t3\t180\t0\t0\tUDP,DNS\t" + t + "\t" + t + "\t\n"
      "Printer, 2nd floor\t10\t1000\t0.00\t10\t1000\t0\t0\t0\t0\tTCP,HTTP\t" + t + "\t" + t + "\t\n";
  const std::string csv =
      "Address,Total Packets,Total Octets,Activity (min.),Packets In,Octets In,Packets Out,Octets Out,"
      "Broadcast,Multicast,IP Packet Type,First Time Stamp,Last Time Stamp,Applications\n"
      "192.168.0.1,13,1180,0.01,3,180,10,1000,0,0,\"TCP,UDP,HTTP,DNS\"," + t + "," + t + ",\n"
      "192.168.0.3,3,180,0.00,0,0,3,180,0,0,\"UDP,DNS\"," + t + "," + t + ",\n"
      "\"Printer, 2nd floor\",10,1000,0.00,10,1000,0,0,0,0,\"TCP,HTTP\"," + t + "," + t + ",\n";
  EXPECT_EQ(h.home.Read("hosts.tsv"), tsv);
  EXPECT_EQ(h.home.Read("hosts.csv"), csv);
}

// ---------------------------------------------------------------- reset

TEST_F(TrafficUiTest, ResetEmptiesTheGridAtOnceAndRefillsItTwoSecondsLater) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  ASSERT_EQ(ViewOf(f)->gridModel()->rowCount(), 3);

  ASSERT_TRUE(h.frame().RouteCommand(cmd::kResetTables));
  EXPECT_TRUE(h.Shown(64084));
  // At once, before any event is handled.
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 0);
  EXPECT_EQ(f->EntryCount(), 0u);
  EXPECT_EQ(f->GetDocument()->GetTitle(), h.app->TaskTitle(kHostTable));
  EXPECT_TRUE(f->HasTimer(2));
  EXPECT_EQ(f->TimerInterval(2), 2000);

  // The grid stays empty until the one-shot timer 2 has fired (it kills
  // itself then), and fills after it.
  Merge({Entry(M(2), M(1), kB, kA, 70)}, kStamp + 5);
  bool filled_before_timer = false;
  ASSERT_TRUE(WaitFor([&] {
    if (!f->HasTimer(2)) return true;
    filled_before_timer = filled_before_timer || ViewOf(f)->gridModel()->rowCount() != 0;
    return false;
  }));
  EXPECT_FALSE(filled_before_timer);
  ASSERT_TRUE(WaitFor([&] { return ViewOf(f)->gridModel()->rowCount() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  Flush();
  EXPECT_EQ(ViewOf(f)->gridModel()->cellText(0, 2), "70");
}

// ---------------------------------------------------------------- a full lookup

class SmallLookup : public TrafficUiTest {
 protected:
  SmallLookup() { extra_settings = "MaxLogLookup=256\nLookupBudget=0\n"; }
};

// 300 pairs into a lookup of 256 with no budget to grow into: the count pane
// says the lookup is full and how many frames of new pairs it did not count,
// its tip the records and the budget too.
TEST_F(SmallLookup, TheCountPaneSaysTheLookupIsFullAndKeepsTheDropCount) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  const int count_pane = f->PaneIndex(CTrafficFrame::Pane::kCount);
  ASSERT_GE(count_pane, 0);
  std::vector<LogEntry> few;
  for (int i = 0; i < 200; ++i) few.push_back(Entry(M(2), M(1), Ip(10, 3, 0, uint8_t(i)), kA, 64));
  Merge(few);
  ASSERT_TRUE(Refresh(f));
  EXPECT_EQ(f->PaneBar()->PaneText(count_pane).value_or(QString()), "200");
  EXPECT_TRUE(f->PaneBar()->PaneToolTip(count_pane).isEmpty());

  std::vector<LogEntry> many;
  for (int i = 0; i < 300; ++i) many.push_back(Entry(M(2), M(1), Ip(10, 4, uint8_t(i >> 8), uint8_t(i)), kA, 64));
  Merge(many, kStamp + 1);
  Merge(many, kStamp + 2);
  ASSERT_TRUE(Refresh(f));
  EXPECT_EQ(f->EntryCount(), 256u);
  // 244 of the 300 new pairs did not fit, twice.
  EXPECT_EQ(f->PaneBar()->PaneText(count_pane).value_or(QString()), "256 (full: 488 frames not counted)");
  const QString tip = f->PaneBar()->PaneToolTip(count_pane);
  EXPECT_TRUE(tip.contains("(256 records, lookup budget 0 MiB): 488 frames")) << tip.toStdString();

  // A reset empties the lookup: the pane is a plain count again.
  ASSERT_TRUE(h.frame().RouteCommand(cmd::kResetTables));
  EXPECT_EQ(f->PaneBar()->PaneText(count_pane).value_or(QString()), "0");
  EXPECT_TRUE(f->PaneBar()->PaneToolTip(count_pane).isEmpty());
}

// Frames a full traffic log dropped never reached a lookup: the count pane
// says how many with the rows it shows, not a bare count.
TEST_F(TrafficUiTest, TheCountPaneSaysWhatTheFullLogDropped) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  const int count_pane = f->PaneIndex(CTrafficFrame::Pane::kCount);
  ASSERT_GE(count_pane, 0);
  Merge({Entry(M(2), M(1), kB, kA, 70)});
  h.app->Traffic()->SetLogDropped(18500000);
  ASSERT_TRUE(Refresh(f));
  EXPECT_EQ(f->PaneBar()->PaneText(count_pane).value_or(QString()), "1 (18500000 frames not counted)");
  const QString tip = f->PaneBar()->PaneToolTip(count_pane);
  EXPECT_TRUE(tip.startsWith("18500000 frames came faster than the traffic windows could take them"))
      << tip.toStdString();
}

// ---------------------------------------------------------------- menus

std::vector<std::string> MenuItems(QMenu* m, const std::string& prefix = "") {
  std::vector<std::string> items;
  if (!m) return items;
  for (QAction* a : m->actions()) {
    if (a->isSeparator()) {
      items.push_back(prefix + "-");
      continue;
    }
    std::string text = prefix + a->text().toStdString();
    if (a->isCheckable()) text += a->isChecked() ? " [x]" : " [ ]";
    if (!a->isEnabled()) text += " (off)";
    items.push_back(text);
    if (a->menu()) {
      auto sub = MenuItems(a->menu(), text + ">");
      items.insert(items.end(), sub.begin(), sub.end());
    }
  }
  return items;
}

struct MenuCase {
  const char* name;
  int slot;
  bool mac_layer;
  int logical;  // 0: the row-header column; else the logical column clicked
  uint16_t addr_mode;
  std::vector<std::string> items;
};

class ContextMenu : public TrafficUiTest, public ::testing::WithParamInterface<MenuCase> {};

const std::vector<std::string> kSortItems = {"Sort", "Sort>Descending", "Sort>Ascending", "-", "Show All"};

std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_P(ContextMenu, OffersTheLayersChoices) {
  const MenuCase& c = GetParam();
  CTrafficFrame* f = Open(c.slot);
  ASSERT_NE(f, nullptr);
  if (uint16_t* bits = f->AddrModeSetting()) *bits = c.addr_mode;
  if (c.mac_layer) f->ToggleProtocolLayer();
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  CTrafficView* v = ViewOf(f);
  GridHit hit;
  hit.row = 1;
  hit.col = c.logical == 0 ? 0 : v->gridColumnOf(c.logical - 1);
  hit.logical = c.logical == 0 ? -1 : c.logical - 1;
  std::unique_ptr<QMenu> m(v->BuildContextMenu(hit));
  EXPECT_EQ(MenuItems(m.get()), c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContextMenu,
    ::testing::Values(
        MenuCase{"matrix_window_menu_ip", kMatrixTable, false, 0, 7,
                 {"IP Layer Traffic [x]", "Two-Way Traffic [ ]", "Exclude Broadcast/Multicast Traffic [ ]", "-",
                  "Filter...", "-", "Segment Column [ ]", "-", "Show All"}},
        MenuCase{"matrix_window_menu_mac", kMatrixTable, true, 0, 7,
                 {"IP Layer Traffic [ ]", "Two-Way Traffic [ ]", "Exclude Broadcast/Multicast Traffic [ ]", "-",
                  "Filter... (off)", "-", "Segment Column [ ]", "-", "Show All"}},
        MenuCase{"host_window_menu", kHostTable, false, 0, 7,
                 {"IP Layer Traffic [x]", "Exclude Broadcast/Multicast Traffic [ ]", "-", "Filter...", "-",
                  "Segment Column [ ]", "-", "Show All"}},
        // "Client ports as one row" is off in a new home.
        MenuCase{"service_window_menu", kServiceTable, false, 0, 0,
                 {"Segment Column [ ]", "Client ports as one row [ ]", "-", "Show All"}},
        // The Destination column in the IP layer: the host name only.
        MenuCase{"matrix_destination_ip", kMatrixTable, false, 2, 7, With({"Host Name [x]", "-"}, kSortItems)},
        MenuCase{"matrix_destination_mac", kMatrixTable, true, 2, 7,
                 With({"Host Name [x]", "Network Address [x]", "Vendor Code [x]", "-"}, kSortItems)},
        MenuCase{"host_address_mac_bits_5", kHostTable, true, 1, 5,
                 With({"Host Name [x]", "Network Address [x]", "Vendor Code [ ]", "-"}, kSortItems)},
        MenuCase{"host_address_ip_no_name", kHostTable, false, 1, 3, With({"Host Name [ ]", "-"}, kSortItems)},
        MenuCase{"matrix_packets", kMatrixTable, false, 3, 7, kSortItems},
        MenuCase{"service_name", kServiceTable, false, 1, 0, kSortItems}),
    [](const auto& info) { return std::string(info.param.name); });

// The window options are on the main window's View menu too: each item
// acts on the active window and shows its state, and an option the window
// has not got is off.
TEST_F(TrafficUiTest, TheViewMenuCarriesTheActiveWindowsOptions) {
  CTrafficFrame* matrix = Open(kMatrixTable);
  ASSERT_NE(matrix, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !matrix->Worker()->Busy(); }));
  CMainFrame& main = h.frame();
  auto state = [&](int id) {
    main.UpdateActions();
    QAction* a = main.Action(id);
    return a ? std::string(a->isEnabled() ? "on" : "off") + (a->isChecked() ? " [x]" : " [ ]") : std::string("none");
  };
  // Listed on the View menu.
  QStringList view_items;
  for (QAction* m : main.menuBar()->actions())
    if (m->menu() && m->text() == QString::fromStdString(Str(62002)))
      for (QAction* a : m->menu()->actions()) view_items << a->text();
  for (const char* t : {"IP Layer Traffic", "Two-Way Traffic", "Exclude Broadcast/Multicast Traffic", "Segment Column"})
    EXPECT_TRUE(view_items.contains(QString::fromUtf8(t))) << t;

  EXPECT_EQ(state(cmd::kTwoWay), "on [ ]");
  main.Action(cmd::kTwoWay)->trigger();
  EXPECT_TRUE(matrix->TwoWay());
  EXPECT_EQ(state(cmd::kTwoWay), "on [x]");
  EXPECT_EQ(state(cmd::kIpLayer), "on [x]");
  main.Action(cmd::kIpLayer)->trigger();
  ASSERT_TRUE(WaitFor([&] { return !matrix->Worker()->Busy(); }));
  EXPECT_FALSE(matrix->IpLayer());
  EXPECT_EQ(state(cmd::kIpLayer), "on [ ]");
  main.Action(cmd::kNoCast)->trigger();
  EXPECT_TRUE(matrix->NoCast());
  const int columns = ViewOf(matrix)->gridModel()->columnCount();
  main.Action(cmd::kSegments)->trigger();
  EXPECT_TRUE(matrix->Segments());
  EXPECT_EQ(ViewOf(matrix)->gridModel()->columnCount(), columns + 1);  // the column is shown
  EXPECT_EQ(state(cmd::kSegments), "on [x]");

  // The Host Table has no Two-Way; the Service Table has only the segments.
  CTrafficFrame* host = Open(kHostTable);
  ASSERT_NE(host, nullptr);
  main.ActivateFrame(host);
  Flush();
  EXPECT_EQ(state(cmd::kTwoWay), "off [ ]");
  EXPECT_EQ(state(cmd::kNoCast), "on [ ]");
  CTrafficFrame* service = Open(kServiceTable);
  ASSERT_NE(service, nullptr);
  main.ActivateFrame(service);
  Flush();
  EXPECT_EQ(state(cmd::kIpLayer), "off [ ]");
  EXPECT_EQ(state(cmd::kNoCast), "off [ ]");
  EXPECT_EQ(state(cmd::kSegments), "on [ ]");
  // The matrix kept its own.
  EXPECT_TRUE(matrix->TwoWay());
}

// A MAC address without a name reads as 00:0c:29:0a:00:99 in the window by
// default and as its twelve digits with the View preference off; a saved
// file keeps the twelve digits either way.
TEST_F(TrafficUiTest, MacAddressesAreShownWithColonsAndSavedAsTwelveDigits) {
  Settings& s = GridShared::instance().settings();
  const uint32_t was = s.MacColons;
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  *f->AddrModeSetting() = 0;  // no name, no network address, no vendor: the MAC itself
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  f->ToggleProtocolLayer();  // the MAC layer
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  ASSERT_TRUE(Refresh(f));
  GridModel* m = ViewOf(f)->gridModel();
  ASSERT_GT(m->rowCount(), 0);
  const int col = ViewOf(f)->logicalColumnAt(1);
  const QRegularExpression twelve("^[0-9A-F]{12}$"), colons("^([0-9a-f]{2}:){5}[0-9a-f]{2}$");
  QStringList stored;
  for (int r = 0; r < m->rowCount(); ++r) {
    const QString text = m->cellText(r, col);
    ASSERT_TRUE(twelve.match(text).hasMatch()) << text.toStdString();
    stored << text;
    s.MacColons = 1;
    const QString shown = m->data(m->index(r, col), Qt::DisplayRole).toString();
    EXPECT_TRUE(colons.match(shown).hasMatch()) << shown.toStdString();
    EXPECT_EQ(QString(shown).remove(':').toUpper(), text);
    s.MacColons = 0;
    EXPECT_EQ(m->data(m->index(r, col), Qt::DisplayRole).toString(), text);
  }
  s.MacColons = 1;
  const std::string path = h.home.file("macs.tsv");
  ASSERT_TRUE(ViewOf(f)->exportToFile(QString::fromStdString(path), '\t'));
  const std::string saved = h.home.Read("macs.tsv");
  for (const QString& t : stored) EXPECT_NE(saved.find("\n" + t.toStdString() + "\t"), std::string::npos) << saved;
  s.MacColons = was;
}

TEST_F(TrafficUiTest, AHeaderNoColumnHasGivesNoMenu) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  CTrafficView* v = ViewOf(f);
  v->gridModel()->setHeader(4, QStringLiteral("Renamed"));
  GridHit hit{1, v->gridColumnOf(4), 4};
  EXPECT_EQ(v->BuildContextMenu(hit), nullptr);
}

// ---------------------------------------------------------------- sorting

class SortAfterMove : public TrafficUiTest {
 protected:
  SortAfterMove() { extra_settings = "[Matrix]\nSortBy=3\n"; }  // Packets, descending
};

TEST_F(SortAfterMove, DoubleClickSortsByTheColumnShownThere) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  // Most packets: A -> B; most octets: C -> B.
  Merge(Times(Entry(M(2), M(1), kB, kA, 50), 10));
  Merge(Times(Entry(M(2), M(3), kB, kC, 1000), 2));
  ASSERT_TRUE(Refresh(f));
  CTrafficView* v = ViewOf(f);
  ASSERT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.1");
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Packets");

  // Octets (logical 4, model column 3) to the front.
  v->horizontalHeader()->moveSection(v->horizontalHeader()->visualIndex(3), 0);
  ASSERT_EQ(v->logicalColumnAt(1), 3);
  uint8_t order[8] = {};
  ASSERT_TRUE(LoadColOrder(h.home.str(), "Matrix", order, sizeof order));
  EXPECT_EQ(std::vector<int>(order, order + 8), (std::vector<int>{2, 3, 4, 1, 5, 6, 7, 8}));

  QSignalSpy rows(v, &CTrafficView::lastRowShown);
  const QRect cell = v->visualRect(v->gridModel()->index(1, 3));
  QTest::mouseDClick(v->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(f->SortBy(), 4);  // the direction stays descending
  EXPECT_EQ(h.app->settings.Matrix.SortBy, 4);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Octets");
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  EXPECT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.3");
  EXPECT_EQ(v->gridModel()->cellText(0, 3), "2000");

  // The Ascending command sorts by the current cell's column.
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  v->setCurrentIndex(v->gridModel()->index(0, 2));  // Packets
  v->RunCommand(viewcmd::kAscending);
  EXPECT_EQ(f->SortBy(), 3 | 0x8000);
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 1; }));
  EXPECT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.3");
  EXPECT_EQ(v->gridModel()->cellText(0, 2), "2");
}

TEST_F(SortAfterMove, OneClickOnAHeaderSortsAndTheHeaderShowsTheOrder) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  Merge(Times(Entry(M(2), M(1), kB, kA, 50), 10));
  Merge(Times(Entry(M(2), M(3), kB, kC, 1000), 2));
  ASSERT_TRUE(Refresh(f));
  CTrafficView* v = ViewOf(f);
  QHeaderView* head = v->horizontalHeader();
  EXPECT_TRUE(head->isSortIndicatorShown());
  EXPECT_EQ(head->sortIndicatorSection(), 2);  // Packets, from the settings
  EXPECT_EQ(head->sortIndicatorOrder(), Qt::DescendingOrder);

  auto click = [&](int section) {
    const QPoint at(head->sectionViewportPosition(section) + head->sectionSize(section) / 2, head->height() / 2);
    QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, at);
  };
  QSignalSpy rows(v, &CTrafficView::lastRowShown);
  click(3);  // Octets: another column starts largest first
  EXPECT_EQ(f->SortBy(), 4);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Octets");
  EXPECT_EQ(head->sortIndicatorSection(), 3);
  EXPECT_EQ(head->sortIndicatorOrder(), Qt::DescendingOrder);
  // The click sorted; it selected nothing.
  EXPECT_TRUE(v->selectionModel()->selectedColumns().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  EXPECT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.3");

  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  click(3);  // the same column again: the order turns round
  EXPECT_EQ(f->SortBy(), 4 | 0x8000);
  EXPECT_EQ(head->sortIndicatorOrder(), Qt::AscendingOrder);
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 1; }));
  EXPECT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.1");
}

// ---------------------------------------------------------------- names

TEST_F(TrafficUiTest, AnAddressBookChangeRenamesTheRows) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  CTrafficView* v = ViewOf(f);
  ASSERT_EQ(v->gridModel()->cellText(2, 0), "192.168.0.2");

  AddName(h.frame(), M(2), kB, "printer");
  PostMsg(v, Msg::AddrBookChange);
  Flush();
  EXPECT_EQ(v->gridModel()->cellText(2, 0), "printer");
  EXPECT_EQ(v->gridModel()->cellText(0, 0), "192.168.0.1");

  // Host Name off: every IP row dotted again.
  v->RunCommand(viewcmd::kHostName);
  EXPECT_EQ(h.app->settings.Log.AddrMode, 3);
  EXPECT_EQ(v->gridModel()->cellText(2, 0), "192.168.0.2");
}

// ---------------------------------------------------------------- panes

class FilteredHost : public TrafficUiTest {
 protected:
  FilteredHost() { extra_settings = "[Log]\nFilter=2\n"; }
  void SetUp() override {
    FilterProfileList l = BuiltinFilterProfiles();
    FilterContent office = InitialFilterContent();
    office.FilterMode = kFilterInclusive;
    office.RangeCount = 1;
    office.Ranges[0] = MakeRange(kB, 0);
    l.profiles.push_back({"Office", office});
    l.next = 2;
    ASSERT_TRUE(SaveFilterProfiles(h.home.file("filter.ini"), l));
    TrafficUiTest::SetUp();
  }
};

TEST_F(FilteredHost, TheFilterPaneShowsNotApplicableInTheMacLayer) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  const int filter = f->PaneIndex(CTrafficFrame::Pane::kFilter);
  const int layer = f->PaneIndex(CTrafficFrame::Pane::kLayer);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "Office");
  EXPECT_TRUE(f->PaneBar()->PaneClickable(filter));
  EXPECT_EQ(f->PaneBar()->PaneState(layer), 1u);
  // Only B is in the profile's range.
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 1);

  f->OnPaneClick(layer);
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->PassRunning(); }));
  Flush();
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
  Flush();
  EXPECT_EQ(h.app->settings.Log.ProtocolLayer, 0);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kLayer), "MAC");
  EXPECT_EQ(f->PaneBar()->PaneState(layer), 0u);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "N/A");
  EXPECT_FALSE(f->PaneBar()->PaneClickable(filter));
  // The filter does not apply in the MAC layer: every station shows.
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 3);
  EXPECT_EQ(ViewOf(f)->gridModel()->cellText(0, 10), "N/A");
  // A click on it opens nothing; neither does the Filter command.
  bool dialog = false;
  QTimer::singleShot(200, [&] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      dialog = true;
      w->close();
    }
  });
  f->OnPaneClick(filter);
  CommandUiEvent ui(cmd::kFilter);
  QCoreApplication::sendEvent(f, &ui);
  EXPECT_FALSE(ui.enabled());
  WaitFor([] { return false; }, 300);
  EXPECT_FALSE(dialog);

  // Back in the IP layer the profile is still chosen.
  f->OnPaneClick(layer);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "Office");
  EXPECT_EQ(f->filter_index, 2u);
}

// The dialogs are modal: each is answered from a timer once it is up.
template <class Dialog>
void AnswerDialog(const std::function<void(Dialog*)>& answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      answer(d);
    }
  });
  poll->start(20);
}

TEST_F(FilteredHost, TheFilterPaneOpensTheDialogAndTheWindowTakesItsChoice) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  ASSERT_EQ(ViewOf(f)->gridModel()->rowCount(), 1);
  QSignalSpy rows(ViewOf(f), &CTrafficView::lastRowShown);
  AnswerDialog<CFilterDlg>([](CFilterDlg* d) {
    EXPECT_EQ(d->editor().selected(), 2u);  // the window's profile
    d->SelectProfile(1);                    // "Default": every type, no ranges
    d->accept();
  });
  f->OnPaneClick(f->PaneIndex(CTrafficFrame::Pane::kFilter));
  EXPECT_EQ(f->filter_index, 1u);
  EXPECT_EQ(f->filter_name, "Default");
  EXPECT_EQ(h.app->settings.Log.Filter, 1);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "Default");
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 3);
}

TEST_F(TrafficUiTest, TheSortPaneOpensTheSortingDialog) {
  CTrafficFrame* f = Open(kHostChart);
  ASSERT_NE(f, nullptr);
  AnswerDialog<CSortDlg>([](CSortDlg* d) {
    d->chartList()->clearSelection();
    d->chartList()->item(1)->setSelected(true);  // Packets In
    d->chartList()->item(3)->setSelected(true);  // Packets Out
    d->accept();
  });
  f->OnPaneClick(f->PaneIndex(CTrafficFrame::Pane::kSort));
  EXPECT_EQ(h.app->settings.LogChart.SortBy, 160);
  EXPECT_EQ(f->SortBy(), 160);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kSort), "Packets In+Packets Out");
  ASSERT_TRUE(WaitFor([&] { return !f->Worker()->Busy(); }));
}

TEST_F(TrafficUiTest, TimerChangeTakesTheNewRefreshPeriod) {
  CTrafficFrame* f = Open(kServiceTable);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kRefresh), "5 sec.");
  h.app->settings.ServicePoll = 15;
  SendMsg(f, Msg::TimerChange, 1, 0);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kRefresh), "15 sec.");
  EXPECT_TRUE(f->HasTimer(1));
}

// An address claimed by a second station, seen while a pass names it,
// reaches the main window's duplicate-address sink on this thread.
TEST_F(TrafficUiTest, ADuplicateAddressSeenByAPassReachesTheMainWindow) {
  AddName(h.frame(), M(1), kA, "alpha");
  std::vector<std::pair<nvtest::Mac, uint32_t>> reports;
  RegisterDuplicateAddressSink([&](CNetvaneApp&, const uint8_t mac[6], uint32_t ip, const std::string&, const Host&) {
    EXPECT_TRUE(QThread::currentThread() == qApp->thread());
    reports.push_back({nvtest::FakeNames::ToMac(mac), ip});
  });
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge({Entry(M(2), M(9), kB, kA, 100)});  // kA from a MAC that is not alpha's
  ASSERT_TRUE(Refresh(f));
  Flush();
  RegisterDuplicateAddressSink({});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, M(9));
  EXPECT_EQ(reports[0].second, kA);
}

TEST_F(FilteredHost, ShowAllClearsTheDisplayFilter) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  ASSERT_TRUE(Refresh(f));
  ASSERT_EQ(ViewOf(f)->gridModel()->rowCount(), 1);
  QSignalSpy rows(ViewOf(f), &CTrafficView::lastRowShown);
  ViewOf(f)->RunCommand(viewcmd::kShowAll);
  EXPECT_EQ(f->filter_index, 0u);
  EXPECT_EQ(h.app->settings.Log.Filter, 0);
  EXPECT_EQ(PaneText(f, CTrafficFrame::Pane::kFilter), "None");
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 3);
}

TEST_F(TrafficUiTest, TheNoCastPaneFlipsTheOptionAndItsSetting) {
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  Merge(OfficeTraffic());
  Merge(Times(Entry(nvtest::kBroadcastMac, M(1), Ip(192, 168, 0, 255), kA, 80), 4));
  ASSERT_TRUE(Refresh(f));
  ASSERT_EQ(ViewOf(f)->gridModel()->rowCount(), 3);
  const int pane = f->PaneIndex(CTrafficFrame::Pane::kNoCast);
  EXPECT_EQ(f->PaneBar()->PaneState(pane), 1u);  // off
  QSignalSpy rows(ViewOf(f), &CTrafficView::lastRowShown);
  f->OnPaneClick(pane);
  EXPECT_EQ(f->PaneBar()->PaneState(pane), 0u);
  EXPECT_EQ(h.app->settings.Matrix.NoCast, 1u);
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  EXPECT_EQ(ViewOf(f)->gridModel()->rowCount(), 2);  // the broadcast pair is gone
}

// ---------------------------------------------------------------- segments

// Two exporters, one of them with two interfaces, report the same
// conversation: the Segment Column command gives a row per segment, named
// by exporter and interface, with each segment's own counts; off again, the
// segments add up. The stored column order keeps the kind's own columns.
TEST_F(TrafficUiTest, TheSegmentColumnShowsARowPerExporterInterface) {
  const std::array<uint8_t, 16> ex1 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1};
  const std::array<uint8_t, 16> ex2 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  auto on = [](LogEntry e, uint16_t segment, uint32_t packets) {
    e.segment = segment;
    e.packets = packets;
    e.length = packets * 100;
    return e;
  };
  const LogEntry ab = Entry(M(2), M(1), kB, kA, 100, kPtIP | kPtTCP | kPtHTTP, 80, 1025);
  CTrafficFrame* f = Open(kMatrixTable);
  ASSERT_NE(f, nullptr);
  Merge({on(ab, SegmentNumber(ex1, 3), 4), on(ab, SegmentNumber(ex1, 7), 5), on(ab, SegmentNumber(ex2, 3), 6)});
  ASSERT_TRUE(Refresh(f));
  auto shown = Shown(ViewOf(f));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].size(), 8u);
  EXPECT_EQ(shown[1][2], "15");

  QSignalSpy rows(ViewOf(f), &CTrafficView::lastRowShown);
  ViewOf(f)->RunCommand(viewcmd::kSegments);
  EXPECT_EQ(h.app->settings.Matrix.Segments, 1u);
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  shown = Shown(ViewOf(f));
  ASSERT_EQ(shown.size(), 4u);
  ASSERT_EQ(shown[0].size(), 9u);
  EXPECT_EQ(shown[0][8], "Segment");
  std::map<std::string, std::string> packets;
  for (size_t r = 1; r < shown.size(); ++r) packets[shown[r][8]] = shown[r][2];
  EXPECT_EQ(packets, (std::map<std::string, std::string>{
                         {"192.0.2.1 if 3", "4"}, {"192.0.2.1 if 7", "5"}, {"2001:db8::9 if 3", "6"}}));
  // The menu shows the option as on.
  std::unique_ptr<QMenu> menu(ViewOf(f)->BuildContextMenu(GridHit{1, 0, 0}));
  ASSERT_NE(menu, nullptr);
  bool checked = false;
  for (QAction* a : menu->actions())
    if (a->data().toInt() == viewcmd::kSegments) checked = a->isChecked();
  EXPECT_TRUE(checked);

  // A column moved with the Segment column shown is stored as an order of
  // the kind's eight columns.
  QHeaderView* header = ViewOf(f)->horizontalHeader();
  header->moveSection(header->visualIndex(8), 0);  // Segment first
  header->moveSection(header->visualIndex(3), 1);  // then Octets
  uint8_t order[8] = {};
  ASSERT_TRUE(LoadColOrder(Home(), "Matrix", order, sizeof order));
  EXPECT_EQ(std::vector<int>(order, order + 8), (std::vector<int>{2, 3, 4, 1, 5, 6, 7, 8}));

  rows.clear();
  ViewOf(f)->RunCommand(viewcmd::kSegments);
  EXPECT_EQ(h.app->settings.Matrix.Segments, 0u);
  ASSERT_TRUE(WaitFor([&] { return rows.count() > 0; }));
  shown = Shown(ViewOf(f));
  ASSERT_EQ(shown.size(), 2u);
  ASSERT_EQ(shown[0].size(), 8u);
  EXPECT_EQ(shown[0][0], "Octets");  // the stored order, without the Segment column
  EXPECT_EQ(shown[1][3], "15");
}

// ---------------------------------------------------------------- the row feed

class BigHostTable : public TrafficUiTest {
 protected:
  BigHostTable() { extra_settings = "MaxLogLookup=1024\n"; }
  // 1500 pairs of stations: 3000 Host rows, a feed long enough to be caught
  // part-way.
  static std::vector<LogEntry> ManyStations() {
    std::vector<LogEntry> many;
    for (int i = 0; i < 1500; ++i)
      many.push_back(Entry(M(uint8_t(i), 0x04), M(uint8_t(i >> 8), 0x06), Ip(10, 1, uint8_t(i >> 8), uint8_t(i)),
                           Ip(10, 2, uint8_t(i >> 8), uint8_t(i)), 64));
    return many;
  }
};

// Every row the feed handed over reads as the table's entry, shown or not:
// the grid keeps a copy of the entries, not cells.
TEST_F(BigHostTable, EveryRowOfABigTableReadsAsItsEntry) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(ManyStations());
  ASSERT_TRUE(Refresh(f));
  CTrafficView* v = ViewOf(f);
  GridModel* m = v->gridModel();
  // 1500 pairs grow the lookup past its 1024 records, and the table takes
  // all 3000 stations.
  ASSERT_EQ(m->rowCount(), 3000);
  auto t = static_cast<CLogFrame*>(f)->Window()->table();
  ASSERT_EQ(t->count, 3000u);
  for (int r : {0, 1, 1023, 2048, 2998, 2999}) {
    for (int c = 1; c <= 13; ++c)
      ASSERT_EQ(m->cellText(r, c - 1).toStdString(), HostCell(t->entries[uint32_t(r)], uint16_t(c), true))
          << "row " << r << " column " << c;
  }
  // The export writes all 3000 rows after the header.
  const QByteArray out = v->exportBytes('\t');
  EXPECT_EQ(out.count('\n'), 3001);
}

// Rows of a feed that was ended never reach the grid, however late they come.
TEST_F(BigHostTable, ResetDuringARowFeedDropsTheRowsStillComing) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(ManyStations());
  CTrafficView* v = ViewOf(f);
  ASSERT_TRUE(f->StartPassNow());
  // Wait until the feed has sized the grid and is part-way through.
  ASSERT_TRUE(WaitForEachEvent([&] { return v->gridModel()->rowCount() > 0 && v->Feeding(); }));
  ASSERT_TRUE(h.frame().RouteCommand(cmd::kResetTables));
  EXPECT_EQ(v->gridModel()->rowCount(), 0);
  f->KillTimer(2);  // no new pass: whatever arrives now is left over
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(v->gridModel()->rowCount(), 0);
  EXPECT_FALSE(f->Worker()->Busy());
}

// The row thread is blocked on the user-interface thread all the time; a
// shutdown that waits for every worker on that thread must still see it end.
TEST_F(BigHostTable, StoppingTheWorkersNeverWaitsForTheUiThread) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(ManyStations());
  CTrafficView* v = ViewOf(f);
  ASSERT_TRUE(f->StartPassNow());
  ASSERT_TRUE(WaitForEachEvent([&] { return v->gridModel()->rowCount() > 0 && v->Feeding(); }));
  // From here on no event is handled until the workers are gone.
  f->StopForShutdown();
  // A deadlock would never end; a busy machine only takes longer.
  EXPECT_TRUE(RefreshWorker::WaitForAllThreads(30000));
  EXPECT_FALSE(f->Worker()->Busy());
  Flush();
}

TEST_F(BigHostTable, ClosingDuringARowFeedClosesOnceTheWorkersAreGone) {
  CTrafficFrame* f = Open(kHostTable);
  ASSERT_NE(f, nullptr);
  Merge(ManyStations());
  ASSERT_TRUE(f->StartPassNow());
  ASSERT_TRUE(WaitForEachEvent([&] { return ViewOf(f)->Feeding(); }));
  QPointer<CTrafficFrame> alive(f);
  h.frame().SubWindowOf(f)->close();
  ASSERT_TRUE(WaitFor([&] { return alive.isNull(); }));
  EXPECT_EQ(h.app->Traffic()->TrafficUsers(), 1);  // the binding's hold
  EXPECT_TRUE(h.app->TaskWindowSlot[kHostTable].isNull());
}

}  // namespace
}  // namespace nv::testing
