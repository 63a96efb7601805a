// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe's rate on a replayed file beside netvane-report's on the same
// file, in one run: wall time (median of the repetitions) of each process
// from start to end, and the probe's rate relative to the report's.
//
//   bench_probe [--benchmark_filter=...]
//   NV_BENCH_MINUTES  length of the office capture (default 120 minutes)
//   NV_BENCH_FRAMES   frames of the minimum-frame file (default 1,000,000)
//   NV_BENCH_PROBE_BEFORE  another netvane-probe binary (a build before a
//                     change), measured too in the same run ("probe before")
//
// The report's counterpart is --table alarms: the same traffic log merge,
// alarm polls and naming passes on the capture's clock. The probe also
// learns the names --table names learns (NetBIOS and the wire's collectors,
// nDPI's TLS and HTTP server names with Applications on) into its home's
// book on disk, so its rate is given against both: against --table alarms
// alone, and against the two reports it does the work of (their times
// added). It is also measured with Applications=0 in its settings.ini
// (against --table alarms alone). Each run starts from an empty home.
// The probe's alarms go to event.log only (--syslog off): with a system log
// that is not there, its end would wait out the delivery's stop time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kProbe = std::string(NV_BINARY_DIR) + "/src/probe/netvane-probe";
const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";
const std::string kDemo = std::string(NV_BINARY_DIR) + "/tools/demo_capture/netvane-demo-capture";

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* env = std::getenv(name);
  const uint64_t n = env ? std::strtoull(env, nullptr, 10) : 0;
  return n ? n : fallback;
}

