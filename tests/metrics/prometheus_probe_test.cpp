// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's prometheus scrapes netvane-probe replaying the demo capture; what
// its query API then says equals netvane-report's console table of the same
// file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/base/child_process.h"
#include "tests/base/test_home.h"
#include "tests/probe/probe_process.h"

namespace nv {
namespace {

using testing::ChildProcess;
using testing::CommandOutput;
using testing::ProbeProcess;
using testing::TempHome;
using testing::WaitUntil;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

// The one value of an instant query's answer, or "" while it has none.
std::string QueryValue(uint16_t port, const std::string& query) {
  const std::string json = CommandOutput("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(port) +
                                         "/api/v1/query --data-urlencode 'query=" + query + "'");
  static const std::regex value(R"re("value":\[[0-9.e+]+,"([^"]*)"\])re");
  std::smatch m;
  if (json.find("\"status\":\"success\"") == std::string::npos || !std::regex_search(json, m, value)) return "";
  return m[1];
}

// netvane-report --table console: label -> {packets, octets} of the Packets tab.
std::map<std::string, std::pair<std::string, std::string>> ReportConsole(const std::string& capture,
                                                                         const std::string& home) {
  std::map<std::string, std::pair<std::string, std::string>> rows;
  std::istringstream in(CommandOutput("TZ=UTC " + kReport + " --home " + home + " --replay " + capture +
                                      " --table console"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string c; std::getline(cells, c, '\t');) f.push_back(c);
    if (f.size() >= 5 && f[0] == "Packets") rows[f[1]] = {f[2], f[4]};
  }
  return rows;
}

TEST(PrometheusScrape, TotalsEqualTheReportsConsole) {
  if (std::system("command -v prometheus >/dev/null 2>&1 && command -v curl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "prometheus or curl not installed (packages prometheus, curl)";
  TempHome dir;
  const std::string capture = dir.file("demo.pcapng");
  ASSERT_EQ(std::system((kDemo + " -o " + capture + " >/dev/null").c_str()), 0);

  ProbeProcess probe({"--replay", capture, "--speed", "0", "--home", dir.file("probe"), "--name", "scraped",
                      "--metrics", "127.0.0.1:0"},
                     dir.file("probe.log"));
  ASSERT_TRUE(probe.started());
  ASSERT_TRUE(probe.WaitForLog("replay ended after")) << probe.Log();
  std::smatch m;
  const std::string log = probe.Log();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(metrics on http://127\.0\.0\.1:([0-9]+)/metrics)"))) << log;
  const std::string metrics_port = m[1];

  dir.Write("prometheus.yml",
            "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
            "scrape_configs:\n  - job_name: netvane\n    static_configs:\n"
            "      - targets: ['127.0.0.1:" + metrics_port + "']\n");
  // The first scrape comes after the replay ended, so it holds the totals.
  // A web port another process took meanwhile ends prometheus: a new one then.
  ChildProcess prometheus;
  uint16_t web = 0;
  std::string frames;
  for (int attempt = 0; attempt < 3 && frames.empty(); ++attempt) {
    web = testing::FreeLoopbackPort();
    ASSERT_TRUE(prometheus.Start({"prometheus", "--config.file=" + dir.file("prometheus.yml"),
                                  "--storage.tsdb.path=" + dir.file("data"),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(web), "--log.level=warn"},
                                 dir.file("prometheus.log")));
    WaitUntil([&] {
      frames = QueryValue(web, "netvane_frames_total{job=\"netvane\"}");
      return !frames.empty() || !prometheus.Running();
    });
  }
  ASSERT_FALSE(frames.empty()) << dir.Read("prometheus.log");
  EXPECT_EQ(QueryValue(web, "up{job=\"netvane\"}"), "1");

  const auto console = ReportConsole(capture, dir.file("report"));
  ASSERT_TRUE(console.count("Total")) << "no console table from netvane-report";
  EXPECT_EQ(frames, console.at("Total").first);
  EXPECT_EQ(QueryValue(web, "netvane_octets_total"), console.at("Total").second);
  for (const auto& [label, cast] : {std::pair{"Broadcast", "broadcast"}, {"Multicast", "multicast"}, {"Unicast", "unicast"}}) {
    ASSERT_TRUE(console.count(label)) << label;
    EXPECT_EQ(QueryValue(web, std::string("netvane_cast_frames_total{cast=\"") + cast + "\"}"), console.at(label).first)
        << label;
    EXPECT_EQ(QueryValue(web, std::string("netvane_cast_octets_total{cast=\"") + cast + "\"}"), console.at(label).second)
        << label;
  }
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

// The metrics' address follows the configuration on SIGHUP: the old port is
// let go, the new one serves, and without [Metrics] nothing is served.
TEST(ProbeMetrics, SighupMovesTheServerOrEndsIt) {
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl not installed";
  TempHome dir;
  const std::string capture = dir.file("demo.pcapng");
  ASSERT_EQ(std::system((kDemo + " --minutes 2 -o " + capture + " >/dev/null").c_str()), 0);
  const auto conf = [&](const std::string& metrics) {
    dir.Write("probe.conf", "[Probe]\nReplay=" + capture + "\nSpeed=0\nHome=" + dir.file("probe") + "\n" + metrics);
  };
  const auto scrape = [](const std::string& port) {
    return CommandOutput("curl -s --max-time 10 http://127.0.0.1:" + port + "/metrics");
  };
  const auto ports = [&](const std::string& log) {
    std::vector<std::string> found;
    static const std::regex on(R"(metrics on http://127\.0\.0\.1:([0-9]+)/metrics)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), on); it != std::sregex_iterator(); ++it)
      found.push_back((*it)[1]);
    return found;
  };
  // A webhook nobody listens on: its alarms wait, and the page says so.
  const std::string nobody = std::to_string(testing::FreeLoopbackPort());
  conf("[Metrics]\nAddress=127.0.0.1:0\n[Delivery]\nSyslog=off\nWebhook=http://127.0.0.1:" + nobody + "/\n");
  ProbeProcess probe({"--config", dir.file("probe.conf")}, dir.file("probe.log"));
  ASSERT_TRUE(probe.WaitForLog("replay ended after")) << probe.Log();
  const std::string first = ports(probe.Log()).at(0);
  EXPECT_NE(scrape(first).find("\nnetvane_frames_total{"), std::string::npos);
  EXPECT_TRUE(WaitUntil([&] {
    return scrape(first).find("\nnetvane_delivery_failing{receiver=\"webhook\"} 1\n") != std::string::npos;
  })) << scrape(first);

  const std::string second = std::to_string(testing::FreeLoopbackPort());
  conf("[Metrics]\nAddress=127.0.0.1:" + second + "\n");
  probe.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return ports(probe.Log()).size() == 2; })) << probe.Log();
  EXPECT_EQ(ports(probe.Log()).at(1), second);
  ASSERT_TRUE(WaitUntil([&] { return scrape(second).find("\nnetvane_frames_total{") != std::string::npos; }));
  EXPECT_EQ(scrape(first), "") << "the old port still answers";

  conf("");
  probe.Signal(SIGHUP);
  ASSERT_TRUE(probe.WaitForLog("metrics: no longer served")) << probe.Log();
  EXPECT_EQ(scrape(second), "");
  probe.Signal(SIGTERM);
  EXPECT_EQ(probe.Wait(), 0) << probe.Log();
}

}  // namespace
}  // namespace nv
