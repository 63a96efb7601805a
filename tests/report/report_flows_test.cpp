// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report with flows: a flow adapter fed by softflowd gives, pair by
// pair, the totals nfdump's aggregation gives for the same export; and a
// replay exported as IPFIX reads back in nfdump with the capture's IP
// totals as tshark counts them. Everything stays on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/flows/udp_test_util.h"

namespace {

namespace fs = std::filesystem;
const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

using nv::flowtest::FreeUdpPort;
using nv::flowtest::Have;
using nv::flowtest::Shell;
using nv::flowtest::Slurp;

class FlowReport : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"softflowd", "nfcapd", "nfdump", "tshark"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed";
    dir_ = fs::temp_directory_path() / ("nv-flowrep-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "nf");
    home_ = dir_ / "home";
    fs::create_directories(home_);
    ASSERT_EQ(Shell(kDemo + " --seed 1 -o " + (dir_ / "demo.pcapng").string()), 0);
  }
  void TearDown() override {
    nfcapd_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // nfcapd receiving on a port of its own; the flows it stored, aggregated.
  uint16_t StartNfcapd() {
    nfcapd_ = std::make_unique<nv::flowtest::Nfcapd>(dir_);
    const uint16_t port = nfcapd_->Start();
    EXPECT_NE(port, 0) << Slurp(dir_ / "nf-nfcapd.log");
    return port;
  }
  std::string StopNfcapdAndDump(const std::string& format, const std::string& filter) {
    return nfcapd_->Dump(format, filter);
  }
  std::string Softflowd(uint16_t port, int version) const {
    return nv::flowtest::SoftflowdCommand(dir_, "demo.pcapng", port, version);
  }
  fs::path dir_, home_;
  std::unique_ptr<nv::flowtest::Nfcapd> nfcapd_;
};

TEST_F(FlowReport, FlowAdapterMatrixMatchesNfdumpPairByPair) {
  const uint16_t port = FreeUdpPort();
  const fs::path csv = dir_ / "matrix.csv";
  std::thread report([&] {
    Shell(kReport + " --home " + home_.string() + " --flows udp:" + std::to_string(port) +
          "@127.0.0.1 --seconds 5 --table matrix --numeric --format csv --output " + csv.string());
  });
  nv::flowtest::WaitUdpListening(port);
  Shell(Softflowd(port, 10));
  report.join();

  std::map<std::string, std::pair<uint64_t, uint64_t>> ours, theirs;
  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line.rfind("Source,Destination,Packets,Octets", 0), 0u) << line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string src, dst, pk, oc;
    std::getline(ss, src, ',');
    std::getline(ss, dst, ',');
    std::getline(ss, pk, ',');
    std::getline(ss, oc, ',');
    auto& t = ours[src + " " + dst];
    t.first += std::stoull(pk);
    t.second += std::stoull(oc);
  }

  const uint16_t nf = StartNfcapd();
  Shell(Softflowd(nf, 10));
  std::stringstream dump(StopNfcapdAndDump("-A srcip,dstip -o 'fmt:%sa %da %pkt %byt'", "any"));
  std::string s, d;
  uint64_t p = 0, b = 0;
  while (dump >> s >> d >> p >> b) {
    // The Matrix's IP layer never shows an unset address (a DHCP client's
    // 0.0.0.0, a new IPv6 station's ::), for flows as for frames.
    if (s == "0.0.0.0" || d == "0.0.0.0" || s == "::" || d == "::") continue;
    auto& t = theirs[s + " " + d];
    t.first += p;
    t.second += b;
  }
  ASSERT_GT(theirs.size(), 100u);
  for (const auto& [pair, t] : theirs) {
    auto it = ours.find(pair);
    if (it == ours.end()) {
      ADD_FAILURE() << "missing pair " << pair;
      continue;
    }
    EXPECT_EQ(it->second, t) << pair;
  }
  for (const auto& [pair, t] : ours)
    if (!theirs.count(pair)) ADD_FAILURE() << "pair nfdump does not have: " << pair;
}

