// SPDX-License-Identifier: GPL-3.0-or-later
// The queue in front of each receiver, against a real datagram socket the
// test binds where /dev/log would be: order, exactly once, a receiver that
// is down and comes back, the bound and what it drops, the stop's bound,
// a reload that hands the queue on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "delivery/alarm_delivery.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"

namespace nv {
namespace {

using testing::Alarm;
using testing::DatagramSink;
using testing::LogLines;
using testing::SyslogMessageText;
using testing::WaitUntil;

DeliveryConfig SocketConfig(const std::string& path) {
  DeliveryConfig c;
  c.syslog = "unix:" + path;
  c.probe_name = "lab";
  c.host_name = "box";
  c.retry_first = std::chrono::milliseconds(20);
  c.retry_max = std::chrono::milliseconds(100);
  return c;
}

std::vector<std::string> Texts(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(SyslogMessageText(l));
  return out;
}

std::vector<std::string> Numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

ReceiverCounters Only(const AlarmDelivery& d) {
  const auto c = d.Counters();
  EXPECT_EQ(c.size(), 1u);
  return c.empty() ? ReceiverCounters{} : c[0];
}

TEST(AlarmQueue, EveryAlarmOnceInOrder) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  ASSERT_TRUE(sink.Bind());
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(SocketConfig(sink.path()), log.Sink(), &problems);
  ASSERT_TRUE(problems.empty());
  for (int i = 1; i <= 200; ++i) d.Post(Alarm(5, "alarm " + std::to_string(i)));
  const auto got = sink.Receive(200);
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 200; }));
  EXPECT_EQ(Texts(got), Numbered("alarm ", 1, 200));
  // The local socket's form, as syslog(3) writes it.
  EXPECT_EQ(got[0].substr(0, got[0].find(' ', 5)).substr(0, 4), "<26>");
  EXPECT_NE(got[0].find(" netvane-probe[" + std::to_string(getpid()) + "]: alarm 1"), std::string::npos) << got[0];
  EXPECT_TRUE(sink.Rest().empty());
  const auto c = Only(d);
  EXPECT_EQ(c.kind, "syslog");
  EXPECT_EQ(c.accepted, 200u);
  EXPECT_EQ(c.retried, 0u);
  EXPECT_EQ(c.dropped, 0u);
  EXPECT_EQ(c.queued, 0u);
  EXPECT_TRUE(log.Lines().empty()) << log.All();
}

TEST(AlarmQueue, ADownReceiverGetsItsAlarmsInOrderWhenBackAndTheOutageIsLoggedOnce) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));  // not bound yet: the receiver is down
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(SocketConfig(sink.path()), log.Sink(), &problems);
  for (int i = 1; i <= 5; ++i) d.Post(Alarm(5, "early " + std::to_string(i)));
  // Several failed tries, one line about them.
  ASSERT_TRUE(WaitUntil([&] { return Only(d).retried >= 4; }));
  EXPECT_TRUE(Only(d).failing);
  EXPECT_EQ(Only(d).queued, 5u);
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
  ASSERT_TRUE(sink.Bind());
  for (int i = 6; i <= 8; ++i) d.Post(Alarm(5, "early " + std::to_string(i)));
  const auto got = sink.Receive(8);
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 8; }));
  EXPECT_EQ(Texts(got), Numbered("early ", 1, 8));
  EXPECT_TRUE(sink.Rest().empty());
  EXPECT_FALSE(Only(d).failing);
  EXPECT_EQ(log.Count("works again"), 1u) << log.All();

  // Down again (the server closed its socket) and back at the same path.
  sink.Close();
  d.Post(Alarm(5, "late 1"));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).retried >= 6; }));
  d.Post(Alarm(5, "late 2"));
  ASSERT_TRUE(sink.Bind());
  EXPECT_EQ(Texts(sink.Receive(2)), Numbered("late ", 1, 2));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 10; }));
  EXPECT_TRUE(sink.Rest().empty());
  EXPECT_EQ(log.Count("fails"), 2u) << log.All();
  EXPECT_EQ(log.Count("works again"), 2u) << log.All();
}

