// SPDX-License-Identifier: GPL-3.0-or-later
// Station changes on a real link: three stations on a bridge in network
// namespaces, tcpdump on the bridge, netvane-report reading the recording
// with station alarms on. An IPv4 address moves to another station and
// back, one IPv4 and one IPv6 address are used by two stations at once, a
// station's duplicate address detection finds its IPv6 address in use, and
// an IPv6 address moves. Each is one alarm, at the time of the frame that
// showed it (tshark finds that frame in the same recording).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netns_util.h"
#include "ns_recording.h"

namespace {

namespace fs = std::filesystem;
using nv::netns::Sh;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

class StationsNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (access("/usr/bin/tcpdump", X_OK) != 0 || access("/usr/bin/tshark", X_OK) != 0)
      GTEST_SKIP() << "tcpdump and tshark are needed";
    tag_ = std::to_string(getpid() % 100000);
    hub_ = "nvsth" + tag_;
    for (const char* s : {"a", "b", "q"}) ns_.push_back(std::string("nvst") + s + tag_);
    if (!Sh("ip netns add " + hub_)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_.push_back(hub_);
    bool ok = Sh("ip -n " + hub_ + " link add br0 type bridge") && Sh("ip -n " + hub_ + " link set br0 up") &&
              Sh("ip -n " + hub_ + " link set lo up") && Sh("ip -n " + hub_ + " addr add 10.88.0.254/24 dev br0");
    const char* macs[] = {"02:88:00:00:00:0a", "02:88:00:00:00:0b", "02:88:00:00:00:01"};
    for (size_t i = 0; i < ns_.size() && ok; ++i) {
      ok = Sh("ip netns add " + ns_[i]);
      if (ok) made_.push_back(ns_[i]);
      const std::string port = "nvstp" + std::to_string(i) + tag_;
      ok = ok && Sh("ip link add eth0 address " + std::string(macs[i]) + " netns " + ns_[i] + " type veth peer name " +
                    port + " netns " + hub_);
      ok = ok && Sh("ip -n " + hub_ + " link set " + port + " master br0 up");
      ok = ok && Sh("ip -n " + ns_[i] + " link set eth0 up") && Sh("ip -n " + ns_[i] + " link set lo up");
    }
    ok = ok && Sh("ip -n " + ns_[2] + " addr add 10.88.0.1/24 dev eth0") &&
         Sh("ip -n " + ns_[2] + " addr add 2001:db8:88::1/64 dev eth0 nodad");
    if (!ok) GTEST_SKIP() << "cannot build the bridge and its stations";
    dir_ = fs::temp_directory_path() / ("nv_stations_" + tag_);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "home");
    std::ofstream(dir_ / "home" / "settings.ini") << "[Preference]\r\nStationAlarm=1\r\n";
    procs_ = std::make_unique<nv::netns::NsProcesses>(hub_, dir_.string());
    rec_ = std::make_unique<nv::netns::NsRecording>(*procs_, hub_, "stations.pcap");
  }

  void TearDown() override {
    rec_.reset();
    procs_.reset();
    for (const std::string& n : made_) Sh("ip netns del " + n);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  bool In(size_t station, const std::string& cmd) { return Sh("ip netns exec " + ns_[station] + " " + cmd); }
  bool Addr(size_t station, const std::string& verb, const std::string& addr) {
    return Sh("ip -n " + ns_[station] + " addr " + verb + " " + addr + " dev eth0");
  }
  void Ping(size_t station, const std::string& to, bool v6 = false, const std::string& from = "") {
    In(station, std::string("ping ") + (v6 ? "-6 " : "") + (from.empty() ? "" : "-I " + from + " ") + "-c 2 -i 0.2 -W 1 " + to);
  }

  // The time of the first frame of the recording that matches a display filter.
  double FirstFrame(const std::string& filter) {
    std::string cmd = "tshark -r " + rec_->path() + " -Y '" + filter + "' -T fields -e frame.time_epoch 2>/dev/null | head -n 1";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[128] = {};
    if (p && fgets(buf, sizeof buf, p)) {
      pclose(p);
      return std::atof(buf);
    }
    if (p) pclose(p);
    return 0;
  }

  // "MM/DD/YY HH:MM:SS AM" in UTC.
  static int64_t Stamp(const std::string& s) {
    std::tm tm{};
    char ampm[3] = {};
    if (std::sscanf(s.c_str(), "%d/%d/%d %d:%d:%d %2s", &tm.tm_mon, &tm.tm_mday, &tm.tm_year, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, ampm) != 7)
      return 0;
    tm.tm_mon -= 1;
    tm.tm_year += 100;
    if (tm.tm_hour == 12) tm.tm_hour = 0;
    if (ampm[0] == 'P') tm.tm_hour += 12;
    return timegm(&tm);
  }

  std::string tag_, hub_;
  std::vector<std::string> ns_, made_;
  fs::path dir_;
  std::unique_ptr<nv::netns::NsProcesses> procs_;
  std::unique_ptr<nv::netns::NsRecording> rec_;
};

