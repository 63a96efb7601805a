// SPDX-License-Identifier: GPL-3.0-or-later
// The Traffic Blocking Policy dialog through its widgets. The profile list
// and file rules are the engine's (tests/blocking/block_policy_test.cpp);
// here: the page's wiring, the cells, drag and drop, Custom..., OK.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <cstring>
#include <fstream>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "gui/blocking/block_dialog.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/widgets/grid_shared.h"
#include "test_home.h"
#include "ui_test.h"

namespace {

using nv::BlockDialogSources;
using nv::BlockProfileList;
using nv::BlockRule;
using nv::CBlockDlg;
using nv::CBlockGrid;
using nv::CBlockPage;
using nv::WeekTimerOutputs;
using nv::testing::MessageLog;
using nv::testing::TempHome;

nv::Host MakeHost(const char* ip, const char* name) {
  nv::Host h;
  std::memset(&h, 0, sizeof h);
  inet_pton(AF_INET, ip, h.ip);
  std::snprintf(h.name, sizeof h.name, "%s", name);
  return h;
}

nv::ServicePort MakePort(uint32_t port, const char* name) {
  nv::ServicePort p;
  std::memset(&p, 0, sizeof p);
  p.port = port;
  std::snprintf(p.name, sizeof p.name, "%s", name);
  return p;
}

void SetIp(uint8_t out[4], const char* ip) { inet_pton(AF_INET, ip, out); }

struct WeekTimerCall {
  int index = -2;
  bool row_mode = false;
};

class BlockDialog : public ::testing::Test {
 protected:
  BlockDialogSources Sources() {
    BlockDialogSources s;
    s.block_ini = home_.file("block.ini");
    s.weektime_ini = home_.file("weektime.ini");
    s.hosts = [] {
      return std::vector<nv::Host>{MakeHost("10.77.0.9", ""), MakeHost("10.77.0.2", "server"),
                                   MakeHost("0.0.0.0", "no address"), MakeHost("9.1.2.3", "far")};
    };
    s.services = [] { return std::vector<nv::ServicePort>{MakePort(80, "http"), MakePort(21, "ftp"), MakePort(23, "telnet")}; };
    s.week_timer = [this](QWidget*, WeekTimerOutputs out) {
      calls_.push_back({out.index ? *out.index : -1, out.row_mode});
      if (!week_timer_answer_) return false;
      return week_timer_answer_(out);
    };
    return s;
  }
  // [None, Default, A, B]; B has one rule.
  void WriteFourProfiles() {
    BlockProfileList l;
    l.Load(home_.file("block.ini"));
    int a, b;
    l.New(&a);
    l.New(&b);
    l.Rename(a, "A");
    l.Rename(b, "B");
    BlockRule& r = l.profiles[static_cast<size_t>(b)].rules.rules[5];
    SetIp(r.address, "10.77.0.2");
    r.Port = 23;
    r.direction = 3;
    r.ScheduleId = 3;
    ASSERT_TRUE(l.Save(home_.file("block.ini")));
  }
  BlockProfileList Stored() {
    BlockProfileList l;
    l.Load(home_.file("block.ini"));
    return l;
  }
  QString CellText(CBlockPage* p, int row, int col) { return p->Grid()->gridModel()->cellText(row, col); }
  // Chooses item `choice` of a drop-down cell through its editor, as a user does.
  void Choose(CBlockPage* p, int row, int col, int choice) {
    CBlockGrid* g = p->Grid();
    // An editor closed before is deleted only now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QModelIndex i = g->gridModel()->index(row, col);
    g->setCurrentIndex(i);
    g->edit(i);
    auto* box = g->viewport()->findChild<QComboBox*>();
    ASSERT_NE(box, nullptr);
    ASSERT_LT(choice, box->count());
    box->setCurrentIndex(choice);
    emit box->activated(choice);
    QApplication::processEvents();
  }

