// SPDX-License-Identifier: GPL-3.0-or-later
// What the probe's metrics cost: making a page on the capture thread (a
// flow adapter's segments, a top N of hosts among many), and a scrape of
// the server on loopback while pages keep being published.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "metrics/metrics_server.h"
#include "metrics/probe_metrics.h"

namespace nv::metrics {
namespace {

ProbeFigures Figures(size_t segments, size_t hosts) {
  ProbeFigures f;
  AdapterFigures a;
  a.name = "udp:2055";
  a.stat.TotalPackets = 123456789;
  for (size_t i = 0; i < segments; ++i)
    a.segments.push_back({"192.0.2." + std::to_string(i % 250) + " if " + std::to_string(i), i * 10, i * 1000});
  f.adapters.push_back(std::move(a));
  f.alarms = {{"2", 3}, {"4", 1}, {"5", 12}};
  f.lookups = {{"matrix", 40000, 65536, 0}, {"service", 9000, 16384, 0}};
  for (size_t i = 0; i < hosts; ++i)
    f.hosts.push_back({"10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), i * 3, i * 997 % 100003});
  f.start_time = 1798761600;
  return f;
}

void BM_MetricsPage(benchmark::State& state) {
  const ProbeFigures f = Figures(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  const size_t top = static_cast<size_t>(state.range(2));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = MetricsPage(f, top);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
// segments, hosts, top N
BENCHMARK(BM_MetricsPage)->Args({0, 0, 0})->Args({256, 0, 0})->Args({1000, 0, 0})->Args({0, 10000, 10})
    ->Args({0, 10000, 100})->Unit(benchmark::kMicrosecond);

std::string Get(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    static const std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[65536];
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

void BM_ScrapeWhilePublishing(benchmark::State& state) {
  MetricsServer server;
  std::string why;
  if (!server.Start({"127.0.0.1", 0, false}, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const ProbeFigures f = Figures(256, 10000);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> published{0};
  // The capture side: a page as fast as it can be made.
  std::thread publisher([&] {
    while (!stop) {
      server.Publish(MetricsPage(f, 100));
      ++published;
    }
  });
  size_t bytes = 0;
  for (auto _ : state) bytes = Get(server.Port()).size();
  stop = true;
  publisher.join();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["pages_published"] = static_cast<double>(published.load());
}
BENCHMARK(BM_ScrapeWhilePublishing)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace nv::metrics

BENCHMARK_MAIN();
