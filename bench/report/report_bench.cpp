// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report against tcpdump and tshark on the same capture files, side
// by side in one run: wall time (median of the repetitions) and peak memory
// (the child's maximum resident set, as /usr/bin/time -v reports it).
//
//   bench_report [--benchmark_filter=...]
//   NV_BENCH_FRAMES   frames of the large files (default 4,000,000)
//   NV_BENCH_TSHARK   frames of tshark's file (default 200,000; its time is scaled up)
//
// Files (written once into the temporary folder, then read from the page cache):
//   minimum TCP frames between 800 hosts, 10 us apart;
//   the same between 100,000 hosts (the alarms table learns every address);
//   a 10 GbE burst: 2,000,000 frames 0.1 us apart, every one of which must be counted.
// At the end a summary gives every figure relative to tcpdump's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kReport = std::string(NV_BINARY_DIR) + "/src/report/netvane-report";

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* env = std::getenv(name);
  uint64_t n = env ? std::strtoull(env, nullptr, 10) : 0;
  return n ? n : fallback;
}
uint64_t Frames() { return EnvCount("NV_BENCH_FRAMES", 4000000); }
uint64_t TsharkFrames() { return EnvCount("NV_BENCH_TSHARK", 200000); }

// A 60-octet Ethernet II / IPv4 / TCP frame from host a to host b.
void TcpFrame(uint32_t a, uint32_t b, uint16_t sport, uint16_t dport, uint8_t* f) {
  std::memset(f, 0, 60);
  auto mac = [](uint8_t* m, uint32_t h) {
    const uint8_t v[6] = {0x02, 0, uint8_t(h >> 24), uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h)};
    std::memcpy(m, v, 6);
  };
  mac(f, b);
  mac(f + 6, a);
  f[12] = 0x08;
  uint8_t* ip = f + 14;
  ip[0] = 0x45, ip[3] = 40, ip[8] = 64, ip[9] = 6;
  ip[12] = 10, ip[13] = uint8_t(a >> 16), ip[14] = uint8_t(a >> 8), ip[15] = uint8_t(a);
  ip[16] = 10, ip[17] = uint8_t(b >> 16), ip[18] = uint8_t(b >> 8), ip[19] = uint8_t(b);
  uint8_t* tcp = ip + 20;
  tcp[0] = uint8_t(sport >> 8), tcp[1] = uint8_t(sport), tcp[2] = uint8_t(dport >> 8), tcp[3] = uint8_t(dport);
  tcp[12] = 0x50, tcp[13] = 0x10;
}

// Classic pcap; `nano`: nanosecond time stamps. step_ns apart.
std::string WriteFile(const std::string& name, uint64_t n, uint32_t hosts, uint64_t step_ns, bool nano) {
  auto p = fs::temp_directory_path() / ("nv_bench_report_" + name + "_" + std::to_string(n) + ".pcap");
  if (fs::exists(p) && fs::file_size(p) == 24 + n * 76) return p.string();
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) return std::string();
  const uint32_t hdr[6] = {nano ? 0xA1B23C4Du : 0xA1B2C3D4u, 0x00040002, 0, 0, 262144, 1};
  std::fwrite(hdr, sizeof hdr, 1, f);
  std::vector<uint8_t> rec(76);
  static const uint16_t kPorts[] = {80, 443, 25, 22, 139, 5000, 8080, 21, 110, 3389};
  const uint64_t t0 = 1700000000ull * 1000000000;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t ns = t0 + i * step_ns;
    const uint32_t frac = nano ? uint32_t(ns % 1000000000) : uint32_t(ns % 1000000000 / 1000);
    const uint32_t h[4] = {uint32_t(ns / 1000000000), frac, 60, 60};
    std::memcpy(rec.data(), h, 16);
    const uint32_t a = uint32_t(i % hosts), b = uint32_t((i * 7919 + 13) % hosts);
    TcpFrame(a, b == a ? (b + 1) % hosts : b, uint16_t(32768 + i % 20000), kPorts[i % 10], rec.data() + 16);
    std::fwrite(rec.data(), rec.size(), 1, f);
  }
  std::fclose(f);
  return p.string();
}

const std::string& File800() {
  static const std::string p = WriteFile("800hosts", Frames(), 800, 10000, false);
  return p;
}
const std::string& File100k() {
  static const std::string p = WriteFile("100khosts", Frames(), 100000, 10000, false);
  return p;
}
const std::string& FileTshark() {
  static const std::string p = WriteFile("800hosts", TsharkFrames(), 800, 10000, false);
  return p;
}
const std::string& FileDense() {
  static const std::string p = WriteFile("dense", 2000000, 800, 100, true);
  return p;
}