// Per source: the Host table's Packets Out and Octets Out are nfdump's
// totals by source address for every address that is set. Flow records from
// an unset address (a station's first packets from ::) share the exporter
// interface's made-up MACs with every other flow there; they must stay
// apart rather than be counted under whichever host came first.
TEST_F(FlowReport, HostTableSourceTotalsMatchNfdumpPerSource) {
  const uint16_t port = FreeUdpPort();
  const fs::path csv = dir_ / "host.csv";
  std::thread report([&] {
    Shell(kReport + " --home " + home_.string() + " --flows udp:" + std::to_string(port) +
          "@127.0.0.1 --seconds 5 --table host --numeric --format csv --output " + csv.string());
  });
  nv::flowtest::WaitUdpListening(port);
  Shell(Softflowd(port, 10));
  report.join();

  std::map<std::string, std::pair<uint64_t, uint64_t>> ours, theirs;
  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  ASSERT_EQ(line.rfind("Address,Total Packets,Total Octets,Activity (min.),Packets In,Octets In,Packets Out,Octets Out", 0),
            0u)
      << line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    ASSERT_GE(cells.size(), 8u) << line;
    const uint64_t p = std::stoull(cells[6]), b = std::stoull(cells[7]);
    if (p != 0) ours[cells[0]] = {p, b};
  }

  const uint16_t nf = StartNfcapd();
  Shell(Softflowd(nf, 10));
  std::stringstream dump(StopNfcapdAndDump("-A srcip -o 'fmt:%sa %pkt %byt'", "any"));
  std::string s;
  uint64_t p = 0, b = 0;
  bool unset_seen = false;
  while (dump >> s >> p >> b) {
    if (s == "0.0.0.0" || s == "::") {
      unset_seen = true;
      continue;
    }
    auto& t = theirs[s];
    t.first += p;
    t.second += b;
  }
  ASSERT_GT(theirs.size(), 20u);
  EXPECT_TRUE(unset_seen) << "the export has no flow from an unset address; the case is not exercised";
  EXPECT_EQ(ours, theirs);
}

// Two exporters into one collector port, one over IPv4 and one over IPv6,
// each exporting a capture of its own: with --segments every pair is a row
// per exporter and interface, each segment's rows are what nfdump gives for
// that exporter's flows alone, and --segment keeps only the one named.
using PairTotals = std::map<std::string, std::pair<uint64_t, uint64_t>>;

std::map<std::string, PairTotals> ReadSegmentCsv(const fs::path& csv, bool with_column) {
  std::map<std::string, PairTotals> by_segment;
  std::ifstream in(csv);
  std::string line;
  if (!std::getline(in, line)) return by_segment;
  EXPECT_EQ(line.rfind("Source,Destination,Packets,Octets", 0), 0u) << line;
  EXPECT_EQ(line.size() >= 8 && line.compare(line.size() - 8, 8, ",Segment") == 0, with_column) << line;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, ',');) cells.push_back(c);
    if (line.back() == ',') cells.push_back("");
    if (cells.size() < 4) continue;
    auto& t = by_segment[with_column ? cells.back() : std::string()][cells[0] + " " + cells[1]];
    t.first += std::stoull(cells[2]);
    t.second += std::stoull(cells[3]);
  }
  return by_segment;
}

PairTotals ReadNfdump(const std::string& text) {
  PairTotals pairs;
  std::stringstream dump(text);
  std::string s, d;
  uint64_t p = 0, b = 0;
  while (dump >> s >> d >> p >> b) {
    if (s == "0.0.0.0" || d == "0.0.0.0" || s == "::" || d == "::") continue;  // the IP layer shows no unset address
    auto& t = pairs[s + " " + d];
    t.first += p;
    t.second += b;
  }
  return pairs;
}

