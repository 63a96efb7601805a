// SPDX-License-Identifier: GPL-3.0-or-later
// NetFlow v5: a 24-octet header and up to 30 fixed records of 48 octets,
// IPv4 only, no MACs. The header's sampling word holds the mode in its top
// two bits and the 1-in-N interval in the other fourteen.
#include <cstring>

#include "flows/flow_collector.h"
#include "flows/template_store.h"
#include "flows/wire.h"

namespace nv::flows {

namespace {
constexpr size_t kHeader = 24;
constexpr size_t kRecord = 48;
constexpr uint16_t kMaxRecords = 30;

uint64_t ScaledCount(uint32_t n, uint32_t rate) { return static_cast<uint64_t>(n) * (rate ? rate : 1); }
}  // namespace

void FlowCollector::DecodeNetFlow5(const Endpoint& from, const uint8_t* data, size_t len, FlowSink& sink) {
  if (len < kHeader) { Count(Drop::kShort); return; }
  Cursor h(data, kHeader);
  h.U16();
  const uint16_t count = h.U16();
  const uint32_t uptime = h.U32();
  const uint32_t secs = h.U32();
  const uint32_t nsecs = h.U32();
  h.U32();  // sequence
  const uint8_t engine_type = h.U8();
  const uint8_t engine_id = h.U8();
  const uint16_t sampling = h.U16();
  if (count == 0 || count > kMaxRecords || len < kHeader + count * kRecord) { Count(Drop::kLength); return; }
  const uint32_t interval = sampling & 0x3fff;
  const uint32_t rate = (sampling >> 14) != 0 && interval > 1 ? interval : 1;
  const int64_t boot_ms = static_cast<int64_t>(secs) * 1000 + nsecs / 1000000 - uptime;
  for (uint16_t i = 0; i < count; ++i) {
    Cursor c(data + kHeader + i * kRecord, kRecord);
    FlowRecord r;
    r.format = FlowFormat::kNetFlow5;
    r.exporter = from;
    r.domain = static_cast<uint32_t>(engine_type) << 8 | engine_id;
    r.family = 4;
    std::memcpy(r.src.data(), c.Take(4), 4);
    std::memcpy(r.dst.data(), c.Take(4), 4);
    c.U32();  // next hop
    r.input_if = c.U16();
    r.output_if = c.U16();
    r.packets = ScaledCount(c.U32(), rate);
    r.octets = ScaledCount(c.U32(), rate);
    const uint32_t first = c.U32();
    const uint32_t last = c.U32();
    r.src_port = c.U16();
    r.dst_port = c.U16();
    c.U8();
    r.tcp_flags = c.U8();
    r.protocol = c.U8();
    r.sampling = rate;
    r.first_ms = boot_ms + first;
    r.last_ms = boot_ms + last;
    if (r.first_ms > r.last_ms) r.first_ms = r.last_ms;
    if (const Drop why = CheckCounts(r, true, true, limits_); why != Drop::kCount_) {
      Count(why);
      continue;
    }
    ++stats_.records;
    sink.OnFlow(r);
  }
}

}  // namespace nv::flows