const std::string& Home() {
  static const std::string h = [] {
    auto d = fs::temp_directory_path() / ("nv_bench_report_home_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d.string();
  }();
  return h;
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  int status = -1;
  std::string out;
};

// Runs argv with its output to `out_path` (or /dev/null) and stderr to /dev/null.
Run Exec(const std::vector<std::string>& argv, const std::string& out_path = "/dev/null") {
  Run r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* o = std::freopen(out_path.c_str(), "w", stdout);
    FILE* e = std::freopen("/dev/null", "w", stderr);
    (void)o, (void)e;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  struct rusage ru {};
  wait4(pid, &st, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

struct Figure {
  std::vector<double> seconds, peak;
  double scale = 1;  // tshark: its file is smaller
  uint64_t frames = 0;
  double Median(std::vector<double> v) const {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};
std::map<std::string, Figure>& Figures() {
  static std::map<std::string, Figure> f;
  return f;
}

void Measure(benchmark::State& state, const std::string& label, const std::string& file, uint64_t frames,
             std::vector<std::string> argv, double scale = 1) {
  if (file.empty()) {
    state.SkipWithError("cannot write the capture file");
    return;
  }
  if (std::system(("command -v " + argv[0] + " >/dev/null 2>&1").c_str()) != 0 && !fs::exists(argv[0])) {
    state.SkipWithError((argv[0] + " is not installed").c_str());
    return;
  }
  Figure& fig = Figures()[label];
  fig.scale = scale;
  fig.frames = frames;
  for (auto _ : state) {
    Run r = Exec(argv);
    if (r.status != 0) {
      state.SkipWithError((label + " failed, exit status " + std::to_string(r.status)).c_str());
      return;
    }
    state.SetIterationTime(r.seconds * scale);
    fig.seconds.push_back(r.seconds * scale);
    fig.peak.push_back(r.peak_mib);
    state.counters["peak_MiB"] = r.peak_mib;
    state.counters["frames_per_s"] = static_cast<double>(frames) / (r.seconds * scale);
  }
}

std::vector<std::string> Report(const std::string& file, const std::string& table, std::vector<std::string> more = {}) {
  std::vector<std::string> a = {kReport, "--replay", file, "--home", Home(), "--table", table};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

#define NV_BENCH(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)

void BM_Tcpdump(benchmark::State& s) {
  Measure(s, "tcpdump -n -r F -w /dev/null", File800(), Frames(), {"tcpdump", "-n", "-r", File800(), "-w", "/dev/null"});
}
NV_BENCH(BM_Tcpdump);
void BM_Matrix(benchmark::State& s) {
  Measure(s, "report --table matrix --numeric", File800(), Frames(), Report(File800(), "matrix", {"--numeric"}));
}
NV_BENCH(BM_Matrix);
void BM_Matrix8192(benchmark::State& s) {
  Measure(s, "report --table matrix --numeric --max-lookup 8192", File800(), Frames(),
          Report(File800(), "matrix", {"--numeric", "--max-lookup", "8192"}));
}
NV_BENCH(BM_Matrix8192);
void BM_Console(benchmark::State& s) {
  Measure(s, "report --table console", File800(), Frames(), Report(File800(), "console"));
}
NV_BENCH(BM_Console);
void BM_Alarms(benchmark::State& s) {
  Measure(s, "report --table alarms --numeric", File800(), Frames(), Report(File800(), "alarms", {"--numeric"}));
}
NV_BENCH(BM_Alarms);
void BM_Matrix100k(benchmark::State& s) {
  Measure(s, "100k hosts: report --table matrix --numeric", File100k(), Frames(),
          Report(File100k(), "matrix", {"--numeric"}));
}
NV_BENCH(BM_Matrix100k);
void BM_Alarms100k(benchmark::State& s) {
  Measure(s, "100k hosts: report --table alarms --numeric", File100k(), Frames(),
          Report(File100k(), "alarms", {"--numeric"}));
}
NV_BENCH(BM_Alarms100k);
void BM_Tshark(benchmark::State& s) {
  const double scale = static_cast<double>(Frames()) / static_cast<double>(TsharkFrames());
  Measure(s, "tshark -q -z conv,ip (scaled from a smaller file)", FileTshark(), Frames(),
          {"tshark", "-n", "-q", "-z", "conv,ip", "-r", FileTshark()}, scale);
}
BENCHMARK(BM_Tshark)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The burst: every frame in the matrix and on the console.
void BM_DenseBurst(benchmark::State& s) {
  const std::string& file = FileDense();
  const std::string out = Home() + "/dense.csv";
  for (auto _ : s) {
    Run r = Exec(Report(file, "matrix", {"--numeric", "--layer", "mac", "--format", "csv"}), out);
    s.SetIterationTime(r.seconds);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    uint64_t packets = 0;
    while (std::getline(in, line)) {
      size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
      packets += std::stoull(line.substr(b + 1, c - b - 1));
    }
    s.counters["matrix_packets"] = static_cast<double>(packets);
    s.counters["exit_status"] = r.status;
    s.counters["peak_MiB"] = r.peak_mib;
    Figure& fig = Figures()["dense burst 2 M frames 0.1 us apart: report --table matrix"];
    fig.seconds.push_back(r.seconds);
    fig.peak.push_back(r.peak_mib);
    fig.frames = packets;
  }
}
BENCHMARK(BM_DenseBurst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void PrintSummary() {
  auto& f = Figures();
  const auto it = f.find("tcpdump -n -r F -w /dev/null");
  const double base = it == f.end() ? 0 : it->second.Median(it->second.seconds);
  std::printf("\n%-58s %10s %12s %10s %9s\n", "command (medians)", "wall s", "frames/s", "x tcpdump", "peak MiB");
  for (const auto& [label, fig] : f) {
    const double t = fig.Median(fig.seconds);
    std::printf("%-58s %10.3f %12.0f %10.2f %9.1f", label.c_str(), t, t > 0 ? fig.frames / t : 0,
                base > 0 ? t / base : 0, fig.Median(fig.peak));
    if (label.rfind("dense", 0) == 0) std::printf("   (counted %llu)", static_cast<unsigned long long>(fig.frames));
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