TEST_F(StationsNetns, MovesFlipFlopsDuplicatesAndAddressDetectionEachOnceAtTheirFrames) {
  ASSERT_TRUE(rec_->Start("br0")) << "tcpdump did not start";
  const size_t A = 0, B = 1, Q = 2;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };  // a decision's second passes

  // 10.88.0.5 moves from A to B, then back.
  ASSERT_TRUE(Addr(A, "add", "10.88.0.5/24"));
  Ping(A, "10.88.0.1");
  ASSERT_TRUE(Addr(A, "del", "10.88.0.5/24"));
  ASSERT_TRUE(Addr(B, "add", "10.88.0.5/24"));
  Ping(B, "10.88.0.1");
  pause();
  ASSERT_TRUE(Addr(B, "del", "10.88.0.5/24"));
  ASSERT_TRUE(Addr(A, "add", "10.88.0.5/24"));
  Ping(A, "10.88.0.1");
  pause();

  // 10.88.0.6 on both: each answers Q's request.
  ASSERT_TRUE(Addr(A, "add", "10.88.0.6/24"));
  ASSERT_TRUE(Addr(B, "add", "10.88.0.6/24"));
  Ping(Q, "10.88.0.6");

  // 2001:db8:88::6 on both (no detection): each answers Q's solicitation.
  ASSERT_TRUE(Addr(A, "add", "2001:db8:88::6/64 nodad"));
  ASSERT_TRUE(Addr(B, "add", "2001:db8:88::6/64 nodad"));
  Ping(Q, "2001:db8:88::6", true);

  // 2001:db8:88::7 held by A; B's duplicate address detection finds it in use.
  ASSERT_TRUE(Addr(A, "add", "2001:db8:88::7/64 nodad"));
  Ping(A, "2001:db8:88::1", true, "2001:db8:88::7");
  ASSERT_TRUE(Addr(B, "add", "2001:db8:88::7/64"));
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = In(B, "sh -c 'ip -6 addr show dev eth0 | grep -q dadfailed'");
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(failed) << "B's duplicate address detection did not fail";

  // 2001:db8:88::8 moves from A to B.
  ASSERT_TRUE(Addr(A, "add", "2001:db8:88::8/64 nodad"));
  Ping(A, "2001:db8:88::1", true, "2001:db8:88::8");
  ASSERT_TRUE(Addr(A, "del", "2001:db8:88::8/64"));
  ASSERT_TRUE(Addr(B, "add", "2001:db8:88::8/64 nodad"));
  Ping(B, "2001:db8:88::1", true, "2001:db8:88::8");
  pause();
  Ping(Q, "10.88.0.254");  // frames after the last decision's second

  ASSERT_TRUE(rec_->Finish("10.88.0.1", tag_)) << "tcpdump did not write the last datagram";
  std::string out;
  std::vector<nv::netns::ReportAlarm> alarms = nv::netns::ReportAlarms(kReport, rec_->path(), (dir_ / "home").string(), &out);

  struct Want {
    std::string text;
    std::string filter;  // the frame that shows it
  };
  const std::string a = "02880000000A", b = "02880000000B";
  const std::vector<Want> want = {
      {"IP address 10.88.0.5 moved from node " + a + " to " + b,
       "arp.src.proto_ipv4 == 10.88.0.5 && eth.src == 02:88:00:00:00:0b"},
      {"IP address 10.88.0.5 moved back from node " + b + " to " + a,
       "arp.src.proto_ipv4 == 10.88.0.5 && eth.src == 02:88:00:00:00:0a && frame.time_epoch > " +
           std::to_string(0)},
      {"Duplicate IP address 10.88.0.6 from nodes ", "arp.opcode == 2 && arp.src.proto_ipv4 == 10.88.0.6"},
      {"Duplicate IP address 2001:db8:88::6 from nodes ", "icmpv6.type == 136 && icmpv6.nd.na.target_address == 2001:db8:88::6"},
      {"Duplicate IP address 2001:db8:88::7 from nodes " + b + " and " + a,
       "icmpv6.type == 136 && icmpv6.nd.na.target_address == 2001:db8:88::7 && eth.src == 02:88:00:00:00:0a && "
       "ipv6.dst == ff02::1"},
      {"IP address 2001:db8:88::8 moved from node " + a + " to " + b, "ipv6.src == 2001:db8:88::8 && eth.src == 02:88:00:00:00:0b"},
  };
  std::vector<nv::netns::ReportAlarm> station;
  for (const auto& r : alarms)
    if (r.text.rfind("New station", 0) != 0) station.push_back(r);
  ASSERT_EQ(station.size(), want.size()) << out;
  for (const Want& w : want) {
    size_t hits = 0;
    for (const auto& r : station) {
      if (r.text.rfind(w.text, 0) != 0) continue;
      ++hits;
      EXPECT_EQ(r.severity, "5") << r.text;
      double frame = FirstFrame(w.filter);
      if (w.text.find("moved back") != std::string::npos) {
        // The second time A speaks for the address: after B's first frame.
        frame = FirstFrame(w.filter + " && frame.time_epoch > " +
                           std::to_string(FirstFrame("arp.src.proto_ipv4 == 10.88.0.5 && eth.src == 02:88:00:00:00:0b")));
      }
      ASSERT_GT(frame, 0) << "no frame for " << w.filter;
      EXPECT_LE(std::abs(static_cast<double>(Stamp(r.time)) - frame), 1.0) << r.text << " at " << r.time;
    }
    EXPECT_EQ(hits, 1u) << w.text << "\n" << out;
  }
}

}  // namespace
