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
    : limits_(limits), templates_(std::make_unique<TemplateStore>()) {}
FlowCollector::~FlowCollector() = default;

size_t FlowCollector::template_count() const { return templates_->Count(); }

void FlowCollector::Decode(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms, FlowSink& sink) {
  ++stats_.datagrams;
  if (len < 4) { Count(Drop::kShort); return; }
  const uint16_t version = BE16(data);
  if (version == 5) DecodeNetFlow5(from, data, len, sink);
  else if (version == 9) DecodeNetFlow9(from, data, len, now_ms, sink);
  else if (version == 10) DecodeIpfix(from, data, len, now_ms, sink);
  else if (BE32(data) == 5) DecodeSflow(from, data, len, sink);
  else Count(Drop::kVersion);
}

}  // namespace nv::flows