  TempHome home_;
  std::vector<WeekTimerCall> calls_;
  std::function<bool(WeekTimerOutputs)> week_timer_answer_;
};

TEST_F(BlockDialog, NewStopsAtTwentyProfilesWith64133) {
  MessageLog log;
  CBlockDlg d(nullptr, 0, Sources());
  CBlockPage* p = d.BlockPage();
  ASSERT_EQ(p->ProfileCombo()->count(), 2);
  for (int i = 0; i < 18; ++i) p->NewButton()->click();
  EXPECT_TRUE(log.texts.empty());
  EXPECT_EQ(p->ProfileCombo()->count(), 20);
  EXPECT_EQ(p->ProfileCombo()->currentText(), "New18");
  EXPECT_EQ(p->Selected(), 19);
  EXPECT_TRUE(p->Grid()->isEnabled());
  p->NewButton()->click();
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_TRUE(log.Saw(64133));
  EXPECT_EQ(p->ProfileCombo()->count(), 20);
  EXPECT_EQ(p->Profiles().profiles.size(), 20u);
}

TEST_F(BlockDialog, DeletingAOfNoneDefaultABKeepsBsRules) {
  WriteFourProfiles();
  MessageLog log(QMessageBox::No);
  CBlockDlg d(nullptr, 2, Sources());
  CBlockPage* p = d.BlockPage();
  ASSERT_EQ(p->ProfileCombo()->currentText(), "A");
  p->DeleteButton()->click();
  EXPECT_TRUE(log.Saw(64132));
  EXPECT_EQ(log.icons.back(), nv::MsgIcon::kQuestion);
  EXPECT_EQ(p->ProfileCombo()->count(), 4) << "No keeps the profile";

  log.Answer(QMessageBox::Yes);
  p->DeleteButton()->click();
  ASSERT_EQ(p->ProfileCombo()->count(), 3);
  EXPECT_EQ(p->ProfileCombo()->itemText(2), "B");
  EXPECT_EQ(p->Selected(), 2);
  EXPECT_EQ(CellText(p, 5, CBlockGrid::kAddress), "10.77.0.2, server");
  EXPECT_EQ(CellText(p, 5, CBlockGrid::kService), "telnet");
  EXPECT_EQ(CellText(p, 5, CBlockGrid::kSchedule), "Weekends");
  d.accept();
  BlockProfileList l = Stored();
  ASSERT_EQ(l.profiles.size(), 3u);
  EXPECT_EQ(l.profiles[2].name, "B");
  const BlockRule& r = l.profiles[2].rules.rules[5];
  EXPECT_EQ(r.Port, 23);
  EXPECT_EQ(r.direction, 3);
  EXPECT_EQ(r.ScheduleId, 3u);
  uint8_t want[4];
  SetIp(want, "10.77.0.2");
  EXPECT_EQ(std::memcmp(r.address, want, 4), 0);

  // Deleting the last profile selects the one before it.
  CBlockDlg e(nullptr, 2, Sources());
  e.BlockPage()->DeleteButton()->click();
  EXPECT_EQ(e.BlockPage()->Selected(), 1);
  EXPECT_EQ(e.BlockPage()->ProfileCombo()->currentText(), "Default");
}

TEST_F(BlockDialog, ProfileNoneCannotBeDeletedRenamedOrEdited) {
  MessageLog log;
  CBlockDlg d(nullptr, 0, Sources());
  CBlockPage* p = d.BlockPage();
  EXPECT_FALSE(p->Grid()->isEnabled());
  p->DeleteButton()->click();
  EXPECT_TRUE(log.Saw(64134));
  EXPECT_EQ(log.icons.back(), nv::MsgIcon::kExclamation);
  QTest::keyClicks(p->ProfileCombo()->lineEdit(), "x");
  EXPECT_TRUE(log.Saw(64135));
  EXPECT_EQ(p->ProfileCombo()->lineEdit()->text(), "None");
  EXPECT_EQ(p->Profiles().profiles[0].name, "None");

  // Another profile renames as the user types.
  emit p->ProfileCombo()->activated(1);
  EXPECT_TRUE(p->Grid()->isEnabled());
  p->ProfileCombo()->lineEdit()->selectAll();
  QTest::keyClicks(p->ProfileCombo()->lineEdit(), "Office");
  EXPECT_EQ(p->Profiles().profiles[1].name, "Office");
  EXPECT_EQ(p->ProfileCombo()->itemText(1), "Office");
}

TEST_F(BlockDialog, UnknownScheduleShowsTheFirstProfileAndRemovedPortShowsAll) {
  {
    BlockProfileList l;
    l.Load(home_.file("block.ini"));
    BlockRule& r = l.profiles[1].rules.rules[0];
    SetIp(r.address, "10.77.0.9");
    r.direction = 1;
    r.ScheduleId = 77;  // no such week timer profile
    r.Port = 8080;      // no longer among the definitions
    l.profiles[1].rules.rules[1].Port = 80;
    l.profiles[1].rules.rules[1].ScheduleId = 2;
    ASSERT_TRUE(l.Save(home_.file("block.ini")));
  }
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kSchedule), "Always");
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kService), "All");
  EXPECT_EQ(p->Grid()->gridModel()->cellValue(0, CBlockGrid::kService).toInt(), 0);
  EXPECT_EQ(p->Rules().rules[0].ScheduleId, 77u);
  EXPECT_EQ(p->Rules().rules[0].Port, 0);
  EXPECT_EQ(CellText(p, 1, CBlockGrid::kService), "http");
  EXPECT_EQ(CellText(p, 1, CBlockGrid::kSchedule), "Weekdays 9AM-5PM");
  d.accept();
  BlockProfileList l = Stored();
  EXPECT_EQ(l.profiles[1].rules.rules[0].ScheduleId, 77u);
  EXPECT_EQ(l.profiles[1].rules.rules[0].Port, 0);
  EXPECT_EQ(l.profiles[1].rules.rules[1].Port, 80);
}

