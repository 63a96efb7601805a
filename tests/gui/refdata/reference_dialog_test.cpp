// SPDX-License-Identifier: GPL-3.0-or-later
// The Address Book and service-port dialogs over libraries that record
// every call: what is loaded and shown, what the cells accept, and exactly
// which calls OK and Cancel make.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <map>

#include "base/host_name_source.h"
#include "gui/refdata/fakes.h"
#include "gui/refdata/reference_dialog.h"

namespace nv::testing {
namespace {

QString Cell(ReferenceDialog& d, int r, int c) { return d.model()->cellText(r, c); }

bool Bold(ReferenceDialog& d, int r, int c) { return d.model()->effectiveStyle(r, c).bold.value_or(false); }

class AddressBookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stored in id order; the dialog shows them by address.
    book.records = {
        MakeHost(1, {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33}, {10, 0, 0, 10}, "ten"),
        MakeHost(2, {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC}, {10, 0, 0, 2}, "two", 1),
        MakeHost(3, {0x00, 0x60, 0x08, 0x00, 0x00, 0x01}, {0, 0, 0, 0}, "mac only"),
        MakeHost(4, {0x00, 0x60, 0x08, 0x00, 0x00, 0x02}, {10, 0, 0, 2}, "two again"),
    };
  }
  std::unique_ptr<ReferenceDialog> Open() {
    auto d = std::make_unique<ReferenceDialog>(
        book,
        [this](const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& holder) {
          dup_held.push_back(HeldByCaller(book.mu));
          Host h{};
          std::memcpy(h.mac, mac, 6);
          IpToBytes(ip, h.ip);
          dups.push_back(HostCells(h)[0] + " " + HostCells(h)[1] + " " + name + " / " + HostCells(holder)[0]);
        });
    d->show();
    Flush();
    return d;
  }
  MessageRecorder messages;
  FakeBook book;
  std::vector<std::string> dups;
  std::vector<bool> dup_held;
};

TEST_F(AddressBookTest, LoadsUnderTheMutexSortedByAddressWithBoldCells) {
  auto d = Open();
  EXPECT_EQ(d->windowTitle(), QString::fromStdString(Str(62617)));
  ASSERT_EQ(d->model()->rowCount(), 4);
  EXPECT_EQ(book.calls, (std::vector<std::string>{"count", "read"}));
  EXPECT_EQ(book.held, (std::vector<bool>{true, true}));
  // No address first, then 10.0.0.2 (twice) before 10.0.0.10.
  EXPECT_EQ(Cell(*d, 0, 1), "");
  EXPECT_EQ(Cell(*d, 1, 1), "10.0.0.2");
  EXPECT_EQ(Cell(*d, 2, 1), "10.0.0.2");
  EXPECT_EQ(Cell(*d, 3, 1), "10.0.0.10");
  EXPECT_EQ(Cell(*d, 1, 0), "006008AABBCC");
  EXPECT_EQ(Cell(*d, 1, 2), "two");
  // The library's flag makes the MAC bold; a repeated address is bold after its first row.
  EXPECT_TRUE(Bold(*d, 1, 0));
  EXPECT_FALSE(Bold(*d, 2, 0));
  EXPECT_FALSE(Bold(*d, 0, 1));
  EXPECT_FALSE(Bold(*d, 1, 1));
  EXPECT_TRUE(Bold(*d, 2, 1));
  EXPECT_FALSE(Bold(*d, 3, 1));
  EXPECT_EQ(d->model()->headerData(0, Qt::Horizontal).toString(), QString::fromStdString(Str(62874)));
  EXPECT_EQ(d->model()->data(d->model()->index(0, 0), Qt::ToolTipRole).toString(),
            QString::fromStdString(Str(62536)));
  EXPECT_EQ(d->model()->headerData(0, Qt::Vertical, Qt::ToolTipRole).toString(), QString::fromStdString(Str(62537)));
  // The columns share the width 12 : 15 : 24.
  const int a = d->grid()->columnWidth(0), b = d->grid()->columnWidth(1), c = d->grid()->columnWidth(2);
  EXPECT_NEAR(double(b) / a, 15.0 / 12, 0.05);
  EXPECT_NEAR(double(c) / a, 24.0 / 12, 0.05);
  EXPECT_EQ(d->grid()->verticalHeader()->width(), 40);
}

