// Settings load and save: how long start-up and exit spend on the ini files.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/settings.h"

static void BM_SettingsRoundTrip(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "nv_bench_ini";
  std::filesystem::create_directories(dir);
  nv::Settings s;
  nv::SaveSettings(s, dir.string());
  for (auto _ : state) {
    nv::Settings t;
    nv::LoadSettings(t, dir.string());
    benchmark::DoNotOptimize(t.MaxLogLookup);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SettingsRoundTrip);
BENCHMARK_MAIN();