TEST_F(BlockDialog, ServiceDropDownHasTwoColumnsAndStoresThePort) {
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  d.show();
  CBlockGrid* g = p->Grid();
  QModelIndex i = g->gridModel()->index(3, CBlockGrid::kService);
  g->setCurrentIndex(i);
  g->edit(i);
  auto* box = g->viewport()->findChild<QComboBox*>();
  ASSERT_NE(box, nullptr);
  auto* view = qobject_cast<QTreeView*>(box->view());
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* m = box->model();
  ASSERT_EQ(m->columnCount(), 2);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Primary Port");
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Service");
  ASSERT_EQ(m->rowCount(), 4);
  // "All" first, then the definitions by port.
  const std::vector<std::pair<QString, QString>> items = {{"0", "All"}, {"21", "ftp"}, {"23", "telnet"}, {"80", "http"}};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(m->index(r, 0).data().toString(), items[r].first);
    EXPECT_EQ(m->index(r, 1).data().toString(), items[r].second);
  }
  box->setCurrentIndex(3);
  emit box->activated(3);
  QApplication::processEvents();
  EXPECT_EQ(p->Rules().rules[3].Port, 80);
  EXPECT_EQ(CellText(p, 3, CBlockGrid::kService), "http");
  Choose(p, 3, CBlockGrid::kService, 0);
  EXPECT_EQ(p->Rules().rules[3].Port, 0);
}

TEST_F(BlockDialog, CustomScheduleCancelKeepsTheRowAndOkTakesTheNewProfile) {
  {
    BlockProfileList l;
    l.Load(home_.file("block.ini"));
    l.profiles[1].rules.rules[4].ScheduleId = 3;
    ASSERT_TRUE(l.Save(home_.file("block.ini")));
  }
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  d.show();
  ASSERT_EQ(CellText(p, 4, CBlockGrid::kSchedule), "Weekends");
  const int custom = static_cast<int>(p->Timers().profiles.size());  // "Custom..." follows the names
  Choose(p, 4, CBlockGrid::kSchedule, custom);
  QApplication::processEvents();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(calls_[0].row_mode);
  EXPECT_EQ(calls_[0].index, 3) << "the dialog opens on the row's current choice";
  EXPECT_EQ(CellText(p, 4, CBlockGrid::kSchedule), "Weekends");
  EXPECT_EQ(p->Rules().rules[4].ScheduleId, 3u);

  // OK: the dialog has added a profile for the row (as row mode does).
  week_timer_answer_ = [this](WeekTimerOutputs out) {
    nv::WeekTimerList l;
    l.Load(home_.file("weektime.ini"));
    int made;
    l.New(*out.index, &made);
    l.profiles[static_cast<size_t>(made)].name = "Lab hours";
    l.Save(home_.file("weektime.ini"));
    *out.id = l.profiles[static_cast<size_t>(made)].id;
    *out.index = made;
    return true;
  };
  Choose(p, 4, CBlockGrid::kSchedule, custom);
  QApplication::processEvents();
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(p->Rules().rules[4].ScheduleId, 4u);
  EXPECT_EQ(CellText(p, 4, CBlockGrid::kSchedule), "Lab hours");
  // The new profile is a choice of every row now, before "Custom...".
  Choose(p, 6, CBlockGrid::kSchedule, 4);
  EXPECT_EQ(p->Rules().rules[6].ScheduleId, 4u);
  Choose(p, 6, CBlockGrid::kSchedule, 1);
  EXPECT_EQ(p->Rules().rules[6].ScheduleId, 1u);
}

