// SPDX-License-Identifier: GPL-3.0-or-later
// The exposition text: escaping, names, bounded series, and the whole page
// as Prometheus's own checker (promtool) reads it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "metrics/exposition.h"
#include "metrics/probe_metrics.h"

namespace nv::metrics {
namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string label;
  std::string help;
};

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, LabelAndHelp) {
  EXPECT_EQ(EscapeLabelValue(GetParam().in), GetParam().label);
  EXPECT_EQ(EscapeHelp(GetParam().in), GetParam().help);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Escape,
    ::testing::Values(EscapeCase{"Plain", "eth0", "eth0", "eth0"},
                      EscapeCase{"Backslash", "a\\b", "a\\\\b", "a\\\\b"},
                      EscapeCase{"Quote", "say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
                      EscapeCase{"Newline", "one\ntwo", "one\\ntwo", "one\\ntwo"},
                      EscapeCase{"Utf8Kept", "caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
                      EscapeCase{"BadByte", "a\xFF" "b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
                      EscapeCase{"CutSequence", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
                      EscapeCase{"Surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      EscapeCase{"Overlong", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Exposition, CountersEndInTotalOnceAndFamiliesStayWhole) {
  Exposition e;
  e.Family("a_frames", MetricType::kCounter, "Frames\\seen\nhere.");
  e.Sample({{"adapter", "eth0"}}, 3);
  e.Sample({}, 18446744073709551615ull);
  e.Family("b_total", MetricType::kCounter, "Already named.");
  e.Sample({}, 1);
  e.Family("c_rows", MetricType::kGauge, "A gauge.");
  e.Sample({{"lookup", "host"}, {"k", "v\""}}, 7);
  EXPECT_EQ(e.Text(),
            "# HELP a_frames_total Frames\\\\seen\\nhere.\n"
            "# TYPE a_frames_total counter\n"
            "a_frames_total{adapter=\"eth0\"} 3\n"
            "a_frames_total 18446744073709551615\n"
            "# HELP b_total Already named.\n"
            "# TYPE b_total counter\n"
            "b_total 1\n"
            "# HELP c_rows A gauge.\n"
            "# TYPE c_rows gauge\n"
            "c_rows{lookup=\"host\",k=\"v\\\"\"} 7\n");
}

TEST(Exposition, BadNamesAndRepeatedFamiliesLeaveNothingBehind) {
  Exposition e;
  e.Family("9lives", MetricType::kGauge, "Starts with a digit.");
  e.Sample({}, 1);
  e.Family("ok", MetricType::kGauge, "Fine.");
  e.Sample({{"__reserved", "x"}}, 2);
  e.Sample({{"bad-label", "x"}}, 3);
  e.Sample({{"good", "x"}}, 4);
  e.Family("ok", MetricType::kGauge, "Again.");
  e.Sample({}, 5);
  EXPECT_EQ(e.Text(), "# HELP ok Fine.\n# TYPE ok gauge\nok{good=\"x\"} 4\n");
}

// A probe with two adapters, one of them named as badly as an interface can
// be, a flow adapter with more segments than the page shows, alarms, lookups
// and hosts.
ProbeFigures Fixture(size_t segments) {
  ProbeFigures f;
  AdapterFigures a;
  a.name = "eth0";
  a.stat.TotalPackets = 100;
  a.stat.TotalOctets = 64000;
  a.stat.BroadcastPackets = 10;
  a.stat.Unused[2] = 5;  // kernel drops
  f.adapters.push_back(a);
  AdapterFigures b;
  b.name = "we\"ird\\name\n\xFF";
  b.stat.TotalPackets = 1;
  for (size_t i = 0; i < segments; ++i)
    b.segments.push_back({"192.0.2.1 if " + std::to_string(i), 10 + i, 1000 + i});
  f.adapters.push_back(b);
  f.alarms = {{"5", 2}, {"2", 1}};
  f.lookups = {{"host", 12, 4096, 0}, {"matrix", 30, 0, 17}};
  for (int i = 0; i < 50; ++i) f.hosts.push_back({"10.0.0." + std::to_string(i), uint64_t(i), uint64_t(i * 100)});
  f.start_time = 1798761600.5;
  f.history = HistorySpoolFigures{120, 3, 7};
  f.delivery = {{"webhook", 2, 40, 5, 1, 0, true}, {"journal", 0, 42, 0, 0, 0, false}};
  return f;
}

int Promtool(const std::string& page, std::string* out) {
  const std::string path = ::testing::TempDir() + "/page_" + std::to_string(getpid()) + ".txt";
  std::ofstream(path, std::ios::binary) << page;
  FILE* p = popen(("promtool check metrics < '" + path + "' 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  const int st = pclose(p);
  std::filesystem::remove(path);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(MetricsPage, PromtoolReadsThePageWithoutComplaint) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool (package prometheus) not installed";
  const std::string page = MetricsPage(Fixture(kMaxSegmentSeries + 10), 5);
  std::string out;
  EXPECT_EQ(Promtool(page, &out), 0) << out << "\n" << page.substr(0, 4000);
  EXPECT_EQ(out, "");
  // And promtool does catch a broken page, so its silence above means something.
  std::string broken_out;
  EXPECT_NE(Promtool("# TYPE x counter\nx{a=\"unterminated} 1\n", &broken_out), 0);
}

TEST(MetricsPage, SeriesAreBoundedWhateverTheTraffic) {
  const std::string page = MetricsPage(Fixture(kMaxSegmentSeries + 10), 0);
  size_t segment_series = 0;
  for (size_t p = 0; (p = page.find("\nnetvane_segment_frames_total{", p)) != std::string::npos; ++p) ++segment_series;
  EXPECT_EQ(segment_series, kMaxSegmentSeries + 1);
  // The segments past the bound are summed, not lost: 10 + i frames for i = 256 .. 265.
  uint64_t rest = 0;
  for (size_t i = kMaxSegmentSeries; i < kMaxSegmentSeries + 10; ++i) rest += 10 + i;
  EXPECT_NE(page.find("segment=\"other\"} " + std::to_string(rest) + "\n"), std::string::npos);
  EXPECT_EQ(page.find("netvane_host_"), std::string::npos) << "no per-host series without a top N";
}

TEST(MetricsPage, TopHostsAreTheBusiestByOctets) {
  const std::string page = MetricsPage(Fixture(0), 3);
  for (const char* h : {"10.0.0.49", "10.0.0.48", "10.0.0.47"})
    EXPECT_NE(page.find("netvane_host_octets_total{address=\"" + std::string(h) + "\"}"), std::string::npos) << h;
  EXPECT_EQ(page.find("10.0.0.46"), std::string::npos);
  EXPECT_NE(page.find("netvane_host_octets_total{address=\"10.0.0.49\"} 4900\n"), std::string::npos);
}

TEST(MetricsPage, FiguresLandInTheirSeries) {
  const std::string page = MetricsPage(Fixture(0), 0);
  for (const char* line : {"netvane_frames_total{adapter=\"eth0\"} 100\n",
                           "netvane_octets_total{adapter=\"eth0\"} 64000\n",
                           "netvane_cast_frames_total{adapter=\"eth0\",cast=\"broadcast\"} 10\n",
                           "netvane_dropped_frames_total{adapter=\"eth0\",reason=\"kernel\"} 5\n",
                           "netvane_frames_total{adapter=\"we\\\"ird\\\\name\\n\xEF\xBF\xBD\"} 1\n",
                           "netvane_alarms_total{severity=\"5\"} 2\n",
                           "netvane_lookup_rows{lookup=\"matrix\"} 30\n",
                           "netvane_lookup_capacity_rows{lookup=\"host\"} 4096\n",
                           "netvane_lookup_dropped_frames_total{lookup=\"matrix\"} 17\n",
                           "netvane_start_time_seconds 1798761600.5\n",
                           "netvane_history_sent_periods_total 120\n",
                           "netvane_history_waiting_periods 3\n",
                           "netvane_history_dropped_periods_total 7\n",
                           "netvane_delivery_queued_alarms{receiver=\"webhook\"} 2\n",
                           "netvane_delivery_delivered_alarms_total{receiver=\"journal\"} 42\n",
                           "netvane_delivery_retries_total{receiver=\"webhook\"} 5\n",
                           "netvane_delivery_rejected_alarms_total{receiver=\"webhook\"} 1\n",
                           "netvane_delivery_failing{receiver=\"webhook\"} 1\n"})
    EXPECT_NE(page.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace nv::metrics
