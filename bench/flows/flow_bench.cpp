// SPDX-License-Identifier: GPL-3.0-or-later
// Flow decoding rate: records per second through the collector for NetFlow
// v5, IPFIX and sFlow datagrams of realistic size, from one exporter
// and from 100 exporters at once (each with its own template space), and
// the IPFIX exporter's own rate.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "accounting/lookup_tables.h"
#include "capture/flow_source.h"
#include "flows/flow_collector.h"
#include "flows/ipfix_exporter.h"

namespace {

using nv::flows::Endpoint;

struct Count : nv::flows::FlowSink {
  uint64_t octets = 0;
  void OnFlow(const nv::flows::FlowRecord& r) override { octets += r.octets; }
};

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint64_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  Bytes& u16(uint64_t v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint64_t v) { return u16(v >> 16).u16(v); }
  Bytes& u64(uint64_t v) { return u32(v >> 32).u32(v); }
};

// One IPFIX message: a template of 11 common elements and 28 records
// (about 1,350 octets, what exporters send on a 1,500-octet path).
std::vector<uint8_t> IpfixDatagram(bool with_template, int records) {
  Bytes m;
  m.u16(10).u16(0).u32(1700000000).u32(0).u32(1);
  if (with_template) {
    const uint16_t f[][2] = {{8, 4}, {12, 4}, {7, 2}, {11, 2}, {4, 1}, {1, 8}, {2, 8}, {152, 8}, {153, 8}, {10, 4}, {14, 4}};
    m.u16(2).u16(4 + 4 + 4 * std::size(f)).u16(256).u16(std::size(f));
    for (auto& e : f) m.u16(e[0]).u16(e[1]);
  }
  const size_t set = m.b.size();
  m.u16(256).u16(0);
  for (int i = 0; i < records; ++i) {
    m.u32(0x0a000000 + i).u32(0x0a010000 + i).u16(1024 + i).u16(443).u8(6).u64(1500 * i).u64(i + 1);
    m.u64(1700000000000).u64(1700000001000).u32(1).u32(2);
  }
  const size_t sl = m.b.size() - set;
  m.b[set + 2] = static_cast<uint8_t>(sl >> 8);
  m.b[set + 3] = static_cast<uint8_t>(sl);
  m.b[2] = static_cast<uint8_t>(m.b.size() >> 8);
  m.b[3] = static_cast<uint8_t>(m.b.size());
  return m.b;
}

std::vector<uint8_t> V5Datagram() {
  Bytes m;
  m.u16(5).u16(30).u32(100000).u32(1700000000).u32(0).u32(0).u8(0).u8(0).u16(0);
  for (int i = 0; i < 30; ++i) {
    m.u32(0x0a000000 + i).u32(0x0a010000 + i).u32(0).u16(1).u16(2).u32(i + 1).u32(1500 * i).u32(1000).u32(2000);
    m.u16(1024 + i).u16(80).u8(0).u8(0x10).u8(6).u8(0).u16(0).u16(0).u8(24).u8(24).u16(0);
  }
  return m.b;
}

