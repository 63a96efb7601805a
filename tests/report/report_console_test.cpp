// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report --table console on the demo capture, checked against
// counts this test takes from the same file with a reader of its own.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Shell(const std::string& cmd) {
  int s = std::system(cmd.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

using Rows = std::vector<std::vector<std::string>>;

Rows SplitTsv(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t p = line.find('\t', start);
      f.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
      if (p == std::string::npos) break;
      start = p + 1;
    }
    rows.push_back(f);
  }
  return rows;
}

// ---------------------------------------------------------------- independent reading

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24; }

struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t length;  // the larger of the captured and the original length
};

// pcap (either byte order) or little-endian pcapng with EPB blocks.
std::vector<Frame> ReadCapture(const std::string& path) {
  const std::string raw = Slurp(path);
  const auto* d = reinterpret_cast<const uint8_t*>(raw.data());
  const size_t n = raw.size();
  std::vector<Frame> frames;
  if (n >= 24 && (Le32(d) == 0xA1B2C3D4 || Le32(d) == 0xA1B23C4D || Be32(d) == 0xA1B2C3D4 || Be32(d) == 0xA1B23C4D)) {
    const bool le = Le32(d) == 0xA1B2C3D4 || Le32(d) == 0xA1B23C4D;
    auto u32 = [le](const uint8_t* p) { return le ? Le32(p) : Be32(p); };
    for (size_t off = 24; off + 16 <= n;) {
      uint32_t cap = u32(d + off + 8), orig = u32(d + off + 12);
      if (off + 16 + cap > n) break;
      frames.push_back({std::vector<uint8_t>(d + off + 16, d + off + 16 + cap), orig < cap ? cap : orig});
      off += 16 + cap;
    }
    return frames;
  }
  for (size_t off = 0; off + 12 <= n;) {
    uint32_t type = Le32(d + off), blen = Le32(d + off + 4);
    if (blen < 12 || off + blen > n) break;
    if (type == 6) {
      const uint8_t* b = d + off + 8;
      uint32_t cap = Le32(b + 12), orig = Le32(b + 16);
      frames.push_back({std::vector<uint8_t>(b + 20, b + 20 + cap), orig < cap ? cap : orig});
    }
    off += blen;
  }
  return frames;
}

struct Counts {
  uint32_t packets = 0, octets = 0;
};

struct Expected {
  Counts total, broadcast, multicast, unicast;
  Counts raw, ethernet2, llc, snap;
  uint32_t size[6] = {};
};

Expected CountEthernet(const std::vector<Frame>& frames) {
  Expected e;
  auto add = [](Counts& c, const Frame& f) {
    ++c.packets;
    c.octets += f.length;
  };
  for (const Frame& f : frames) {
    add(e.total, f);
    const uint8_t* p = f.bytes.data();
    if (f.bytes.size() < 14) continue;
    bool all_ones = true;
    for (int i = 0; i < 6; ++i) all_ones = all_ones && p[i] == 0xFF;
    add(all_ones ? e.broadcast : (p[0] & 1) ? e.multicast : e.unicast, f);
    const uint16_t type = uint16_t(p[12] << 8 | p[13]);
    if (type >= 0x0600) add(e.ethernet2, f);
    else if (f.bytes.size() >= 17 && p[14] == 0xFF && p[15] == 0xFF) add(e.raw, f);
    else if (f.bytes.size() >= 17 && p[14] == 0xAA && p[15] == 0xAA && p[16] == 0x03) add(e.snap, f);
    else add(e.llc, f);
    const uint32_t len = f.length;
    ++e.size[len <= 64 ? 0 : len < 128 ? 1 : len < 256 ? 2 : len < 512 ? 3 : len < 1024 ? 4 : 5];
  }
  return e;
}

std::string Share(uint32_t part, uint32_t total) {
  if (total == 0) return "";
  char b[32];
  std::snprintf(b, sizeof b, "%.2f%%", part * 100.0 / total);
  return b;
}

class ConsoleReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kReport) || !fs::exists(kDemo)) return;
    dir_ = fs::temp_directory_path() / ("nv_console_report_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    for (bool tr : {false, true}) {
      const std::string cap = (dir_ / (tr ? "tr.pcapng" : "office.pcapng")).string();
      if (Shell(kDemo + " --seed 1 " + (tr ? "--token-ring " : "") + "-o " + cap + " >/dev/null") != 0) return;
      (tr ? tr_capture_ : capture_) = cap;
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  void SetUp() override {
    if (capture_.empty() || tr_capture_.empty()) GTEST_SKIP() << "netvane-report or netvane-demo-capture not built";
  }
  // The report's rows keyed by tab and label.
  static std::map<std::pair<std::string, std::string>, std::vector<std::string>> Report(const std::string& cap,
                                                                                       Rows* all = nullptr) {
    const fs::path home = dir_ / "home", out = dir_ / "out.tsv";
    fs::create_directories(home);
    const int status = Shell("TZ=UTC " + kReport + " --home " + home.string() + " --replay " + cap +
                           " --table console --output " + out.string() + " 2>" + (dir_ / "err.txt").string());
    EXPECT_EQ(status, 0) << Slurp(dir_ / "err.txt");
    Rows rows = SplitTsv(Slurp(out));
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> by;
    for (size_t i = 1; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].size(), 6u) << i;
      if (rows[i].size() >= 2) by[{rows[i][0], rows[i][1]}] = rows[i];
    }
    if (all) *all = rows;
    return by;
  }
  static fs::path dir_;
  static std::string capture_, tr_capture_;
};
fs::path ConsoleReport::dir_;
std::string ConsoleReport::capture_, ConsoleReport::tr_capture_;

TEST_F(ConsoleReport, EthernetTabsMatchTheFile) {
  const std::vector<Frame> frames = ReadCapture(capture_);
  ASSERT_GT(frames.size(), 1000u);
  const Expected e = CountEthernet(frames);
  Rows all;
  auto by = Report(capture_, &all);
  // Header, then 8 + 8 + 11 (IPv6 below IP) + 6 items in tab order.
  ASSERT_EQ(all.size(), 34u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"Tab", "Label", "Packets", "Packets %", "Octets", "Octets %"}));
  EXPECT_EQ(all[1][0], "Packets");
  EXPECT_EQ(all[9][0], "TCP/UDP");
  EXPECT_EQ(all[17][0], "Protocols");
  EXPECT_EQ(all[17][1], "NetBIOS");
  EXPECT_EQ(all[18][1], "IP");
  EXPECT_EQ(all[19][1], "IPv6");
  EXPECT_EQ(all[28][0], "Packet Size");

  struct Row {
    const char* label;
    Counts c;
  } rows[] = {{"Broadcast", e.broadcast}, {"Multicast", e.multicast}, {"Unicast", e.unicast},
              {"Raw", e.raw},             {"LLC", e.llc},             {"SNAP", e.snap},
              {"Ethernet II", e.ethernet2}};
  const auto& total = by[{"Packets", "Total"}];
  ASSERT_EQ(total.size(), 6u);
  EXPECT_EQ(total[2], std::to_string(e.total.packets));
  EXPECT_EQ(total[3], "100.00%");
  EXPECT_EQ(total[4], std::to_string(e.total.octets));
  EXPECT_EQ(total[5], "100.00%");
  for (const Row& r : rows) {
    const auto& got = by[{"Packets", r.label}];
    ASSERT_EQ(got.size(), 6u) << r.label;
    EXPECT_EQ(got[2], std::to_string(r.c.packets)) << r.label;
    EXPECT_EQ(got[3], Share(r.c.packets, e.total.packets)) << r.label;
    EXPECT_EQ(got[4], std::to_string(r.c.octets)) << r.label;
    EXPECT_EQ(got[5], Share(r.c.octets, e.total.octets)) << r.label;
  }
  // The demo office has broadcasts, multicasts and all four encapsulations.
  EXPECT_GT(e.broadcast.packets, 0u);
  EXPECT_GT(e.multicast.packets, 0u);
  EXPECT_GT(e.raw.packets + e.llc.packets + e.snap.packets, 0u);

  const char* sizes[] = {"64", "65-127", "128-255", "256-511", "512-1023", "1024-1518"};
  uint32_t sum = 0;
  for (int i = 0; i < 6; ++i) {
    const auto& got = by[{"Packet Size", sizes[i]}];
    ASSERT_EQ(got.size(), 6u) << sizes[i];
    EXPECT_EQ(got[2], std::to_string(e.size[i])) << sizes[i];
    EXPECT_EQ(got[3], Share(e.size[i], e.total.packets)) << sizes[i];
    EXPECT_EQ(got[4], "") << sizes[i];  // packets only
    EXPECT_EQ(got[5], "") << sizes[i];
    sum += e.size[i];
  }
  EXPECT_EQ(sum, e.total.packets);

  // The service groups and the protocols each add up to no more than the total.
  uint64_t services = 0, protocols = 0;
  for (const auto& [key, row] : by) {
    if (key.first == "TCP/UDP") services += std::stoull(row[2]);
    if (key.first == "Protocols" && key.second != "IPv6") protocols += std::stoull(row[2]);
  }
  EXPECT_GT(services, 0u);
  EXPECT_LE(services, e.total.packets);
  EXPECT_EQ(protocols, e.total.packets);  // every frame has a protocol, "Others" included; IPv6 is part of IP
}

