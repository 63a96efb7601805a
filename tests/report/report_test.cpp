// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report end to end on the demo capture, checked against totals this
// test computes from the same file with its own reader; and its command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

struct Result {
  int status = -1;
  std::string out, err;
};

Result Exec(const std::string& args, const fs::path& dir) {
  Result r;
  fs::path o = dir / "stdout.txt", e = dir / "stderr.txt";
  std::string cmd = "TZ=UTC " + kReport + " " + args + " >" + o.string() + " 2>" + e.string();
  int s = std::system(cmd.c_str());
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  r.out = slurp(o);
  r.err = slurp(e);
  return r;
}

std::vector<std::vector<std::string>> Split(const std::string& text, char sep) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
      size_t p = line.find(sep, start);
      f.push_back(line.substr(start, p == std::string::npos ? std::string::npos : p - start));
      if (p == std::string::npos) break;
      start = p + 1;
    }
    rows.push_back(f);
  }
  return rows;
}

// ---------------------------------------------------------------- independent reading

struct Frame {
  int64_t ts;
  uint32_t len;
  uint8_t dmac[6], smac[6];
  uint32_t dip = 0, sip = 0;  // network order as loaded
  bool v6 = false;            // IPv6: the addresses are dip6/sip6
  std::array<uint8_t, 16> dip6{}, sip6{};
  bool ports = false;         // TCP or UDP header seen
  uint16_t dport = 0, sport = 0;
};

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A pcapng reader for what the demo tool writes: SHB, IDB, EPB, little-endian,
// microsecond time stamps.
std::vector<Frame> ReadPcapng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Frame> frames;
  size_t off = 0;
  while (off + 12 <= d.size()) {
    uint32_t type = Le32(&d[off]), blen = Le32(&d[off + 4]);
    if (blen < 12 || off + blen > d.size()) break;
    if (type == 6) {
      const uint8_t* b = &d[off + 8];
      uint64_t ts = (uint64_t(Le32(b + 4)) << 32) | Le32(b + 8);
      uint32_t cap = Le32(b + 12), orig = Le32(b + 16);
      const uint8_t* p = b + 20;
      Frame f{};
      f.ts = static_cast<int64_t>(ts);
      f.len = orig < cap ? cap : orig;
      std::memcpy(f.dmac, p, 6);
      std::memcpy(f.smac, p + 6, 6);
      uint16_t et = Be16(p + 12);
      const uint8_t* l3 = p + 14;
      const uint8_t* end = p + cap;
      auto transport = [&](uint8_t proto, const uint8_t* l4) {
        if ((proto == 6 || proto == 17) && l4 + 4 <= end) {
          f.ports = true;
          f.sport = Be16(l4);
          f.dport = Be16(l4 + 2);
        }
      };
      if (et == 0x0800 && l3 + 20 <= end) {
        std::memcpy(&f.sip, l3 + 12, 4);
        std::memcpy(&f.dip, l3 + 16, 4);
        if ((Be16(l3 + 6) & 0x1FFF) == 0) transport(l3[9], l3 + (l3[0] & 0x0F) * 4);
      } else if (et == 0x86DD && l3 + 40 <= end) {
        f.v6 = true;
        std::memcpy(f.sip6.data(), l3 + 8, 16);
        std::memcpy(f.dip6.data(), l3 + 24, 16);
        transport(l3[6], l3 + 40);
      }
      frames.push_back(f);
    }
    off += blen;
  }
  return frames;
}

// The traffic lookup the report must have built: the merge rules applied,
// every frame stamped with its own second.
struct Rec {
  uint32_t dip, sip;
  bool v6 = false;
  std::array<uint8_t, 16> dip6{}, sip6{};
  uint8_t dmac[6], smac[6];
  uint32_t packets = 0, octets = 0, activity = 0;
  int32_t last = 0;
  bool by_ip = false;  // made by a frame with an IP pair
};