TEST_F(AddressBookTest, SourceColumnAndIpv6Rows) {
  // Names with their sources, an IPv6 entry and an unnamed one.
  auto with = [](Host h, uint8_t source) {
    h.source = source;
    return h;
  };
  Host v6 = MakeHost(5, {0x00, 0x1B, 0x21, 0x3A, 0x4B, 0x5C}, {0, 0, 0, 0}, "tablet");
  const uint8_t addr[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1B, 0x21, 0xFF, 0xFE, 0x3A, 0x4B, 0x5C};
  std::memcpy(v6.ip6, addr, 16);
  book.records = {
      with(MakeHost(1, {0x00, 0xA0, 0x24, 0x11, 0x22, 0x33}, {10, 0, 0, 10}, "printer"), kNameMdns),
      with(MakeHost(2, {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC}, {10, 0, 0, 2}, "PC2"), kNameNetBios),
      with(MakeHost(3, {0x00, 0x60, 0x08, 0x00, 0x00, 0x01}, {10, 0, 0, 3}, "typed"), kNameManual),
      with(MakeHost(4, {0x00, 0x60, 0x08, 0x00, 0x00, 0x02}, {10, 0, 0, 4}, ""), kNameNone),
      with(v6, kNameDhcp),
      with(MakeHost(6, {0x00, 0x60, 0x08, 0x00, 0x00, 0x06}, {93, 184, 216, 34}, "www.example.com"), kNameDnsAnswer),
      with(MakeHost(7, {0x00, 0x60, 0x08, 0x00, 0x00, 0x07}, {10, 0, 0, 7}, "host7.lab"), kNameReverseDns),
      with(MakeHost(8, {0x00, 0x60, 0x08, 0x00, 0x00, 0x08}, {10, 0, 0, 8}, "pc8"), kNameLlmnr),
      with(MakeHost(9, {0x00, 0x60, 0x08, 0x00, 0x00, 0x09}, {10, 0, 0, 9}, "monitor"), kNameStation),
  };
  auto d = Open();
  ASSERT_EQ(d->model()->columnCount(), 4);
  EXPECT_EQ(d->model()->headerData(3, Qt::Horizontal).toString(), QString::fromStdString(Str(64987)));
  std::map<std::string, std::string> source;  // address -> Source cell
  for (int r = 0; r < d->model()->rowCount(); ++r) source[Cell(*d, r, 1).toStdString()] = Cell(*d, r, 3).toStdString();
  EXPECT_EQ(source, (std::map<std::string, std::string>{{"10.0.0.2", "NetBIOS"},
                                                        {"10.0.0.3", "Manual"},
                                                        {"10.0.0.4", ""},
                                                        {"10.0.0.7", "Reverse DNS"},
                                                        {"10.0.0.8", "LLMNR"},
                                                        {"10.0.0.9", "Manual"},
                                                        {"10.0.0.10", "mDNS"},
                                                        {"93.184.216.34", "DNS"},
                                                        {"fe80::21b:21ff:fe3a:4b5c", "DHCP"}}));
  // The IPv6 entry comes after every IPv4 one, written as RFC 5952 text.
  EXPECT_EQ(Cell(*d, d->model()->rowCount() - 1, 1), "fe80::21b:21ff:fe3a:4b5c");
  EXPECT_EQ(Cell(*d, d->model()->rowCount() - 1, 2), "tablet");
  // The source is the book's to keep: its cells take no typing.
  EXPECT_FALSE(d->model()->flags(d->model()->index(0, 3)) & Qt::ItemIsEditable);
  EXPECT_TRUE(d->model()->flags(d->model()->index(0, 2)) & Qt::ItemIsEditable);

  // A row typed with an IPv6 address is added as one.
  d->OnNew();
  const int r = d->model()->rowCount() - 1;
  TypeIntoCell(d->grid(), r, 0, "00000000000A");
  TypeIntoCell(d->grid(), r, 1, "2001:DB8::A");
  EXPECT_FALSE(d->grid()->Editing());
  TypeIntoCell(d->grid(), r, 2, "nas");
  d->accept();
  EXPECT_EQ(book.Writes(), (std::vector<std::string>{"add6 00000000000A 2001:db8::a nas"}));
}