TEST_F(FlowReport, SegmentsAreRowsPerExporterWithNfdumpsTotals) {
  ASSERT_EQ(Shell(kDemo + " --seed 2 -o " + (dir_ / "other.pcapng").string()), 0);
  auto run = [&](const std::string& options, const fs::path& csv) {
    const uint16_t port = FreeUdpPort();
    std::thread report([&] {
      Shell(kReport + " --home " + home_.string() + " --flows udp:" + std::to_string(port) +
            " --seconds 6 --table matrix --numeric --format csv " + options + " --output " + csv.string());
    });
    nv::flowtest::WaitUdpListening(port);
    Shell(nv::flowtest::SoftflowdCommand(dir_, "demo.pcapng", port, 10, "127.0.0.1"));
    Shell(nv::flowtest::SoftflowdCommand(dir_, "other.pcapng", port, 9, "[::1]"));
    report.join();
  };
  const fs::path all = dir_ / "segments.csv", one = dir_ / "one.csv";
  run("--segments", all);
  run("--segment '::1 if 0'", one);

  // nfdump: one nfcapd per family, each exporter filtered by address and
  // input interface.
  nv::flowtest::Nfcapd v4(dir_, "127.0.0.1", "nf4"), v6(dir_, "::1", "nf6");
  const uint16_t p4 = v4.Start(), p6 = v6.Start();
  ASSERT_NE(p4, 0);
  ASSERT_NE(p6, 0);
  Shell(nv::flowtest::SoftflowdCommand(dir_, "demo.pcapng", p4, 10, "127.0.0.1"));
  Shell(nv::flowtest::SoftflowdCommand(dir_, "other.pcapng", p6, 9, "[::1]"));
  const std::string fmt = "-A srcip,dstip -o 'fmt:%sa %da %pkt %byt'";
  const PairTotals theirs4 = ReadNfdump(v4.Dump(fmt, "router ip 127.0.0.1 and in if 0"));
  const PairTotals theirs6 = ReadNfdump(v6.Dump(fmt, "router ip ::1 and in if 0"));
  ASSERT_GT(theirs4.size(), 100u);
  ASSERT_GT(theirs6.size(), 100u);

  const auto ours = ReadSegmentCsv(all, true);
  ASSERT_EQ(ours.size(), 2u);
  ASSERT_TRUE(ours.count("127.0.0.1 if 0"));
  ASSERT_TRUE(ours.count("::1 if 0"));
  EXPECT_EQ(ours.at("127.0.0.1 if 0"), theirs4);
  EXPECT_EQ(ours.at("::1 if 0"), theirs6);
  // The two captures share pairs, so some rows appear once per segment.
  size_t shared = 0;
  for (const auto& [pair, t] : theirs4) shared += theirs6.count(pair);
  EXPECT_GT(shared, 0u);

  const auto only = ReadSegmentCsv(one, false);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only.begin()->second, theirs6);
}

// pmacct's sFlow probe (pmacctd with the sfprobe plugin, sampling every
// frame) replays the capture file into our collector: the Matrix pair by
// pair is what tshark reads from the file (sFlow's frame lengths count the
// FCS, which the capture's do not).
TEST_F(FlowReport, PmacctSflowProbeGivesTheCapturesPairs) {
  if (!Have("pmacctd")) GTEST_SKIP() << "pmacctd (Debian package pmacct) is not installed";
  const fs::path pcap = dir_ / "demo.pcap";
  ASSERT_EQ(Shell("tshark -r " + (dir_ / "demo.pcapng").string() + " -F pcap -w " + pcap.string() + " 2>/dev/null"), 0);
  const uint16_t port = FreeUdpPort();
  {
    std::ofstream conf(dir_ / "pmacctd.conf");
    conf << "daemonize: false\npcap_savefile: " << pcap.string() << "\nplugins: sfprobe\nsfprobe_receiver: 127.0.0.1:"
         << port << "\nsfprobe_agentip: 127.0.0.1\nsampling_rate: 1\n";
  }
  const fs::path csv = dir_ / "sflow.csv";
  std::thread report([&] {
    Shell(kReport + " --home " + home_.string() + " --flows udp:" + std::to_string(port) +
          "@127.0.0.1 --seconds 10 --table matrix --numeric --format csv --output " + csv.string() + " 2>/dev/null");
  });
  nv::flowtest::WaitUdpListening(port);
  // It reads the file to its end and exits; its status at that exit varies
  // (its plugin may go first), so the rows themselves are the check.
  Shell("timeout 60 pmacctd -f " + (dir_ / "pmacctd.conf").string() + " >" + (dir_ / "pmacctd.log").string() + " 2>&1");
  report.join();
  const auto ours = ReadSegmentCsv(csv, false);
  ASSERT_EQ(ours.size(), 1u) << Slurp(dir_ / "pmacctd.log");

  // tshark: every IP frame's pair; a broadcast frame's destination as the
  // Matrix shows it.
  const fs::path ts = dir_ / "pairs.txt";
  ASSERT_EQ(Shell("tshark -r " + pcap.string() + " -Y 'ip or ipv6' -T fields -E separator=/t -e eth.dst -e ip.src "
                  "-e ipv6.src -e ip.dst -e ipv6.dst -e frame.len > " + ts.string() + " 2>/dev/null"), 0);
  PairTotals theirs;
  std::ifstream in(ts);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
    if (f.size() < 6) continue;
    const std::string src = !f[1].empty() ? f[1] : f[2];
    std::string dst = !f[3].empty() ? f[3] : f[4];
    if (src == "0.0.0.0" || dst == "0.0.0.0" || src == "::" || dst == "::") continue;
    if (f[0] == "ff:ff:ff:ff:ff:ff" && !f[1].empty()) dst = "255.255.255.255";
    auto& t = theirs[src + " " + dst];
    t.first += 1;
    t.second += std::stoull(f[5]);
  }
  ASSERT_GT(theirs.size(), 100u);
  // pmacctd's probe leaves out a very few frames of the file (3 of 20,852
  // here, in two pairs; nothing on our side counts a drop): those pairs may
  // fall short by a frame or two, none may exceed the file, every other
  // pair is exact.
  const PairTotals& mine = ours.begin()->second;
  uint64_t frames = 0, short_frames = 0;
  size_t short_pairs = 0;
  for (const auto& [pair, t] : theirs) {
    frames += t.first;
    auto it = mine.find(pair);
    const std::pair<uint64_t, uint64_t> got = it == mine.end() ? std::pair<uint64_t, uint64_t>{0, 0} : it->second;
    EXPECT_LE(got.first, t.first) << pair;
    EXPECT_LE(got.second, t.second) << pair;
    if (got != t) {
      ++short_pairs;
      short_frames += t.first - std::min(got.first, t.first);
    }
  }
  for (const auto& [pair, t] : mine)
    if (!theirs.count(pair)) ADD_FAILURE() << "pair tshark does not have: " << pair;
  EXPECT_LE(short_pairs, theirs.size() / 50) << "pairs short of the file's counts";
  EXPECT_LE(short_frames * 1000, frames) << short_frames << " of " << frames << " frames missing";
}