TEST(AlarmQueue, AReaderThatFallsBehindGetsEveryAlarmOnceWhenItReadsAgain) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  ASSERT_TRUE(sink.Bind());  // bound, but not read for a while
  std::vector<std::string> problems;
  AlarmDelivery d(SocketConfig(sink.path()), nullptr, &problems);
  for (int i = 1; i <= 2000; ++i) d.Post(Alarm(5, "burst " + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered >= 5; }));
  // The socket holds far fewer (its queue and the sender's buffer): the rest wait for room.
  EXPECT_LT(Only(d).delivered, 2000u);
  EXPECT_EQ(Texts(sink.Receive(2000)), Numbered("burst ", 1, 2000));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 2000; }));
  EXPECT_TRUE(sink.Rest().empty());
}

TEST(AlarmQueue, AFullQueueDropsTheNewestCountsThemAndSaysSoOnce) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  LogLines log;
  DeliveryConfig c = SocketConfig(sink.path());
  c.queue_length = 3;
  std::vector<std::string> problems;
  AlarmDelivery d(c, log.Sink(), &problems);
  for (int i = 1; i <= 10; ++i) d.Post(Alarm(5, "a" + std::to_string(i)));
  auto n = Only(d);
  EXPECT_EQ(n.queued, 3u);
  EXPECT_EQ(n.accepted, 3u);
  EXPECT_EQ(n.dropped, 7u);
  EXPECT_EQ(log.Count("is full"), 1u) << log.All();
  ASSERT_TRUE(sink.Bind());
  EXPECT_EQ(Texts(sink.Receive(3)), Numbered("a", 1, 3));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 3; }));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("has room again; 7 alarms") == 1; })) << log.All();
  // Room again: new alarms are taken.
  d.Post(Alarm(5, "a11"));
  EXPECT_EQ(Texts(sink.Receive(1)), std::vector<std::string>{"a11"});
  EXPECT_TRUE(sink.Rest().empty());
  EXPECT_EQ(Only(d).dropped, 7u);
}

TEST(AlarmQueue, SeverityBelowTheReceiversMinimumIsNotSent) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  ASSERT_TRUE(sink.Bind());
  DeliveryConfig c = SocketConfig(sink.path());
  c.min_severity = 2;
  c.syslog_min_severity = 4;  // its own level wins over the general one
  std::vector<std::string> problems;
  AlarmDelivery d(c, nullptr, &problems);
  for (uint8_t s = 1; s <= 5; ++s) d.Post(Alarm(s, "level " + std::to_string(s)));
  const auto got = sink.Receive(2);
  EXPECT_EQ(Texts(got), (std::vector<std::string>{"level 4", "level 5"}));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 2; }));
  EXPECT_EQ(got[0].substr(0, 4), "<27>");
  EXPECT_EQ(got[1].substr(0, 4), "<26>");
  EXPECT_EQ(Only(d).accepted, 2u);
}

TEST(AlarmQueue, OneReceiverDownNeverHoldsUpAnother) {
  testing::TempHome home;
  DatagramSink up(home.file("up")), down(home.file("down"));
  ASSERT_TRUE(up.Bind());
  DeliveryConfig c = SocketConfig(up.path());
  c.stop_bound = std::chrono::milliseconds(200);  // the one down is not waited for at the end
  std::vector<std::unique_ptr<AlarmReceiver>> receivers;
  receivers.push_back(MakeSyslogReceiver(*ParseSyslogTarget("unix:" + down.path())));
  receivers.push_back(MakeSyslogReceiver(*ParseSyslogTarget("unix:" + up.path())));
  AlarmDelivery d(c, std::move(receivers), nullptr);
  for (int i = 1; i <= 20; ++i) d.Post(Alarm(5, "x" + std::to_string(i)));
  EXPECT_EQ(Texts(up.Receive(20)), Numbered("x", 1, 20));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 2; }));
  EXPECT_EQ(d.Counters()[0].delivered, 0u);
  EXPECT_EQ(d.Counters()[0].queued, 20u);
  EXPECT_EQ(d.Counters()[1].delivered, 20u);
}

