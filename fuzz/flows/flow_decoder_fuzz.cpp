// SPDX-License-Identifier: GPL-3.0-or-later
// Flow decoders on arbitrary datagrams. The input is cut into datagrams at
// each "\xff\xfe" pair so templates learnt from one datagram are used, and
// mutated, by the next; the first byte picks one of four exporters and
// whether time jumps past the template lifetime.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "flows/flow_collector.h"

namespace {

struct Sink : nv::flows::FlowSink {
  uint64_t sum = 0;
  void OnFlow(const nv::flows::FlowRecord& r) override { sum += r.packets + r.octets + r.src[0] + r.dst_port; }
  void OnSampledFrame(const nv::flows::SampledFrame& f) override {
    // Touch every header byte the decoder says is there.
    for (uint32_t i = 0; i < f.header_length; ++i) sum += f.header[i];
  }
  void OnCounters(const nv::flows::InterfaceCounters& c) override { sum += c.in_octets; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  nv::flows::CollectorLimits lim;
  lim.templates_per_domain = 16;
  lim.templates_total = 32;
  nv::flows::FlowCollector c(lim);
  Sink sink;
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
    if (mode & 0x80) now += 31 * 60 * 1000;
    ++n;
    start = end + 2;
  }
  return static_cast<int>(sink.sum & 0);
}
