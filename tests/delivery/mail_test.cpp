// SPDX-License-Identifier: GPL-3.0-or-later
// Alarms by mail to aiosmtpd started by the test, which requires STARTTLS
// (a certificate the test makes with openssl) and AUTH: each alarm arrives
// once and in order to every address, the subject decodes to the alarm's
// text and no text makes a header; without TLS nothing is sent unless the
// configuration allows it for a server on this machine; a wrong password
// and a server down for a while are retried.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "delivery/alarm_delivery.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"
#include "tests/delivery/receivers.h"

namespace nv {
namespace {

using testing::Alarm;
using testing::LogLines;
using testing::WaitUntil;

class MailDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::SmtpServer::Installed()) GTEST_SKIP() << "python3-aiosmtpd or openssl is not installed";
    ASSERT_TRUE(server_.Prepare());
  }
  bool StartServer(bool plain = false) { return server_.Start(plain); }
  DeliveryConfig Config() const {
    DeliveryConfig c;
    c.syslog = "off";
    c.probe_name = "lab";
    c.mail_to = {"ops@example.org", "security@example.org"};
    c.mail_from = "probe@example.org";
    c.mail_server = server_.Url();
    c.mail_user = "probe";
    c.mail_password_file = server_.PasswordFile();
    c.ca_file = server_.Certificate();
    c.retry_first = std::chrono::milliseconds(50);
    c.retry_max = std::chrono::milliseconds(200);
    c.stop_bound = std::chrono::milliseconds(500);
    return c;
  }
  std::vector<testing::Mail> Mails() const { return server_.Mails(); }
  std::vector<std::string> Bodies() const { return server_.Bodies(); }

  testing::TempHome dir_;
  testing::SmtpServer server_{dir_};
};

TEST_F(MailDelivery, OverStartTlsWithAuthEachAlarmOnceToEveryAddress) {
  ASSERT_TRUE(StartServer());
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), nullptr, &problems);
  ASSERT_TRUE(problems.empty()) << problems[0];
  d.Post(Alarm(5, "FTP  password transaction between Sales-02 and Fileserver is not encrypted (USER:bob)"));
  d.Post(Alarm(2, "K\xC3\xA4se \xE2\x9C\x93 " + std::string(100, 'x')));
  // Whatever a detector put in the text, it makes no header of its own.
  AlarmRecord evil{};
  evil.Severity = 5;
  evil.TimeStamp = 1799990000;
  const char text[] = "user\r\nBcc: victim@example.org\r\n\r\n.\r\nRCPT TO:<victim@example.org>";
  std::memcpy(evil.Description, text, sizeof text);
  d.Post(evil);
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 3; })) << server_.Output();
  d.Stop();
  const auto mails = Mails();
  ASSERT_EQ(mails.size(), 3u);
  for (const auto& m : mails) {
    EXPECT_EQ(m.from, "probe@example.org");
    EXPECT_EQ(m.to, "ops@example.org,security@example.org");
    EXPECT_EQ(m.tls, "1");
    EXPECT_EQ(m.headers,
              "From,To,Subject,Date,Message-ID,MIME-Version,Content-Type,Content-Transfer-Encoding,"
              "Auto-Submitted,X-Netvane-Severity");
  }
  EXPECT_EQ(mails[0].subject,
            "Netvane alarm (severity 5): FTP  password transaction between Sales-02 and Fileserver is not encrypted "
            "(USER:bob)");
  EXPECT_EQ(mails[1].subject, "Netvane alarm (severity 2): K\xC3\xA4se \xE2\x9C\x93 " + std::string(100, 'x'));
  EXPECT_EQ(mails[2].subject, "Netvane alarm (severity 5): userBcc: victim@example.org.RCPT TO:<victim@example.org>");
  EXPECT_EQ(Bodies(), (std::vector<std::string>{
                          "FTP  password transaction between Sales-02 and Fileserver is not encrypted (USER:bob)",
                          "K\xC3\xA4se \xE2\x9C\x93 " + std::string(100, 'x'),
                          "userBcc: victim@example.org.RCPT TO:<victim@example.org>"}));
}

