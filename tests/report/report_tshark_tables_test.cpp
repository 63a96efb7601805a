// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report's Matrix and Host tables against tshark's conversations and
// endpoints of the same files, with the settings of a new home: an office
// hour of 2,050 hosts and 14,055 conversations (far more than the lookups'
// minimum sizes), and the demo capture's IPv4 pairs and IPv6 hosts (with
// ARP and other frames without an IP pair that must not count as IP).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/report/office_hour.h"

namespace {

namespace fs = std::filesystem;
const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

int Shell(const std::string& cmd) {
  const int s = std::system(cmd.c_str());
  return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::vector<std::string>> Rows(const std::string& tsv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(tsv);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
    rows.push_back(f);
  }
  return rows;
}

struct Counts {
  uint64_t frames = 0, bytes = 0;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) { return os << c.frames << " frames, " << c.bytes << " bytes"; }

struct Host {
  Counts in, out;
  bool operator==(const Host&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Host& h) { return os << "in " << h.in << ", out " << h.out; }

// "12 345 kB" as tshark 4 writes a conversation's bytes: the unit tells how
// far it was rounded.
struct Rounded {
  uint64_t value = 0, unit = 1;
};
bool Near(uint64_t exact, const Rounded& r) {
  return std::llabs(static_cast<long long>(exact) - static_cast<long long>(r.value * r.unit)) < static_cast<long long>(r.unit);
}

// tshark -z endpoints,ip / endpoints,ipv6: address, packets, bytes, tx packets,
// tx bytes, rx packets, rx bytes.
std::map<std::string, Host> Endpoints(const std::string& text) {
  std::map<std::string, Host> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string addr;
    uint64_t p, b, tp, tb, rp, rb;
    if (!(ls >> addr >> p >> b >> tp >> tb >> rp >> rb)) continue;
    if (addr.find_first_of(".:") == std::string::npos) continue;
    m[addr] = Host{{rp, rb}, {tp, tb}};
  }
  return m;
}

// tshark -z conv,ip: "A <-> B  frames bytes unit (B to A)  frames bytes unit
// (A to B) ...". One-way pairs "source destination" with their frames and
// rounded bytes.
struct Conv {
  uint64_t frames = 0;
  Rounded bytes;
};
uint64_t Unit(const std::string& u) {
  if (u == "kB") return 1000;
  if (u == "MB") return 1000000;
  if (u == "GB") return 1000000000;
  return 1;
}
std::map<std::string, Conv> Conversations(const std::string& text) {
  std::map<std::string, Conv> m;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string a, arrow, b, u1, u2;
    uint64_t f1, b1, f2, b2;
    if (!(ls >> a >> arrow >> b >> f1 >> b1 >> u1 >> f2 >> b2 >> u2) || arrow != "<->") continue;
    if (f1) m[b + " " + a] = Conv{f1, {b1, Unit(u1)}};
    if (f2) m[a + " " + b] = Conv{f2, {b2, Unit(u2)}};
  }
  return m;
}

class TsharkTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
    if (Shell("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    dir_ = fs::temp_directory_path() / ("nv-tshark-tables-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "home");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // The report with a new home's settings; fails the test on a warning.
  std::string Report(const fs::path& file, const std::string& table) {
    const fs::path out = dir_ / (table + ".tsv"), err = dir_ / (table + ".err");
    EXPECT_EQ(Shell("TZ=UTC " + kReport + " --replay " + file.string() + " --home " + (dir_ / "home").string() +
                    " --table " + table + " --numeric --output " + out.string() + " 2>" + err.string()),
              0);
    EXPECT_EQ(Slurp(err), "") << "netvane-report --table " << table;
    return Slurp(out);
  }
  std::string Tshark(const fs::path& file, const std::string& args) {
    const fs::path out = dir_ / "tshark.txt";
    EXPECT_EQ(Shell("tshark -n -q -r " + file.string() + " " + args + " >" + out.string() + " 2>/dev/null"), 0);
    return Slurp(out);
  }
  // Host rows at the IP layer: address, packets in/out, octets in/out.
  static std::map<std::string, Host> HostRows(const std::string& tsv) {
    std::map<std::string, Host> m;
    auto rows = Rows(tsv);
    for (size_t i = 1; i < rows.size(); ++i) {
      const auto& r = rows[i];
      if (r.size() < 8) continue;
      m[r[0]] = Host{{std::stoull(r[4]), std::stoull(r[5])}, {std::stoull(r[6]), std::stoull(r[7])}};
    }
    return m;
  }
  // Matrix rows: "source destination" to packets and octets.
  static std::map<std::string, Counts> MatrixRows(const std::string& tsv) {
    std::map<std::string, Counts> m;
    auto rows = Rows(tsv);
    for (size_t i = 1; i < rows.size(); ++i) {
      const auto& r = rows[i];
      if (r.size() < 4) continue;
      Counts& c = m[r[0] + " " + r[1]];
      c.frames += std::stoull(r[2]);
      c.bytes += std::stoull(r[3]);
    }
    return m;
  }
  fs::path dir_;
};

