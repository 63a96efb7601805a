// SPDX-License-Identifier: GPL-3.0-or-later
// The Display Filter dialog on a filter.ini of the test's own: loading and
// storing both pages, the profile box, the list's limits and messages, and
// what OK and Cancel leave in the file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <array>
#include <cstring>
#include <deque>
#include <filesystem>

#include "base/ip_text.h"
#include "base/segments.h"
#include "base/strings.h"
#include "base/test_home.h"
#include "gui/filters/filter_dialog.h"
#include "gui/widgets/message_box.h"

namespace nv::testing {
namespace {

uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t x[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, x, 4);
  return v;
}

class FilterDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMessageHandler([this](const QString& text, MsgIcon, QMessageBox::StandardButtons buttons) {
      shown.push_back(text);
      if (!answers.empty()) {
        auto a = answers.front();
        answers.pop_front();
        return a;
      }
      return (buttons & QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    });
    source.multicast = {{Ip(224, 0, 0, 1), "All Systems"}, {Ip(224, 0, 0, 9), "RIP Routers"}};
    source.hosts = {{Ip(10, 1, 1, 5), "printer"}, {Ip(10, 1, 1, 9), ""}};
  }
  void TearDown() override { SetMessageHandler({}); }

  std::string Path() const { return home.file("filter.ini"); }
  bool Shown(unsigned id) const {
    for (const QString& t : shown)
      if (t == QString::fromStdString(Str(id))) return true;
    return false;
  }
  void WriteProfiles(const std::vector<FilterProfile>& extra) {
    FilterProfileList l = BuiltinFilterProfiles();
    for (const auto& p : extra) l.profiles.push_back(p);
    l.next = static_cast<uint32_t>(l.profiles.size());
    ASSERT_TRUE(SaveFilterProfiles(Path(), l));
  }

  TempHome home;
  FilterAddressSource source;
  std::vector<QString> shown;
  std::deque<QMessageBox::StandardButton> answers;
};

TEST_F(FilterDialogTest, WithoutAFileItOffersTheTwoBuiltInProfiles) {
  CFilterDlg dlg(Path(), 0, source);
  EXPECT_EQ(dlg.windowTitle(), "Display Filter");
  EXPECT_EQ(dlg.Tabs()->tabText(0), "Protocol");
  EXPECT_EQ(dlg.Tabs()->tabText(1), "Address");
  QComboBox* box = dlg.protocolPage()->profileBox();
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), "None");
  EXPECT_EQ(box->itemText(1), "Default");
  // Profile 0 can be looked at, not changed.
  EXPECT_FALSE(dlg.addressPage()->grid()->isEnabled());
  EXPECT_FALSE(dlg.addressPage()->inclusive()->isEnabled());
  EXPECT_FALSE(dlg.protocolPage()->checkAllButton()->isEnabled());
  EXPECT_EQ(dlg.protocolPage()->root()->checkState(0), Qt::Checked);
  dlg.protocolPage()->ClickCheck(dlg.protocolPage()->child(0), false);
  EXPECT_EQ(dlg.protocolPage()->child(0)->checkState(0), Qt::Checked);
}

TEST_F(FilterDialogTest, CheckingOnlyOthersStoresItWithIpTcpAndUdp) {
  CFilterDlg dlg(Path(), 1, source);
  CFilterProtocolPage* p = dlg.protocolPage();
  p->SetAll(false);
  EXPECT_EQ(p->root()->checkState(0), Qt::Unchecked);
  p->ClickCheck(p->child(11), false);  // Others
  dlg.accept();
  EXPECT_EQ(dlg.ResultIndex(), 1u);
  EXPECT_EQ(dlg.ResultName(), "Default");
  EXPECT_EQ(dlg.ResultContent().ProtocolMask, 0x4007u);
  FilterProfileList l = LoadFilterProfiles(Path());
  ASSERT_EQ(l.profiles.size(), 2u);
  EXPECT_EQ(l.profiles[1].content.ProtocolMask, 0x4007u);
  EXPECT_EQ(l.profiles[0].content.ProtocolMask, 0xFFFFFFFFu);
}