TEST_F(MailDelivery, WithoutTlsNothingIsSentUnlessAllowedForThisMachine) {
  ASSERT_TRUE(StartServer(/*plain=*/true));
  LogLines log;
  std::vector<std::string> problems;
  {
    AlarmDelivery d(Config(), log.Sink(), &problems);
    d.Post(Alarm(5, "never in the clear"));
    ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 2; }));
    EXPECT_EQ(d.Counters()[0].delivered, 0u);
    d.Stop();
    EXPECT_EQ(d.Counters()[0].unsent, 1u);
  }
  EXPECT_TRUE(Mails().empty());
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
  DeliveryConfig plain = Config();
  plain.mail_plain_on_loopback = true;
  AlarmDelivery d(plain, nullptr, &problems);
  d.Post(Alarm(5, "allowed on loopback"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 1; }));
  ASSERT_EQ(Mails().size(), 1u);
  EXPECT_EQ(Mails()[0].tls, "0");
  EXPECT_EQ(Mails()[0].body, "allowed on loopback");
}

TEST_F(MailDelivery, AServerWhoseCertificateIsNotTrustedGetsNothing) {
  ASSERT_TRUE(StartServer());
  LogLines log;
  DeliveryConfig c = Config();
  c.ca_file.clear();  // the system's authorities only: the test's own certificate is not among them
  std::vector<std::string> problems;
  AlarmDelivery d(c, log.Sink(), &problems);
  d.Post(Alarm(5, "not to a stranger"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 2; }));
  EXPECT_EQ(d.Counters()[0].delivered, 0u);
  EXPECT_TRUE(Mails().empty());
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
}

TEST_F(MailDelivery, AWrongPasswordIsRetriedAndSaidOnce) {
  ASSERT_TRUE(StartServer());
  dir_.Write("password", "wrong\n");  // read when the delivery starts
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), log.Sink(), &problems);
  d.Post(Alarm(5, "a"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 3; }));
  EXPECT_EQ(d.Counters()[0].delivered, 0u);
  EXPECT_EQ(d.Counters()[0].rejected, 0u);
  EXPECT_TRUE(Mails().empty());
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
}

TEST_F(MailDelivery, AServerDownForAWhileGetsTheAlarmsAfterwardsInOrder) {
  ASSERT_TRUE(StartServer());
  LogLines log;
  std::vector<std::string> problems;
  AlarmDelivery d(Config(), log.Sink(), &problems);
  d.Post(Alarm(5, "before"));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 1; }));
  server_.Stop();
  for (int i = 1; i <= 3; ++i) d.Post(Alarm(5, "meanwhile " + std::to_string(i)));
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].retried >= 3; }));
  ASSERT_TRUE(StartServer());
  ASSERT_TRUE(WaitUntil([&] { return d.Counters()[0].delivered == 4; }));
  d.Stop();
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"before", "meanwhile 1", "meanwhile 2", "meanwhile 3"}));
  EXPECT_EQ(log.Count("fails"), 1u) << log.All();
  EXPECT_EQ(log.Count("works again"), 1u) << log.All();
}

}  // namespace
}  // namespace nv

namespace nv {
namespace {

// A server that takes the connection and never says a word (a hung mail
// server, a firewall that swallows): Stop still ends within its bound, long
// before the transfer's own time-out, and counts the alarm as not sent.
TEST(StalledReceiver, StopEndsASendThatNeverCompletes) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);  // the kernel completes the handshake; nobody answers
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  for (const std::string kind : {"mail", "webhook"}) {
    DeliveryConfig c;
    c.syslog = "off";
    if (kind == "mail") {
      c.mail_to = {"ops@example.org"};
      c.mail_server = "smtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    } else {
      c.webhook = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    }
    c.stop_bound = std::chrono::milliseconds(200);
    std::vector<std::string> problems;
    AlarmDelivery d(c, nullptr, &problems);
    d.Post(Alarm(5, "stuck"));
    std::atomic<bool> stopped{false};
    std::thread t([&] {
      d.Stop();
      stopped = true;
    });
    // The transfer's own time-out is 60 s; the stop must not wait for it.
    const bool in_time = WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(30));
    t.join();
    EXPECT_TRUE(in_time) << kind;
    EXPECT_EQ(d.Counters()[0].unsent, 1u) << kind;
    EXPECT_EQ(d.Counters()[0].delivered, 0u) << kind;
  }
  close(listener);
}

}  // namespace
}  // namespace nv