// The office hour with default settings: 2,050 hosts and 28,110 one-way
// pairs where the lookups start at 1,024 records; every host and every pair
// is tshark's, and ARP (unicast replies between the very MACs of the
// conversations) is in none of them.
TEST_F(TsharkTables, OfficeHourHostsAndPairsEqualTsharksWithDefaultSettings) {
  const fs::path file = dir_ / "office-hour.pcap";
  nvtest::OfficeHour made;
  ASSERT_TRUE(nvtest::WriteOfficeHour(file.string(), 3, &made));
  ASSERT_GT(made.frames, 90000u);

  const std::map<std::string, Host> ours_hosts = HostRows(Report(file, "host"));
  const std::map<std::string, Host> theirs_hosts = Endpoints(Tshark(file, "-z endpoints,ip"));
  ASSERT_EQ(theirs_hosts.size(), nvtest::OfficeHour::kHosts);
  EXPECT_EQ(ours_hosts.size(), theirs_hosts.size());
  for (const auto& [addr, h] : theirs_hosts) {
    auto it = ours_hosts.find(addr);
    if (it == ours_hosts.end()) {
      ADD_FAILURE() << "no Host row for " << addr;
      continue;
    }
    EXPECT_EQ(it->second, h) << addr;
  }

  const std::map<std::string, Counts> ours_pairs = MatrixRows(Report(file, "matrix"));
  const std::map<std::string, Conv> theirs_pairs = Conversations(Tshark(file, "-z conv,ip"));
  ASSERT_EQ(theirs_pairs.size(), 2 * nvtest::OfficeHour::kConversations);
  EXPECT_EQ(ours_pairs.size(), theirs_pairs.size());
  for (const auto& [pair, c] : theirs_pairs) {
    auto it = ours_pairs.find(pair);
    if (it == ours_pairs.end()) {
      ADD_FAILURE() << "no Matrix row for " << pair;
      continue;
    }
    EXPECT_EQ(it->second.frames, c.frames) << pair;
    EXPECT_TRUE(Near(it->second.bytes, c.bytes)) << pair << ": " << it->second.bytes << " against " << c.bytes.value
                                                << " x " << c.bytes.unit;
  }
  // The octets exactly, from tshark's frames one by one.
  std::map<std::string, uint64_t> octets;
  std::istringstream fields(Tshark(file, "-Y ip -T fields -e ip.src -e ip.dst -e frame.len"));
  std::string s, d;
  uint64_t len;
  while (fields >> s >> d >> len) octets[s + " " + d] += len;
  ASSERT_EQ(octets.size(), ours_pairs.size());
  for (const auto& [pair, c] : ours_pairs) EXPECT_EQ(c.bytes, octets[pair]) << pair;
}

// The demo capture (dual-stack, with ARP, DHCP from 0.0.0.0 and IPv6 from
// ::): the Matrix's IPv4 pairs are tshark's conversations, a broadcast
// frame's destination as the Matrix names it (255.255.255.255), and the
// Host table's IPv6 rows are tshark's IPv6 endpoints.
TEST_F(TsharkTables, DemoMatrixEqualsConvIpAndIpv6HostsEqualEndpointsIpv6) {
  const fs::path file = dir_ / "demo.pcapng";
  ASSERT_EQ(Shell(kDemo + " --seed 1 -o " + file.string()), 0);

  std::map<std::string, Conv> theirs = Conversations(Tshark(file, "-z 'conv,ip,eth.dst != ff:ff:ff:ff:ff:ff'"));
  for (const auto& [pair, c] : Conversations(Tshark(file, "-z 'conv,ip,eth.dst == ff:ff:ff:ff:ff:ff'"))) {
    const std::string to_all = pair.substr(0, pair.find(' ')) + " 255.255.255.255";
    Conv& t = theirs[to_all];
    t.frames += c.frames;
    t.bytes = Rounded{0, 0};  // rounded twice: compared by frames only
  }
  // The IP layer never shows an unset address (a DHCP client's 0.0.0.0).
  for (auto it = theirs.begin(); it != theirs.end();)
    it = it->first.find("0.0.0.0") == 0 || it->first.find(" 0.0.0.0") != std::string::npos ? theirs.erase(it) : ++it;
  ASSERT_GT(theirs.size(), 50u);

  std::map<std::string, Counts> ours;
  for (const auto& [pair, c] : MatrixRows(Report(file, "matrix")))
    if (pair.find(':') == std::string::npos) ours[pair] = c;  // IPv4 pairs
  EXPECT_EQ(ours.size(), theirs.size());
  for (const auto& [pair, c] : theirs) {
    auto it = ours.find(pair);
    if (it == ours.end()) {
      ADD_FAILURE() << "no Matrix row for " << pair;
      continue;
    }
    EXPECT_EQ(it->second.frames, c.frames) << pair;
    if (c.bytes.unit) {
      EXPECT_TRUE(Near(it->second.bytes, c.bytes)) << pair << ": " << it->second.bytes << " against "
                                                  << c.bytes.value << " x " << c.bytes.unit;
    }
  }
  for (const auto& [pair, c] : ours)
    if (!theirs.count(pair)) ADD_FAILURE() << "a Matrix row tshark does not have: " << pair;

  std::map<std::string, Host> ours6;
  for (const auto& [addr, h] : HostRows(Report(file, "host")))
    if (addr.find(':') != std::string::npos) ours6[addr] = h;
  // Frames from :: (duplicate address detection) are hidden at the IP layer
  // with both their ends, as a DHCP client's 0.0.0.0 is.
  std::map<std::string, Host> theirs6 = Endpoints(Tshark(file, "-z 'endpoints,ipv6,ipv6.src != :: && ipv6.dst != ::'"));
  ASSERT_GT(theirs6.size(), 5u);
  EXPECT_EQ(ours6, theirs6);
}

}  // namespace
