// SPDX-License-Identifier: GPL-3.0-or-later
// The capture helper's own rules: the administrator's file (what it says and
// when it is not believed), the ring sizes from the link speed, and which
// names never reach libpcap.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "capture/helper/adapter_check.h"
#include "capture/helper/helper_config.h"
#include "capture/helper/helper_link.h"

namespace {

namespace fs = std::filesystem;
using nv::helper::HelperConfig;
using nv::helper::LoadHelperConfig;
using nv::helper::ParseHelperConfig;
using nv::helper::PlanRing;

constexpr size_t kMiB = 1024 * 1024;

TEST(HelperConfig, ReadsTheCaptureSectionAndKeepsDefaultsForWhatIsWrong) {
  struct Case {
    const char* text;
    bool resets;
    unsigned max;
    unsigned ring;
    size_t notes;
  } cases[] = {
      {"", false, 4, 0, 0},
      {"[Capture]\nAllowResets=1\n", true, 4, 0, 0},
      {"# debconf\n[Capture]\n AllowResets = 1 \r\nMaxHelpersPerUser=2\nRingMiB=64\n", true, 2, 64, 0},
      {"[Capture]\nAllowResets=yes\n", false, 4, 0, 1},           // only 0 or 1
      {"[Capture]\nAllowResets=1\nAllowResets=2\n", false, 4, 0, 1},  // a bad value never leaves them on
      {"AllowResets=1\n", false, 4, 0, 1},                        // outside the section
      {"[Other]\nAllowResets=1\n", false, 4, 0, 1},
      {"[Capture]\nMaxHelpersPerUser=-1\nRingMiB=x\n", false, 4, 0, 2},
      {"[Capture]\nMaxHelpersPerUser=0\nRingMiB=1\n", false, 0, 16, 1},  // 0: no cap; the ring clamped
      {"[Capture]\nRingMiB=99999\nColour=red\n", false, 4, 4096, 2},
      {"[Capture\nAllowResets=1\n", false, 4, 0, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> notes;
    HelperConfig h = ParseHelperConfig(c.text, &notes);
    EXPECT_EQ(h.allow_resets, c.resets) << c.text;
    EXPECT_EQ(h.max_helpers, c.max) << c.text;
    EXPECT_EQ(h.ring_mib, c.ring) << c.text;
    EXPECT_EQ(notes.size(), c.notes) << c.text << (notes.empty() ? "" : notes[0]);
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv_helpercfg_" + std::to_string(getpid()));
    fs::create_directories(dir_ / "etc");
    chmod((dir_ / "etc").c_str(), 0755);
    path_ = (dir_ / "etc" / "capture-helper.conf").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const std::string& text, mode_t mode) {
    std::ofstream(path_) << text;
    chmod(path_.c_str(), mode);
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(ConfigFile, OnlyAFileNoOneButRootCanHaveWrittenIsBelieved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make root's files";
  std::vector<std::string> notes;
  // None at all: the defaults, and nothing to say.
  HelperConfig c = LoadHelperConfig(path_, &notes);
  EXPECT_FALSE(c.allow_resets);
  EXPECT_TRUE(notes.empty());

  Write("[Capture]\nAllowResets=1\nMaxHelpersPerUser=3\n", 0644);
  c = LoadHelperConfig(path_, &notes);
  EXPECT_TRUE(c.allow_resets);
  EXPECT_EQ(c.max_helpers, 3u);
  EXPECT_TRUE(notes.empty());

  struct Bad {
    const char* what;
    std::function<void()> make;
  } bad[] = {
      {"writable by its group", [&] { chmod(path_.c_str(), 0664); }},
      {"writable by others", [&] { chmod(path_.c_str(), 0646); }},
      {"owned by a user", [&] { ASSERT_EQ(chown(path_.c_str(), 65534, 0), 0); }},
      {"in a folder others may write", [&] { chmod((dir_ / "etc").c_str(), 0777); }},
      {"a link to a root-owned file", [&] {
         fs::rename(path_, dir_ / "etc" / "real.conf");
         fs::create_symlink(dir_ / "etc" / "real.conf", path_);
       }},
      {"a FIFO", [&] {
         fs::remove(path_);
         ASSERT_EQ(mkfifo(path_.c_str(), 0644), 0);
       }},
      {"too large", [&] { Write("[Capture]\nAllowResets=1\n" + std::string(70000, '#'), 0644); }},
  };
  for (const auto& b : bad) {
    Write("[Capture]\nAllowResets=1\n", 0644);
    chmod((dir_ / "etc").c_str(), 0755);
    b.make();
    notes.clear();
    c = LoadHelperConfig(path_, &notes);
    EXPECT_FALSE(c.allow_resets) << b.what;
    ASSERT_EQ(notes.size(), 1u) << b.what;
    EXPECT_NE(notes[0].find("ignored"), std::string::npos) << notes[0];
    EXPECT_NE(c.source.find("ignored"), std::string::npos) << c.source;
    std::error_code ec;
    fs::remove(path_, ec);
    fs::remove(dir_ / "etc" / "real.conf", ec);
  }
}

TEST(RingPlan, FollowsTheLinkSpeedWithinBoundsAndTheAdministratorsSize) {
  struct Case {
    int64_t mbps;
    unsigned sockets;
    unsigned ring_mib;
    size_t total_mib;
  } cases[] = {
      {1000, 1, 0, 128},    // gigabit: half a second of full frames for each ring
      {0, 1, 0, 128},       // no speed told: as gigabit
      {-1, 4, 0, 128},
      {100, 1, 0, 32},      // slow links get the least
      {10, 1, 0, 32},
      {2500, 1, 0, 256},    // fast ones no more than the most
      {100000, 16, 0, 256},
      {1000, 1, 64, 64},    // RingMiB decides whatever the speed
      {10, 2, 512, 512},
      {1000, 1, 1, 16},     // ... within its bounds
  };
  for (const auto& c : cases) {
    auto p = PlanRing(c.mbps, c.sockets, c.ring_mib);
    EXPECT_EQ(p.total, c.total_mib * kMiB) << c.mbps << " Mbit/s, RingMiB " << c.ring_mib;
    EXPECT_EQ(p.immediate, p.total / 2);
    EXPECT_GE(p.per_socket, kMiB);
    if (p.total / 2 / c.sockets >= kMiB) EXPECT_LE(p.per_socket * c.sockets + p.immediate, p.total);
  }
  // Today's worst case was 16 sockets of 32 MiB and an immediate ring of 128 MiB.
  auto p = PlanRing(1000, 16, 0);
  EXPECT_LE(p.per_socket * 16 + p.immediate, 128 * kMiB);
}

// The advice for a helper without rights gives a setcap line that works:
// it names the file a symbolic link leads to (setcap refuses the link),
// while the text still names the helper as the program found it.
TEST(HelperAdvice, TheSetcapLineNamesTheRealFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nv_advice_" + std::to_string(getpid()));
  fs::create_directories(dir / "real");
  const fs::path file = dir / "real" / "netvane-capture";
  std::ofstream(file) << "#!/bin/sh\n";
  const fs::path link = dir / "netvane-capture";
  fs::create_symlink(file, link);
  for (const fs::path& given : {link, file}) {
    const std::string advice = nv::HelperRightsAdvice(given.string());
    const std::string setcap = "sudo setcap cap_net_raw,cap_net_admin=eip ";
    const size_t at = advice.find(setcap);
    ASSERT_NE(at, std::string::npos) << advice;
    EXPECT_EQ(advice.substr(at + setcap.size()), fs::canonical(file).string()) << advice;
    EXPECT_NE(advice.find("capture helper " + given.string() + ","), std::string::npos) << advice;
  }
  // A path that leads nowhere is named as given.
  const std::string gone = (dir / "gone").string();
  EXPECT_TRUE(nv::HelperRightsAdvice(gone).ends_with(" " + gone));
  fs::remove_all(dir);
}

TEST(AdapterNames, LibpcapPseudoDevicesAreNotInterfaces) {
  for (const char* n : {"any", "nfqueue", "nflog", "usbmon0", "usbmon12", "bluetooth0", "bluetooth-monitor",
                        "dbus-system", "dbus-session"})
    EXPECT_TRUE(nv::helper::PseudoDeviceName(n)) << n;
  for (const char* n : {"eth0", "enp3s0", "anything", "usbmonitor", "wlan0", "br-lan", "nfq"})
    EXPECT_FALSE(nv::helper::PseudoDeviceName(n)) << n;
  EXPECT_TRUE(nv::helper::AcceptedHardwareType(1));     // Ethernet
  EXPECT_TRUE(nv::helper::AcceptedHardwareType(6));     // IEEE 802
  EXPECT_TRUE(nv::helper::AcceptedHardwareType(800));   // Token Ring
  EXPECT_FALSE(nv::helper::AcceptedHardwareType(772));  // loopback
  EXPECT_FALSE(nv::helper::AcceptedHardwareType(803));  // radiotap
  EXPECT_FALSE(nv::helper::AcceptedHardwareType(65534));
}

}  // namespace