TEST_F(BlockDialog, CustomScheduleRunsTheWeekTimerDialogInRowMode) {
  BlockDialogSources s = Sources();
  s.week_timer = nullptr;  // the real Week Timer dialog
  CBlockDlg d(nullptr, 1, s);
  CBlockPage* p = d.BlockPage();
  d.show();
  bool seen_prepared = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* wt = qobject_cast<nv::CWeekTimerDlg*>(QApplication::activeModalWidget());
    if (!wt) return;
    watch.stop();
    seen_prepared = wt->Prepared();
    wt->accept();  // the prepared profile stays for the row
  });
  watch.start(10);
  Choose(p, 0, CBlockGrid::kSchedule, static_cast<int>(p->Timers().profiles.size()));
  QTRY_VERIFY_WITH_TIMEOUT(!watch.isActive(), 5000);
  QApplication::processEvents();
  EXPECT_TRUE(seen_prepared);
  EXPECT_EQ(p->Rules().rules[0].ScheduleId, 4u);
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kSchedule), "New4");

  // Another row: "Weekends" chosen in the dialog, so its prepared profile goes.
  QTimer again;
  QObject::connect(&again, &QTimer::timeout, [&] {
    auto* wt = qobject_cast<nv::CWeekTimerDlg*>(QApplication::activeModalWidget());
    if (!wt) return;
    again.stop();
    emit wt->ProfileCombo()->activated(3);
    wt->accept();
  });
  again.start(10);
  Choose(p, 1, CBlockGrid::kSchedule, static_cast<int>(p->Timers().profiles.size()));
  QTRY_VERIFY_WITH_TIMEOUT(!again.isActive(), 5000);
  QApplication::processEvents();
  EXPECT_EQ(p->Rules().rules[1].ScheduleId, 3u);
  EXPECT_EQ(CellText(p, 1, CBlockGrid::kSchedule), "Weekends");
  EXPECT_EQ(p->Timers().profiles.size(), 5u) << "New4 of the first row stays, New5 went";
  EXPECT_EQ(p->Timers().next, 6u);
}

TEST_F(BlockDialog, PortAndWeekTimerButtonsRebuildWhatTheyChanged) {
  {
    BlockProfileList l;
    l.Load(home_.file("block.ini"));
    l.profiles[1].rules.rules[0].Port = 23;
    l.profiles[1].rules.rules[1].Port = 80;
    ASSERT_TRUE(l.Save(home_.file("block.ini")));
  }
  BlockDialogSources s = Sources();
  bool telnet_gone = false;
  s.services = [&] {
    std::vector<nv::ServicePort> v{MakePort(80, "http"), MakePort(21, "ftp")};
    if (!telnet_gone) v.push_back(MakePort(23, "telnet"));
    return v;
  };
  s.service_ports = [&](QWidget*) {
    telnet_gone = true;  // the user deleted port 23 and pressed OK
    return true;
  };
  CBlockDlg d(nullptr, 1, s);
  CBlockPage* p = d.BlockPage();
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kService), "telnet");
  p->PortButton()->click();
  EXPECT_EQ(p->Rules().rules[0].Port, 0) << "a port no longer defined becomes All";
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kService), "All");
  EXPECT_EQ(p->Rules().rules[1].Port, 80);
  EXPECT_EQ(CellText(p, 1, CBlockGrid::kService), "http");
  Choose(p, 2, CBlockGrid::kService, 2);  // 0 All, 21 ftp, 80 http
  EXPECT_EQ(p->Rules().rules[2].Port, 80);

  // The Week Timer button: its choice's ID goes into the rule set's header.
  week_timer_answer_ = [](WeekTimerOutputs out) {
    *out.id = 2;
    return true;
  };
  p->WeekTimerButton()->click();
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0].row_mode);
  EXPECT_EQ(p->Rules().header, 2u);
  d.accept();
  EXPECT_EQ(Stored().profiles[1].rules.header, 2u);
}