TEST_F(AddressBookTest, MacCellsRefuseAllZerosAndKeepTheCellInEditing) {
  auto d = Open();
  d->OnNew();
  const int r = 4;
  ASSERT_EQ(d->model()->rowCount(), 5);
  EXPECT_EQ(Cell(*d, r, 0), "000000000000");
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"000000000000", false}, {"00000000000G", false}, {"00:11:22:33:44:55", false},
               {"00000000000A", true}};
  for (const Case& c : cases) {
    TypeIntoCell(d->grid(), r, 0, c.text);
    if (c.accepted) {
      EXPECT_FALSE(d->grid()->Editing()) << c.text;
      EXPECT_EQ(Cell(*d, r, 0), c.text);
    } else {
      EXPECT_TRUE(d->grid()->Editing()) << c.text;
      EXPECT_EQ(d->grid()->EditingIndex(), d->model()->index(r, 0)) << c.text;
      EXPECT_EQ(Cell(*d, r, 0), "000000000000") << c.text;
    }
  }
  // The IP column takes digits and dots only.
  TypeIntoCell(d->grid(), r, 1, "10.0.0.x");
  EXPECT_TRUE(d->grid()->Editing());
  TypeIntoCell(d->grid(), r, 1, "10.0.0.77");
  EXPECT_FALSE(d->grid()->Editing());
  d->accept();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(book.Writes(), (std::vector<std::string>{"add 00000000000A 10.0.0.77 "}));
}

TEST_F(AddressBookTest, ARefusedCellStaysWhenTheCursorMovesOn) {
  auto d = Open();
  const QModelIndex ip = d->model()->index(3, 1);
  d->grid()->setCurrentIndex(ip);
  d->grid()->edit(ip);
  qobject_cast<QLineEdit*>(d->grid()->Editor())->setText("ten");
  // A click into another cell moves the cursor; it comes back to the refused one.
  d->grid()->setCurrentIndex(d->model()->index(0, 2));
  Flush();
  EXPECT_TRUE(d->grid()->Editing());
  EXPECT_EQ(d->grid()->currentIndex(), ip);
  // OK does not close while the cell is refused.
  d->accept();
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(book.Writes().empty());
}

TEST_F(AddressBookTest, NewIsRefusedWhileThePendingRowHasNoMac) {
  auto d = Open();
  d->OnNew();
  d->OnNew();
  EXPECT_TRUE(messages.Shown(64079));
  EXPECT_EQ(d->model()->rowCount(), 5);
  EXPECT_EQ(d->grid()->currentIndex(), d->model()->index(4, 0));
  // OK is refused the same way.
  messages.shown.clear();
  d->accept();
  EXPECT_TRUE(messages.Shown(64079));
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(book.Writes().empty());
}

TEST_F(AddressBookTest, DeletingANewRowMakesNoLibraryCall) {
  auto d = Open();
  d->OnNew();
  TypeIntoCell(d->grid(), 4, 0, "02000000BEEF");
  d->grid()->selectRow(4);
  d->OnDelete();
  EXPECT_EQ(d->model()->rowCount(), 4);
  EXPECT_TRUE(d->modified());
  d->accept();
  EXPECT_EQ(d->result(), QDialog::Accepted);
  EXPECT_TRUE(book.Writes().empty());
}

TEST_F(AddressBookTest, OkWritesDeletionsAndUpdatesInRowOrderThenAdditions) {
  auto d = Open();
  // Row 3 (10.0.0.10) renamed, then deleted: the deletion wins.
  TypeIntoCell(d->grid(), 3, 2, "renamed first");
  d->grid()->selectRow(3);
  d->OnDelete();
  EXPECT_TRUE(d->grid()->isRowHidden(3));
  // Row 1 renamed with a name longer than 40 characters.
  const std::string long_name(55, 'n');
  TypeIntoCell(d->grid(), 1, 2, QString::fromStdString(long_name));
  // Row 0 deleted.
  d->grid()->selectRow(0);
  d->OnDelete();
  // Two new rows, the first with a long name as well.
  d->OnNew();
  TypeIntoCell(d->grid(), 4, 0, "0200000000A1");
  TypeIntoCell(d->grid(), 4, 1, "192.168.1.5");
  TypeIntoCell(d->grid(), 4, 2, QString::fromStdString(std::string(41, 'x')));
  d->OnNew();
  TypeIntoCell(d->grid(), 5, 0, "0200000000A2");
  d->accept();
  ASSERT_EQ(d->result(), QDialog::Accepted);
  EXPECT_EQ(book.Writes(), (std::vector<std::string>{
                               "delete 006008000001",
                               "update #2 006008AABBCC 10.0.0.2 " + std::string(40, 'n'),
                               "delete 00A024112233",
                               "add 0200000000A1 192.168.1.5 " + std::string(40, 'x'),
                               "add 0200000000A2  ",
                           }));
  for (bool h : book.held) EXPECT_TRUE(h);
  EXPECT_TRUE(dups.empty());
}

