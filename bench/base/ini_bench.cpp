// SPDX-License-Identifier: GPL-3.0-or-later
// Settings load and save: how long start-up and exit spend on the ini files.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/ini_store.h"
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

// A whole-file rewrite of one section with N keys (the block log at close,
// the profile files): keys per second should not fall as N grows.
static void BM_RewriteManyKeys(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "nv_bench_ini_keys";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "many.ini").string();
  const int64_t n = state.range(0);
  const uint8_t record[16] = {10, 0, 0, 1, 10, 0, 0, 2, 0x50, 0, 0x35, 0, 1, 2, 3, 4};
  for (auto _ : state) {
    nv::IniFile ini(path);
    ini.SetInt("General", "Count", static_cast<uint32_t>(n));
    for (int64_t i = 1; i <= n; ++i) ini.SetStruct("General", "Block" + std::to_string(i), record, sizeof record);
    benchmark::DoNotOptimize(ini.Save());
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RewriteManyKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading them back, key by key.
static void BM_ReadManyKeys(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / "nv_bench_ini_read";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "many.ini").string();
  const int64_t n = state.range(0);
  const uint8_t record[16] = {};
  {
    nv::IniFile ini(path);
    for (int64_t i = 1; i <= n; ++i) ini.SetStruct("General", "Block" + std::to_string(i), record, sizeof record);
    ini.Save();
  }
  for (auto _ : state) {
    nv::IniFile ini(path);
    ini.Load();
    uint8_t out[16];
    int64_t ok = 0;
    for (int64_t i = 1; i <= n; ++i) ok += ini.GetStruct("General", "Block" + std::to_string(i), out, sizeof out);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * n);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadManyKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