// The IPv6 row against tshark's count of the same file: every frame with an
// IPv6 header, and its octets.
TEST_F(ConsoleReport, Ipv6RowMatchesTshark) {
  if (!fs::exists("/usr/bin/tshark")) GTEST_SKIP() << "tshark is needed";
  const fs::path lens = dir_ / "ipv6_lengths.txt";
  ASSERT_EQ(Shell("tshark -n -r " + capture_ + " -Y ipv6 -T fields -e frame.len > " + lens.string() + " 2>/dev/null"), 0);
  std::istringstream in(Slurp(lens));
  uint64_t packets = 0, octets = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    ++packets;
    octets += std::stoull(line);
  }
  ASSERT_GT(packets, 10u);  // the demo office speaks IPv6
  auto by = Report(capture_);
  const auto& v6 = by[{"Protocols", "IPv6"}];
  const auto& ip = by[{"Protocols", "IP"}];
  const auto& total = by[{"Packets", "Total"}];
  ASSERT_EQ(v6.size(), 6u);
  ASSERT_EQ(ip.size(), 6u);
  EXPECT_EQ(v6[2], std::to_string(packets));
  EXPECT_EQ(v6[4], std::to_string(octets));
  EXPECT_EQ(v6[3], Share(static_cast<uint32_t>(packets), static_cast<uint32_t>(std::stoull(total[2]))));
  EXPECT_LT(std::stoull(v6[2]), std::stoull(ip[2]));  // IPv4 and ARP are IP too
}

TEST_F(ConsoleReport, TokenRingLabelsAndTotals) {
  const std::vector<Frame> frames = ReadCapture(tr_capture_);
  ASSERT_FALSE(frames.empty());
  uint64_t octets = 0;
  uint32_t size[6] = {};
  for (const Frame& f : frames) {
    octets += f.length;
    const uint32_t len = f.length;
    ++size[len < 64 ? 0 : len < 128 ? 1 : len < 256 ? 2 : len < 512 ? 3 : len < 1024 ? 4 : 5];
  }
  auto by = Report(tr_capture_);
  const auto& total = by[{"Packets", "Total"}];
  ASSERT_EQ(total.size(), 6u);
  EXPECT_EQ(total[2], std::to_string(frames.size()));
  EXPECT_EQ(total[4], std::to_string(static_cast<uint32_t>(octets)));
  EXPECT_TRUE(by.count({"Packets", "MAC Control"}));
  EXPECT_TRUE(by.count({"Packets", "Src. Route"}));
  EXPECT_FALSE(by.count({"Packets", "Raw"}));
  const char* sizes[] = {"18-63", "64-127", "128-255", "256-511", "512-1023", "1024-18000"};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(by.count({"Packet Size", sizes[i]})) << sizes[i];
    EXPECT_EQ((by[{"Packet Size", sizes[i]}][2]), std::to_string(size[i])) << sizes[i];
  }
}

TEST_F(ConsoleReport, ConsoleTakesNoTableOptions) {
  const int status = Shell(kReport + " --replay " + capture_ + " --table console --two-way >/dev/null 2>&1");
  EXPECT_EQ(status, 2);
}

}  // namespace