void BM_DecodeNetFlow5(benchmark::State& st) {
  nv::flows::FlowCollector c;
  Count sink;
  const auto d = V5Datagram();
  const Endpoint e = nv::flows::EndpointFromIPv4(htonl(0x7f000001), 2055);
  for (auto _ : st) c.Decode(e, d.data(), d.size(), 1700000000000, sink);
  benchmark::DoNotOptimize(sink.octets);
  st.counters["records/s"] = benchmark::Counter(static_cast<double>(c.stats().records), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeNetFlow5);

// sFlow v5: datagrams of 8 flow samples, each a 64-octet Ethernet/IPv4/TCP
// header sampled 1 in 1,000 (what a switch sends on a 1,500-octet path).
std::vector<uint8_t> SflowDatagram() {
  Bytes m;
  m.u32(5).u32(1).u32(0x0a000001).u32(0).u32(1).u32(100000).u32(8);
  for (int i = 0; i < 8; ++i) {
    Bytes h;
    h.u32(1).u32(1518).u32(4).u32(64);
    h.u32(0x02000000).u16(0x0002).u32(0x02000000).u16(0x0001).u16(0x0800);
    h.u16(0x4500).u16(1500).u32(0).u16(0x4006).u16(0).u32(0x0a000000 + i).u32(0x0a010000 + i);
    h.u16(1024 + i).u16(443).u32(1).u32(1).u16(0x5010).u16(1000).u32(0);
    while (h.b.size() < 16 + 64) h.u8(0);
    Bytes s;
    s.u32(i).u32(3).u32(1000).u32(1000 * i).u32(0).u32(3).u32(4).u32(1).u32(1).u32(h.b.size());
    s.b.insert(s.b.end(), h.b.begin(), h.b.end());
    m.u32(1).u32(s.b.size());
    m.b.insert(m.b.end(), s.b.begin(), s.b.end());
  }
  return m.b;
}

void BM_DecodeSflow(benchmark::State& st) {
  struct Samples : nv::flows::FlowSink {
    uint64_t n = 0, sum = 0;
    void OnFlow(const nv::flows::FlowRecord&) override {}
    void OnSampledFrame(const nv::flows::SampledFrame& f) override {
      ++n;
      sum += f.frame_length + f.sampling;
    }
  } sink;
  nv::flows::FlowCollector c;
  const auto d = SflowDatagram();
  const Endpoint e = nv::flows::EndpointFromIPv4(htonl(0x7f000001), 6343);
  for (auto _ : st) c.Decode(e, d.data(), d.size(), 1700000000000, sink);
  benchmark::DoNotOptimize(sink.sum);
  if (c.stats().DroppedTotal() || sink.n == 0) st.SkipWithError("samples were dropped");
  st.counters["records/s"] = benchmark::Counter(static_cast<double>(sink.n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSflow);

// IPFIX from `exporters` exporters, each having sent its template once.
void BM_DecodeIpfix(benchmark::State& st) {
  const int exporters = static_cast<int>(st.range(0));
  nv::flows::FlowCollector c;
  Count sink;
  const auto tmpl = IpfixDatagram(true, 1);
  const auto data = IpfixDatagram(false, 28);
  std::vector<Endpoint> eps;
  for (int i = 0; i < exporters; ++i) {
    eps.push_back(nv::flows::EndpointFromIPv4(htonl(0x7f000001 + i), 4739));
    c.Decode(eps.back(), tmpl.data(), tmpl.size(), 1700000000000, sink);
  }
  const uint64_t before = c.stats().records;
  size_t i = 0;
  for (auto _ : st) {
    c.Decode(eps[i], data.data(), data.size(), 1700000000000, sink);
    if (++i == eps.size()) i = 0;
  }
  benchmark::DoNotOptimize(sink.octets);
  if (c.stats().DroppedTotal()) st.SkipWithError("records were dropped");
  st.counters["records/s"] =
      benchmark::Counter(static_cast<double>(c.stats().records - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeIpfix)->Arg(1)->Arg(100);

// The whole way into a table: 100 exporters' IPFIX decoded, turned into
// weighted log entries and merged into a Traffic Matrix lookup of 8192 pairs.
void BM_HundredExportersIntoTheMatrix(benchmark::State& st) {
  struct Merge : nv::flows::FlowSink {
    nv::TrafficLookup lookup{8192};
    nv::FlowEntries scratch;
    void OnFlow(const nv::flows::FlowRecord& r) override {
      nv::FlowToEntries(r, &scratch);
      for (const nv::LogEntry& e : scratch.entries) lookup.Merge(e, 1);
    }
  } sink;
  nv::flows::FlowCollector c;
  const auto tmpl = IpfixDatagram(true, 1);
  const auto data = IpfixDatagram(false, 28);
  std::vector<Endpoint> eps;
  for (int i = 0; i < 100; ++i) {
    eps.push_back(nv::flows::EndpointFromIPv4(htonl(0x7f000001 + i), 4739));
    c.Decode(eps.back(), tmpl.data(), tmpl.size(), 1700000000000, sink);
  }
  const uint64_t before = c.stats().records;
  size_t i = 0;
  for (auto _ : st) {
    c.Decode(eps[i], data.data(), data.size(), 1700000000000, sink);
    if (++i == eps.size()) i = 0;
  }
  st.counters["records/s"] =
      benchmark::Counter(static_cast<double>(c.stats().records - before), benchmark::Counter::kIsRate);
  st.counters["pairs"] = static_cast<double>(sink.lookup.Count());
}
BENCHMARK(BM_HundredExportersIntoTheMatrix);

void BM_ExportIpfix(benchmark::State& st) {
  uint64_t bytes = 0;
  nv::flows::IpfixExporter ex({}, [&](const uint8_t*, size_t n) { bytes += n; });
  nv::flows::ExportKey k;
  k.src[0] = 10;
  k.dst[0] = 10;
  k.protocol = 6;
  uint64_t n = 0;
  int64_t t = 1700000000000;
  for (auto _ : st) {
    k.src[3] = static_cast<uint8_t>(n);
    k.src_port = static_cast<uint16_t>(n >> 8);
    ex.Add(k, nullptr, nullptr, 1, 64, t);
    if ((++n & 0xffff) == 0) ex.Tick(t += 20000);
  }
  ex.Flush(t);
  benchmark::DoNotOptimize(bytes);
  st.counters["frames/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportIpfix);

}  // namespace

BENCHMARK_MAIN();