TEST_F(FlowReport, SegmentOptionsAreChecked) {
  const std::string base = kReport + " --home " + home_.string() + " --replay " + (dir_ / "demo.pcapng").string();
  EXPECT_EQ(Shell(base + " --table matrix --segment '192.0.2.1' 2>/dev/null >/dev/null"), 2);
  EXPECT_EQ(Shell(base + " --table matrix --segment 'host if 2' 2>/dev/null >/dev/null"), 2);
  EXPECT_EQ(Shell(base + " --table console --segments 2>/dev/null >/dev/null"), 2);
  // A capture file has no segments: the column is there and empty.
  const fs::path csv = dir_ / "replay.csv";
  ASSERT_EQ(Shell(base + " --table host --numeric --segments --format csv --output " + csv.string()), 0);
  std::ifstream in(csv);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.substr(line.size() - 8), ",Segment");
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    EXPECT_EQ(line.back(), ',') << line;
  }
  EXPECT_GT(rows, 10);
}

TEST_F(FlowReport, ExportedReplayReadsBackWithTheCapturesTotals) {
  const uint16_t nf = StartNfcapd();
  ASSERT_EQ(Shell(kReport + " --home " + home_.string() + " --replay " + (dir_ / "demo.pcapng").string() +
                  " --table console --export-ipfix 127.0.0.1:" + std::to_string(nf) + " > /dev/null"), 0);
  std::stringstream dump(StopNfcapdAndDump("-o 'fmt:%pkt %byt'", "any"));
  uint64_t p = 0, b = 0, packets = 0, octets = 0;
  while (dump >> p >> b) {
    packets += p;
    octets += b;
  }
  // tshark's count of the same file's IPv4 and IPv6 frames and their octets.
  const fs::path ts = dir_ / "tshark.txt";
  ASSERT_EQ(Shell("tshark -r " + (dir_ / "demo.pcapng").string() +  " -Y 'ip or ipv6' -T fields -e frame.len > " + ts.string() +
                  " 2>/dev/null"), 0);
  std::ifstream in(ts);
  uint64_t frames = 0, bytes = 0, len = 0;
  while (in >> len) {
    ++frames;
    bytes += len;
  }
  ASSERT_GT(frames, 10000u);
  EXPECT_EQ(packets, frames);
  EXPECT_EQ(octets, bytes);
}

