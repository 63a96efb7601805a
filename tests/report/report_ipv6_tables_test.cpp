// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report's Traffic Matrix, Host and Service tables on a small
// capture of twin conversations, one over IPv4 and one over IPv6 (same
// stations, same ports, same frames but for the IP header): every table has
// its IPv6 rows, the Service table counts TCP and UDP over IPv6 as it counts
// them over IPv4, and a display filter profile with an IPv6 prefix selects
// by it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "capture/pcap_writer.h"
#include "filters/filter_edit.h"
#include "filters/filter_profile.h"

namespace {

namespace fs = std::filesystem;
using namespace nvtest;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

constexpr Ip4 kA4{{10, 0, 0, 1}}, kB4{{10, 0, 0, 2}};
constexpr Ip6 kA6{{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
// The longest text an IPv6 address can have.
constexpr Ip6 kB6{{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}};
constexpr const char* kA6Text = "2001:db8::1";
constexpr const char* kB6Text = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe";

// One conversation: A's client ports to B's HTTP (TCP) and DNS (UDP) ports.
struct Flow {
  bool from_a;
  bool tcp;
  int frames;
  size_t payload;
};
constexpr Flow kFlows[] = {
    {true, true, 3, 100}, {false, true, 2, 700}, {true, false, 4, 40}, {false, false, 1, 200},
};

std::vector<PcapRecord> Conversation(bool v6, int64_t t0) {
  std::vector<PcapRecord> out;
  int64_t t = t0;
  for (const Flow& f : kFlows) {
    for (int i = 0; i < f.frames; ++i) {
      const uint16_t client = f.tcp ? 50000 : 40000, server = f.tcp ? 80 : 53;
      const Bytes data(f.payload, 0x41);
      const Bytes l4 = f.tcp ? (f.from_a ? Tcp(client, server, 0x18, data) : Tcp(server, client, 0x18, data))
                             : (f.from_a ? Udp(client, server, data) : Udp(server, client, data));
      const uint8_t proto = f.tcp ? 6 : 17;
      const Mac& src = f.from_a ? kMacA : kMacB;
      const Mac& dst = f.from_a ? kMacB : kMacA;
      Bytes frame = v6 ? Cat(EthHeader(dst, src, 0x86DD), f.from_a ? Ipv6(kA6, kB6, proto, l4) : Ipv6(kB6, kA6, proto, l4))
                       : Cat(EthHeader(dst, src, 0x0800), f.from_a ? Ipv4(kA4, kB4, proto, l4) : Ipv4(kB4, kA4, proto, l4));
      out.push_back({t, Pad(frame, 60), 0});
      t += 1000;
    }
  }
  return out;
}

using Rows = std::vector<std::vector<std::string>>;

Rows SplitTsv(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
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

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Ipv6Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
    dir_ = fs::temp_directory_path() /
           ("nv_ipv6_tables_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "home");
    std::vector<PcapRecord> v4 = Conversation(false, 1700000000000000), v6 = Conversation(true, 1700000000000000);
    std::vector<PcapRecord> both = Conversation(false, 1700000000000000);
    for (const PcapRecord& r : Conversation(true, 1700000001000000)) both.push_back(r);
    ASSERT_TRUE(WritePcap((dir_ / "v4.pcap").string(), kLinkEthernet, v4));
    ASSERT_TRUE(WritePcap((dir_ / "v6.pcap").string(), kLinkEthernet, v6));
    ASSERT_TRUE(WritePcap((dir_ / "both.pcap").string(), kLinkEthernet, both));
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  // The table's header row and its rows keyed by the text of `key_cols`.
  Rows Report(const std::string& file, const std::string& args) {
    const fs::path out = dir_ / "out.tsv", err = dir_ / "err.txt";
    const std::string cmd = kReport + " --home " + (dir_ / "home").string() + " --replay " + (dir_ / file).string() +
                            " --numeric " + args + " --output " + out.string() + " 2>" + err.string();
    const int s = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << cmd << "\n" << Slurp(err);
    return SplitTsv(Slurp(out));
  }

  static int Column(const Rows& rows, const std::string& name) {
    if (rows.empty()) return -1;
    for (size_t i = 0; i < rows[0].size(); ++i)
      if (rows[0][i] == name) return static_cast<int>(i);
    ADD_FAILURE() << "no column " << name;
    return -1;
  }

  fs::path dir_;
};

// Frames and octets each side sends, from the fixture itself.
struct Sent {
  uint64_t packets = 0, octets = 0;
};
Sent SentBy(bool a, bool v6) {
  Sent s;
  for (const Flow& f : kFlows) {
    if (f.from_a != a) continue;
    const size_t frame = 14 + (v6 ? 40 : 20) + (f.tcp ? 20 : 8) + f.payload;
    s.packets += f.frames;
    s.octets += static_cast<uint64_t>(f.frames) * (frame < 60 ? 60 : frame);
  }
  return s;
}

TEST_F(Ipv6Tables, ServiceTableCountsTcpAndUdpOverIpv6LikeIpv4) {
  const Rows r4 = Report("v4.pcap", "--table service");
  const Rows r6 = Report("v6.pcap", "--table service");
  ASSERT_GE(r4.size(), 3u);
  ASSERT_EQ(r4.size(), r6.size());
  ASSERT_EQ(r4[0], r6[0]);
  const int pin = Column(r4, "Packets In"), pout = Column(r4, "Packets Out");
  const int oin = Column(r4, "Octets In"), oout = Column(r4, "Octets Out");
  ASSERT_GE(std::min({pin, pout, oin, oout}), 0);
  // The same services with the same packets; the octets differ by the IPv6
  // header's 20 extra octets in each frame.
  std::map<std::string, std::vector<std::string>> by4, by6;
  for (size_t i = 1; i < r4.size(); ++i) by4[r4[i][0]] = r4[i];
  for (size_t i = 1; i < r6.size(); ++i) by6[r6[i][0]] = r6[i];
  ASSERT_TRUE(by4.count("80")) << Slurp(dir_ / "out.tsv");
  ASSERT_TRUE(by4.count("53"));
  for (const auto& [port, row4] : by4) {
    ASSERT_TRUE(by6.count(port)) << port;
    const auto& row6 = by6[port];
    EXPECT_EQ(row6[pin], row4[pin]) << port;
    EXPECT_EQ(row6[pout], row4[pout]) << port;
    EXPECT_EQ(std::stoull(row6[oin]), std::stoull(row4[oin]) + 20 * std::stoull(row4[pin])) << port;
    EXPECT_EQ(std::stoull(row6[oout]), std::stoull(row4[oout]) + 20 * std::stoull(row4[pout])) << port;
  }
  // Port 80 saw 3 + 2 frames, port 53 4 + 1, whichever way the columns split them.
  EXPECT_EQ(std::stoull(by6["80"][pin]) + std::stoull(by6["80"][pout]), 5u);
  EXPECT_EQ(std::stoull(by6["53"][pin]) + std::stoull(by6["53"][pout]), 5u);
}

TEST_F(Ipv6Tables, HostAndMatrixTablesHaveIpv6Rows) {
  const Rows hosts = Report("both.pcap", "--table host");
  const int addr = 0, pout = Column(hosts, "Packets Out"), oout = Column(hosts, "Octets Out");
  ASSERT_GE(std::min(pout, oout), 0);
  std::map<std::string, std::vector<std::string>> by;
  for (size_t i = 1; i < hosts.size(); ++i) by[hosts[i][addr]] = hosts[i];
  ASSERT_EQ(by.size(), 4u) << Slurp(dir_ / "out.tsv");
  struct Want {
    std::string text;
    bool a, v6;
  } wants[] = {{"10.0.0.1", true, false}, {"10.0.0.2", false, false}, {kA6Text, true, true}, {kB6Text, false, true}};
  for (const Want& w : wants) {
    ASSERT_TRUE(by.count(w.text)) << w.text;
    const Sent s = SentBy(w.a, w.v6);
    EXPECT_EQ(by[w.text][pout], std::to_string(s.packets)) << w.text;
    EXPECT_EQ(by[w.text][oout], std::to_string(s.octets)) << w.text;
  }

  const Rows matrix = Report("both.pcap", "--table matrix");
  const int packets = Column(matrix, "Packets");
  ASSERT_GE(packets, 0);
  std::map<std::pair<std::string, std::string>, std::string> pairs;
  for (size_t i = 1; i < matrix.size(); ++i) pairs[{matrix[i][0], matrix[i][1]}] = matrix[i][packets];
  ASSERT_EQ(pairs.size(), 4u) << Slurp(dir_ / "out.tsv");
  // Whichever of the two address columns is the source, each direction is a row.
  auto sent = [&](const std::string& from, const std::string& to) {
    auto it = pairs.find({from, to});
    return it != pairs.end() ? it->second : std::string();
  };
  const std::string a_to_b = sent(kA6Text, kB6Text).empty() ? sent(kB6Text, kA6Text) : sent(kA6Text, kB6Text);
  EXPECT_FALSE(a_to_b.empty());
  uint64_t v6_packets = 0;
  for (const auto& [key, n] : pairs)
    if (key.first.find(':') != std::string::npos) {
      EXPECT_NE(key.second.find(':'), std::string::npos);  // never an IPv4 and an IPv6 end in one row
      v6_packets += std::stoull(n);
    }
  EXPECT_EQ(v6_packets, SentBy(true, true).packets + SentBy(false, true).packets);
}

TEST_F(Ipv6Tables, DisplayFilterSelectsByIpv6Prefix) {
  nv::FilterProfileList l = nv::BuiltinFilterProfiles();
  nv::FilterContent incl = nv::InitialFilterContent();
  nv::StoreAddressRows(incl, true, {{"2001:db8::/64", ""}});
  nv::FilterContent excl = nv::InitialFilterContent();
  nv::StoreAddressRows(excl, false, {{std::string(kB6Text) + "/127", ""}, {"10.0.0.2", ""}});
  l.profiles.push_back({"Documentation prefix", incl});
  l.profiles.push_back({"Not B", excl});
  ASSERT_TRUE(nv::SaveFilterProfiles((dir_ / "home" / "filter.ini").string(), l));

  auto addresses = [](const Rows& rows) {
    std::vector<std::string> a;
    for (size_t i = 1; i < rows.size(); ++i) a.push_back(rows[i][0]);
    std::sort(a.begin(), a.end());
    return a;
  };
  // Inclusive: only the host inside the prefix; IPv4 hosts lie in no IPv6 range.
  EXPECT_EQ(addresses(Report("both.pcap", "--table host --filter 2")), std::vector<std::string>{kA6Text});
  // Exclusive single addresses of both families hide their hosts only.
  EXPECT_EQ(addresses(Report("both.pcap", "--table host --filter 3")),
            (std::vector<std::string>{"10.0.0.1", kA6Text}));
  // Matrix, inclusive: the IPv6 pairs (one end in the prefix), no IPv4 pair.
  const Rows m = Report("both.pcap", "--table matrix --filter 2");
  ASSERT_EQ(m.size(), 3u);
  for (size_t i = 1; i < m.size(); ++i) EXPECT_NE(m[i][0].find(':'), std::string::npos) << m[i][0];
}

}  // namespace
