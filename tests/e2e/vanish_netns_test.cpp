// SPDX-License-Identifier: GPL-3.0-or-later
// An interface that goes away while it is captured: the driver says so and
// takes it up again when an interface of that name is back; netvane-report
// writes what it saw, says on standard error that the capture was cut, and
// exits with the "partial" status. Everything runs in a namespace of this
// test: a veth pair whose first end is captured.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "capture/capture_driver.h"
#include "netns_util.h"

namespace {

using nv::netns::InNs;
using nv::netns::Sh;

const std::string kTag = std::to_string(::getpid() % 100000);
const std::string kNs = "relvan" + kTag;
const std::string kCaptured = "relx" + kTag;  // the end that is captured (and removed)
const std::string kPeer = "rely" + kTag;

class VanishNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!nv::netns::HaveRoot()) GTEST_SKIP() << nv::netns::kNeedsRoot;
    if (!Sh("ip netns add " + kNs)) GTEST_SKIP() << nv::netns::kNoNetnsAdd;
    made_ = true;
    if (!nv::netns::NoIpv6(kNs) || !MakePair()) GTEST_SKIP() << "cannot set up a veth pair in the namespace";
  }
  void TearDown() override {
    if (made_) Sh("ip netns del " + kNs);
  }

  static bool MakePair() {
    const std::string n = "ip -n " + kNs + " ";
    return Sh(n + "link add " + kCaptured + " type veth peer name " + kPeer) && Sh(n + "link set " + kCaptured + " up") &&
           Sh(n + "link set " + kPeer + " up");
  }
  static bool RemovePair() { return Sh("ip -n " + kNs + " link del " + kCaptured); }

  // IPv4/UDP frames 10.52.0.1 -> 10.52.0.2 sent out of the peer reach the
  // captured end (which holds no address, so nothing answers them).
  static int SendFrames(int count) {
    int sent = 0;
    InNs(kNs, [&] {
      int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
      if (s < 0) return;
      const uint8_t frame[60] = {
          0x02, 0x52, 0x45, 0x4C, 0, 2, 0x02, 0x52, 0x45, 0x4C, 0, 1, 0x08, 0x00,          // MACs, IPv4
          0x45, 0, 0, 46, 0, 1, 0, 0, 64, 17, 0, 0, 10, 52, 0, 1, 10, 52, 0, 2,             // IPv4 header
          0x30, 0x39, 0x27, 0x0F, 0, 26, 0, 0};                                              // UDP to port 9999
      sockaddr_ll to{};
      to.sll_family = AF_PACKET;
      to.sll_ifindex = static_cast<int>(if_nametoindex(kPeer.c_str()));
      to.sll_halen = 6;
      std::memcpy(to.sll_addr, frame, 6);
      for (int i = 0; i < count; ++i)
        if (sendto(s, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == sizeof frame) ++sent;
      close(s);
    });
    return sent;
  }

  bool made_ = false;
};

