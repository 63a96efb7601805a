// SPDX-License-Identifier: GPL-3.0-or-later
// Password alarms end to end: a real FTP server (vsftpd) in one network
// namespace, a client in another, the capture driver bound to the server's
// side of the veth pair. A good and a bad login become the two alarm texts
// and land in event.log. The server sees its own passwd/shadow through a
// private mount namespace, so the test user exists only for it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_sources.h"
#include "alarms/event_log.h"
#include "capture/capture_driver.h"
#include "capture/password/password_record.h"
#include "ftp_server_util.h"
#include "netns_util.h"

namespace {

using nv::netns::FtpLogin;
using nv::netns::InNs;
using nv::netns::Sh;

namespace fs = std::filesystem;

class PasswordFtpNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (std::string missing = nv::netns::FtpServerMissing(); !missing.empty()) GTEST_SKIP() << missing;
    std::string tag = std::to_string(getpid() % 100000);
    ns_c_ = "nvpwc" + tag;
    ns_s_ = "nvpws" + tag;
    if_c_ = "nvpc" + tag;
    if_s_ = "nvps" + tag;
    if (!Sh("ip netns add " + ns_c_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_c_ = true;
    if (!Sh("ip netns add " + ns_s_)) GTEST_SKIP() << "cannot create a second network namespace";
    made_s_ = true;
    bool ok = true;
    for (const auto& ns : {ns_c_, ns_s_})
      ok = ok && nv::netns::NoIpv6(ns);
    ok = ok && Sh("ip link add " + if_c_ + " address 02:79:00:00:00:02 netns " + ns_c_ + " type veth peer name " +
                  if_s_ + " address 02:79:00:00:00:01 netns " + ns_s_);
    ok = ok && Sh("ip -n " + ns_s_ + " addr add 10.79.0.1/24 dev " + if_s_);
    ok = ok && Sh("ip -n " + ns_c_ + " addr add 10.79.0.2/24 dev " + if_c_);
    ok = ok && Sh("ip -n " + ns_s_ + " link set " + if_s_ + " up");
    ok = ok && Sh("ip -n " + ns_c_ + " link set " + if_c_ + " up");
    ok = ok && Sh("ip -n " + ns_s_ + " link set lo up");
    if (!ok) GTEST_SKIP() << "cannot set up a veth pair between the namespaces";

    dir_ = fs::temp_directory_path() / ("nv_pwftp_" + tag);
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "nvhome");
  }

  void TearDown() override {
    if (h_) {
      nv::StopAlarm(h_);
      nv::CloseDriver(h_);
      nv::CloseDevice(h_);
    }
    server_.Stop();
    if (made_c_) Sh("ip netns del " + ns_c_);
    if (made_s_) Sh("ip netns del " + ns_s_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  bool StartServer(std::string* why) { return server_.Start(ns_s_, "10.79.0.1", dir_, ns_c_, why); }

  std::string ns_c_, ns_s_, if_c_, if_s_;
  bool made_c_ = false, made_s_ = false;
  fs::path dir_;
  nv::netns::VsftpdServer server_;
  nv::DriverHandle h_;
};

TEST_F(PasswordFtpNetns, GoodAndBadLoginBecomeTheTwoAlarms) {
  std::string why;
  if (!StartServer(&why)) GTEST_SKIP() << why;

  ASSERT_TRUE(nv::OpenDevice(h_, &why)) << why;
  nv::MediumType medium = 0;
  int promisc = 1, opened = 0;
  ASSERT_TRUE(InNs(ns_s_, [&] { opened = nv::OpenDriver(h_, medium, 0, promisc, if_s_, &why); }));
  ASSERT_TRUE(opened) << why;
  ASSERT_TRUE(nv::StartAlarm(h_));

  std::string good, bad;
  InNs(ns_c_, [&] {
    good = FtpLogin("10.79.0.1", "nvftpuser", "goodpass");
    bad = FtpLogin("10.79.0.1", "nvftpuser", "wrongpass");
  });
  ASSERT_EQ(good, "230") << "the server refused the good login";
  ASSERT_EQ(bad, "530");

  // The alarm poll, as timer 6 runs it.
  std::vector<uint8_t> buf(nv::kAlarmBufferSize);
  std::vector<nv::AlarmRecord> alarms;
  std::string raw;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (alarms.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::memset(buf.data(), 0, 4);
    ASSERT_TRUE(nv::PollAlarm(h_, buf.data(), static_cast<uint32_t>(buf.size())));
    uint16_t n;
    std::memcpy(&n, buf.data(), 2);
    raw.append(reinterpret_cast<const char*>(buf.data()), 4 + n * sizeof(nv::PasswordRecord));
    nv::PasswordAlarmBatch b = nv::PasswordAlarmsFromBuffer(buf.data(), buf.size(), 1000);
    alarms.insert(alarms.end(), b.alarms.begin(), b.alarms.end());
    if (alarms.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(alarms.size(), 2u);
  EXPECT_EQ(nv::DescriptionText(alarms[0]),
            "FTP  password transaction between 10.79.0.2 and 10.79.0.1 is not encrypted (USER:nvftpuser)");
  EXPECT_EQ(alarms[0].Severity, 5);
  EXPECT_EQ(nv::DescriptionText(alarms[1]),
            "FTP  password authentication between 10.79.0.2 and 10.79.0.1 failed (USER:nvftpuser)");
  EXPECT_EQ(alarms[1].Severity, 2);
  EXPECT_EQ(raw.find("goodpass"), std::string::npos);
  EXPECT_EQ(raw.find("wrongpass"), std::string::npos);

  // AddAlarm's file side.
  nv::AlarmLog log((dir_ / "nvhome" / "event.log").string());
  for (const nv::AlarmRecord& a : alarms) EXPECT_TRUE(log.Add(a).written);
  nv::EventLogContents f = nv::ReadEventLog(log.path());
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(std::memcmp(&f.records[1], &alarms[1], sizeof(nv::AlarmRecord)), 0);
}

}  // namespace