std::vector<Rec> ReferenceLookup(const std::vector<Frame>& frames) {
  std::vector<Rec> recs;
  if (frames.empty()) return recs;
  for (const Frame& f : frames) {
    const int32_t stamp = static_cast<int32_t>(f.ts / 1000000);
    static const std::array<uint8_t, 16> kNone{};
    bool by_ip = f.v6 ? f.dip6 != kNone && f.sip6 != kNone : f.dip && f.sip;
    Rec* hit = nullptr;
    // A frame without an IP pair joins only a record without one.
    for (Rec& r : recs) {
      if (r.by_ip != by_ip) continue;
      bool ip_match = f.v6 ? r.v6 && r.dip6 == f.dip6 && r.sip6 == f.sip6 : !r.v6 && r.dip == f.dip && r.sip == f.sip;
      if (by_ip ? ip_match : (!std::memcmp(r.dmac, f.dmac, 6) && !std::memcmp(r.smac, f.smac, 6))) {
        hit = &r;
        break;
      }
    }
    if (!hit) {
      recs.push_back(Rec{f.dip, f.sip, f.v6, f.dip6, f.sip6, {}, {}});
      hit = &recs.back();
      hit->by_ip = by_ip;
      std::memcpy(hit->dmac, f.dmac, 6);
      std::memcpy(hit->smac, f.smac, 6);
    }
    hit->packets += 1;
    hit->octets += f.len;
    if (stamp > hit->last) {
      hit->last = stamp;
      hit->activity += 1;
    }
  }
  return recs;
}

// IPv6 text from the C library, as the independent writer of RFC 5952 text.
std::string Text6(const std::array<uint8_t, 16>& a) {
  char buf[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, a.data(), buf, sizeof buf) ? buf : "";
}

std::string Dotted(uint32_t ip) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

struct HostTotals {
  uint32_t pin = 0, pout = 0, oin = 0, oout = 0, bcast = 0, mcast = 0, activity = 0;
};

class DemoReport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kReport) || !fs::exists(kDemo)) return;
    dir_ = fs::temp_directory_path() / ("nv-report-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "home");
    capture_ = (dir_ / "demo.pcapng").string();
    std::string cmd = kDemo + " --seed 1 -o " + capture_ + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) capture_.clear();
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (capture_.empty()) GTEST_SKIP() << "netvane-report or netvane-demo-capture not built";
  }
  Result Report(const std::string& args) { return Exec("--replay " + capture_ + " --home " + (dir_ / "home").string() + " " + args, dir_); }

  static fs::path dir_;
  static std::string capture_;
};
fs::path DemoReport::dir_;
std::string DemoReport::capture_;

TEST_F(DemoReport, HostTableMatchesTheFile) {
  Result r = Report("--table host --numeric");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  ASSERT_GT(rows.size(), 10u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Address", "Total Packets", "Total Octets", "Activity (min.)",
                                               "Packets In", "Octets In", "Packets Out", "Octets Out", "Broadcast",
                                               "Multicast", "IP Packet Type", "First Time Stamp", "Last Time Stamp"}));
  std::map<std::string, HostTotals> expect;
  for (const Rec& rec : ReferenceLookup(ReadPcapng(capture_))) {
    static const uint8_t kZero[6] = {}, kOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    static const std::array<uint8_t, 16> kNone{};
    if (!std::memcmp(rec.dmac, kZero, 6) || !std::memcmp(rec.smac, kZero, 6)) continue;
    if (rec.v6 ? rec.dip6 == kNone || rec.sip6 == kNone : !rec.dip || !rec.sip) continue;
    bool bcast = !std::memcmp(rec.dmac, kOnes, 6);
    // IPv6 has no broadcast address: a broadcast frame keeps its destination.
    HostTotals& d = expect[rec.v6 ? Text6(rec.dip6) : bcast ? "255.255.255.255" : Dotted(rec.dip)];
    d.pin += rec.packets;
    d.oin += rec.octets;
    d.activity += rec.activity;
    HostTotals& s = expect[rec.v6 ? Text6(rec.sip6) : Dotted(rec.sip)];
    s.pout += rec.packets;
    s.oout += rec.octets;
    s.activity += rec.activity;
    if (bcast)
      s.bcast += rec.packets;
    else if (rec.v6 ? rec.dip6[0] == 0xFF : (rec.dip & 0xFF) == 224)
      s.mcast += rec.packets;
  }
  ASSERT_EQ(rows.size() - 1, expect.size());
  uint64_t last_out = UINT64_MAX;
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    ASSERT_EQ(row.size(), 13u);
    SCOPED_TRACE(row[0]);
    ASSERT_TRUE(expect.count(row[0]));
    const HostTotals& x = expect[row[0]];
    EXPECT_EQ(row[4], std::to_string(x.pin));
    EXPECT_EQ(row[5], std::to_string(x.oin));
    EXPECT_EQ(row[6], std::to_string(x.pout));
    EXPECT_EQ(row[7], std::to_string(x.oout));
    EXPECT_EQ(row[1], std::to_string(x.pin + x.pout));
    EXPECT_EQ(row[8], std::to_string(x.bcast));
    EXPECT_EQ(row[9], std::to_string(x.mcast));
    char act[32];
    std::snprintf(act, sizeof act, "%.2f", x.activity / 300.0);
    EXPECT_EQ(row[3], act);
    // Octets Out, descending: the default sort of the Host table.
    uint64_t out = std::stoull(row[7]);
    EXPECT_LE(out, last_out);
    last_out = out;
  }
}

