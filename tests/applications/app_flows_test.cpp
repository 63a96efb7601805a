// SPDX-License-Identifier: GPL-3.0-or-later
// The application table on the demo capture, read with nDPI through the
// engine and through netvane-report, against ndpiReader (libndpi-bin) on the
// same file: every application's packets and octets are ndpiReader's, every
// frame is counted once (frames without an IP flow under "Others"), and the
// server names the TLS and HTTP flows carry reach the name sink.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "applications/app_flows.h"
#include "capture/frame_parser.h"
#include "ndpi_reader.h"

namespace {

namespace fs = std::filesystem;
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";
const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

using nv::testing::Counts;
using nv::testing::FramesIn;
using nv::testing::Out;

class Applications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("nv_apps_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    capture_ = (*dir_ / "office.pcapng").string();
    ASSERT_EQ(std::system((kDemo + " --seed 1 -o " + capture_ + " >/dev/null").c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  static std::map<std::string, Counts> NdpiReader(const std::string& file = capture_) {
    return nv::testing::NdpiReaderProtocols(file);
  }
  static bool HaveReader() { return nv::testing::HaveNdpiReader(); }

  // The report's table on `file` against ndpiReader's, every frame once.
  static void CompareReport(const std::string& file, size_t min_apps) {
  auto want = NdpiReader(file);
  ASSERT_GE(want.size(), min_apps) << "ndpiReader gave no protocol list";
  std::string text = Out(kReport + " --replay " + file + " --home " + (*dir_ / "home").string() +
                         " --table applications");
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.substr(0, 21), "Application\tCategory\t");
  std::map<std::string, Counts> got;
  uint64_t frames = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
    ASSERT_EQ(f.size(), 10u) << line;
    Counts c{std::stoull(f[2]) + std::stoull(f[4]), std::stoull(f[3]) + std::stoull(f[5])};
    frames += c.packets;
    if (f[0] != "Others") got[f[0]] = c;
  }
  for (const auto& [name, c] : want) {
    ASSERT_TRUE(got.count(name)) << name << " missing\n" << text;
    EXPECT_EQ(got[name].packets, c.packets) << name;
    EXPECT_EQ(got[name].octets, c.octets) << name;
  }
  EXPECT_EQ(got.size(), want.size()) << text;
  // Every frame of the file once, the IP ones under an application.
  const uint64_t in_file = FramesIn(file);
  ASSERT_GT(in_file, 0u) << file;
  EXPECT_EQ(frames, in_file);
  }

  static fs::path* dir_;
  static std::string capture_;
};
fs::path* Applications::dir_ = nullptr;
std::string Applications::capture_;

TEST_F(Applications, TheReportsTableHasNdpiReadersCountsAndEveryFrameOnce) {
  if (!HaveReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  CompareReport(capture_, 10);
}

// Minimum frames, nearly every one a flow of its own that never carries
// data: the table's guesses by port and address are ndpiReader's.
TEST_F(Applications, MinimumFramesOfAFlowEachAreGuessedAsNdpiReaderDoes) {
  if (!HaveReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  const std::string large = (*dir_ / "large.pcapng").string();
  ASSERT_EQ(std::system((kDemo + " --large 20000 -o " + large + " >/dev/null").c_str()), 0);
  CompareReport(large, 5);
}

// Each host's busiest applications (the Host table's Applications column)
// are those of ndpiReader's flows on the same file: by octets both ways of
// the flows the host is either end of, the three busiest, ties by id.
TEST_F(Applications, EachHostsBusiestApplicationsAreThoseOfNdpiReadersFlows) {
  if (!HaveReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  std::map<std::string, std::map<std::pair<int, std::string>, uint64_t>> by_host;  // host -> (id, name) -> octets
  {
    std::istringstream in(Out("ndpiReader -i " + capture_ + " -v 2 2>/dev/null"));
    // "<->" for a flow both ways, "->" for one heard one way only.
    std::regex flow(R"(^\s+\d+\s+\S+\s+(\S+)\s+<?->\s+(\S+)\s+\[proto: ([0-9.]+)/([^\]]+)\].*\[(\d+) pkts/(\d+) bytes <?-> (\d+) pkts/(\d+) bytes\])");
    auto host = [](std::string e) {
      if (!e.empty() && e[0] == '[') return e.substr(1, e.find(']') - 1);
      const size_t colon = e.find(':');
      return colon == std::string::npos ? e : e.substr(0, colon);
    };
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (!std::regex_search(line, m, flow)) continue;
      std::string ids = m[3], names = m[4];
      const size_t dot = ids.find('.'), ndot = names.find('.');
      const int id = std::stoi(dot == std::string::npos ? ids : ids.substr(dot + 1));
      const std::string name = ndot == std::string::npos ? names : names.substr(ndot + 1);
      const uint64_t octets = std::stoull(m[6]) + std::stoull(m[8]);
      for (const std::string& h : {host(m[1]), host(m[2])}) by_host[h][{id, name}] += octets;
    }
  }
  ASSERT_GT(by_host.size(), 20u);
  std::map<std::string, std::string> want;
  for (auto& [h, apps] : by_host) {
    std::vector<std::pair<std::pair<int, std::string>, uint64_t>> v(apps.begin(), apps.end());
    std::sort(v.begin(), v.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first.first < b.first.first; });
    std::string text;
    for (size_t k = 0; k < v.size() && k < 3; ++k) text += (k ? ", " : "") + v[k].first.second;
    want[h] = text;
  }

  nv::apps::AppFlowTable table;
  ASSERT_TRUE(table.ok());
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(capture_.c_str(), err);
  ASSERT_NE(p, nullptr) << err;
  pcap_pkthdr* h;
  const u_char* d;
  std::map<std::string, std::string> live;
  for (uint64_t n = 0; pcap_next_ex(p, &h, &d) == 1; ++n) {
    nv::ParsedFrame f;
    nv::ParseFrame(nv::kMediumEthernet, d, h->caplen, h->len, int64_t(h->ts.tv_sec) * 1000000 + h->ts.tv_usec, &f);
    table.OnFrame(f.view);
    if (n == 5000) table.BusiestByHost();  // asked while flows are live changes nothing
  }
  pcap_close(p);
  table.EndAll();
  std::map<std::string, std::string> got;
  for (const auto& [a, text] : table.BusiestByHost()) {
    char buf[INET6_ADDRSTRLEN];
    inet_ntop(a.family == 6 ? AF_INET6 : AF_INET, a.ip, buf, sizeof buf);
    got[buf] = text;
  }
  EXPECT_EQ(got, want);
}

TEST_F(Applications, ServerNamesOfTlsAndHttpFlowsAreNdpiReaders) {
  if (!HaveReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  // ndpiReader's flows: "[proto: N/TLS]...[Hostname/SNI: name]".
  std::set<std::pair<std::string, std::string>> want;
  std::istringstream in(Out("ndpiReader -i " + capture_ + " -v 2 2>/dev/null"));
  std::regex flow(R"(\[proto: [0-9.]+/(TLS|HTTP)[^\]]*\].*\[Hostname/SNI: ([^\]]+)\])");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, flow)) want.insert({m[1] == "HTTP" ? "HTTP" : "TLS", m[2]});
  }
  ASSERT_FALSE(want.empty());