TEST_F(BlockDialog, AddressesByDropAndTypingAndTheDirectionList) {
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  d.show();
  CBlockGrid* g = p->Grid();
  nv::GridModel* m = g->gridModel();
  auto drop = [g](int row, int col, const QString& text) {
    QMimeData data;
    data.setText(text);
    QPoint at = g->visualRect(g->gridModel()->index(row, col)).center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(g->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(g->viewport(), &move);
    QDropEvent ev(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(g->viewport(), &ev);
    return ev.isAccepted();
  };
  // A host from the tree onto an Address/Site/Group cell.
  EXPECT_TRUE(drop(0, CBlockGrid::kAddress, "10.77.0.2, server"));
  EXPECT_EQ(CellText(p, 0, CBlockGrid::kAddress), "10.77.0.2, server");
  uint8_t want[4];
  SetIp(want, "10.77.0.2");
  EXPECT_EQ(std::memcmp(p->Rules().rules[0].address, want, 4), 0);
  EXPECT_EQ(p->Rules().rules[0].direction, 1) << "in use, with the direction the cell shows";
  // Other columns take no drop.
  EXPECT_FALSE(drop(1, CBlockGrid::kService, "10.77.0.9"));
  EXPECT_EQ(p->Rules().rules[1].direction, 0);

  // Typed texts: an address, then one that is none.
  m->setData(m->index(1, CBlockGrid::kAddress), QStringLiteral("9.1.2.3"));
  EXPECT_EQ(p->Rules().rules[1].direction, 1);
  m->setData(m->index(1, CBlockGrid::kAddress), QStringLiteral("www.example"));
  EXPECT_EQ(p->Rules().rules[1].direction, 0);
  EXPECT_EQ(std::memcmp(p->Rules().rules[1].address, "\0\0\0\0", 4), 0);
  EXPECT_EQ(m->effectiveStyle(1, CBlockGrid::kAddress).foreground.value_or(QColor()), QColor(0xC0, 0, 0));

  // The Direction list: a click opens the three pictures, a click picks one.
  QRect cell = g->visualRect(m->index(2, CBlockGrid::kDirection));
  QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell.center());
  auto* list = qobject_cast<QListWidget*>(QApplication::activePopupWidget());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 3);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
  QApplication::processEvents();
  EXPECT_EQ(p->Rules().rules[2].direction, 3) << "house -> globe: from the address";
  EXPECT_EQ(m->cellValue(2, CBlockGrid::kDirection).toInt(), 3);
  EXPECT_EQ(std::memcmp(p->Rules().rules[2].address, "\0\0\0\0", 4), 0) << "no address: any address";

  // Emptying the address takes the row out of use; Delete Rule empties a row.
  m->setData(m->index(0, CBlockGrid::kAddress), QString());
  EXPECT_EQ(p->Rules().rules[0].direction, 0);
  g->setCurrentIndex(m->index(2, CBlockGrid::kService));
  p->DeleteRuleButton()->click();
  EXPECT_EQ(p->Rules().rules[2].direction, 0);
  EXPECT_EQ(m->cellValue(2, CBlockGrid::kDirection).toInt(), 0);
}

TEST_F(BlockDialog, StoredAddressAndDirectionComeBack) {
  {
    CBlockDlg d(nullptr, 1, Sources());
    nv::GridModel* m = d.BlockPage()->Grid()->gridModel();
    m->setData(m->index(7, CBlockGrid::kAddress), QStringLiteral("10.77.0.2"));
    m->setData(m->index(8, CBlockGrid::kAddress), QStringLiteral("10.77.0.8, typed name"));
    emit d.BlockPage()->Grid()->selectChange(1, 7, CBlockGrid::kDirection);  // as the list reports a choice
    d.accept();
  }
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  // A host the address book knows comes back with its name.
  EXPECT_EQ(CellText(p, 7, CBlockGrid::kAddress), "10.77.0.2, server");
  EXPECT_EQ(p->Grid()->gridModel()->cellValue(7, CBlockGrid::kDirection).toInt(), 2);
  EXPECT_EQ(CellText(p, 8, CBlockGrid::kAddress), "10.77.0.8");
  EXPECT_EQ(p->Grid()->gridModel()->cellValue(8, CBlockGrid::kDirection).toInt(), 1);
  EXPECT_EQ(CellText(p, 9, CBlockGrid::kAddress), "");
}