TEST_F(FilterDialogTest, ShiftClickChecksTheRunFromTheSelectedItem) {
  CFilterDlg dlg(Path(), 1, source);
  CFilterProtocolPage* p = dlg.protocolPage();
  p->SetAll(false);
  p->ClickCheck(p->child(2), false);  // SMTP, now the selected item
  p->ClickCheck(p->child(5), true);   // HTTPS with Shift
  std::vector<int> checked;
  for (int k = 0; k < kProtocolChildren; ++k)
    if (p->child(k)->checkState(0) == Qt::Checked) checked.push_back(k);
  EXPECT_EQ(checked, (std::vector<int>{2, 3, 4, 5}));
  FilterContent c{};
  p->Store(c);
  EXPECT_EQ(c.ProtocolMask, 0x0020u | 0x0040u | 0x0080u | 0x0100u);
}

TEST_F(FilterDialogTest, TheAddressPageStoresItsRows) {
  CFilterDlg dlg(Path(), 1, source);
  CFilterAddressPage* a = dlg.addressPage();
  a->exclusive()->setChecked(true);
  GridModel* g = a->grid()->gridModel();
  g->setCell(0, 0, QStringLiteral("10.1.1.255"));
  g->setCell(0, 1, QStringLiteral("10.1.1.0"));
  g->setCell(1, 1, QStringLiteral("10.1.1.7"));
  g->setCell(2, 0, QStringLiteral("Broadcast Address (255.255.255.255)"));
  // A known address dragged onto a cell: its text.
  ASSERT_TRUE(a->grid()->dropTextAt(a->grid()->visualRect(g->index(3, 0)).center(),
                                    a->knownTree()->topLevelItem(0)->child(1)->text(0)));
  EXPECT_EQ(g->cellText(3, 0), "RIP Routers Multicast (224.0.0.9)");
  dlg.accept();
  const FilterContent& c = dlg.ResultContent();
  EXPECT_EQ(c.FilterMode, 2u);
  ASSERT_EQ(c.RangeCount, 3);
  EXPECT_EQ(c.Ranges[0].FromAddr, Ip(10, 1, 1, 0));
  EXPECT_EQ(c.Ranges[0].ToAddr, Ip(10, 1, 1, 255));
  EXPECT_EQ(c.Ranges[1].FromAddr, Ip(10, 1, 1, 7));
  EXPECT_EQ(c.Ranges[1].ToAddr, 0u);
  EXPECT_EQ(c.Ranges[2].FromAddr, Ip(224, 0, 0, 9));

  // Opened again, the rows read back as the dialog wrote them.
  CFilterDlg again(Path(), 1, source);
  GridModel* g2 = again.addressPage()->grid()->gridModel();
  EXPECT_TRUE(again.addressPage()->exclusive()->isChecked());
  EXPECT_EQ(g2->cellText(0, 0), "10.1.1.0");
  EXPECT_EQ(g2->cellText(0, 1), "10.1.1.255");
  EXPECT_EQ(g2->cellText(1, 0), "10.1.1.7");
  EXPECT_EQ(g2->cellText(1, 1), "");
  EXPECT_EQ(g2->cellText(2, 0), "RIP Routers Multicast (224.0.0.9)");
  again.accept();
  EXPECT_EQ(again.ResultContent().Ranges[2].FromAddr, Ip(224, 0, 0, 9));

  // Delete: Exclusive and no ranges.
  again.addressPage()->inclusive()->setChecked(true);
  again.addressPage()->ClearRanges();
  EXPECT_TRUE(again.addressPage()->exclusive()->isChecked());
  for (int r = 0; r < CFilterGrid::kRows; ++r) EXPECT_EQ(g2->cellText(r, 0), "");
}

