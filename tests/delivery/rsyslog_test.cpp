// SPDX-License-Identifier: GPL-3.0-or-later
// Alarms to a real rsyslogd started by the test (imtcp and imudp on
// loopback, imuxsock on a socket of the test's, omfile into its folder): each arrives once, in order,
// with its severity, time and text; over TCP a server that is stopped for a
// while gets the alarms raised meanwhile when it is back.
#include <gtest/gtest.h>

#include "delivery/alarm_delivery.h"
#include "delivery/alarm_formats.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"
#include "tests/delivery/receivers.h"

namespace nv {
namespace {

using testing::Alarm;
using testing::LogLines;
using testing::Rsyslog;
using testing::WaitUntil;

DeliveryConfig Config(const std::string& target) {
  DeliveryConfig c;
  c.syslog = target;
  c.probe_name = "lab";
  c.retry_first = std::chrono::milliseconds(50);
  c.retry_max = std::chrono::milliseconds(200);
  return c;
}

class RsyslogDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Rsyslog::Installed()) GTEST_SKIP() << "rsyslog is not installed";
    server_ = std::make_unique<Rsyslog>(dir_);
    ASSERT_TRUE(server_->Start()) << server_->Output();
  }
  testing::TempHome dir_;
  std::unique_ptr<Rsyslog> server_;
};

// Texts with what a syslog line must keep: UTF-8, a bar, brackets, quotes.
std::string Text(int i) { return "K\xC3\xA4se \xE2\x9C\x93 [x=\"y\"] | #" + std::to_string(i); }

TEST_F(RsyslogDelivery, OverTcpAndUdpEachAlarmOnceInOrderWithSeverityAndTime) {
  for (const std::string input : {"imtcp", "imudp"}) {
    const std::string target = input == "imtcp" ? "tcp:127.0.0.1:" + std::to_string(server_->tcp())
                                                : "udp:127.0.0.1:" + std::to_string(server_->udp());
    std::vector<std::string> problems;
    AlarmDelivery d(Config(target), nullptr, &problems);
    ASSERT_TRUE(problems.empty());
    for (int i = 1; i <= 30; ++i) d.Post(Alarm(static_cast<uint8_t>(i % 5 + 1), Text(i), 1799990000 + i));
    ASSERT_TRUE(WaitUntil([&] { return server_->Texts(input).size() >= 30; })) << input << ": " << server_->Output();
    d.Stop();
    EXPECT_EQ(d.Counters()[0].delivered, 30u);
    std::vector<std::string> want;
    for (int i = 1; i <= 30; ++i) want.push_back(Text(i));
    EXPECT_EQ(server_->Texts(input), want) << input;
    int i = 0;
    for (const auto& l : server_->Lines()) {
      if (l.rfind(input + "|", 0) != 0) continue;
      ++i;
      const std::string head = input + "|netvane-probe[" + std::to_string(getpid()) + "]|" +
                               std::to_string(SyslogSeverity(static_cast<uint8_t>(i % 5 + 1))) + "|" +
                               Rfc3339Utc(1799990000 + i) + "|[meta sequenceId=\"" + std::to_string(i) + "\"]|";
      EXPECT_EQ(l.substr(0, head.size()), head) << l;
    }
  }
}

TEST_F(RsyslogDelivery, ItsLocalSocketReadsTheProgramsNameSeverityAndText) {
  std::vector<std::string> problems;
  AlarmDelivery d(Config("unix:" + server_->Socket()), nullptr, &problems);
  for (int i = 1; i <= 10; ++i) d.Post(Alarm(static_cast<uint8_t>(i % 5 + 1), Text(i)));
  ASSERT_TRUE(WaitUntil([&] { return server_->Texts("imuxsock").size() >= 10; })) << server_->Output();
  d.Stop();
  std::vector<std::string> want;
  for (int i = 1; i <= 10; ++i) want.push_back(Text(i));
  EXPECT_EQ(server_->Texts("imuxsock"), want);
  int i = 0;
  for (const auto& l : server_->Lines()) {
    const std::string head = "imuxsock|netvane-probe[" + std::to_string(getpid()) + "]:|" +
                             std::to_string(SyslogSeverity(static_cast<uint8_t>(++i % 5 + 1))) + "|";
    EXPECT_EQ(l.substr(0, head.size()), head) << l;
  }
}

class RsyslogOutage : public RsyslogDelivery, public ::testing::WithParamInterface<std::string> {};

TEST_P(RsyslogOutage, AServerStoppedForAWhileGetsTheAlarmsAfterwardsInOrder) {
  const std::string input = "im" + GetParam();
  const uint16_t port = GetParam() == "tcp" ? server_->tcp() : server_->udp();
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(Config(GetParam() + ":127.0.0.1:" + std::to_string(port)), log.Sink(), &problems);
  for (int i = 1; i <= 3; ++i) d.Post(Alarm(5, Text(i)));
  ASSERT_TRUE(WaitUntil([&] { return server_->Texts(input).size() >= 3; }));
  server_->Stop();
  // Raised while it is down: over TCP the first finds the closed connection
  // and none goes into it; over UDP this machine's refusal is seen at once.
  for (int i = 4; i <= 8; ++i) d.Post(Alarm(5, Text(i)));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 3; }));
  EXPECT_EQ(d.Counters()[0].queued, 5u);
  ASSERT_TRUE(server_->Start()) << server_->Output();
  d.Post(Alarm(5, Text(9)));
  ASSERT_TRUE(WaitUntil([&] { return server_->Texts(input).size() >= 9; })) << server_->Output();
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 9; }));
  d.Stop();
  std::vector<std::string> want;
  for (int i = 1; i <= 9; ++i) want.push_back(Text(i));
  EXPECT_EQ(server_->Texts(input), want);
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
  EXPECT_EQ(log.Count("works again"), 1u) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Transports, RsyslogOutage, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace nv
