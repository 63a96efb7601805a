// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Decodes export datagrams from any number of exporters: NetFlow v5,
// NetFlow v9, IPFIX (RFC 7011) and sFlow v5. Templates are kept per
// exporter, observation domain (v9: source id) and template id, withdrawn
// when an IPFIX exporter says so and forgotten when not refreshed within
// their lifetime. Options data is read for sampling rates; flow counts are
// scaled by the rate that applies to them.
//
// Datagrams can come from anyone with any source address, so nothing in
// them is believed further than CollectorLimits allow: records whose counts
// no flow has are dropped under their reason, and the template state (the
// only state datagrams create, and only through templates) stays within
// its quotas and memory bound (template_store.h says who makes room).
//
// One collector serves one receiving thread; it is not locked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "flows/flow_record.h"

namespace nv::flows {

class TemplateStore;

// What the collector keeps and believes. The template state of all
// exporters together stays within `memory_bytes`, whatever they send.
struct CollectorLimits {
  int64_t template_lifetime_ms = 30 * 60 * 1000;  // templates not refreshed for this long are dropped
  size_t templates_per_domain = 1024;
  size_t templates_per_exporter = 2048;
  size_t domains_per_exporter = 256;
  size_t templates_total = 65536;
  size_t fields_per_template = 512;
  size_t samplers_per_domain = 256;
  size_t memory_bytes = 32u << 20;
  size_t interface_speeds = 16384;   // sFlow interfaces whose speed is kept (about 1 MiB)
  // The fastest interface an exporter is believed to have: no record may
  // count more than it carries, and no sampling rate may stand for more
  // packets than one second of it (at minimum-size frames); an sFlow
  // interface whose counters gave its speed is held to that.
  uint64_t link_bits_per_second = 1'000'000'000'000ull;
  // Bounds on one record: packets, and octets (which are also at most
  // 65,535 per packet). Within them a flow is one traffic-log entry.
  uint64_t packets_per_record = (1ull << 40) - 1;
  uint64_t octets_per_record = (1ull << 48) - 1;
};

class FlowCollector {
 public:
  explicit FlowCollector(CollectorLimits limits = {});
  ~FlowCollector();
  FlowCollector(const FlowCollector&) = delete;
  FlowCollector& operator=(const FlowCollector&) = delete;

  // One UDP datagram from `from`, received at `now_ms` (wall clock).
  void Decode(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms, FlowSink& sink);

  const FlowStats& stats() const { return stats_; }
  size_t template_count() const;
  size_t exporter_count() const;
  // What the template state costs now (at most limits.memory_bytes).
  size_t memory_bytes() const;

 private:
  friend struct DecodeContext;
  void DecodeNetFlow5(const Endpoint& from, const uint8_t* data, size_t len, FlowSink& sink);
  void DecodeNetFlow9(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms, FlowSink& sink);
  void DecodeIpfix(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms, FlowSink& sink);
  void DecodeSflow(const Endpoint& from, const uint8_t* data, size_t len, FlowSink& sink);
  void Count(Drop d) { ++stats_.dropped[static_cast<size_t>(d)]; }
  // sFlow interfaces' speeds (bits/s) from their counter samples, 0 unknown.
  uint64_t InterfaceSpeed(const Endpoint& ep, uint32_t sub_agent, uint32_t if_index) const;
  void LearnInterfaceSpeed(const Endpoint& ep, uint32_t sub_agent, uint32_t if_index, uint64_t speed);

  CollectorLimits limits_;
  std::unique_ptr<TemplateStore> templates_;
  FlowStats stats_;
  int64_t last_sweep_ms_ = 0;
  struct IfKey {
    Endpoint ep;
    uint32_t sub_agent = 0, if_index = 0;
    bool operator==(const IfKey&) const = default;
  };
  struct IfKeyHash {
    size_t operator()(const IfKey& k) const;
  };
  std::unordered_map<IfKey, uint64_t, IfKeyHash> if_speeds_;
};

}  // namespace nv::flows
