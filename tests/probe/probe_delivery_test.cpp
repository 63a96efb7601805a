// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe end to end with its alarms delivered: it replays a capture
// with FTP (and other clear-text) logins, and rsyslogd, a webhook receiver
// and aiosmtpd, all started by the test, each get exactly the alarms of the
// probe's own event.log, once and in that order; receivers that are down
// when the alarms are raised get them all once they are back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "alarms/event_log.h"
#include "delivery/alarm_formats.h"
#include "tests/base/test_home.h"
#include "tests/delivery/receivers.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

using testing::ProbeProcess;
using testing::TempHome;
using testing::WaitUntil;

const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

class ProbeDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Rsyslog::Installed()) GTEST_SKIP() << "rsyslog is not installed";
    if (!testing::SmtpServer::Installed()) GTEST_SKIP() << "python3-aiosmtpd or openssl is not installed";
    ASSERT_EQ(std::system((kDemo + " --minutes 2 --seed 7 -o " + dir_.file("logins.pcapng")).c_str()), 0);
    ASSERT_TRUE(smtp_.Prepare());
  }
  std::vector<std::string> Args() const {
    return {"--replay",
            dir_.file("logins.pcapng"),
            "--speed",
            "0",
            "--home",
            dir_.file("home"),
            "--name",
            "mirror",
            "--syslog",
            "tcp:127.0.0.1:" + std::to_string(syslog_.tcp()),
            "--webhook",
            hook_.Url(),
            "--mail-to",
            "ops@example.org",
            "--mail-to",
            "security@example.org",
            "--mail-server",
            smtp_.Url(),
            "--mail-user",
            "probe",
            "--mail-password-file",
            smtp_.PasswordFile(),
            "--ca-file",
            smtp_.Certificate(),
            "--retry-first",
            "0.1",
            "--retry-max",
            "0.5"};
  }
  // The texts of the probe's record, as the receivers must have them.
  std::vector<std::string> Recorded() const {
    std::vector<std::string> out;
    for (const AlarmRecord& r : ReadEventLog(dir_.file("home") + "/event.log").records) out.push_back(AlarmText(r));
    return out;
  }
  bool AllArrived(size_t n) const {
    return syslog_.Texts("imtcp").size() >= n && hook_.Messages().size() >= n && smtp_.Mails().size() >= n;
  }
  void ExpectEachOnceInOrder(const std::vector<std::string>& want) const {
    EXPECT_EQ(syslog_.Texts("imtcp"), want);
    EXPECT_EQ(hook_.Messages(), want);
    EXPECT_EQ(smtp_.Bodies(), want);
    for (const auto& l : syslog_.Lines()) EXPECT_EQ(l.find("imtcp|netvane-probe["), 0u) << l;
    for (const auto& l : hook_.Lines()) EXPECT_NE(l.find("|mirror|"), std::string::npos) << l;
    for (const auto& m : smtp_.Mails()) {
      EXPECT_EQ(m.to, "ops@example.org,security@example.org");
      EXPECT_EQ(m.tls, "1");
    }
  }

  TempHome dir_;
  testing::Rsyslog syslog_{dir_};
  testing::WebhookServer hook_{dir_};
  testing::SmtpServer smtp_{dir_};
};

TEST_F(ProbeDelivery, TheReplaysAlarmsReachEachReceiverOnceInTheLogsOrder) {
  ASSERT_TRUE(syslog_.Start()) << syslog_.Output();
  ASSERT_TRUE(hook_.Start()) << hook_.Output();
  ASSERT_TRUE(smtp_.Start()) << smtp_.Output();
  std::vector<std::string> args = Args();
  args.push_back("--exit-at-end");
  ProbeProcess probe(args, dir_.file("probe.log"));
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  const std::vector<std::string> want = Recorded();
  ASSERT_GE(want.size(), 2u);
  bool ftp = false;
  for (const auto& t : want) ftp |= t.rfind("FTP  password", 0) == 0;
  EXPECT_TRUE(ftp) << "the capture's FTP logins raise alarms";
  // Sent before the probe ended; rsyslogd may write a moment later.
  ASSERT_TRUE(WaitUntil([&] { return AllArrived(want.size()); })) << probe.Log();
  ExpectEachOnceInOrder(want);
  EXPECT_EQ(probe.Log().find("fails"), std::string::npos) << probe.Log();
}

