// SPDX-License-Identifier: GPL-3.0-or-later
// The blocking windows inside the running application (scripted driver):
// the task panel's Policy and Log items, timer 7, Refresh, the status bar's
// policy pane and what closing the log does.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <QComboBox>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>

#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "blocking/week_timer.h"
#include "gui/app/commands.h"
#include "gui/blocking/block_dialog.h"
#include "gui/blocking/block_frame.h"
#include "gui/blocking/block_view.h"
#include "gui/blocking/week_timer_dialog.h"
#include "gui/support/app_harness.h"
#include "gui/widgets/pane_bar.h"
#include "ui_test.h"

namespace nv::testing {
namespace {

// The scripted driver, with blocked-traffic records in its block polls.
class RecordsDriver : public FakeDriver {
 public:
  using FakeDriver::FakeDriver;
  int PollBlock(void* buffer, size_t size) override {
    std::vector<BlockPollRecord> v;
    if (!polls.empty()) {
      v = polls.front();
      polls.pop_front();
    }
    const uint32_t n = static_cast<uint32_t>(std::min(v.size(), (size - 4) / sizeof(BlockPollRecord)));
    std::memcpy(buffer, &n, 4);
    std::memcpy(static_cast<uint8_t*>(buffer) + 4, v.data(), n * sizeof(BlockPollRecord));
    ++poll_calls;
    return 1;
  }
  std::deque<std::vector<BlockPollRecord>> polls;
  int poll_calls = 0;
};

BlockPollRecord Rec(const char* src, const char* dst, uint16_t sp, uint16_t dp) {
  BlockPollRecord r{};
  inet_pton(AF_INET, src, r.src_ip);
  inet_pton(AF_INET, dst, r.dst_ip);
  r.src_port = sp;
  r.dst_port = dp;
  return r;
}

class BlockingInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    AppOptions o;
    o.home = h_.home.str();
    o.splash = false;
    auto d = std::make_unique<RecordsDriver>(&h_.script, &h_.calls);
    driver_ = d.get();
    o.driver = std::move(d);
    h_.app = std::make_unique<CNetvaneApp>(std::move(o));
    ASSERT_TRUE(h_.app->InitInstance());
    h_.frame().KillTimer(5);
  }
  // Runs `act` on the modal dialog of type T once it shows.
  template <typename T>
  void WhenModal(std::function<void(T*)> act) {
    auto* watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, [watch, act] {
      if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
        watch->stop();
        watch->deleteLater();
        act(d);
      }
    });
    watch->start(10);
  }
  CBlockFrame* LogFrame() { return qobject_cast<CBlockFrame*>(h_.app->TaskWindowSlot[7].data()); }

  AppHarness h_;
  RecordsDriver* driver_ = nullptr;
};

TEST_F(BlockingInTheApp, StartUpPreparesTheWeekTimers) {
  WeekTimerList l;
  l.Load(h_.home.file("weektime.ini"));
  ASSERT_EQ(l.profiles.size(), 4u);
  EXPECT_EQ(l.next, 4u);
  EXPECT_EQ(l.profiles[3].name, "Weekends");
}

