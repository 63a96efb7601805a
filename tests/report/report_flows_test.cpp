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
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

int Shell(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
bool Have(const char* p) { return Shell(std::string("command -v ") + p + " >/dev/null 2>&1") == 0; }

uint16_t FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t l = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l);
  close(fd);
  return ntohs(sa.sin_port);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    if (!nfcapd_pid_.empty()) Shell("kill $(cat " + nfcapd_pid_ + ") 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // nfcapd receiving on a port of its own; the flows it stored, aggregated.
  uint16_t StartNfcapd() {
    const uint16_t port = FreeUdpPort();
    nfcapd_pid_ = (dir_ / "nfcapd.pid").string();
    EXPECT_EQ(Shell("nfcapd -D -P " + nfcapd_pid_ + " -w " + (dir_ / "nf").string() + " -b 127.0.0.1 -p " +
                    std::to_string(port) + " -B 8000000 >/dev/null 2>&1"), 0);
    for (int i = 0; i < 100; ++i) {
      if (Shell("ss -Hlun 'sport = :" + std::to_string(port) + "' | grep -q .") == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return port;
  }
  std::string StopNfcapdAndDump(const std::string& format, const std::string& filter) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Shell("kill -TERM $(cat " + nfcapd_pid_ + ")");
    for (int i = 0; i < 100 && fs::exists(nfcapd_pid_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    nfcapd_pid_.clear();
    const fs::path out = dir_ / "nfdump.txt";
    EXPECT_EQ(Shell("nfdump -R " + (dir_ / "nf").string() + " -q -N -6 " + format + " '" + filter + "' > " +
                    out.string()), 0);
    return Slurp(out);
  }
  std::string Softflowd(uint16_t port, int version) const {
    return "cd " + dir_.string() + " && softflowd -r demo.pcapng -n 127.0.0.1:" + std::to_string(port) + " -v " +
           std::to_string(version) + " -d -p sf.pid -c sf.ctl </dev/null >/dev/null 2>&1";
  }
  fs::path dir_, home_;
  std::string nfcapd_pid_;
};

TEST_F(FlowReport, FlowAdapterMatrixMatchesNfdumpPairByPair) {
  const uint16_t port = FreeUdpPort();
  const fs::path csv = dir_ / "matrix.csv";
  std::thread report([&] {
    Shell(kReport + " --home " + home_.string() + " --flows udp:" + std::to_string(port) +
          "@127.0.0.1 --seconds 5 --table matrix --numeric --format csv --output " + csv.string());
  });
  for (int i = 0; i < 100; ++i) {
    if (Shell("ss -Hlun 'sport = :" + std::to_string(port) + "' | grep -q .") == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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

TEST_F(FlowReport, BadFlowOptionsAreUsageErrors) {
  EXPECT_EQ(Shell(kReport + " --flows udp:0 --seconds 1 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --flows udp:2055 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --flows udp:2055 --replay x --seconds 1 --table matrix 2>/dev/null"), 2);
  EXPECT_EQ(Shell(kReport + " --replay " + (dir_ / "demo.pcapng").string() +
                  " --table console --export-ipfix nohost.invalid:4739 >/dev/null 2>&1"), 1);
}

}  // namespace