// The reviewer's datagrams at a netvane-report collector (no exporter
// programs needed): a 2^62-octet one-packet IPFIX record and an sFlow
// sample of length and rate 2^32 - 1 are dropped and named in the warning;
// an sFlow sample of 1 in 3,000,000 of a 1514-octet frame shows
// 4,542,000,000 octets in the Host table and in the console alike.
TEST(FlowReportHostile, ImplausibleCountsAreDroppedAndLargeOnesExact) {
  const fs::path dir = fs::temp_directory_path() / ("nv-flowhostile-" + std::to_string(getpid()));
  fs::create_directories(dir / "home");
  auto u16 = [](std::vector<uint8_t>& b, uint32_t v) { b.push_back(v >> 8); b.push_back(v & 0xff); };
  auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) { u16(b, v >> 16); u16(b, v & 0xffff); };
  auto u64 = [&](std::vector<uint8_t>& b, uint64_t v) { u32(b, v >> 32); u32(b, v & 0xffffffffu); };
  std::vector<uint8_t> ipfix;
  u16(ipfix, 10); u16(ipfix, 16 + 24 + 28); u32(ipfix, 1700000000); u32(ipfix, 0); u32(ipfix, 1);
  u16(ipfix, 2); u16(ipfix, 24); u16(ipfix, 256); u16(ipfix, 4);
  for (uint32_t f : {8u, 4u, 12u, 4u, 1u, 8u, 2u, 8u}) u16(ipfix, f);
  u16(ipfix, 256); u16(ipfix, 28); u32(ipfix, 0x0a000001); u32(ipfix, 0x0a000002); u64(ipfix, 1ull << 62); u64(ipfix, 1);
  auto sflow = [&](uint32_t rate, uint32_t frame_length) {
    std::vector<uint8_t> frame = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00, 0x45, 0, 0x05, 0xdc, 0, 0, 0, 0,
                                  64, 6, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2, 0x9c, 0x40, 0x01, 0xbb};
    frame.resize(56, 0);
    std::vector<uint8_t> d;
    u32(d, 5); u32(d, 1); u32(d, 0x7f000001); u32(d, 0); u32(d, 1); u32(d, 5000); u32(d, 1);
    u32(d, 1); u32(d, 32 + 8 + 16 + frame.size());
    u32(d, 1); u32(d, 3); u32(d, rate); u32(d, rate); u32(d, 0); u32(d, 3); u32(d, 4); u32(d, 1);
    u32(d, 1); u32(d, 16 + frame.size()); u32(d, 1); u32(d, frame_length); u32(d, 4); u32(d, frame.size());
    d.insert(d.end(), frame.begin(), frame.end());
    return d;
  };
  auto run = [&](const std::string& table, std::string* warning) {
    const uint16_t port = FreeUdpPort();
    const fs::path out = dir / (table + ".csv"), err = dir / (table + ".err");
    int rc = -1;
    std::thread report([&] {
      rc = Shell(kReport + " --home " + (dir / "home").string() + " --flows udp:" + std::to_string(port) +
                 " --seconds 3 --table " + table + " --numeric --format csv --output " + out.string() + " 2>" +
                 err.string());
    });
    EXPECT_TRUE(nv::flowtest::WaitUdpListening(port));
    EXPECT_TRUE(nv::flowtest::SendTo(port, ipfix));
    EXPECT_TRUE(nv::flowtest::SendTo(port, sflow(0xffffffffu, 0xffffffffu)));
    EXPECT_TRUE(nv::flowtest::SendTo(port, sflow(3'000'000, 1518)));  // sFlow counts the FCS
    report.join();
    EXPECT_EQ(rc, 0);
    *warning = Slurp(err);
    return Slurp(out);
  };
  std::string warning;
  const std::string host = run("host", &warning);
  EXPECT_NE(warning.find("did not count 2 of what 3 datagrams carried (1 octets per packet, 1 sampling rate)"),
            std::string::npos) << warning;
  EXPECT_NE(host.find("\n10.0.0.1,3000000,4542000000,"), std::string::npos) << host;
  EXPECT_NE(host.find("\n10.0.0.2,3000000,4542000000,"), std::string::npos) << host;
  const std::string console = run("console", &warning);
  EXPECT_NE(console.find("\nPackets,Total,3000000,100.00%,4542000000,"), std::string::npos) << console;
  fs::remove_all(dir);
}

TEST_F(FlowReport, BadFlowOptionsAreUsageErrors) {
  EXPECT_EQ(Shell(kReport + " --flows udp:0 --seconds 1 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --flows udp:2055 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --flows udp:2055 --replay x --seconds 1 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --replay " + (dir_ / "demo.pcapng").string() +
                  " --table console --export-ipfix nohost.invalid:4739 >/dev/null 2>&1"), 1);
}

}  // namespace
