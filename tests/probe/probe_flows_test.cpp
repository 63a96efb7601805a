// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe on a flow port, fed by softflowd from the demo capture: the
// frames and octets it counts (read from its metrics page) are those
// netvane-report's console counts on the same export. Everything stays on
// loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/base/test_home.h"
#include "tests/flows/udp_test_util.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

using flowtest::FreeUdpPort;
using flowtest::Shell;
using testing::ProbeProcess;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

uint16_t FreeTcpPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

TEST(ProbeFlows, CountsWhatTheReportCountsOfTheSameExport) {
  for (const char* tool : {"softflowd", "curl"})
    if (!flowtest::Have(tool)) GTEST_SKIP() << tool << " is not installed";
  testing::TempHome dir;
  ASSERT_EQ(Shell(kDemo + " -o " + dir.file("demo.pcapng")), 0);
  const std::string softflowd_dir = dir.str();

  // The reference: netvane-report's console of one export.
  const uint16_t report_port = FreeUdpPort();
  std::string console;
  std::thread report([&] {
    console = Output(kReport + " --home " + dir.file("report") + " --flows udp:" + std::to_string(report_port) +
                  "@127.0.0.1 --seconds 5 --table console 2>/dev/null");
  });
  flowtest::WaitUdpListening(report_port);
  Shell(flowtest::SoftflowdCommand(softflowd_dir, "demo.pcapng", report_port, 10));
  report.join();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(console, m, std::regex("\\nPackets\\tTotal\\t(\\d+)\\t[^\\t]*\\t(\\d+)"))) << console;
  const std::string packets = m[1], octets = m[2];
  ASSERT_NE(packets, "0");

  // The probe, fed the same export.
  const uint16_t probe_port = FreeUdpPort(), metrics_port = FreeTcpPort();
  const std::string flows = "udp:" + std::to_string(probe_port) + "@127.0.0.1";
  ProbeProcess probe({"--flows", flows, "--home", dir.file("probe"), "--metrics",
                      "127.0.0.1:" + std::to_string(metrics_port), "--syslog", "off"},
                     dir.file("probe.log"));
  ASSERT_TRUE(probe.WaitForLog("capturing on " + flows)) << probe.Log();
  flowtest::WaitUdpListening(probe_port);
  Shell(flowtest::SoftflowdCommand(softflowd_dir, "demo.pcapng", probe_port, 10));
  const std::string url = "http://127.0.0.1:" + std::to_string(metrics_port) + "/metrics";
  std::string page;
  auto figure = [&](const std::string& family) {
    std::smatch f;
    return std::regex_search(page, f, std::regex("\\n" + family + "\\{[^}]*\\} (\\d+)")) ? f[1].str() : std::string();
  };
  const bool same = nv::testing::WaitUntil([&] {
    page = "\n" + Output("curl -s " + url);
    return figure("netvane_frames_total") == packets && figure("netvane_octets_total") == octets;
  });
  EXPECT_TRUE(same) << "netvane-report counts " << packets << " frames, " << octets << " octets; the probe "
                    << figure("netvane_frames_total") << ", " << figure("netvane_octets_total") << "\n"
                    << probe.Log();
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

}  // namespace
}  // namespace nv