TEST_F(DemoReport, MacLayerMatrixCountsEveryFrameOnce) {
  Result r = Report("--table matrix --layer mac --numeric --format csv");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, ',');
  ASSERT_GT(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "Source");
  uint64_t packets = 0, octets = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 8u);
    EXPECT_EQ(rows[i][0].size(), 12u);
    EXPECT_EQ(rows[i][5], "N/A");  // no packet type in the MAC layer
    packets += std::stoull(rows[i][2]);
    octets += std::stoull(rows[i][3]);
  }
  uint64_t want_packets = 0, want_octets = 0;
  for (const Frame& f : ReadPcapng(capture_)) {
    ++want_packets;
    want_octets += f.len;
  }
  EXPECT_EQ(packets, want_packets);
  EXPECT_EQ(octets, want_octets);
}

TEST_F(DemoReport, ServiceTableMatchesThePorts) {
  Result r = Report("--table service --numeric --max-service-lookup 100000 --sort service:asc");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  std::map<std::string, std::array<uint64_t, 4>> expect;  // packets in, octets in, packets out, octets out
  for (const Frame& f : ReadPcapng(capture_)) {
    if (!f.ports) continue;
    auto& d = expect[std::to_string(f.dport)];
    d[0] += 1;
    d[1] += f.len;
    auto& s = expect[std::to_string(f.sport)];
    s[2] += 1;
    s[3] += f.len;
  }
  ASSERT_EQ(rows.size() - 1, expect.size());
  for (size_t i = 1; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i][0]);
    ASSERT_TRUE(expect.count(rows[i][0]));
    const auto& x = expect[rows[i][0]];
    EXPECT_EQ(rows[i][4], std::to_string(x[0]));
    EXPECT_EQ(rows[i][5], std::to_string(x[1]));
    EXPECT_EQ(rows[i][6], std::to_string(x[2]));
    EXPECT_EQ(rows[i][7], std::to_string(x[3]));
    if (i > 1) {
      EXPECT_LT(rows[i - 1][0], rows[i][0]);  // ascending by name
    }
  }
}

// --client-ports: the ports neither in the service-port book (the rows the
// plain table names "name (port)") nor below 1024 are one row, whose
// counts are those of their frames; every other row is as before.
TEST_F(DemoReport, ClientPortsAreOneRowWithTheirFramesCounts) {
  Result plain = Report("--table service --max-service-lookup 100000");
  Result grouped = Report("--table service --client-ports --max-service-lookup 100000");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(grouped.status, 0) << grouped.err;
  std::set<uint16_t> booked;
  std::map<std::string, std::vector<std::string>> plain_rows;
  for (const auto& row : Split(plain.out, '\t')) {
    plain_rows[row[0]] = row;
    const size_t open = row[0].rfind(" (");
    if (open != std::string::npos && row[0].back() == ')') booked.insert(uint16_t(std::stoul(row[0].substr(open + 2))));
  }
  ASSERT_FALSE(booked.empty());
  std::array<uint64_t, 4> client{};  // packets in, octets in, packets out, octets out
  for (const Frame& f : ReadPcapng(capture_)) {
    if (!f.ports) continue;
    if (f.dport >= 1024 && !booked.count(f.dport)) client[0] += 1, client[1] += f.len;
    if (f.sport >= 1024 && !booked.count(f.sport)) client[2] += 1, client[3] += f.len;
  }
  ASSERT_GT(client[0] + client[2], 0u);
  bool found = false;
  for (const auto& row : Split(grouped.out, '\t')) {
    if (row[0] == "Client ports") {
      found = true;
      EXPECT_EQ(row[4], std::to_string(client[0]));
      EXPECT_EQ(row[5], std::to_string(client[1]));
      EXPECT_EQ(row[6], std::to_string(client[2]));
      EXPECT_EQ(row[7], std::to_string(client[3]));
      continue;
    }
    SCOPED_TRACE(row[0]);
    // A plain number is a port the book does not know: below 1024 here.
    if (row[0].find(' ') == std::string::npos && row[0] != "Service") EXPECT_LT(std::stoul(row[0]), 1024u);
    ASSERT_TRUE(plain_rows.count(row[0]));
    EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 8),
              std::vector<std::string>(plain_rows[row[0]].begin() + 1, plain_rows[row[0]].begin() + 8));
  }
  EXPECT_TRUE(found);
  // Off by default: no such row.
  EXPECT_EQ(plain.out.find("Client ports"), std::string::npos);
  // Only the Service table takes it.
  EXPECT_EQ(Report("--table host --client-ports").status, 2);
}