template <typename F>
bool WaitFor(F cond, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// In this process, or through the capture helper (which cannot open the
// adapter again itself: the driver starts a new one).
class VanishPath : public VanishNetns, public ::testing::WithParamInterface<bool> {};

TEST_P(VanishPath, DriverReportsTheLossAndResumesWhenTheInterfaceIsBack) {
  const bool in_process = GetParam();
  if (!in_process && !getenv("NETVANE_CAPTURE_HELPER")) {
    const std::string helper = std::string(NV_BINARY_DIR) + "/src/capture/helper/netvane-capture";
    if (!std::filesystem::exists(helper)) GTEST_SKIP() << "netvane-capture not built";
    setenv("NETVANE_CAPTURE_HELPER", helper.c_str(), 1);
  }
  nv::DriverHandle h;
  nv::SetLiveInProcess(h, in_process);
  std::string why;
  ASSERT_TRUE(nv::OpenDevice(h, &why)) << why;
  nv::MediumType medium = 0;
  int promisc = 1, opened = 0;
  ASSERT_TRUE(InNs(kNs, [&] { opened = nv::OpenDriver(h, medium, 0, promisc, kCaptured, &why); }));
  ASSERT_TRUE(opened) << why;
  ASSERT_TRUE(nv::ClearStatistics(h));
  // The driver's calls come from the namespace, as the program's come from
  // its main thread.
  auto frames = [&] {
    nv::tagStat s{};
    InNs(kNs, [&] { nv::GetStatistics(h, &s); });
    return s.TotalPackets;
  };
  auto lost = [&](std::string* reason, uint32_t* losses) {
    bool r = false;
    InNs(kNs, [&] { r = nv::AdapterLost(h, reason, losses); });
    return r;
  };
  ASSERT_EQ(SendFrames(3), 3);
  ASSERT_TRUE(WaitFor([&] { return frames() >= 3; }, 5000));
  EXPECT_FALSE(lost(nullptr, nullptr));

  ASSERT_TRUE(RemovePair());
  std::string reason;
  uint32_t losses = 0;
  ASSERT_TRUE(WaitFor([&] { return lost(&reason, &losses); }, 5000)) << "the loss goes unnoticed";
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(losses, 1u);
  EXPECT_EQ(reason.find(kCaptured), std::string::npos) << "the reason is libpcap's; callers add the name: " << reason;

  // Back under the same name (and a new interface index).
  ASSERT_TRUE(MakePair());
  ASSERT_TRUE(WaitFor([&] { return !lost(nullptr, nullptr); }, 8000)) << "capture does not resume";
  const uint32_t before = frames();
  ASSERT_EQ(SendFrames(4), 4);
  EXPECT_TRUE(WaitFor([&] { return frames() >= before + 4; }, 5000)) << frames() - before << " frames after the return";
  lost(nullptr, &losses);
  EXPECT_EQ(losses, 1u) << "the count of losses stays for callers that look late";
  InNs(kNs, [&] { nv::CloseDevice(h); });
}

INSTANTIATE_TEST_SUITE_P(Paths, VanishPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InProcess" : "ThroughTheHelper"; });

TEST_F(VanishNetns, ReportSaysTheCaptureWasCutAndExitsPartial) {
  const std::string report = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
  if (!std::filesystem::exists(report)) GTEST_SKIP() << "netvane-report not built";
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("rel-vanish-" + kTag);
  fs::create_directories(dir / "home");
  fs::path out = dir / "out.tsv", err = dir / "err.txt";
  auto run = std::async(std::launch::async, [&] {
    std::string cmd = "ip netns exec " + kNs + " " + report + " --interface " + kCaptured +
                      " --seconds 4 --table matrix --numeric --home " + (dir / "home").string() + " --output " +
                      out.string() + " 2>" + err.string();
    int s = std::system(cmd.c_str());
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  });
  ASSERT_TRUE(nv::netns::WaitForText(err, nv::netns::kCapturing)) << "the capture never started";
  ASSERT_EQ(SendFrames(5), 5);
  // The report says nothing until it ends, so there is no event to wait for:
  // a margin for the frames to reach it before the link goes. Too short a
  // margin fails the row check below; it cannot make it pass.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  ASSERT_TRUE(RemovePair());
  const int status = run.get();
  std::ifstream es(err);
  std::stringstream e;
  e << es.rdbuf();
  EXPECT_EQ(status, 3) << e.str();
  EXPECT_NE(e.str().find("netvane-report: " + kCaptured + ": "), std::string::npos) << e.str();
  EXPECT_NE(e.str().find("partial"), std::string::npos) << e.str();
  // The rows seen before the loss are written.
  std::ifstream in(out);
  std::string header, row;
  ASSERT_TRUE(std::getline(in, header));
  ASSERT_TRUE(std::getline(in, row)) << "only the header";
  EXPECT_EQ(row.rfind("10.52.0.1\t10.52.0.2\t5\t", 0), 0u) << row;
  fs::remove_all(dir);
}

}  // namespace
