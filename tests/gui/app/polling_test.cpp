// SPDX-License-Identifier: GPL-3.0-or-later
// The main frame's polls: the traffic log drain, statistics, alarms.
#include <gtest/gtest.h>

#include <chrono>

#include "accounting/lookup_tables.h"
#include "gui/app/app_extensions.h"
#include "gui/app/registered_messages.h"
#include "gui/support/app_harness.h"
#include "gui/widgets/pane_bar.h"

namespace nv::testing {
namespace {

struct DrainCase {
  const char* name;
  std::deque<uint32_t> polls;  // counts the driver hands out, in order
  int expect_polls;            // PollLog calls of one tick
  uint32_t expect_packets;     // merged into the one pair of the test
};

class LogDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(LogDrain, OneTickPollsUntilTheLogIsEmpty) {
  const DrainCase& c = GetParam();
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  ASSERT_TRUE(h.frame().HasTimer(3));
  EXPECT_EQ(h.frame().TimerInterval(3), 300);
  h.script.log_counts = c.polls;
  h.driver().log_polls = 0;
  // Time is no bound here (the next test is about it): every case drains
  // what the driver has.
  h.frame().SetLogDrainBudget(std::chrono::hours(1));
  h.frame().OnTimer(3);
  EXPECT_EQ(h.driver().log_polls, c.expect_polls);
  auto lookup = h.app->Traffic()->Traffic();
  if (c.expect_packets == 0) {
    EXPECT_EQ(lookup->Count(), 0u);
  } else {
    ASSERT_EQ(lookup->Count(), 1u);
    EXPECT_EQ(lookup->Read(0).packets, c.expect_packets);
    EXPECT_EQ(lookup->Read(0).octets, c.expect_packets * 100);
  }
}

constexpr uint32_t kFull = static_cast<uint32_t>(kMaxLogEntries);

INSTANTIATE_TEST_SUITE_P(
    Cases, LogDrain,
    // Each poll hands out one second of frames: a part-filled buffer may be
    // followed by the next second, so only an empty poll ends the drain.
    ::testing::Values(DrainCase{"empty", {}, 1, 0}, DrainCase{"partial_seconds", {10, 10}, 3, 20},
                      DrainCase{"full_then_partial", {kFull, kFull, 7, 99}, 5, 2 * kFull + 106},
                      DrainCase{"full_then_empty", {kFull, 0, 5}, 2, kFull},
                      // No count of buffers bounds a tick: a flood of 100 is drained at once.
                      DrainCase{"flood", std::deque<uint32_t>(100, kFull), 101, 100 * kFull}),
    [](const auto& info) { return std::string(info.param.name); });

// A tick whose time is used up leaves the rest for the next tick, and
// every entry is merged once.
TEST(Polling, SpentDrainTimeLeavesTheRestForTheNextTick) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  h.frame().SetLogDrainBudget(std::chrono::milliseconds(0));
  h.script.log_counts = {kFull, kFull, 5};
  h.driver().log_polls = 0;
  h.frame().OnTimer(3);
  EXPECT_EQ(h.driver().log_polls, 1);
  auto lookup = h.app->Traffic()->Traffic();
  ASSERT_EQ(lookup->Count(), 1u);
  EXPECT_EQ(lookup->Read(0).packets, kFull);
  h.frame().OnTimer(3);
  h.frame().OnTimer(3);
  h.frame().OnTimer(3);
  EXPECT_EQ(lookup->Read(0).packets, 2 * kFull + 5);
}

// Frames a full log dropped are said in the status bar and kept for the
// windows' count panes, from the count the driver had when the log started.
TEST(Polling, LogDropsAreShownNotSilent) {
  AppHarness h;
  h.script.log_dropped = 40;  // before this log
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  h.script.log_counts = {10};
  h.frame().OnTimer(3);
  EXPECT_EQ(h.app->Traffic()->LogDropped(), 0u);
  const auto prompt = h.frame().PaneBar()->PaneText(0);
  h.script.log_dropped = 40 + 18500000;
  h.frame().OnTimer(3);
  EXPECT_EQ(h.app->Traffic()->LogDropped(), 18500000u);
  ASSERT_TRUE(h.frame().PaneBar()->PaneText(0).has_value());
  EXPECT_NE(h.frame().PaneBar()->PaneText(0), prompt);
  EXPECT_TRUE(h.frame().PaneBar()->PaneText(0)->startsWith(QStringLiteral("18500000 frames came faster")))
      << h.frame().PaneBar()->PaneText(0)->toStdString();
  // Frames the kernel dropped are in no count at all: said beside them, as
  // the statistics record (timer 2) brings them.
  h.script.kernel_dropped = 777;
  h.frame().OnTimer(2);
  h.frame().OnTimer(3);
  EXPECT_EQ(h.app->Traffic()->KernelDropped(), 777u);
  EXPECT_EQ(h.app->Traffic()->LogDropped(), 18500000u);
  const QString text = h.frame().PaneBar()->PaneText(0).value_or(QString());
  EXPECT_TRUE(text.contains(QStringLiteral("18500000 frames came faster"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("777 frames were dropped by the kernel"))) << text.toStdString();
}

// What a probe could not send this desktop (its queue for a slow link, a
// cut too long for its backlog) is said in the status bar as it grows.
TEST(Polling, ProbeDropsAreShownInTheStatusBar) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  h.frame().OnTimer(3);
  const auto prompt = h.frame().PaneBar()->PaneText(0);
  h.script.probe.bound = true;
  h.script.probe.connected = true;
  h.frame().OnTimer(3);
  EXPECT_EQ(h.frame().PaneBar()->PaneText(0), prompt);  // nothing lost, nothing said
  h.script.probe.dropped = 4096;
  h.script.probe.dropped_records = 2;
  h.frame().OnTimer(3);
  ASSERT_TRUE(h.frame().PaneBar()->PaneText(0).has_value());
  EXPECT_TRUE(h.frame().PaneBar()->PaneText(0)->startsWith(
      QStringLiteral("The probe sent 4096 traffic-log entries and 2 alarm and name records this desktop never got")))
      << h.frame().PaneBar()->PaneText(0)->toStdString();
}

TEST(Polling, StatisticsTickFillsTheRecord) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.frame().OnTimer(2);
  EXPECT_EQ(h.app->stat.TotalPackets, 1234u);
}