TEST_F(DemoReport, ChartFeedEndsWithOthers) {
  Result r = Report("--table matrix --chart --numeric --two-way --sort packets+octets");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.back()[0], "Others");
  EXPECT_NE(rows[0][0].find(" <-> "), std::string::npos);
  for (size_t i = 1; i + 1 < rows.size(); ++i) EXPECT_GE(std::stoull(rows[i - 1][1]), std::stoull(rows[i][1]));
}

TEST_F(DemoReport, NamesComeFromTheDatabasesUnlessNumeric) {
  Result named = Report("--table service");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("domain (53)"), std::string::npos);
  Result host = Report("--table host --layer mac --addr-mode 2");
  ASSERT_EQ(host.status, 0) << host.err;
  EXPECT_NE(host.out.find("Broadcast\t"), std::string::npos);
  // The home is only read.
  EXPECT_TRUE(fs::is_empty(dir_ / "home"));
}

TEST_F(DemoReport, FilterProfileOfTheHome) {
  Result missing = Report("--table host --numeric --filter 2");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--filter 2"), std::string::npos);
  // Profile 2 keeps only the gateway: include mode, one single address.
  std::string content(172, '\0');
  uint32_t mask = 0xFFFFFFFF, mode = 1;
  uint16_t count = 1;
  const uint8_t gw[4] = {192, 168, 10, 1}, key[4] = {1, 10, 168, 192};
  std::memcpy(&content[0], &mask, 4);
  std::memcpy(&content[4], &mode, 4);
  std::memcpy(&content[8], &count, 2);
  std::memcpy(&content[12], gw, 4);
  std::memcpy(&content[20], key, 4);
  std::string hex;
  unsigned sum = 0;
  char b[3];
  for (unsigned char c : content) {
    std::snprintf(b, sizeof b, "%02X", c);
    hex += b;
    sum += c;
  }
  std::snprintf(b, sizeof b, "%02X", sum & 0xFF);
  hex += b;
  std::ofstream(dir_ / "home" / "filter.ini") << "[General]\nCount=3\nNext=1\n[Filter2]\nName=Gateway\nContent=" << hex
                                              << "\n";
  Result r = Report("--table host --numeric --filter 2");
  fs::remove(dir_ / "home" / "filter.ini");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = Split(r.out, '\t');
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "192.168.10.1");
}

TEST_F(DemoReport, OutputFileAndSettingsDefaults) {
  std::ofstream(dir_ / "home" / "settings.ini") << "[Log]\nSortBy=32769\nProtocolLayer=0\n";  // column 1 ascending, MAC layer
  fs::path out = dir_ / "host.tsv";
  Result r = Report("--table host --numeric --output " + out.string());
  fs::remove(dir_ / "home" / "settings.ini");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  auto rows = Split(ss.str(), '\t');
  ASSERT_GT(rows.size(), 2u);
  EXPECT_EQ(rows[1][0].size(), 12u);  // MAC layer from the settings
  for (size_t i = 2; i < rows.size(); ++i) EXPECT_LT(rows[i - 1][0], rows[i][0]);
}

// A lookup too small for the capture gives a partial table, and the report
// says so on the error stream (the status stays 0: the rows are what the
// window would show).
TEST_F(DemoReport, AFullLookupIsReportedAsPartial) {
  // The smallest lookup with no budget to grow into.
  Result small = Report("--table matrix --layer mac --numeric --max-lookup 256 --lookup-budget 0");
  ASSERT_EQ(small.status, 0) << small.err;
  auto rows = Split(small.out, '\t');
  EXPECT_LE(rows.size(), 257u);  // the header and at most one row a lookup record
  // How many frames were not counted: those the table is missing.
  Result whole = Report("--table matrix --layer mac --numeric");
  ASSERT_EQ(whole.status, 0) << whole.err;
  auto sum = [](const std::vector<std::vector<std::string>>& r) {
    uint64_t n = 0;
    for (size_t i = 1; i < r.size(); ++i) n += std::stoull(r[i][2]);
    return n;
  };
  const uint64_t missing = sum(Split(whole.out, '\t')) - sum(rows);
  ASSERT_GT(missing, 0u);
  EXPECT_NE(small.err.find("netvane-report: warning: The traffic lookup is full (256 records, lookup budget 0 MiB): " +
                           std::to_string(missing) + " frames of new pairs were not counted; --lookup-budget sets a "
                           "larger budget"),
            std::string::npos)
      << small.err;
  // With the default budget the same lookup grows and nothing is missing.
  Result grown = Report("--table matrix --layer mac --numeric --max-lookup 256");
  ASSERT_EQ(grown.status, 0) << grown.err;
  EXPECT_EQ(grown.err.find("is full"), std::string::npos) << grown.err;
  EXPECT_EQ(grown.out, whole.out);
}

