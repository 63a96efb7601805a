// SPDX-License-Identifier: GPL-3.0-or-later
#include "flows/flow_collector.h"

#include <cstring>

#include "flows/template_store.h"
#include "flows/wire.h"

namespace nv::flows {

Endpoint EndpointFromIPv4(uint32_t ip_network_order, uint16_t port) {
  Endpoint e;
  e.addr[10] = e.addr[11] = 0xff;
  std::memcpy(&e.addr[12], &ip_network_order, 4);
  e.port = port;
  return e;
}

bool IsIPv4Mapped(const std::array<uint8_t, 16>& a) {
  for (int i = 0; i < 10; ++i)
    if (a[i]) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

uint64_t FlowStats::DroppedTotal() const {
  uint64_t n = 0;
  for (uint64_t d : dropped) n += d;
  return n;
}

FlowCollector::FlowCollector(CollectorLimits limits)
    : limits_(limits), templates_(std::make_unique<TemplateStore>(limits_)) {}
FlowCollector::~FlowCollector() = default;

size_t FlowCollector::template_count() const { return templates_->templates(); }
size_t FlowCollector::exporter_count() const { return templates_->exporters(); }
size_t FlowCollector::memory_bytes() const { return templates_->bytes(); }

const char* DropName(Drop d) {
  switch (d) {
    case Drop::kShort: return "short";
    case Drop::kVersion: return "version";
    case Drop::kLength: return "length";
    case Drop::kBadTemplate: return "bad template";
    case Drop::kNoTemplate: return "no template";
    case Drop::kBadSample: return "bad sample";
    case Drop::kLimit: return "template limit";
    case Drop::kOctetsPerPacket: return "octets per packet";
    case Drop::kRecordCount: return "record count";
    case Drop::kLinkRate: return "beyond link speed";
    case Drop::kSamplingRate: return "sampling rate";
    case Drop::kQuota: return "exporter quota";
    case Drop::kCount_: break;
  }
  return "?";
}

void FlowCollector::Decode(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms, FlowSink& sink) {
  ++stats_.datagrams;
  // Expired templates are refused when used; their memory goes once a minute.
  if (now_ms - last_sweep_ms_ >= 60'000 || now_ms < last_sweep_ms_) {
    templates_->Sweep(now_ms);
    last_sweep_ms_ = now_ms;
  }
  if (len < 4) { Count(Drop::kShort); return; }
  const uint16_t version = BE16(data);
  if (version == 5) DecodeNetFlow5(from, data, len, sink);
  else if (version == 9) DecodeNetFlow9(from, data, len, now_ms, sink);
  else if (version == 10) DecodeIpfix(from, data, len, now_ms, sink);
  else if (BE32(data) == 5) DecodeSflow(from, data, len, sink);
  else Count(Drop::kVersion);
}

}  // namespace nv::flows
