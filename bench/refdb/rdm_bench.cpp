// SPDX-License-Identifier: GPL-3.0-or-later
// Look-ups of the reference databases on an address book of 10 000 hosts:
// GetHost by IP and by MAC, SyncHost of a known pair, GetVendorString.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"

namespace {

constexpr uint32_t kHosts = 10000;

struct Book {
  std::string home;
  std::unique_ptr<nv::CPeerlist> peers;
  std::vector<std::array<uint8_t, 6>> macs;
  std::vector<uint32_t> ips;

  Book() {
    home = (std::filesystem::temp_directory_path() / ("nv_bench_rdm_" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(home);
    peers = std::make_unique<nv::CPeerlist>(home);
    peers->Open(nullptr, 0);
    std::mt19937 rng(42);
    // Real vendor prefixes, so the vendor look-up finds most of them.
    const uint8_t ouis[][3] = {{0x00, 0x00, 0x0C}, {0x00, 0x1B, 0x21}, {0x3C, 0x22, 0xFB}, {0xF4, 0xBD, 0x9E},
                               {0x00, 0x50, 0x56}, {0xB8, 0x27, 0xEB}, {0x02, 0x42, 0xAC}, {0x00, 0x0C, 0x29}};
    for (uint32_t i = 0; i < kHosts; ++i) {
      std::array<uint8_t, 6> m;
      std::memcpy(m.data(), ouis[i % 8], 3);
      m[3] = static_cast<uint8_t>(i >> 16);
      m[4] = static_cast<uint8_t>(i >> 8);
      m[5] = static_cast<uint8_t>(i);
      uint32_t ip = nv::MakeIp(10, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i));
      macs.push_back(m);
      ips.push_back(ip);
    }
    // Filled through the book's own write path, as the program fills it.
    for (uint32_t i = 0; i < kHosts; ++i)
      peers->AddHost(macs[i].data(), ips[i], i % 3 ? "host-" + std::to_string(i) + ".example.org" : "");
  }
  ~Book() {
    peers->Close();
    std::filesystem::remove_all(home);
  }
};

Book& TheBook() {
  static Book b;
  return b;
}

void BM_GetHostByIp(benchmark::State& state) {
  Book& b = TheBook();
  std::string name;
  uint32_t i = 0;
  for (auto _ : state) {
    int r = b.peers->GetHost(b.ips[i], nullptr, name);
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % kHosts;
  }
}
BENCHMARK(BM_GetHostByIp);

void BM_GetHostByMac(benchmark::State& state) {
  Book& b = TheBook();
  std::string name;
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t ip = 0;
    int r = b.peers->GetHost(b.macs[i].data(), ip, name);
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % kHosts;
  }
}
BENCHMARK(BM_GetHostByMac);

void BM_SyncHostKnownPair(benchmark::State& state) {
  Book& b = TheBook();
  std::string name;
  nv::Host other;
  uint8_t kind;
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t ip = b.ips[i];
    name.clear();
    int r = b.peers->SyncHost(b.macs[i].data(), ip, name, &other, &kind);
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % kHosts;
  }
}
BENCHMARK(BM_SyncHostKnownPair);

// A new pair costs a write to the file (WAL, no fsync per write).
void BM_SyncHostNewPair(benchmark::State& state) {
  Book& b = TheBook();
  std::string name;
  static uint32_t n = 0;  // repetitions go on with new pairs
  for (auto _ : state) {
    uint8_t mac[6] = {0x00, 0x16, 0x3E, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    uint32_t ip = nv::MakeIp(172, static_cast<uint8_t>(16 + (n >> 16) % 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n));
    name.clear();
    int r = b.peers->SyncHost(mac, ip, name, nullptr, nullptr);
    benchmark::DoNotOptimize(r);
    ++n;
  }
}
BENCHMARK(BM_SyncHostNewPair)->Iterations(5000);

void BM_GetVendorString(benchmark::State& state) {
  static nv::CNicvend nic;
  static bool opened = nic.Open(nullptr, 0) != 0;
  if (!opened || nic.VendorCount() == 0) {
    state.SkipWithError("no vendor registry (package ieee-data)");
    return;
  }
  Book& b = TheBook();
  std::string text;
  uint32_t i = 0;
  for (auto _ : state) {
    int r = nic.GetVendorString(b.macs[i].data(), text, -1);
    benchmark::DoNotOptimize(r);
    i = (i + 7919) % kHosts;
  }
}
BENCHMARK(BM_GetVendorString);

void BM_GetServiceName(benchmark::State& state) {
  // In the address book's home, so it goes when that is removed at exit.
  static nv::CPortbook book(TheBook().home);
  static bool opened = book.Open(nullptr, 0) != 0;
  if (!opened) {
    state.SkipWithError("port book did not open");
    return;
  }
  std::string name;
  uint32_t port = 0;
  for (auto _ : state) {
    int r = book.GetServiceName(port, name);
    benchmark::DoNotOptimize(r);
    port = (port + 37) % 1024;
  }
}
BENCHMARK(BM_GetServiceName);

// The exit backup of the 10 000-host book: integrity checks of both copies
// and the online backup (the start-up restore does the same work).
void BM_ExitBackup(benchmark::State& state) {
  Book& b = TheBook();
  for (auto _ : state) {
    bool ok = nv::BackupHostDatabase(b.home, nullptr);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ExitBackup)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
