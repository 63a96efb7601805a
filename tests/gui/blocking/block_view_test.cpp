// SPDX-License-Identifier: GPL-3.0-or-later
// The Traffic Blocking Log view: polled records into rows, the row limits,
// relabelling, the context menu, the column order and blocklog.ini at close.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <cstring>
#include <fstream>
#include <memory>

#include "accounting/display_names.h"
#include "base/clock.h"
#include "base/home.h"
#include "base/ini_store.h"
#include "base/settings.h"
#include "blocking/block_log.h"
#include "capture/capture_records.h"
#include "gui/app/registered_messages.h"
#include "gui/blocking/block_view.h"
#include "gui/widgets/grid_shared.h"
#include "test_home.h"
#include "ui_test.h"

namespace {

using nv::BlockPollRecord;
using nv::BlockRecord;
using nv::CBlockView;
using nv::testing::MessageLog;
using nv::testing::TempHome;

uint32_t Ip(const char* s) {
  uint32_t v;
  inet_pton(AF_INET, s, &v);
  return v;
}

// Names 10.77.0.2 "server" and port 80 "http"; nothing else.
class FakeNames : public nv::NameSource {
 public:
  bool VendorString(const uint8_t*, std::string&) override { return false; }
  bool MacCastString(const uint8_t*, std::string&) override { return false; }
  bool IpCastString(uint32_t, std::string&) override { return false; }
  int SyncHost(const uint8_t*, uint32_t&, std::string&, nv::Host*, uint8_t*) override { return -1; }
  int GetHostByMac(const uint8_t*, uint32_t&, std::string&) override { return -1; }
  int GetHostByIp(uint32_t ip, std::string& name) override {
    if (ip != Ip("10.77.0.2")) return -1;
    name = "server";
    return 0;
  }
  bool ServiceName(uint16_t port, std::string& out) override {
    if (port != 80) return false;
    out = "http";
    return true;
  }
};

// A poll buffer as the driver fills it.
class PollBuffer {
 public:
  PollBuffer() : bytes_(nv::kBlockBufferSize, 0) {}
  void Set(const std::vector<BlockPollRecord>& recs) {
    uint32_t n = static_cast<uint32_t>(recs.size());
    std::memcpy(bytes_.data(), &n, 4);
    if (!recs.empty()) std::memcpy(bytes_.data() + 4, recs.data(), recs.size() * sizeof(BlockPollRecord));
  }
  void Set(size_t n) {
    std::vector<BlockPollRecord> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = Rec("10.77.0.1", "10.77.0.2", static_cast<uint16_t>(40000 + i), 80);
    Set(v);
  }
  static BlockPollRecord Rec(const char* src, const char* dst, uint16_t sp, uint16_t dp) {
    BlockPollRecord r{};
    uint32_t a = Ip(src), b = Ip(dst);
    std::memcpy(r.src_ip, &a, 4);
    std::memcpy(r.dst_ip, &b, 4);
    r.src_port = sp;
    r.dst_port = dp;
    r.unused1 = 0xDEADBEEF;
    return r;
  }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

class BlockView : public ::testing::Test {
 protected:
  void SetUp() override {
    nv::GridShared::instance().settings().BlockAddrMode = 5;
    names_ = std::make_unique<nv::DisplayNames>(&source_, nullptr);
  }
  std::unique_ptr<CBlockView> Open() {
    auto v = std::make_unique<CBlockView>();
    v->SetLogPath(home_.file("blocklog.ini"));
    v->SetNames(names_.get());
    v->SetBufferSource([this] { return buffer_.data(); });
    v->OnInitialUpdate();
    return v;
  }
  void Poll(CBlockView* v, size_t n) {
    buffer_.Set(n);
    nv::SendNotifyMsg(v, nv::Msg::DataChange, 0, 0);
  }