TEST_F(AddressBookTest, AnAddressHeldByAnotherMacRaisesTheDuplicateAlarmAfterTheLock) {
  book.add_result = kRdmIpConflict;
  book.holder = MakeHost(9, {0x00, 0x60, 0x08, 0xAA, 0xBB, 0xCC}, {192, 168, 1, 5}, "");
  auto d = Open();
  d->OnNew();
  TypeIntoCell(d->grid(), 4, 0, "00A024112233");
  TypeIntoCell(d->grid(), 4, 1, "192.168.1.5");
  TypeIntoCell(d->grid(), 4, 2, "PC1");
  d->accept();
  ASSERT_EQ(dups.size(), 1u);
  EXPECT_EQ(dups[0], "00A024112233 192.168.1.5 PC1 / 006008AABBCC");
  EXPECT_EQ(dup_held, (std::vector<bool>{false}));
}

TEST_F(AddressBookTest, CancelAsksOnlyAfterAChange) {
  {
    auto d = Open();
    d->reject();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(messages.shown.empty());
  }
  {
    // No: nothing is written.
    auto d = Open();
    TypeIntoCell(d->grid(), 1, 2, "changed");
    messages.answers.push_back(QMessageBox::No);
    d->reject();
    EXPECT_TRUE(messages.Shown(64081));
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_TRUE(book.Writes().empty());
  }
  {
    // Yes: exactly what OK writes.
    auto d = Open();
    TypeIntoCell(d->grid(), 1, 2, "changed");
    d->OnNew();
    TypeIntoCell(d->grid(), 4, 0, "0200000000A3");
    messages.answers.push_back(QMessageBox::Yes);
    d->reject();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(book.Writes(),
              (std::vector<std::string>{"update #2 006008AABBCC 10.0.0.2 changed", "add 0200000000A3  "}));
  }
}

TEST_F(AddressBookTest, FindMovesTheCursorAndTheButtonsShowTheirState) {
  auto d = Open();
  BitmapButton* find = d->button(refdlg::kFind);
  BitmapButton* del = d->button(refdlg::kDelete);
  BitmapButton* fresh = d->button(refdlg::kNew);
  ASSERT_TRUE(find && del && fresh);
  EXPECT_FALSE(find->isEnabled());
  EXPECT_EQ(find->PictureState(), 'X');
  EXPECT_FALSE(del->isEnabled());
  d->findEdit()->setText("10.0.0.10");
  EXPECT_TRUE(find->isEnabled());
  EXPECT_NE(find->PictureState(), 'X');
  QTest::keyClick(d->findEdit(), Qt::Key_Return);
  EXPECT_TRUE(d->isVisible());  // Enter in the find box searches, it does not close
  EXPECT_EQ(d->grid()->currentIndex(), d->model()->index(3, 1));
  d->grid()->selectRow(2);
  EXPECT_TRUE(del->isEnabled());
  // New has no disabled picture.
  fresh->setEnabled(false);
  EXPECT_EQ(fresh->PictureState(), 'U');
  EXPECT_EQ(d->findEdit()->maxLength(), 40);
  EXPECT_EQ(fresh->toolTip(), QString::fromStdString(Str(62530)));
}

class ServicePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports.records = {MakePort(110, "pop3", "Post Office Protocol"), MakePort(21, "ftp", "File Transfer"),
                     MakePort(8080, "http-alt")};
  }
  MessageRecorder messages;
  FakePorts ports;
};

TEST_F(ServicePortTest, SortedByPortWithDigitsOnlyInThePortColumn) {
  ReferenceDialog d(ports);
  d.show();
  Flush();
  EXPECT_EQ(d.windowTitle(), QString::fromStdString(Str(62618)));
  ASSERT_EQ(d.model()->rowCount(), 3);
  EXPECT_EQ(Cell(d, 0, 0), "21");
  EXPECT_EQ(Cell(d, 1, 0), "110");
  EXPECT_EQ(Cell(d, 2, 0), "8080");
  EXPECT_EQ(ports.held, (std::vector<bool>{true, true}));

  d.OnNew();
  EXPECT_EQ(Cell(d, 3, 0), "");
  d.OnNew();
  EXPECT_TRUE(messages.Shown(64080));
  TypeIntoCell(d.grid(), 3, 0, "80a");
  EXPECT_TRUE(d.grid()->Editing());
  TypeIntoCell(d.grid(), 3, 0, "8443");
  TypeIntoCell(d.grid(), 3, 1, QString::fromStdString(std::string(60, 's')));
  TypeIntoCell(d.grid(), 3, 2, QString::fromStdString(std::string(200, 'd')));
  TypeIntoCell(d.grid(), 1, 2, "Mail");
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(ports.Writes(), (std::vector<std::string>{"update 110 pop3 Mail",
                                                      "add 8443 " + std::string(40, 's') + " " + std::string(128, 'd')}));
  for (bool h : ports.held) EXPECT_TRUE(h);
}

}  // namespace
}  // namespace nv::testing