TEST(Polling, PasswordAlarmOffStopsAtTheNextTick) {
  AppHarness h;
  std::vector<uint32_t> delivered;
  RegisterAlarmRecordSink([&](CNetvaneApp&, const uint8_t* buf, size_t) {
    uint32_t n;
    std::memcpy(&n, buf, 4);
    delivered.push_back(n);
  });
  ASSERT_TRUE(h.Start());
  ASSERT_TRUE(h.frame().HasTimer(6));
  h.script.alarm_counts = {0, 4};
  h.frame().OnTimer(6);
  h.frame().OnTimer(6);
  EXPECT_EQ(delivered, std::vector<uint32_t>{4});
  h.app->settings.PasswordAlarm = 0;
  EXPECT_TRUE(h.frame().HasTimer(6));  // not at once
  h.frame().OnTimer(6);
  EXPECT_FALSE(h.frame().HasTimer(6));
  EXPECT_EQ(h.frame().AlarmBuffer(), nullptr);
  EXPECT_TRUE(h.Called("StopAlarm"));
  RegisterAlarmRecordSink({});
}

TEST(Polling, AlarmStartFailureStartsNoTimer) {
  AppHarness h;
  h.script.alarm_ok = false;
  ASSERT_TRUE(h.Start());
  EXPECT_FALSE(h.frame().HasTimer(6));
  EXPECT_EQ(h.frame().AlarmBuffer(), nullptr);
  // "StartAlarm" from elsewhere tries again.
  h.script.alarm_ok = true;
  SendMsg(&h.frame(), Msg::StartAlarm);
  EXPECT_TRUE(h.frame().HasTimer(6));
}

TEST(Polling, ZeroCountLeavesTheLookupsUnchanged) {
  AppHarness h;
  ASSERT_TRUE(h.Start());
  h.app->TaskClick(TaskFolder::kTraffic, 2);  // the service lookup too
  h.app->TaskClick(TaskFolder::kTraffic, 0);
  h.script.log_counts = {0};
  h.frame().OnTimer(3);
  EXPECT_EQ(h.app->Traffic()->Traffic()->Count(), 0u);
  ASSERT_NE(h.app->Traffic()->Service(), nullptr);
  EXPECT_EQ(h.app->Traffic()->Service()->Count(), 0u);
}

}  // namespace
}  // namespace nv::testing