TEST_F(ProbeDelivery, ReceiversDownWhileTheAlarmsAreRaisedGetThemAllWhenBack) {
  // The probe stays up after the replay (no --exit-at-end), as a service does.
  ProbeProcess probe(Args(), dir_.file("probe.log"));
  ASSERT_TRUE(probe.WaitForLog("replay ended")) << probe.Log();
  ASSERT_TRUE(WaitUntil([&] {
    const std::string log = probe.Log();
    return log.find("delivery to syslog") != std::string::npos &&
           log.find("delivery to webhook") != std::string::npos && log.find("delivery to mail") != std::string::npos;
  })) << probe.Log();
  const std::vector<std::string> want = Recorded();
  ASSERT_GE(want.size(), 2u);
  ASSERT_TRUE(syslog_.Start()) << syslog_.Output();
  ASSERT_TRUE(hook_.Start()) << hook_.Output();
  ASSERT_TRUE(smtp_.Start()) << smtp_.Output();
  ASSERT_TRUE(WaitUntil([&] { return AllArrived(want.size()); })) << probe.Log();
  probe.Signal(SIGTERM);
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  ExpectEachOnceInOrder(want);
  const std::string log = probe.Log();
  for (const char* kind : {"syslog", "webhook", "mail"}) {
    size_t fails = 0, back = 0;
    for (size_t at = log.find(std::string("delivery to ") + kind); at != std::string::npos;
         at = log.find(std::string("delivery to ") + kind, at + 1)) {
      const std::string line = log.substr(at, log.find('\n', at) - at);
      fails += line.find(" fails ") != std::string::npos;
      back += line.find(" works again ") != std::string::npos;
    }
    EXPECT_EQ(fails, 1u) << kind << "\n" << log;
    EXPECT_EQ(back, 1u) << kind << "\n" << log;
  }
}

// SIGHUP with [Delivery] pointing elsewhere: the alarms raised before go to
// the first webhook, those after to the second, each once and none lost in
// the change; an unsafe section on SIGHUP is said and the receivers in use
// are kept.
TEST_F(ProbeDelivery, SighupMovesTheAlarmsToTheNewReceivers) {
  ASSERT_TRUE(hook_.Start()) << hook_.Output();
  TempHome second_dir;
  testing::WebhookServer second(second_dir);
  ASSERT_TRUE(second.Start()) << second.Output();
  ASSERT_EQ(std::system(("cp " + dir_.file("logins.pcapng") + " " + dir_.file("again.pcapng")).c_str()), 0);
  const std::string conf = dir_.file("probe.conf");
  auto write = [&](const std::string& replay, const std::string& delivery) {
    std::ofstream(conf + ".new") << "[Probe]\nReplay=" << dir_.file(replay) << "\nSpeed=0\nHome=" << dir_.file("home")
                                 << "\n[Delivery]\nSyslog=off\n"
                                 << delivery;
    std::filesystem::rename(conf + ".new", conf);
  };
  write("logins.pcapng", "Webhook=" + hook_.Url() + "\n");
  ProbeProcess probe({"--config", conf}, dir_.file("probe.log"));
  ASSERT_TRUE(probe.WaitForLog("replay ended")) << probe.Log();
  const std::vector<std::string> first = Recorded();
  ASSERT_GE(first.size(), 2u);
  ASSERT_TRUE(WaitUntil([&] { return hook_.Messages().size() >= first.size(); })) << probe.Log();

  // Unsafe: refused, the first webhook stays.
  dir_.Write("pw", "s3cret\n");
  chmod(dir_.file("pw").c_str(), 0644);
  write("logins.pcapng", "Webhook=" + second.Url() +
                             "\nMailTo=ops@example.org\nMailUser=probe\nMailPasswordFile=" + dir_.file("pw") + "\n");
  probe.Signal(SIGHUP);
  ASSERT_TRUE(probe.WaitForLog("alarms go where they went before")) << probe.Log();

  // Another file and the second webhook: its alarms go there only.
  write("again.pcapng", "Webhook=" + second.Url() + "\n");
  probe.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] {
    return Recorded().size() > first.size() &&
           probe.Log().find("replay ended", probe.Log().find("bound anew")) != std::string::npos;
  })) << probe.Log();
  const std::vector<std::string> all = Recorded();
  const std::vector<std::string> after(all.begin() + static_cast<long>(first.size()), all.end());
  ASSERT_TRUE(WaitUntil([&] { return second.Messages().size() >= after.size(); })) << probe.Log();
  probe.Signal(SIGTERM);
  ASSERT_EQ(probe.Wait(), 0) << probe.Log();
  EXPECT_EQ(hook_.Messages(), first);
  EXPECT_EQ(second.Messages(), after);
}

}  // namespace
}  // namespace nv