TEST_F(FilterDialogTest, TheAddressPageTakesIpv6AddressesAndPrefixes) {
  CFilterDlg dlg(Path(), 1, source);
  CFilterAddressPage* a = dlg.addressPage();
  a->inclusive()->setChecked(true);
  GridModel* g = a->grid()->gridModel();
  g->setCell(0, 0, QStringLiteral("10.1.1.0"));
  g->setCell(0, 1, QStringLiteral("10.1.1.255"));
  g->setCell(1, 0, QStringLiteral("2001:DB8:0:0::/64"));
  g->setCell(2, 0, QStringLiteral("fe80::20"));
  g->setCell(2, 1, QStringLiteral("fe80::10"));
  g->setCell(3, 1, QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"));
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(shown.empty());
  const FilterContent& c = dlg.ResultContent();
  ASSERT_EQ(c.RangeCount, 1);
  ASSERT_EQ(c.Ipv6.RangeCount, 3);
  EXPECT_EQ(Ipv6RangePrefixLength(c.Ipv6.Ranges[0]), 64);
  EXPECT_EQ(Ipv6Text(c.Ipv6.Ranges[1].From), "fe80::10");
  EXPECT_EQ(Ipv6Text(c.Ipv6.Ranges[1].To), "fe80::20");
  EXPECT_EQ(Ipv6Text(c.Ipv6.Ranges[2].From), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");

  // Opened again: the IPv4 rows, then the IPv6 ones in their shortest text.
  CFilterDlg again(Path(), 1, source);
  GridModel* g2 = again.addressPage()->grid()->gridModel();
  EXPECT_EQ(g2->cellText(0, 0), "10.1.1.0");
  EXPECT_EQ(g2->cellText(1, 0), "2001:db8::/64");
  EXPECT_EQ(g2->cellText(1, 1), "");
  EXPECT_EQ(g2->cellText(2, 0), "fe80::10");
  EXPECT_EQ(g2->cellText(2, 1), "fe80::20");
  EXPECT_EQ(g2->cellText(3, 0), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
  EXPECT_EQ(g2->cellText(4, 0), "");
}

// The Segment page offers the segments seen so far, takes typed ones (as
// the tables write them), and OK keeps the checked ones in the profile.
TEST_F(FilterDialogTest, TheSegmentPageKeepsTheCheckedSegments) {
  std::array<uint8_t, 16> exporter{};
  exporter[10] = exporter[11] = 0xFF;
  exporter[12] = 192, exporter[13] = 0, exporter[14] = 2, exporter[15] = 1;
  ASSERT_NE(SegmentNumber(exporter, 3), kNoSegment);
  const QString seen = QStringLiteral("192.0.2.1 if 3");
  auto texts = [](QListWidget* l, bool checked_only) {
    QStringList t;
    for (int i = 0; i < l->count(); ++i)
      if (!checked_only || l->item(i)->checkState() == Qt::Checked) t << l->item(i)->text();
    return t;
  };
  {
    CFilterDlg dlg(Path(), 1, source);
    CFilterSegmentPage* p = dlg.segmentPage();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(texts(p->list(), false).contains(seen));
    EXPECT_TRUE(texts(p->list(), true).isEmpty()) << "a new profile shows every segment";
    for (int i = 0; i < p->list()->count(); ++i)
      if (p->list()->item(i)->text() == seen) p->list()->item(i)->setCheckState(Qt::Checked);
    // Typed as a user would; kept in the tables' own form.
    p->entry()->setText(QStringLiteral(" 2001:DB8:0::7 if 4 "));
    EXPECT_TRUE(p->AddTyped());
    EXPECT_TRUE(p->entry()->text().isEmpty());
    for (const char* bad : {"192.0.2.1", "192.0.2.1 if", "2001:db8::7 if x", "router if 3"}) {
      shown.clear();
      p->entry()->setText(QString::fromUtf8(bad));
      EXPECT_FALSE(p->AddTyped()) << bad;
      ASSERT_EQ(shown.size(), 1u) << bad;
      EXPECT_EQ(shown[0], QString::fromStdString(Str(64973)).replace(QStringLiteral("%1"), QString::fromUtf8(bad)));
    }
    EXPECT_EQ(texts(p->list(), true), (QStringList{seen, QStringLiteral("2001:db8::7 if 4")}));
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.ResultSegments(), (std::vector<std::string>{"192.0.2.1 if 3", "2001:db8::7 if 4"}));
  }
  FilterProfileList stored = LoadFilterProfiles(Path());
  ASSERT_GT(stored.profiles.size(), 1u);
  EXPECT_EQ(stored.profiles[1].segments, (std::vector<std::string>{"192.0.2.1 if 3", "2001:db8::7 if 4"}));
  {
    // Opened again: both checked; the "None" profile cannot be changed.
    CFilterDlg dlg(Path(), 1, source);
    EXPECT_EQ(texts(dlg.segmentPage()->list(), true), (QStringList{seen, QStringLiteral("2001:db8::7 if 4")}));
    dlg.SelectProfile(0);
    CFilterSegmentPage* p = dlg.segmentPage();
    EXPECT_FALSE(p->addButton()->isEnabled());
    for (int i = 0; i < p->list()->count(); ++i)
      EXPECT_FALSE(p->list()->item(i)->flags() & Qt::ItemIsUserCheckable) << p->list()->item(i)->text().toStdString();
    // Back on profile 1 the choice is still there.
    dlg.SelectProfile(1);
    EXPECT_EQ(texts(dlg.segmentPage()->list(), true).size(), 2);
  }
}

TEST_F(FilterDialogTest, OkRefusesIpv6TextThatIsNoAddress) {
  struct Case {
    int row, col;
    const char* from;
    const char* to;
    unsigned message;
  } cases[] = {
      {2, 0, "2001:db8::/129", "", 64760},
      {2, 1, "2001:db8::1", "2001:db8:::2", 64760},
      {2, 0, "fe80::1%eth0", "", 64760},
      {2, 1, "10.1.1.1", "2001:db8::2", 64761},
  };
  for (const Case& k : cases) {
    shown.clear();
    CFilterDlg dlg(Path(), 1, source);
    CFilterAddressPage* a = dlg.addressPage();
    GridModel* g = a->grid()->gridModel();
    g->setCell(0, 0, QStringLiteral("2001:db8::/64"));
    g->setCell(k.row, 0, QString::fromUtf8(k.from));
    g->setCell(k.row, 1, QString::fromUtf8(k.to));
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted) << k.from;
    EXPECT_FALSE(std::filesystem::exists(Path())) << k.from;  // nothing written
    ASSERT_EQ(shown.size(), 1u) << k.from;
    const QString bad = QString::fromUtf8(k.col == 0 ? k.from : k.to);
    EXPECT_EQ(shown[0], QString::fromStdString(Str(k.message)).replace(QStringLiteral("%1"), bad)) << k.from;
    // The user is shown the cell to correct.
    EXPECT_EQ(dlg.ActiveIndex(), 1);
    EXPECT_EQ(a->grid()->currentIndex().row(), k.row);
    EXPECT_EQ(a->grid()->currentIndex().column(), k.col);
    // Corrected, OK goes through.
    g->setCell(k.row, k.col, QStringLiteral("2001:db8::5"));
    if (k.message == 64761) g->setCell(k.row, 0, QStringLiteral("2001:db8::1"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << k.from;
    EXPECT_EQ(dlg.ResultContent().Ipv6.RangeCount, 2) << k.from;
    std::filesystem::remove(Path());
  }
}

TEST_F(FilterDialogTest, TheRangeColumnsHoldTheLongestIpv6Text) {
  CFilterDlg dlg(Path(), 1, source);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  dlg.SetActivePage(1);
  QApplication::processEvents();
  CFilterGrid* grid = dlg.addressPage()->grid();
  const QString longest = QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128");
  const int need = grid->fontMetrics().horizontalAdvance(longest);
  EXPECT_GE(grid->columnWidth(0), need);
  EXPECT_GE(grid->columnWidth(1), need);
}

TEST_F(FilterDialogTest, TheKnownAddressesListCastGroupsAndHosts) {
  CFilterDlg dlg(Path(), 0, source);
  QTreeWidget* t = dlg.addressPage()->knownTree();
  ASSERT_EQ(t->topLevelItemCount(), 2);
  EXPECT_EQ(t->topLevelItem(0)->text(0), "Multicast Address");
  EXPECT_EQ(t->topLevelItem(0)->child(0)->text(0), "All Systems Multicast (224.0.0.1)");
  EXPECT_EQ(t->topLevelItem(1)->text(0), "Address Book");
  EXPECT_EQ(t->topLevelItem(1)->child(0)->text(0), "10.1.1.5, printer");
  EXPECT_EQ(t->topLevelItem(1)->child(1)->text(0), "10.1.1.9");
}

TEST_F(FilterDialogTest, InclusiveLoadsFromBitZeroAndHostNamesShowInTheCells) {
  FilterContent c = InitialFilterContent();
  c.FilterMode = 3;  // bit 0 set
  c.RangeCount = 1;
  c.Ranges[0] = MakeRange(Ip(10, 1, 1, 5), Ip(10, 1, 1, 9));
  WriteProfiles({{"Office", c}});
  CFilterDlg dlg(Path(), 2, source);
  EXPECT_EQ(dlg.addressPage()->profileBox()->currentText(), "Office");
  EXPECT_TRUE(dlg.addressPage()->inclusive()->isChecked());
  EXPECT_EQ(dlg.addressPage()->grid()->gridModel()->cellText(0, 0), "10.1.1.5, printer");
  EXPECT_EQ(dlg.addressPage()->grid()->gridModel()->cellText(0, 1), "10.1.1.9");
}

TEST_F(FilterDialogTest, ChoosingAProfileKeepsThePagesOfTheOneLeft) {
  WriteProfiles({{"Office", InitialFilterContent()}});
  CFilterDlg dlg(Path(), 1, source);
  dlg.protocolPage()->SetAll(false);
  dlg.SelectProfile(2);
  EXPECT_EQ(dlg.addressPage()->profileBox()->currentIndex(), 2);
  EXPECT_EQ(dlg.protocolPage()->child(0)->checkState(0), Qt::Checked);
  dlg.SelectProfile(1);
  EXPECT_EQ(dlg.protocolPage()->child(0)->checkState(0), Qt::Unchecked);
  EXPECT_EQ(dlg.protocolPage()->root()->checkState(0), Qt::Unchecked);
}

TEST_F(FilterDialogTest, NewCopiesTheSelectedProfileUpToForty) {
  CFilterDlg dlg(Path(), 1, source);
  dlg.protocolPage()->SetAll(false);
  dlg.protocolPage()->ClickCheck(dlg.protocolPage()->child(3), false);  // HTTP
  dlg.NewProfile();
  // The built-in list numbers its first new profile 1.
  EXPECT_EQ(dlg.protocolPage()->profileBox()->currentText(), "New1");
  EXPECT_EQ(dlg.editor().selected(), 2u);
  EXPECT_EQ(dlg.protocolPage()->child(3)->checkState(0), Qt::Checked);
  EXPECT_EQ(dlg.protocolPage()->child(0)->checkState(0), Qt::Unchecked);
  while (dlg.editor().count() < kMaxFilterProfiles) dlg.NewProfile();
  shown.clear();
  dlg.NewProfile();
  EXPECT_TRUE(Shown(64127));
  EXPECT_EQ(dlg.editor().count(), kMaxFilterProfiles);
  dlg.accept();
  FilterProfileList l = LoadFilterProfiles(Path());
  EXPECT_EQ(l.profiles.size(), kMaxFilterProfiles);
  EXPECT_EQ(l.next, 39u);
}

TEST_F(FilterDialogTest, ProfileZeroCanNeitherBeRenamedNorDeleted) {
  CFilterDlg dlg(Path(), 0, source);
  dlg.RenameSelected(QStringLiteral("Mine"));
  EXPECT_TRUE(Shown(64129));
  EXPECT_EQ(dlg.editor().profile(0).name, "None");
  EXPECT_EQ(dlg.protocolPage()->profileBox()->itemText(0), "None");
  dlg.DeleteProfile();
  EXPECT_TRUE(Shown(64128));
  EXPECT_EQ(dlg.editor().count(), 2u);
}

TEST_F(FilterDialogTest, DeleteAsksFirstAndSelectsTheOneBeforeTheLast) {
  WriteProfiles({{"Office", InitialFilterContent()}, {"Lab", InitialFilterContent()}});
  CFilterDlg dlg(Path(), 3, source);
  answers.push_back(QMessageBox::No);
  dlg.DeleteProfile();
  EXPECT_TRUE(Shown(64086));
  EXPECT_EQ(dlg.editor().count(), 4u);
  dlg.DeleteProfile();  // Yes
  EXPECT_EQ(dlg.editor().count(), 3u);
  EXPECT_EQ(dlg.editor().selected(), 2u);
  EXPECT_EQ(dlg.addressPage()->profileBox()->currentText(), "Office");
  dlg.accept();
  FilterProfileList l = LoadFilterProfiles(Path());
  ASSERT_EQ(l.profiles.size(), 3u);
  EXPECT_EQ(l.profiles[2].name, "Office");
}

TEST_F(FilterDialogTest, TypingRenamesAndCancelWritesNothing) {
  WriteProfiles({{"Office", InitialFilterContent()}});
  const std::string before = home.Read("filter.ini");
  {
    CFilterDlg dlg(Path(), 2, source);
    QLineEdit* edit = dlg.protocolPage()->profileBox()->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, "Lab");
    EXPECT_EQ(dlg.editor().profile(2).name, "Lab");
    EXPECT_EQ(dlg.addressPage()->profileBox()->itemText(2), "Lab");
    dlg.reject();
  }
  EXPECT_EQ(home.Read("filter.ini"), before);
}

}  // namespace
}  // namespace nv::testing