  nv::apps::AppFlowTable table;
  ASSERT_TRUE(table.ok());
  std::set<std::pair<std::string, std::string>> got;
  table.SetServerNameSink([&](uint8_t, const uint8_t*, const std::string& name, const char* how) {
    got.insert({how, name});
  });
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(capture_.c_str(), err);
  ASSERT_NE(p, nullptr) << err;
  pcap_pkthdr* h;
  const u_char* d;
  while (pcap_next_ex(p, &h, &d) == 1) {
    nv::ParsedFrame f;
    nv::ParseFrame(nv::kMediumEthernet, d, h->caplen, h->len, int64_t(h->ts.tv_sec) * 1000000 + h->ts.tv_usec, &f);
    table.OnFrame(f.view);
  }
  pcap_close(p);
  table.EndAll();
  EXPECT_EQ(got, want);
}

// The names report names the servers of TLS and HTTP flows by what their
// clients asked for, as ndpiReader reads it. With DNS answers not learnt,
// every server ndpiReader names has a row of source TLS or HTTP holding a
// name ndpiReader gives it in a flow of that kind; with them (the demo's
// clients ask DNS first), the answers' names win.
TEST_F(Applications, TheNamesReportNamesServersByTheirClientsNamesBelowDnsAnswers) {
  if (!HaveReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  std::map<std::string, std::set<std::pair<std::string, std::string>>> want;  // server -> {kind, name}
  std::istringstream in(Out("ndpiReader -i " + capture_ + " -v 2 2>/dev/null"));
  std::regex flow(
      R"((?:TCP|UDP) \[?[0-9a-f.:]+?\]?:\d+ <-> \[?([0-9a-f.:]+?)\]?:\d+ \[proto: [0-9.]+/(TLS|HTTP)[^\]]*\].*\[Hostname/SNI: ([^\]]+)\])");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, flow)) want[m[1]].insert({m[2] == "HTTP" ? "HTTP" : "TLS", m[3]});
  }
  ASSERT_FALSE(want.empty());

  // ip -> {source, name}
  auto names = [&](const fs::path& home) {
    std::istringstream rows(Out(kReport + " --replay " + capture_ + " --home " + home.string() + " --table names"));
    std::map<std::string, std::pair<std::string, std::string>> got;
    for (std::string line; std::getline(rows, line);) {
      std::vector<std::string> f;
      std::stringstream ss(line);
      for (std::string c; std::getline(ss, c, '\t');) f.push_back(c);
      if (f.size() == 4) got[f[1]] = {f[3], f[2]};
    }
    return got;
  };
  const fs::path no_answers = *dir_ / "no-answers";
  fs::create_directories(no_answers);
  std::ofstream(no_answers / "settings.ini") << "[Preference]\r\nDnsAnswerNames=0\r\n";
  auto wire = names(no_answers);
  std::set<std::string> sources;
  for (const auto& [ip, row] : wire) {
    if (row.first != "TLS" && row.first != "HTTP") continue;
    sources.insert(row.first);
    ASSERT_TRUE(want.count(ip)) << ip << " named " << row.second << " by " << row.first << ", ndpiReader names it not";
    EXPECT_TRUE(want[ip].count({row.first, row.second})) << ip << " " << row.first << " " << row.second;
  }
  EXPECT_EQ(sources, (std::set<std::string>{"HTTP", "TLS"}));
  for (const auto& [ip, kinds] : want) {
    ASSERT_TRUE(wire.count(ip)) << ip << " (" << kinds.begin()->second << ") has no row";
    // A LAN server may have named itself (NetBIOS, mDNS), which ranks above.
    EXPECT_FALSE(wire[ip].second.empty()) << ip;
  }

  // The Matrix table names the servers by the same names, not their addresses.
  const std::string matrix = Out(kReport + " --replay " + capture_ + " --home " + no_answers.string() +
                                 " --table matrix");
  for (const auto& [ip, kinds] : want) {
    if (wire[ip].first != "TLS" && wire[ip].first != "HTTP") continue;
    EXPECT_NE(matrix.find("\n" + wire[ip].second + "\t"), std::string::npos) << wire[ip].second << "\n" << matrix;
    EXPECT_EQ(matrix.find("\n" + ip + "\t"), std::string::npos) << ip << " is not named in the Matrix table";
  }

  auto with_answers = names(*dir_ / "home");
  int by_dns = 0;
  for (const auto& [ip, kinds] : want) {
    ASSERT_TRUE(with_answers.count(ip)) << ip;
    EXPECT_FALSE(with_answers[ip].second.empty()) << ip;
    if (with_answers[ip].first == "DNS") ++by_dns;
    // Where no answer named it, the client's name stands as without answers.
    const bool by_client = with_answers[ip].first == "TLS" || with_answers[ip].first == "HTTP";
    EXPECT_TRUE(!by_client || wire[ip] == with_answers[ip]) << ip;
  }
  EXPECT_GT(by_dns, 0) << "no DNS answer replaced a client's name";
}