// ---------------------------------------------------------------- command line

TEST(ReportCommandLine, UsageErrorsAndBadCaptures) {
  if (!fs::exists(kReport)) GTEST_SKIP() << "netvane-report not built";
  fs::path dir = fs::temp_directory_path() / ("nv-report-cli-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "garbage.pcap") << "this is not a capture file at all";
  // A pcap header promising a 1000-byte record that is not there.
  {
    std::ofstream t(dir / "truncated.pcap", std::ios::binary);
    const uint8_t hdr[24] = {0xD4, 0xC3, 0xB2, 0xA1, 2, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0};
    const uint8_t rec[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 3, 0, 0, 0xE8, 3, 0, 0};
    t.write(reinterpret_cast<const char*>(hdr), sizeof hdr);
    t.write(reinterpret_cast<const char*>(rec), sizeof rec);
    t.write("abc", 3);
  }
  const std::string home = " --home " + (dir / "home").string();
  struct Case {
    std::string args;
    int status;
    std::string err;  // part of the reason
  };
  const std::vector<Case> cases = {
      {"--table matrix" + home, 2, "--replay"},
      {"--replay x.pcap" + home, 2, "--table"},
      {"--replay x.pcap --table alarms-and-more" + home, 2, "unknown --table"},
      {"--replay x.pcap --table host --two-way" + home, 2, "--two-way does not apply"},
      {"--replay x.pcap --table service --layer ip" + home, 2, "--layer does not apply"},
      {"--replay x.pcap --table matrix --layer tcp" + home, 2, "ip or mac"},
      {"--replay x.pcap --table matrix --format xml" + home, 2, "tsv or csv"},
      {"--replay x.pcap --table matrix --sort bogus" + home, 2, "unknown column"},
      {"--replay x.pcap --table host --sort packets" + home, 2, "ambiguous"},
      {"--replay x.pcap --table matrix --chart --sort source" + home, 2, "not a chart measure"},
      {"--replay x.pcap --interface eth0 --seconds 1 --table matrix" + home, 2, "either"},
      {"--interface eth0 --table matrix" + home, 2, "--seconds"},
      {"--interface eth0 --seconds 1 --capture-sockets 17 --table console" + home, 2, "from 0 to 16"},
      {"--interface eth0 --seconds 1 --capture-sockets two --table console" + home, 2, "--capture-sockets"},
      {"--replay x.pcap --capture-sockets 2 --table console" + home, 2, "goes with --interface"},
      {"--replay x.pcap --table matrix --frobnicate" + home, 2, "unknown option"},
      // Lookup sizes out of range, a lookup of no records above all.
      {"--replay x.pcap --table matrix --max-lookup 0" + home, 2, "--max-lookup needs a number from 256 to 1048576"},
      {"--replay x.pcap --table matrix --max-lookup 255" + home, 2, "from 256"},
      {"--replay x.pcap --table matrix --max-lookup 1048577" + home, 2, "to 1048576"},
      {"--replay x.pcap --table service --max-service-lookup 0" + home, 2, "--max-service-lookup needs a number"},
      {"--replay x.pcap --table host --lookup-budget 16385" + home, 2, "--lookup-budget needs a number of MiB from 0 to 16384"},
      {"--replay x.pcap --table host --lookup-budget -1" + home, 2, "--lookup-budget"},
      {"--replay " + (dir / "missing.pcap").string() + " --table matrix" + home, 1, "missing.pcap"},
      {"--replay " + (dir / "garbage.pcap").string() + " --table matrix" + home, 1, "garbage.pcap"},
      {"--replay " + (dir / "truncated.pcap").string() + " --table host" + home, 3, "truncated.pcap"},
      {"--help", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Exec(c.args, dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // A capture that cannot be read is named once in the reason.
    if (c.status == 1 || c.status == 3) {
      const size_t at = r.err.find(c.err);
      EXPECT_EQ(r.err.find(c.err, at + 1), std::string::npos) << r.err;
    }
    if (c.status == 1 || c.status == 2) {
      EXPECT_TRUE(r.out.empty());
    }
  }
  EXPECT_NE(Exec("--help", dir).out.find("usage: netvane-report"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