  TempHome home_;
  FakeNames source_;
  std::unique_ptr<nv::DisplayNames> names_;
  PollBuffer buffer_;
};

TEST_F(BlockView, APollOfThreeAppendsThreeRowsWithOneTimeStamp) {
  auto v = Open();
  buffer_.Set({PollBuffer::Rec("10.77.0.1", "10.77.0.2", 40001, 80), PollBuffer::Rec("10.77.0.3", "10.77.0.2", 5353, 53),
               PollBuffer::Rec("10.77.0.2", "224.0.0.9", 520, 520)});
  const int32_t before = nv::StampNow();
  nv::SendNotifyMsg(v.get(), nv::Msg::DataChange, 0, 0);
  const int32_t after = nv::StampNow();
  ASSERT_EQ(v->model()->rowCount(), 3);
  EXPECT_EQ(v->Text(0, CBlockView::kSource), "10.77.0.1");
  EXPECT_EQ(v->Text(0, CBlockView::kDestination), "server");
  EXPECT_EQ(v->Text(0, CBlockView::kSourcePort), "40001");
  EXPECT_EQ(v->Text(0, CBlockView::kDestinationPort), "http (80)");
  EXPECT_EQ(v->Text(1, CBlockView::kDestinationPort), "53");
  std::vector<BlockRecord> rows = v->Records();
  EXPECT_EQ(rows[0].TimeStamp, rows[1].TimeStamp);
  EXPECT_EQ(rows[1].TimeStamp, rows[2].TimeStamp);
  EXPECT_GE(rows[0].TimeStamp, before);
  EXPECT_LE(rows[0].TimeStamp, after);
  const QString stamp = QString::fromStdString(nv::FormatTime(rows[0].TimeStamp, "%m/%d/%y %I:%M %p"));
  for (int r = 0; r < 3; ++r) EXPECT_EQ(v->Text(r, CBlockView::kTimeStamp), stamp);
  EXPECT_EQ(rows[2].dst_port, 520);
  EXPECT_EQ(std::memcmp(rows[2].dst_ip, "\xE0\x00\x00\x09", 4), 0);
  // An empty poll changes nothing.
  Poll(v.get(), 0);
  EXPECT_EQ(v->model()->rowCount(), 3);
}

TEST_F(BlockView, WarningOnceAbove2038ThenAgeingTo2048) {
  MessageLog log;
  {
    std::vector<BlockRecord> rows(2030);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = BlockRecord{{10, 77, 0, 1}, {10, 77, 0, 2}, uint16_t(i), 80, 1000};
    ASSERT_TRUE(nv::SaveBlockLog(home_.file("blocklog.ini"), rows));
  }
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 2030);
  Poll(v.get(), 10);  // 2040: the warning, nothing deleted
  EXPECT_EQ(v->model()->rowCount(), 2040);
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_TRUE(log.Saw(64089));
  EXPECT_EQ(log.icons[0], nv::MsgIcon::kExclamation);
  EXPECT_TRUE(v->SizeWarningGiven());
  Poll(v.get(), 10);  // 2050: rows 1 and 2 go
  EXPECT_EQ(v->model()->rowCount(), 2048);
  EXPECT_EQ(log.texts.size(), 1u) << "the warning comes once per window";
  EXPECT_EQ(v->Records().front().src_port, 2);
  Poll(v.get(), 1);
  EXPECT_EQ(v->model()->rowCount(), 2048);
  EXPECT_EQ(v->Records().front().src_port, 3);
}

TEST_F(BlockView, CloseRewritesTheLogWithTheKeptValues) {
  {
    auto v = Open();
    Poll(v.get(), 4);
    v->OnCommand(nv::blockcmd::kHostName);  // the texts change, the kept values do not
  }
  std::vector<BlockRecord> back = nv::LoadBlockLog(home_.file("blocklog.ini"));
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[3].src_port, 40003);
  EXPECT_EQ(back[3].dst_port, 80);
  EXPECT_EQ(std::memcmp(back[3].dst_ip, "\x0A\x4D\x00\x02", 4), 0);
  nv::GridShared::instance().settings().BlockAddrMode = 5;

  // A reopened window shows them; Clear All and close leave Count 0 and no rows.
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 4);
  EXPECT_EQ(v->Text(3, CBlockView::kDestination), "server");
  v->OnCommand(nv::blockcmd::kClearAll);
  v.reset();
  nv::IniFile ini(home_.file("blocklog.ini"));
  ASSERT_TRUE(ini.Load());
  EXPECT_EQ(ini.GetInt("General", "Count", 99), 0u);
  EXPECT_EQ(ini.Keys("General").size(), 1u);
}