TEST(AlarmQueue, StopSendsWhatItCanWithinItsBoundAndCountsTheRest) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  LogLines log;
  DeliveryConfig c = SocketConfig(sink.path());
  c.stop_bound = std::chrono::milliseconds(300);
  c.retry_max = std::chrono::minutes(5);  // a long back-off must not hold the stop up
  c.retry_first = std::chrono::minutes(5);
  std::vector<std::string> problems;
  auto d = std::make_unique<AlarmDelivery>(c, log.Sink(), &problems);
  d->Post(Alarm(5, "a"));
  d->Post(Alarm(5, "b"));
  ASSERT_TRUE(WaitUntil([&] { return d->Counters()[0].retried >= 1; }));
  d->Stop();  // returns within the bound, though the back-off is minutes
  EXPECT_EQ(d->Counters()[0].unsent, 2u);
  EXPECT_EQ(log.Count("stopped with 2 alarms not sent"), 1u) << log.All();
  d->Post(Alarm(5, "after"));
  EXPECT_EQ(d->Counters()[0].accepted, 2u);

  // With the receiver there, a stop right after posting still sends it all.
  // (A reader beside it: a datagram socket holds only a few unread.)
  ASSERT_TRUE(sink.Bind());
  DeliveryConfig live = SocketConfig(sink.path());
  live.stop_bound = std::chrono::seconds(30);
  std::vector<std::string> got;
  std::thread reader([&] { got = sink.Receive(100); });
  AlarmDelivery e(live, nullptr, &problems);
  for (int i = 1; i <= 100; ++i) e.Post(Alarm(5, "s" + std::to_string(i)));
  e.Stop();
  reader.join();
  EXPECT_EQ(e.Counters()[0].delivered, 100u);
  EXPECT_EQ(e.Counters()[0].unsent, 0u);
  EXPECT_EQ(Texts(got), Numbered("s", 1, 100));
}

TEST(AlarmQueue, AStopWaitsForNoReceiverThatWasNeverReached) {
  // No system log on this machine: every try fails, and a SIGTERM must not
  // wait out the stop bound (an hour here) on it.
  testing::TempHome home;
  DatagramSink sink(home.file("log"));  // never bound while the stop runs
  LogLines log;
  DeliveryConfig c = SocketConfig(sink.path());
  c.stop_bound = std::chrono::hours(1);
  c.retry_first = c.retry_max = std::chrono::milliseconds(200);  // it tries on through a stop
  std::vector<std::string> problems;
  AlarmDelivery d(c, log.Sink(), &problems);
  d.Post(Alarm(5, "a"));
  d.Post(Alarm(5, "b"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 1; }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    d.Stop();
    stopped = true;
  });
  const bool quick = WaitUntil([&] { return stopped.load(); });
  if (!quick) ASSERT_TRUE(sink.Bind());  // ends the stop so that the test can say so
  stop.join();
  EXPECT_TRUE(quick) << "the stop waited on a receiver never reached";
  if (quick) {
    EXPECT_EQ(d.Counters()[0].unsent, 2u);
    EXPECT_EQ(log.Count("stopped with 2 alarms not sent"), 1u) << log.All();
  }
}