TEST_F(BlockingInTheApp, TheLogWindowPollsWhileOpenAndKeepsItsRows) {
  h_.app->TaskClick(TaskFolder::kBlocking, 1);
  CBlockFrame* frame = LogFrame();
  ASSERT_NE(frame, nullptr) << "the Traffic Blocking Log is this program's window, not a placeholder";
  EXPECT_EQ(frame->windowTitle(), "Traffic Blocking Log");
  EXPECT_TRUE(h_.Called("StartBlock"));
  ASSERT_TRUE(h_.frame().HasTimer(7));
  EXPECT_EQ(h_.frame().TimerInterval(7), 60000);

  driver_->polls = {{Rec("10.77.0.1", "10.77.0.2", 40001, 80), Rec("10.77.0.1", "10.77.0.2", 40002, 80)}};
  h_.frame().OnTimer(7);
  ASSERT_EQ(frame->View()->model()->rowCount(), 2);
  EXPECT_EQ(frame->View()->Text(1, CBlockView::kSourcePort), "40002");

  // Refresh polls at once, enabled while blocking is polled.
  CommandUiEvent ui(cmd::kRefresh);
  h_.frame().RouteCommandUi(ui);
  EXPECT_TRUE(ui.enabled());
  driver_->polls = {{Rec("10.77.0.3", "10.77.0.2", 5000, 23)}};
  EXPECT_TRUE(h_.frame().RouteCommand(cmd::kRefresh));
  ASSERT_EQ(frame->View()->model()->rowCount(), 3);

  h_.frame().resize(900, 520);
  h_.frame().show();
  Flush();

  // Closing stops blocking and writes the rows.
  h_.frame().SubWindowOf(frame)->close();
  Flush();
  EXPECT_EQ(LogFrame(), nullptr);
  EXPECT_TRUE(h_.Called("StopBlock"));
  EXPECT_EQ(h_.frame().BlockBuffer(), nullptr);
  EXPECT_FALSE(h_.frame().HasTimer(7));
  std::vector<BlockRecord> kept = LoadBlockLog(h_.home.file("blocklog.ini"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[2].dst_port, 23);

  // Records of a poll while the window is closed are not taken; the next
  // opening shows the kept rows.
  h_.app->TaskClick(TaskFolder::kBlocking, 1);
  ASSERT_NE(LogFrame(), nullptr);
  EXPECT_EQ(LogFrame()->View()->model()->rowCount(), 3);
}

TEST_F(BlockingInTheApp, PolicyOkActivatesItForTheDriverAndThePane) {
  WhenModal<CBlockDlg>([](CBlockDlg* d) {
    emit d->BlockPage()->ProfileCombo()->activated(1);
    d->accept();
  });
  h_.app->TaskClick(TaskFolder::kBlocking, 0);
  EXPECT_EQ(h_.app->settings.BlockCurSel, 1u);
  EXPECT_EQ(h_.app->settings.BlockName, "Default");
  // Written at once: the driver reads it from the file.
  const std::string settings = h_.home.file("settings.ini");
  EXPECT_EQ(ProfileGetInt(settings, "Block", "CurSel", 0), 1u);
  EXPECT_EQ(ProfileGetString(settings, "Block", "Name", "", 128), "Default");
  EXPECT_EQ(ProfileGetInt(h_.home.file("block.ini"), "General", "Count", 0), 2u);
  CPaneBar* bar = h_.frame().PaneBar();
  EXPECT_EQ(bar->PaneText(0).value_or(QString()), "Default");
  const uint32_t on = bar->PaneState(0);

  // The dialog opens on the active profile; None turns the pane off.
  int opened_on = -1;
  WhenModal<CBlockDlg>([&](CBlockDlg* d) {
    opened_on = d->SelectedIndex();
    emit d->BlockPage()->ProfileCombo()->activated(0);
    d->accept();
  });
  h_.app->TaskClick(TaskFolder::kBlocking, 0);
  EXPECT_EQ(opened_on, 1);
  EXPECT_EQ(bar->PaneText(0).value_or(QString()), "None");
  EXPECT_NE(bar->PaneState(0), on);
  EXPECT_EQ(ProfileGetInt(settings, "Block", "CurSel", 9), 0u);

  // Cancel changes nothing.
  WhenModal<CBlockDlg>([](CBlockDlg* d) {
    emit d->BlockPage()->ProfileCombo()->activated(1);
    d->reject();
  });
  h_.app->TaskClick(TaskFolder::kBlocking, 0);
  EXPECT_EQ(h_.app->settings.BlockCurSel, 0u);
  EXPECT_EQ(bar->PaneText(0).value_or(QString()), "None");
}

TEST_F(BlockingInTheApp, WeekTimerCommandOpensTheDialog) {
  bool opened = false;
  WhenModal<CWeekTimerDlg>([&](CWeekTimerDlg* d) {
    opened = !d->Prepared();  // no row mode from the menu
    d->NewButton()->click();
    d->accept();
  });
  EXPECT_TRUE(h_.frame().RouteCommand(cmd::kWeekTimer));
  EXPECT_TRUE(opened);
  WeekTimerList l;
  l.Load(h_.home.file("weektime.ini"));
  ASSERT_EQ(l.profiles.size(), 5u);
  EXPECT_EQ(l.profiles[4].name, "New4");
}

}  // namespace
}  // namespace nv::testing
