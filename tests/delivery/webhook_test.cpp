// SPDX-License-Identifier: GPL-3.0-or-later
// Alarms to a webhook: a Python HTTP server started by the test reads each
// POST with Python's own JSON parser. Each alarm arrives once and in order
// with its text as it was (quotes, backslashes, UTF-8); a refusal moves on,
// a busy answer is tried again, a server down for a while gets the alarms
// afterwards.
#include <gtest/gtest.h>

#include "delivery/alarm_delivery.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"
#include "tests/delivery/receivers.h"

namespace nv {
namespace {

using testing::Alarm;
using testing::LogLines;
using testing::WaitUntil;

class WebhookDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::WebhookServer::Installed()) GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }
  DeliveryConfig Config() const {
    DeliveryConfig c;
    c.syslog = "off";
    c.webhook = server_.Url();
    c.probe_name = "lab";
    c.retry_first = std::chrono::milliseconds(50);
    c.retry_max = std::chrono::milliseconds(200);
    return c;
  }
  std::vector<std::string> Messages() const { return server_.Messages(); }

  testing::TempHome dir_;
  testing::WebhookServer server_{dir_};
};

TEST_F(WebhookDelivery, EachAlarmOnceInOrderWithItsTextAsItWas) {
  const std::vector<std::string> texts = {
      "FTP  password transaction between 10.0.0.1 and 10.0.0.2 is not encrypted (USER:alice)",
      "user \"quoted\" and back\\slash",
      "K\xC3\xA4se \xE2\x9C\x93 \xF0\x9F\x94\x91",
      "</script>{\"json\":\"inside\"}",
      // Control characters never leave the program.
      "tab\there\nnew line",
  };
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), nullptr, &problems);
  ASSERT_TRUE(problems.empty());
  for (int round = 0; round < 4; ++round) {
    for (const auto& t : texts) d.Post(Alarm(5, t, 1799990000 + round));
  }
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 20; })) << server_.Output();
  d.Stop();
  std::vector<std::string> want;
  for (int round = 0; round < 4; ++round) {
    for (const auto& t : texts) want.push_back(t == texts.back() ? "tabherenew line" : t);
  }
  EXPECT_EQ(Messages(), want);
  const auto lines = server_.Lines();
  ASSERT_EQ(lines.size(), 20u);
  const std::string run = lines[0].substr(0, lines[0].find('-'));
  EXPECT_EQ(run.size(), 16u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find("|FTP")), run + "-1|1|5|2027-01-15T05:13:20Z|1799990000|lab");
  EXPECT_EQ(lines[19].substr(0, run.size() + 10), run + "-20|20|5|2");
  EXPECT_EQ(d.Counters()[0].retried, 0u);
}

TEST_F(WebhookDelivery, ARefusalMovesOnAndABusyAnswerIsTriedAgain) {
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), log.Sink(), &problems);
  d.Post(Alarm(5, "first"));
  d.Post(Alarm(5, "refuse-me"));
  d.Post(Alarm(5, "busy-once"));
  d.Post(Alarm(5, "last"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 3; }));
  const auto c = d.Counters()[0];
  EXPECT_EQ(c.rejected, 1u);
  EXPECT_EQ(c.retried, 1u);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"first", "busy-once", "last"}));
  // The busy one's second try is the same alarm by its id.
  std::vector<std::string> requests;
  for (const auto& r : server_.Requests()) {
    const size_t id = r.find(' ') + 1;
    const size_t dash = r.find('-', id);
    requests.push_back(r.substr(0, id) + r.substr(dash + 1));
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"200 1 first", "422 2 refuse-me", "503 3 busy-once", "200 3 busy-once",
                                                "200 4 last"}));
  EXPECT_EQ(log.Count("refused an alarm (HTTP status 422)"), 1u) << log.All();
  EXPECT_EQ(log.Count("HTTP status 503"), 1u) << log.All();
}

TEST_F(WebhookDelivery, AServerDownForAWhileGetsTheAlarmsAfterwardsInOrder) {
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), log.Sink(), &problems);
  d.Post(Alarm(5, "before"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 1; }));
  server_.Stop();
  for (int i = 1; i <= 4; ++i) d.Post(Alarm(5, "meanwhile " + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 3; }));
  EXPECT_EQ(d.Counters()[0].queued, 4u);
  ASSERT_TRUE(server_.Start());
  d.Post(Alarm(5, "after"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 6; }));
  d.Stop();
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{"before", "meanwhile 1", "meanwhile 2", "meanwhile 3", "meanwhile 4", "after"}));
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
  EXPECT_EQ(log.Count("works again"), 1u) << log.All();
}

TEST_F(WebhookDelivery, HttpsOnlyToACertificateItTrusts) {
  if (!testing::SmtpServer::Installed()) GTEST_SKIP() << "openssl is not installed";
  testing::TempHome tls_dir;
  testing::SmtpServer certificates(tls_dir);  // makes a certificate for 127.0.0.1
  ASSERT_TRUE(certificates.Prepare());
  testing::WebhookServer tls(tls_dir);
  ASSERT_TRUE(tls.Start(certificates.Certificate(), tls_dir.file("key.pem"))) << tls.Output();
  DeliveryConfig c = Config();
  c.webhook = tls.Url();
  c.stop_bound = std::chrono::milliseconds(200);
  std::vector<std::string> problems;
  {
    AlarmDelivery untrusted(c, nullptr, &problems);  // the system's authorities only
    untrusted.Post(Alarm(5, "not to a stranger"));
    ASSERT_TRUE(WaitUntil([&] { return untrusted.Counters()[0].retried >= 2; }));
    EXPECT_EQ(untrusted.Counters()[0].delivered, 0u);
  }
  c.ca_file = certificates.Certificate();
  AlarmDelivery d(c, nullptr, &problems);
  d.Post(Alarm(5, "over TLS"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 1; })) << tls.Output();
  EXPECT_EQ(tls.Messages(), std::vector<std::string>{"over TLS"});
}

}  // namespace
}  // namespace nv