TEST(AlarmQueue, ReloadHandsTheQueuedAlarmsToTheNewReceiverInOrder) {
  testing::TempHome home;
  DatagramSink old_sink(home.file("old")), new_sink(home.file("new"));
  ASSERT_TRUE(new_sink.Bind());
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(SocketConfig(old_sink.path()), log.Sink(), &problems);
  for (int i = 1; i <= 4; ++i) d.Post(Alarm(5, "r" + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).retried >= 1; }));
  // A configuration with an unsafe receiver changes nothing.
  DeliveryConfig unsafe = SocketConfig(new_sink.path());
  home.Write("pw", "s3cret\n");
  chmod(home.file("pw").c_str(), 0644);
  unsafe.mail_to = {"ops@example.org"};
  unsafe.mail_user = "probe";
  unsafe.mail_password_file = home.file("pw");
  EXPECT_FALSE(d.Reload(unsafe, &problems));
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(Only(d).name, "syslog " + old_sink.path());
  problems.clear();
  EXPECT_TRUE(d.Reload(SocketConfig(new_sink.path()), &problems));
  d.Post(Alarm(5, "r5"));
  const auto got = new_sink.Receive(5);
  EXPECT_EQ(Texts(got), Numbered("r", 1, 5));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).delivered == 5; }));
  EXPECT_EQ(Only(d).accepted, 5u);
  EXPECT_TRUE(new_sink.Rest().empty());
  EXPECT_TRUE(problems.empty());
}

TEST(AlarmQueue, AReceiverNoLongerConfiguredStillSendsWhatItHolds) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));  // down when the configuration changes
  std::vector<std::string> problems;
  DeliveryConfig c = SocketConfig(sink.path());
  c.stop_bound = std::chrono::seconds(60);
  AlarmDelivery d(c, nullptr, &problems);
  d.Post(Alarm(5, "held 1"));
  d.Post(Alarm(5, "held 2"));
  ASSERT_TRUE(WaitUntil([&] { return Only(d).retried >= 1; }));
  DeliveryConfig off = c;
  off.syslog = "off";
  ASSERT_TRUE(d.Reload(off, &problems));  // returns with the old receiver still down
  EXPECT_TRUE(d.Counters().empty());
  d.Post(Alarm(5, "after the reload"));  // no receiver for it
  ASSERT_TRUE(sink.Bind());
  EXPECT_EQ(Texts(sink.Receive(2)), Numbered("held ", 1, 2));
  d.Stop();
  EXPECT_TRUE(sink.Rest().empty());
}

TEST(AlarmQueue, TheProcesssDeliveryCountersAreReadableWhileItRuns) {
  testing::TempHome home;
  DatagramSink sink(home.file("log"));
  ASSERT_TRUE(sink.Bind());
  std::vector<std::string> problems;
  EXPECT_TRUE(ProcessDeliveryCounters().empty());
  {
    AlarmDelivery d(SocketConfig(sink.path()), nullptr, &problems);
    SetProcessAlarmDelivery(&d);
    d.Post(Alarm(5, "counted"));
    ASSERT_TRUE(WaitUntil([] {
      const auto c = ProcessDeliveryCounters();
      return c.size() == 1 && c[0].delivered == 1;
    }));
    EXPECT_EQ(ProcessDeliveryCounters()[0].kind, "syslog");
    SetProcessAlarmDelivery(nullptr);
  }
  EXPECT_TRUE(ProcessDeliveryCounters().empty());
}

TEST(AlarmQueue, UnsafeReceiversAreLeftOutWithAMessage) {
  testing::TempHome home;
  home.Write("pw", "s3cret\n");
  chmod(home.file("pw").c_str(), 0644);
  DeliveryConfig c;
  c.syslog = "off";
  c.mail_to = {"ops@example.org"};
  c.mail_user = "probe";
  c.mail_password_file = home.file("pw");
  std::vector<std::string> problems;
  {
    AlarmDelivery d(c, nullptr, &problems);
    EXPECT_TRUE(d.Counters().empty());
  }
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("chmod 600"), std::string::npos) << problems[0];
  problems.clear();
  chmod(home.file("pw").c_str(), 0600);
  c.mail_server = "smtp://mail.example.org";
  c.mail_plain_on_loopback = true;  // only for a server on this machine
  {
    AlarmDelivery d(c, nullptr, &problems);
    EXPECT_TRUE(d.Counters().empty());
  }
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("without TLS"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace nv