// The original's rules (service and schedule, no address or direction) are
// shown as what they block: every address, both ways.
TEST_F(BlockDialog, TheOriginalsRulesShowEveryAddressBothWays) {
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/tests/blocking/data/block_original.ini", std::ios::binary);
  std::ofstream(home_.file("block.ini"), std::ios::binary) << in.rdbuf();
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  nv::GridModel* m = p->Grid()->gridModel();
  const struct {
    int row;
    const char* service;
    int direction;
  } want[] = {{0, "ftp", 2}, {1, "telnet", 2}, {2, "All", 0}, {3, "All", 2}};
  for (const auto& w : want) {
    EXPECT_EQ(CellText(p, w.row, CBlockGrid::kAddress), "") << w.row;
    EXPECT_EQ(CellText(p, w.row, CBlockGrid::kService), w.service) << w.row;
    EXPECT_EQ(m->cellValue(w.row, CBlockGrid::kDirection).toInt(), w.direction) << w.row;
  }
  EXPECT_EQ(p->Rules().rules[0].direction, 2);
}

TEST_F(BlockDialog, IPv6AddressesAreTakenShownAsRfc5952AndComeBack) {
  {
    CBlockDlg d(nullptr, 1, Sources());
    CBlockPage* p = d.BlockPage();
    nv::GridModel* m = p->Grid()->gridModel();
    // Typed in any form, shown at once in the canonical one.
    m->setData(m->index(3, CBlockGrid::kAddress), QStringLiteral("2001:0DB8:0000:0000:0000:0000:0000:0009, web"));
    EXPECT_EQ(CellText(p, 3, CBlockGrid::kAddress), "2001:db8::9, web");
    EXPECT_EQ(p->Rules().rules[3].direction, 1);
    EXPECT_TRUE(p->Address6().Names(3));
    EXPECT_EQ(std::memcmp(p->Rules().rules[3].address, "\0\0\0\0", 4), 0);
    EXPECT_FALSE(m->effectiveStyle(3, CBlockGrid::kAddress).foreground.has_value());
    emit p->Grid()->selectChange(1, 3, CBlockGrid::kDirection);  // both ways
    EXPECT_EQ(p->Rules().rules[3].direction, 2);
    // An IPv4 address typed over an IPv6 one replaces it.
    m->setData(m->index(4, CBlockGrid::kAddress), QStringLiteral("fe80::1"));
    EXPECT_TRUE(p->Address6().Names(4));
    m->setData(m->index(4, CBlockGrid::kAddress), QStringLiteral("10.77.0.9"));
    EXPECT_FALSE(p->Address6().Names(4));
    EXPECT_EQ(CellText(p, 4, CBlockGrid::kAddress), "10.77.0.9");
    // A prefix or a zone is not one address: red, out of use.
    m->setData(m->index(5, CBlockGrid::kAddress), QStringLiteral("2001:db8::/64"));
    EXPECT_EQ(p->Rules().rules[5].direction, 0);
    EXPECT_FALSE(p->Address6().Names(5));
    EXPECT_EQ(m->effectiveStyle(5, CBlockGrid::kAddress).foreground.value_or(QColor()), QColor(0xC0, 0, 0));
    // Delete Rule empties an IPv6 row as any other.
    m->setData(m->index(6, CBlockGrid::kAddress), QStringLiteral("2001:db8::6"));
    p->DeleteRule(6);
    EXPECT_FALSE(p->Address6().Names(6));
    EXPECT_EQ(CellText(p, 6, CBlockGrid::kAddress), "");
    // The longest IPv6 text fits the column.
    EXPECT_GE(p->Grid()->columnWidth(CBlockGrid::kAddress),
              p->Grid()->fontMetrics().horizontalAdvance(QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff")));
    d.accept();
  }
  BlockProfileList stored = Stored();
  EXPECT_TRUE(stored.profiles[1].address6.Names(3));
  EXPECT_EQ(stored.profiles[1].rules.rules[3].direction, 2);
  CBlockDlg d(nullptr, 1, Sources());
  CBlockPage* p = d.BlockPage();
  EXPECT_EQ(CellText(p, 3, CBlockGrid::kAddress), "2001:db8::9");
  EXPECT_EQ(p->Grid()->gridModel()->cellValue(3, CBlockGrid::kDirection).toInt(), 2);
  EXPECT_EQ(CellText(p, 4, CBlockGrid::kAddress), "10.77.0.9");
  EXPECT_EQ(CellText(p, 6, CBlockGrid::kAddress), "");
}

TEST_F(BlockDialog, AddressBookTreeIsSortedByAddress) {
  CBlockDlg d(nullptr, 1, Sources());
  nv::CAddressTree* t = d.BlockPage()->AddressTree();
  ASSERT_EQ(t->topLevelItemCount(), 1);
  QTreeWidgetItem* group = t->topLevelItem(0);
  EXPECT_EQ(group->text(0), "Address Book");
  ASSERT_EQ(group->childCount(), 3) << "hosts without an address are left out";
  EXPECT_EQ(group->child(0)->text(0), "9.1.2.3, far");
  EXPECT_EQ(group->child(1)->text(0), "10.77.0.2, server");
  EXPECT_EQ(group->child(2)->text(0), "10.77.0.9");
  EXPECT_EQ(d.BlockPage()->SiteTree()->topLevelItemCount(), 0);
}

TEST_F(BlockDialog, IPv6HostsOfTheAddressBookAreListedAfterIPv4AndNameTheirRules) {
  auto host6 = [](const char* ip, const char* name) {
    nv::Host h = MakeHost("0.0.0.0", name);
    inet_pton(AF_INET6, ip, h.ip6);
    return h;
  };
  BlockDialogSources src = Sources();
  src.hosts = [&] {
    return std::vector<nv::Host>{host6("fe80::2", ""), MakeHost("10.77.0.2", "server"),
                                 host6("2001:db8::5", "printer"), MakeHost("0.0.0.0", "MAC only")};
  };
  {
    CBlockDlg d(nullptr, 1, src);
    CBlockPage* p = d.BlockPage();
    QTreeWidgetItem* group = p->AddressTree()->topLevelItem(0);
    ASSERT_EQ(group->childCount(), 3);
    EXPECT_EQ(group->child(0)->text(0), "10.77.0.2, server");
    EXPECT_EQ(group->child(1)->text(0), "2001:db8::5, printer");
    EXPECT_EQ(group->child(2)->text(0), "fe80::2");
    // The tree's text, as a drop puts it into a cell, names an IPv6 rule.
    nv::GridModel* m = p->Grid()->gridModel();
    m->setData(m->index(0, CBlockGrid::kAddress), group->child(1)->text(0));
    EXPECT_TRUE(p->Address6().Names(0));
    EXPECT_EQ(p->Rules().rules[0].direction, 1);
    d.accept();
  }
  CBlockDlg d(nullptr, 1, src);
  EXPECT_EQ(CellText(d.BlockPage(), 0, CBlockGrid::kAddress), "2001:db8::5, printer");
}

TEST_F(BlockDialog, OkMakesThePolicyActiveAtOnce) {
  CBlockDlg d(nullptr, 0, Sources());
  emit d.BlockPage()->ProfileCombo()->activated(1);
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.SelectedIndex(), 1);
  EXPECT_EQ(d.SelectedName(), "Default");
  EXPECT_EQ(Stored().profiles.size(), 2u);
  nv::ApplyActivePolicy(d.SelectedIndex(), d.SelectedName());
  const std::string settings = nv::HomeFile("settings.ini");
  EXPECT_EQ(nv::ProfileGetInt(settings, "Block", "CurSel", 99), 1u);
  EXPECT_EQ(nv::ProfileGetString(settings, "Block", "Name", "", 128), "Default");
  EXPECT_EQ(nv::GridShared::instance().settings().BlockCurSel, 1u);
  nv::ApplyActivePolicy(0, "None");
  EXPECT_EQ(nv::ProfileGetInt(settings, "Block", "CurSel", 99), 0u);
}

}  // namespace
