// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's [Delivery]: its options, several addresses, and a start
// refused when a receiver would be unsafe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "delivery/delivery_config.h"
#include "probe/delivery_service.h"
#include "probe/probe_config.h"
#include "tests/base/test_home.h"

namespace nv {
namespace {

ProbeConfig Load(const std::vector<std::string>& line, const std::string& file_text, const testing::TempHome& dir) {
  dir.Write("probe.conf", file_text);
  std::vector<std::string> args = {"netvane-probe", "--config", dir.file("probe.conf")};
  args.insert(args.end(), line.begin(), line.end());
  ProbeArgs parsed;
  std::string error;
  EXPECT_TRUE(ParseProbeArgs(args, &parsed, &error)) << error;
  ProbeConfig c;
  std::vector<std::string> warnings;
  EXPECT_TRUE(LoadProbeConfig(parsed, &c, &error, &warnings)) << error;
  EXPECT_TRUE(warnings.empty()) << warnings[0];
  return c;
}

TEST(ProbeDelivery, OptionsStandForTheirKeysAndMailToGathersAddresses) {
  testing::TempHome dir;
  const ProbeConfig c = Load({"--syslog", "tcp:127.0.0.1:6514", "--mail-to", "a@example.org", "--mail-to",
                              "b@example.org", "--min-severity", "3", "--retry-first", "0.5"},
                             "[Probe]\nName=mirror\n[Delivery]\nMailTo=old@example.org\nWebhook=http://127.0.0.1:9/x\n"
                             "MailServer=smtps://mail.example.org\n",
                             dir);
  std::vector<std::string> problems;
  const DeliveryConfig d = DeliveryConfigOf(c, &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(d.syslog, "tcp:127.0.0.1:6514");
  // The line's addresses replace the file's, and gather.
  EXPECT_EQ(d.mail_to, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(d.webhook, "http://127.0.0.1:9/x");
  EXPECT_EQ(d.min_severity, 3);
  EXPECT_EQ(d.retry_first.count(), 500);
  EXPECT_EQ(d.probe_name, "mirror");
  EXPECT_EQ(d.identifier, "netvane-probe");
}

TEST(ProbeDelivery, AnUnsafeOrMalformedSectionRefusesTheStartWithItsReason) {
  testing::TempHome dir;
  dir.Write("pw", "s3cret\n");
  chmod(dir.file("pw").c_str(), 0640);
  struct Case {
    std::string conf;
    std::string says;
  } cases[] = {
      {"[Delivery]\nMailTo=ops@example.org\nMailServer=smtps://mail.example.org\nMailUser=probe\nMailPasswordFile=" +
           dir.file("pw") + "\n",
       "mode 0640"},
      {"[Delivery]\nMailTo=ops@example.org\nMailServer=smtp://mail.example.org\nMailPlainOnLoopback=1\n",
       "without TLS"},
      {"[Delivery]\nSyslog=udp:nowhere\n", "is not understood"},
      {"[Delivery]\nMinSeverity=high\n", "MinSeverity=high"},
  };
  for (const auto& k : cases) {
    const ProbeConfig c = Load({}, k.conf, dir);
    std::string why;
    EXPECT_EQ(MakeDeliveryService(c, &why), nullptr) << k.conf;
    EXPECT_NE(why.find(k.says), std::string::npos) << k.conf << ": " << why;
  }
  // Nothing asked: no service at all.
  std::string why;
  EXPECT_EQ(MakeDeliveryService(Load({"--syslog", "off"}, "", dir), &why), nullptr);
  EXPECT_EQ(why, "");
}

}  // namespace
}  // namespace nv
