// SPDX-License-Identifier: GPL-3.0-or-later
// Flow decoders on arbitrary datagrams, on through the adapter's
// conversion into the traffic-log entries the tables merge. The input is
// cut into datagrams at each "\xff\xfe" pair so templates learnt from one
// datagram are used, and mutated, by the next; the first byte picks one of
// four exporters and whether time jumps past the template lifetime.
// Beyond the sanitizers, it aborts when what comes out breaks a promise:
// a record's counts past the collector's bounds, entries that are more than
// a few or do not add up to the record, or template state past its budget.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/capture_records.h"
#include "capture/flow_source.h"
#include "flows/flow_collector.h"

namespace {

nv::flows::CollectorLimits Limits() {
  nv::flows::CollectorLimits lim;
  lim.templates_per_domain = 16;
  lim.templates_per_exporter = 24;
  lim.domains_per_exporter = 4;
  lim.templates_total = 32;
  lim.memory_bytes = 256 << 10;
  return lim;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

struct Sink : nv::flows::FlowSink {
  const nv::flows::CollectorLimits& lim;
  nv::FlowEntries entries;
  nv::ParsedFrame frame;
  uint64_t sum = 0;
  explicit Sink(const nv::flows::CollectorLimits& l) : lim(l) {}

  void OnFlow(const nv::flows::FlowRecord& r) override {
    Check(r.packets <= lim.packets_per_record && r.octets <= lim.octets_per_record);
    // Every record the collector delivers fits one entry exactly.
    Check(nv::FlowToEntries(r, &entries));
    Check(entries.entries.size() == 1);
    uint64_t p = 0, o = 0;
    for (const nv::LogEntry& e : entries.entries) {
      p += nv::FramesOf(e);
      o += nv::OctetsOf(e);
    }
    Check(p == entries.packets && o == entries.octets && o == r.octets);
    Check(p == (r.packets ? r.packets : 1));
    sum += p + r.src[0] + r.dst_port;
  }
  void OnSampledFrame(const nv::flows::SampledFrame& f) override {
    // Touch every header byte the decoder says is there.
    for (uint32_t i = 0; i < f.header_length; ++i) sum += f.header[i];
    if (f.header_protocol != nv::kSflowEthernet) return;
    uint64_t w = 0, octets = 0;
    nv::SampleToFrame(f, 1'700'000'000'000'000, &frame, &w, &octets);
    // The entry holds the weight and octets the counters get, exactly.
    Check(nv::FramesOf(frame.log) == w && nv::OctetsOf(frame.log) == octets);
    sum += frame.log.flags;
  }
  void OnCounters(const nv::flows::InterfaceCounters& c) override { sum += c.in_octets; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const nv::flows::CollectorLimits lim = Limits();
  nv::flows::FlowCollector c(lim);
  Sink sink(lim);
  const uint8_t mode = data[0];
  ++data;
  --size;
  int64_t now = 1'700'000'000'000;
  size_t start = 0;
  int n = 0;
  while (start <= size) {
    size_t end = start;
    while (end + 1 < size && !(data[end] == 0xff && data[end + 1] == 0xfe)) ++end;
    if (end + 1 >= size) end = size;
    // An exact-size copy, so ASan sees any read past the datagram.
    const size_t len = end - start;
    uint8_t* d = new uint8_t[len ? len : 1];
    if (len) std::memcpy(d, data + start, len);
    nv::flows::Endpoint from = nv::flows::EndpointFromIPv4(0x0100007f + ((mode + n) & 3), 2055);
    c.Decode(from, d, len, now, sink);
    delete[] d;
    Check(c.memory_bytes() <= lim.memory_bytes && c.template_count() <= lim.templates_total);
    if (mode & 0x80) now += 31 * 60 * 1000;
    ++n;
    start = end + 2;
  }
  return static_cast<int>(sink.sum & 0);
}