// Frames are fed without a lock while other threads read: every read sees
// whole frames (its rows hold every frame fed before it began and none
// fed after it ended, each once), the feeding may move to another thread,
// and the end is that of the same frames fed with no reader beside them.
TEST_F(Applications, ReadersBesideTheFeedingThreadSeeWholeFramesAndChangeNothing) {
  std::vector<std::pair<std::vector<uint8_t>, std::pair<uint32_t, int64_t>>> frames;
  {
    char err[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(capture_.c_str(), err);
    ASSERT_NE(p, nullptr) << err;
    pcap_pkthdr* h;
    const u_char* d;
    while (pcap_next_ex(p, &h, &d) == 1)
      frames.push_back({{d, d + h->caplen}, {h->len, int64_t(h->ts.tv_sec) * 1000000 + h->ts.tv_usec}});
    pcap_close(p);
  }
  ASSERT_GT(frames.size(), 1000u);
  std::atomic<size_t> fed{0};
  auto feed = [&](nv::apps::AppFlowTable& t, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      nv::ParsedFrame f;
      nv::ParseFrame(nv::kMediumEthernet, frames[i].first.data(), uint32_t(frames[i].first.size()),
                     frames[i].second.first, frames[i].second.second, &f);
      t.OnFrame(f.view);
      fed.fetch_add(1);
    }
  };
  auto packets = [](const std::vector<nv::apps::AppRow>& rows) {
    uint64_t n = 0;
    for (const auto& r : rows) n += r.packets_from_client + r.packets_to_client;
    return n;
  };
  using Names = std::set<std::pair<std::string, std::string>>;
  auto names = [](const std::vector<nv::apps::ServerName>& v, Names& into) {
    for (const auto& s : v) into.insert({std::string(reinterpret_cast<const char*>(s.ip), 16), s.name});
  };

  nv::apps::AppFlowTable alone;
  ASSERT_TRUE(alone.ok());
  feed(alone, 0, frames.size());
  alone.EndAll();
  Names want;
  names(alone.TakeServerNames(), want);
  ASSERT_FALSE(want.empty());

  nv::apps::AppFlowTable table;
  ASSERT_TRUE(table.ok());
  std::atomic<bool> done{false}, waiting{false};
  std::atomic<int> reads{0};
  std::vector<std::string> faults;
  Names got;
  std::thread reader([&] {
    uint64_t last = 0;
    // Reads come as they do in the program, now and then: after some
    // frames, or while a feeding thread waits for them.
    for (size_t next = 0; !done.load(); next = fed.load() + 500) {
      while (fed.load() < next && !waiting.load() && !done.load()) std::this_thread::yield();
      const uint64_t before = table.frames();
      const auto rows = table.Rows();
      const uint64_t after = table.frames();
      const uint64_t n = packets(rows);
      if (n < before || n > after || n < last)
        faults.push_back(std::to_string(before) + " <= " + std::to_string(n) + " <= " + std::to_string(after) +
                         ", last " + std::to_string(last));
      last = n;
      names(table.TakeServerNames(), got);
      (void)table.BusiestByHost();
      reads.fetch_add(1);
    }
  });
  // Each feeding thread waits for reads of the table it left half fed.
  auto await_reads = [&](int n) {
    waiting = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reads.load() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    waiting = false;
  };
  const size_t half = frames.size() / 2;
  std::thread([&] { feed(table, 0, half); await_reads(3); }).join();
  std::thread([&] { feed(table, half, frames.size()); await_reads(reads.load() + 3); }).join();
  done = true;
  reader.join();
  EXPECT_GE(reads.load(), 6);
  EXPECT_TRUE(faults.empty()) << faults.size() << " torn reads, first: " << faults.front();
  table.EndAll();
  names(table.TakeServerNames(), got);
  EXPECT_EQ(got, want);
  const auto a = alone.Rows(), b = table.Rows();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].application, b[i].application);
    EXPECT_EQ(a[i].packets_from_client, b[i].packets_from_client) << a[i].application;
    EXPECT_EQ(a[i].octets_from_client, b[i].octets_from_client) << a[i].application;
    EXPECT_EQ(a[i].packets_to_client, b[i].packets_to_client) << a[i].application;
    EXPECT_EQ(a[i].octets_to_client, b[i].octets_to_client) << a[i].application;
    EXPECT_EQ(a[i].flows, b[i].flows) << a[i].application;
    EXPECT_EQ(a[i].hosts, b[i].hosts) << a[i].application;
  }
  EXPECT_EQ(packets(b), frames.size());
}

}  // namespace