// The original's log with its Block2 key missing: the window keeps that
// row, empty, between the others, and the close writes it back in place.
TEST_F(BlockView, AMissingKeyOfTheOriginalsLogIsAnEmptyRowInItsPlace) {
  std::ifstream in(std::string(NV_SOURCE_DIR) + "/tests/blocking/data/blocklog_missing_key.ini", std::ios::binary);
  std::ofstream(home_.file("blocklog.ini"), std::ios::binary) << in.rdbuf();
  {
    auto v = Open();
    ASSERT_EQ(v->model()->rowCount(), 3);
    EXPECT_EQ(v->Text(0, CBlockView::kDestinationPort), "21");
    EXPECT_EQ(v->Text(1, CBlockView::kDestinationPort), "");
    EXPECT_EQ(v->Text(1, CBlockView::kSource), "");
    EXPECT_EQ(v->Text(2, CBlockView::kDestinationPort), "23");
  }
  std::vector<BlockRecord> back = nv::LoadBlockLog(home_.file("blocklog.ini"));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].dst_port, 21);
  EXPECT_EQ(back[1].dst_port, 0);
  EXPECT_EQ(back[2].dst_port, 23);
  EXPECT_EQ(back[2].TimeStamp, 1600000060);
}

TEST_F(BlockView, IPv6RowsShowRfc5952TextAndComeBackAfterClose) {
  auto rec6 = [](const char* src, const char* dst, uint16_t sp, uint16_t dp) {
    BlockPollRecord r{};
    r.family = 6;
    inet_pton(AF_INET6, src, r.src_ip);
    inet_pton(AF_INET6, dst, r.dst_ip);
    r.src_port = sp;
    r.dst_port = dp;
    return r;
  };
  {
    auto v = Open();
    buffer_.Set({rec6("2001:0db8:0:0:0:0:0:1", "2001:db8::9", 40000, 80),
                 PollBuffer::Rec("10.77.0.1", "10.77.0.2", 40001, 80),
                 rec6("fe80::77:1", "2001:db8:0:1:0:0:0:2", 5300, 53)});
    nv::SendNotifyMsg(v.get(), nv::Msg::DataChange, 0, 0);
    ASSERT_EQ(v->model()->rowCount(), 3);
    EXPECT_EQ(v->Text(0, CBlockView::kSource), "2001:db8::1");
    EXPECT_EQ(v->Text(0, CBlockView::kDestination), "2001:db8::9");
    EXPECT_EQ(v->Text(0, CBlockView::kDestinationPort), "http (80)");
    EXPECT_EQ(v->Text(1, CBlockView::kDestination), "server");
    EXPECT_EQ(v->Text(2, CBlockView::kSource), "fe80::77:1");
    EXPECT_EQ(v->Text(2, CBlockView::kDestination), "2001:db8:0:1::2");
    // The longest text fits its column.
    EXPECT_GE(v->columnWidth(CBlockView::kDestination),
              v->fontMetrics().horizontalAdvance(QStringLiteral("2001:db8:0:1::2")));
    // Relabelling keeps the IPv6 addresses.
    v->OnCommand(nv::blockcmd::kHostName);
    EXPECT_EQ(v->Text(0, CBlockView::kSource), "2001:db8::1");
    EXPECT_EQ(v->Text(1, CBlockView::kDestination), "10.77.0.2");
    v->OnCommand(nv::blockcmd::kHostName);
    std::vector<BlockRecord> rows = v->Records();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].family, 6);
    EXPECT_EQ(rows[1].family, 4);
    EXPECT_EQ(rows[2].dst_port, 53);
  }
  std::vector<BlockRecord> back = nv::LoadBlockLog(home_.file("blocklog.ini"));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].family, 6);
  EXPECT_EQ(back[1].family, 4);
  auto v = Open();
  ASSERT_EQ(v->model()->rowCount(), 3);
  EXPECT_EQ(v->Text(0, CBlockView::kSource), "2001:db8::1");
  EXPECT_EQ(v->Text(1, CBlockView::kDestination), "server");
  EXPECT_EQ(v->Text(2, CBlockView::kDestination), "2001:db8:0:1::2");
  v->resize(760, 200);
  v->show();
  QApplication::processEvents();
}

