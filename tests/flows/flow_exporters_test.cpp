// SPDX-License-Identifier: GPL-3.0-or-later
// Real exporters: softflowd reads a capture file and exports it as NetFlow
// v5, v9 and IPFIX; our collector's per-address-pair totals must be those
// nfdump's aggregation (nfcapd receiving the same export) gives. Traffic
// stays on the loopback interface.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "flows/flow_collector.h"
#include "tests/flows/udp_test_util.h"

namespace nv::flows {
namespace {

namespace fs = std::filesystem;
using flowtest::BoundSocket;
using flowtest::Have;
using flowtest::Shell;

struct Totals {
  uint64_t packets = 0, octets = 0;
  bool operator==(const Totals&) const = default;
};
using PairTotals = std::map<std::string, Totals>;

std::string AddrText(uint8_t family, const std::array<uint8_t, 16>& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == 6 ? AF_INET6 : AF_INET, a.data(), buf, sizeof buf);
  return buf;
}

struct Aggregate : FlowSink {
  PairTotals pairs;
  void OnFlow(const FlowRecord& r) override {
    Totals& t = pairs[AddrText(r.family, r.src) + " " + AddrText(r.family, r.dst)];
    t.packets += r.packets;
    t.octets += r.octets;
  }
};

class ExporterTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    for (const char* p : {"softflowd", "nfcapd", "nfdump"})
      if (!Have(p)) GTEST_SKIP() << p << " is not installed";
    dir_ = fs::temp_directory_path() / ("nv-flows-" + std::to_string(getpid()) + "-" + std::to_string(GetParam()));
    fs::create_directories(dir_ / "nf");
    capture_ = dir_ / "demo.pcapng";
    const std::string gen = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";
    ASSERT_EQ(Shell(gen + " --seed 1 -o " + capture_.string()), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string Softflowd(uint16_t port) const {
    return flowtest::SoftflowdCommand(dir_, "demo.pcapng", port, GetParam());
  }
  fs::path dir_, capture_;
};

TEST_P(ExporterTest, PairTotalsMatchNfdump) {
  // Ours: receive while softflowd runs, then drain what is queued.
  uint16_t port = 0;
  int fd = BoundSocket(&port);
  ASSERT_GE(fd, 0);
  FlowCollector collector;
  Aggregate ours;
  // softflowd -d reads the file, sends and exits: once it has, everything it
  // sent over the loopback is in our socket's queue, which is then read dry.
  std::atomic<bool> exported{false};
  std::thread exporter([&] {
    Shell(Softflowd(port));
    exported = true;
  });
  std::vector<uint8_t> buf(65536);
  for (;;) {
    const bool last_round = exported.load();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, last_round ? 0 : 200) > 0) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0)
        collector.Decode(EndpointFromIPv4(from.sin_addr.s_addr, ntohs(from.sin_port)), buf.data(),
                         static_cast<size_t>(n), 1'700'000'000'000, ours);
    } else if (last_round) {
      break;
    }
  }
  exporter.join();
  close(fd);
  EXPECT_EQ(collector.stats().DroppedTotal(), 0u);
  ASSERT_GT(collector.stats().records, 100u);

  // nfdump's: nfcapd on another port, the same export, then its aggregation.
  flowtest::Nfcapd nfcapd(dir_);
  const uint16_t nf_port = nfcapd.Start();
  ASSERT_NE(nf_port, 0) << flowtest::Slurp(dir_ / "nf-nfcapd.log");
  Shell(Softflowd(nf_port));
  std::stringstream in(nfcapd.Dump("-A srcip,dstip -o 'fmt:%sa %da %pkt %byt'"));
  PairTotals theirs;
  std::string src, dst;
  uint64_t pk = 0, by = 0;
  while (in >> src >> dst >> pk >> by) {
    Totals& t = theirs[src + " " + dst];
    t.packets += pk;
    t.octets += by;
  }
  ASSERT_GT(theirs.size(), 50u);
  EXPECT_EQ(ours.pairs.size(), theirs.size());
  for (const auto& [pair, t] : theirs) {
    auto it = ours.pairs.find(pair);
    if (it == ours.pairs.end()) {
      ADD_FAILURE() << "missing pair " << pair;
      continue;
    }
    EXPECT_EQ(it->second.packets, t.packets) << pair;
    EXPECT_EQ(it->second.octets, t.octets) << pair;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ExporterTest, ::testing::Values(5, 9, 10),
                         [](const auto& info) { return "v" + std::to_string(info.param); });

}  // namespace
}  // namespace nv::flows