const fs::path& Scratch() {
  static const fs::path d = [] {
    fs::path p = fs::temp_directory_path() / ("nv_bench_probe_" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return d;
}

struct File {
  std::string path;
  uint64_t frames = 0;
};

File Write(const std::string& name, const std::string& args) {
  File f;
  f.path = (Scratch() / name).string();
  const std::string cmd = kDemo + " " + args + " -v -o " + f.path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  char line[512];
  std::string out;
  while (p && std::fgets(line, sizeof line, p)) out += line;
  if (!p || pclose(p) != 0) return {};
  // "-v": "N frames, M bytes"
  for (size_t i = 0; i < out.size(); ++i)
    if (std::isdigit(static_cast<unsigned char>(out[i]))) {
      size_t end = 0;
      const uint64_t n = std::stoull(out.substr(i), &end);
      if (out.compare(i + end, 7, " frames") == 0) {
        f.frames = n;
        break;
      }
      i += end;
    }
  return f;
}

const File& Office() {
  static const File f = Write("office.pcapng", "--minutes " + std::to_string(EnvCount("NV_BENCH_MINUTES", 120)));
  return f;
}
const File& Minimum() {
  static const File f = Write("minimum.pcapng", "--large " + std::to_string(EnvCount("NV_BENCH_FRAMES", 1000000)));
  return f;
}

// A fresh home, with Applications on or off.
std::string FreshHome(bool applications) {
  const fs::path h = Scratch() / "home";
  fs::remove_all(h);
  fs::create_directories(h);
  if (!applications) std::ofstream(h / "settings.ini") << "[Preference]\nApplications=0\n";
  return h.string();
}

double Exec(const std::vector<std::string>& argv, int* status) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    FILE* o = std::freopen("/dev/null", "w", stdout);
    FILE* e = std::freopen("/dev/null", "w", stderr);
    (void)o, (void)e;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::map<std::string, std::vector<double>>& Seconds() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}
std::map<std::string, uint64_t>& FramesOf() {
  static std::map<std::string, uint64_t> f;
  return f;
}

enum class Who { kReport, kReportNames, kProbe, kProbeNoApps, kProbeBefore };

const char* ProbeBefore() { return std::getenv("NV_BENCH_PROBE_BEFORE"); }

void Measure(benchmark::State& state, const std::string& label, const File& file, Who who) {
  if (file.path.empty() || file.frames == 0) {
    state.SkipWithError("cannot write the capture file");
    return;
  }
  FramesOf()[label] = file.frames;
  for (auto _ : state) {
    state.PauseTiming();
    if (who == Who::kProbeBefore && !ProbeBefore()) {
      state.SkipWithError("NV_BENCH_PROBE_BEFORE is not set");
      return;
    }
    const std::string home = FreshHome(who != Who::kProbeNoApps);
    state.ResumeTiming();
    std::vector<std::string> argv =
        who == Who::kReport || who == Who::kReportNames
            ? std::vector<std::string>{kReport, "--replay", file.path, "--table",
                                       who == Who::kReport ? "alarms" : "names", "--home", home}
            : std::vector<std::string>{who == Who::kProbeBefore ? ProbeBefore() : kProbe,
                                       "--replay", file.path, "--speed", "0", "--exit-at-end",
                                       "--home", home,      "--syslog", "off"};
    int status = 0;
    const double s = Exec(argv, &status);
    if (status != 0) {
      state.SkipWithError((label + ": exit status " + std::to_string(status)).c_str());
      return;
    }
    state.SetIterationTime(s);
    Seconds()[label].push_back(s);
    state.counters["frames_per_s"] = static_cast<double>(file.frames) / s;
  }
}

#define NV_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)

void BM_OfficeReport(benchmark::State& s) { Measure(s, "office: report --table alarms", Office(), Who::kReport); }
NV_BENCH(BM_OfficeReport);
void BM_OfficeReportNames(benchmark::State& s) {
  Measure(s, "office: report --table names", Office(), Who::kReportNames);
}
NV_BENCH(BM_OfficeReportNames);
void BM_OfficeProbe(benchmark::State& s) { Measure(s, "office: probe", Office(), Who::kProbe); }
NV_BENCH(BM_OfficeProbe);
void BM_OfficeProbeBefore(benchmark::State& s) {
  Measure(s, "office: probe before", Office(), Who::kProbeBefore);
}
NV_BENCH(BM_OfficeProbeBefore);
void BM_OfficeProbeNoApps(benchmark::State& s) {
  Measure(s, "office: probe, Applications=0", Office(), Who::kProbeNoApps);
}
NV_BENCH(BM_OfficeProbeNoApps);
void BM_MinimumReport(benchmark::State& s) {
  Measure(s, "minimum frames: report --table alarms", Minimum(), Who::kReport);
}
NV_BENCH(BM_MinimumReport);
void BM_MinimumReportNames(benchmark::State& s) {
  Measure(s, "minimum frames: report --table names", Minimum(), Who::kReportNames);
}
NV_BENCH(BM_MinimumReportNames);
void BM_MinimumProbe(benchmark::State& s) { Measure(s, "minimum frames: probe", Minimum(), Who::kProbe); }
NV_BENCH(BM_MinimumProbe);
void BM_MinimumProbeBefore(benchmark::State& s) {
  Measure(s, "minimum frames: probe before", Minimum(), Who::kProbeBefore);
}
NV_BENCH(BM_MinimumProbeBefore);
void BM_MinimumProbeNoApps(benchmark::State& s) {
  Measure(s, "minimum frames: probe, Applications=0", Minimum(), Who::kProbeNoApps);
}
NV_BENCH(BM_MinimumProbeNoApps);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void PrintSummary() {
  std::printf("\n%-42s %9s %10s %12s %10s %16s\n", "run (medians)", "frames", "wall s", "frames/s", "/ alarms",
              "/ alarms+names");
  for (const char* file : {"office", "minimum frames"}) {
    const double alarms = Median(Seconds()[std::string(file) + ": report --table alarms"]);
    const double names = Median(Seconds()[std::string(file) + ": report --table names"]);
    for (const auto& [label, secs] : Seconds()) {
      if (label.rfind(file, 0) != 0) continue;
      const double t = Median(secs);
      const double frames = static_cast<double>(FramesOf()[label]);
      std::printf("%-42s %9.0f %10.3f %12.0f %10.2f", label.c_str(), frames, t, t > 0 ? frames / t : 0,
                  t > 0 && alarms > 0 ? alarms / t : 0);
      if (label.find(": probe") != std::string::npos && label.find("Applications=0") == std::string::npos)
        std::printf(" %16.2f", t > 0 && names > 0 ? (alarms + names) / t : 0);
      std::printf("\n");
    }
  }
  std::error_code ec;
  fs::remove_all(Scratch(), ec);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