TEST_F(BlockView, HostNameOffShowsDottedAddressesAtOnce) {
  auto v = Open();
  Poll(v.get(), 3);
  EXPECT_EQ(v->Text(2, CBlockView::kDestination), "server");
  std::unique_ptr<QMenu> menu(v->BuildContextMenu(nullptr));
  QAction* host = menu->actions().at(0);
  ASSERT_EQ(host->text(), "Host Name");
  EXPECT_TRUE(host->isChecked());
  host->trigger();
  EXPECT_EQ(nv::GridShared::instance().settings().BlockAddrMode, 1);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(v->Text(r, CBlockView::kDestination), "10.77.0.2");
  std::unique_ptr<QMenu> again(v->BuildContextMenu(nullptr));
  EXPECT_FALSE(again->actions().at(0)->isChecked());
  // "AddrBookChange" relabels with the current choice.
  nv::GridShared::instance().settings().BlockAddrMode = 5;
  nv::SendNotifyMsg(v.get(), nv::Msg::AddrBookChange);
  EXPECT_EQ(v->Text(0, CBlockView::kDestination), "server");
}

TEST_F(BlockView, ContextMenuAndClearCommands) {
  auto v = Open();
  Poll(v.get(), 6);
  std::unique_ptr<QMenu> menu(v->BuildContextMenu(nullptr));
  QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 5);
  EXPECT_TRUE(items[1]->isSeparator());
  ASSERT_NE(items[2]->menu(), nullptr);
  EXPECT_EQ(items[2]->text(), "Clear");
  QList<QAction*> clear = items[2]->menu()->actions();
  ASSERT_EQ(clear.size(), 3);
  EXPECT_EQ(clear[0]->text(), "Current");
  EXPECT_EQ(clear[1]->text(), "Selected");
  EXPECT_EQ(clear[2]->text(), "All");
  EXPECT_EQ(clear[1]->data().toInt(), 33011);
  EXPECT_TRUE(items[3]->isSeparator());
  EXPECT_EQ(items[4]->text(), "Show All");

  v->setCurrentIndex(v->model()->index(0, 0));
  clear[0]->trigger();  // row 1 goes
  ASSERT_EQ(v->model()->rowCount(), 5);
  EXPECT_EQ(v->Records().front().src_port, 40001);
  QItemSelection sel;
  sel.select(v->model()->index(1, 0), v->model()->index(1, 4));
  sel.select(v->model()->index(3, 2), v->model()->index(4, 2));
  v->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
  clear[1]->trigger();  // rows 2, 4 and 5 of the five
  std::vector<BlockRecord> left = v->Records();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].src_port, 40001);
  EXPECT_EQ(left[1].src_port, 40003);
  v->setRowHidden(0, true);
  items[4]->trigger();
  EXPECT_FALSE(v->isRowHidden(0));
}

TEST_F(BlockView, ColumnOrderComesFromTheBlockKey) {
  const uint8_t order[5] = {2, 1, 3, 4, 5};  // Destination first
  ASSERT_TRUE(nv::SaveColOrder(nv::Home(), "Block", order, sizeof order));
  auto v = Open();
  EXPECT_EQ(v->logicalColumnAt(1), CBlockView::kDestination);
  EXPECT_EQ(v->logicalColumnAt(2), CBlockView::kSource);
  // A move is stored at once (SaveSettings is on).
  v->horizontalHeader()->moveSection(v->horizontalHeader()->visualIndex(CBlockView::kTimeStamp), 0);
  uint8_t now[5] = {};
  ASSERT_TRUE(nv::LoadColOrder(nv::Home(), "Block", now, sizeof now));
  EXPECT_EQ(now[CBlockView::kTimeStamp], 1);
  EXPECT_EQ(now[CBlockView::kDestination], 2);
  const uint8_t plain[5] = {1, 2, 3, 4, 5};
  nv::SaveColOrder(nv::Home(), "Block", plain, sizeof plain);
}

}  // namespace
