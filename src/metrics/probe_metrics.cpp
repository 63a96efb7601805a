// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/probe_metrics.h"

#include <algorithm>
#include <map>

#include "capture/stat_counters.h"
#include "metrics/exposition.h"

namespace nv::metrics {
namespace {

// Label values for the console's fixed classes: stable names, not the
// console's (translatable) captions.
constexpr const char* kCasts[] = {"broadcast", "multicast", "unicast"};
constexpr const char* kFrameTypes[] = {"raw", "ethernet_ii", "llc", "snap"};
constexpr const char* kSizes[] = {"64", "65-127", "128-255", "256-511", "512-1023", "1024-1518"};
constexpr const char* kProtocols[] = {"ip",    "ipx",   "sna", "iso", "appletalk",
                                      "netbios", "vines", "xns", "dec", "other"};
constexpr const char* kServices[] = {"ftp", "telnet", "mail", "http", "nntp", "netbios", "snmp", "other"};

template <size_t N>
void PerAdapterClass(Exposition& e, const ProbeFigures& f, const char* name, const char* help,
                     const char* label, const char* const (&values)[N], const uint64_t* (*field)(const tagStat&)) {
  e.Family(name, MetricType::kCounter, help);
  for (const AdapterFigures& a : f.adapters) {
    const uint64_t* v = field(a.stat);
    for (size_t i = 0; i < N; ++i) e.Sample({{"adapter", a.name}, {label, values[i]}}, v[i]);
  }
}

}  // namespace

std::string MetricsPage(const ProbeFigures& f, size_t top_hosts) {
  Exposition e;

  e.Family("netvane_frames", MetricType::kCounter, "Frames counted on the adapter.");
  for (const AdapterFigures& a : f.adapters) e.Sample({{"adapter", a.name}}, a.stat.TotalPackets);
  e.Family("netvane_octets", MetricType::kCounter, "Octets counted on the adapter.");
  for (const AdapterFigures& a : f.adapters) e.Sample({{"adapter", a.name}}, a.stat.TotalOctets);

  e.Family("netvane_dropped_frames", MetricType::kCounter,
           "Frames or records lost before they were counted, by where they were lost.");
  for (const AdapterFigures& a : f.adapters) {
    e.Sample({{"adapter", a.name}, {"reason", "kernel"}}, a.stat.Unused[kDiagKernelDropped]);
    e.Sample({{"adapter", a.name}, {"reason", "interface"}}, a.stat.Unused[kDiagIfDropped]);
    e.Sample({{"adapter", a.name}, {"reason", "traffic_log"}}, a.stat.Unused[kDiagLogDropped]);
    e.Sample({{"adapter", a.name}, {"reason", "flow_collector"}}, a.flow_records_dropped);
  }
  e.Family("netvane_malformed_frames", MetricType::kCounter, "Frames whose headers could not be read whole.");
  for (const AdapterFigures& a : f.adapters) e.Sample({{"adapter", a.name}}, a.stat.Unused[kDiagMalformed]);

  e.Family("netvane_segment_frames", MetricType::kCounter, "Frames a flow adapter counted per exporter interface.");
  const auto segments = [&](bool octets) {
    for (const AdapterFigures& a : f.adapters) {
      uint64_t other = 0;
      for (size_t i = 0; i < a.segments.size(); ++i) {
        const uint64_t v = octets ? a.segments[i].octets : a.segments[i].frames;
        if (i < kMaxSegmentSeries) e.Sample({{"adapter", a.name}, {"segment", a.segments[i].segment}}, v);
        else other += v;
      }
      if (a.segments.size() > kMaxSegmentSeries) e.Sample({{"adapter", a.name}, {"segment", "other"}}, other);
    }
  };
  segments(false);
  e.Family("netvane_segment_octets", MetricType::kCounter, "Octets a flow adapter counted per exporter interface.");
  segments(true);

  PerAdapterClass(e, f, "netvane_cast_frames", "Frames by destination kind.", "cast", kCasts,
                  +[](const tagStat& s) -> const uint64_t* { return &s.BroadcastPackets; });
  PerAdapterClass(e, f, "netvane_cast_octets", "Octets by destination kind.", "cast", kCasts,
                  +[](const tagStat& s) -> const uint64_t* { return &s.BroadcastOctets; });
  PerAdapterClass(e, f, "netvane_frame_type_frames", "Frames by frame type.", "type", kFrameTypes,
                  +[](const tagStat& s) -> const uint64_t* { return s.FrameTypePackets; });
  PerAdapterClass(e, f, "netvane_frame_type_octets", "Octets by frame type.", "type", kFrameTypes,
                  +[](const tagStat& s) -> const uint64_t* { return s.FrameTypeOctets; });
  PerAdapterClass(e, f, "netvane_frame_size_frames", "Frames by size class in octets.", "size", kSizes,
                  +[](const tagStat& s) -> const uint64_t* { return s.SizePackets; });
  PerAdapterClass(e, f, "netvane_protocol_frames", "Frames by network protocol.", "protocol", kProtocols,
                  +[](const tagStat& s) -> const uint64_t* { return s.ProtocolPackets; });
  PerAdapterClass(e, f, "netvane_protocol_octets", "Octets by network protocol.", "protocol", kProtocols,
                  +[](const tagStat& s) -> const uint64_t* { return s.ProtocolOctets; });
  e.Family("netvane_ipv6_frames", MetricType::kCounter, "IPv6 frames (also counted under protocol ip).");
  for (const AdapterFigures& a : f.adapters) e.Sample({{"adapter", a.name}}, a.stat.Unused[kStatIpv6Packets]);
  e.Family("netvane_ipv6_octets", MetricType::kCounter, "IPv6 octets (also counted under protocol ip).");
  for (const AdapterFigures& a : f.adapters) e.Sample({{"adapter", a.name}}, a.stat.Unused[kStatIpv6Octets]);
  PerAdapterClass(e, f, "netvane_service_frames", "TCP and UDP frames by service.", "service", kServices,
                  +[](const tagStat& s) -> const uint64_t* { return s.ServicePackets; });
  PerAdapterClass(e, f, "netvane_service_octets", "TCP and UDP octets by service.", "service", kServices,
                  +[](const tagStat& s) -> const uint64_t* { return s.ServiceOctets; });

  e.Family("netvane_alarms", MetricType::kCounter, "Alarms raised, by severity (their kind).");
  for (const AlarmKindCount& a : f.alarms) e.Sample({{"severity", a.severity}}, a.count);

  e.Family("netvane_lookup_rows", MetricType::kGauge, "Rows held in each traffic lookup.");
  for (const LookupFill& l : f.lookups) e.Sample({{"lookup", l.lookup}}, l.rows);
  e.Family("netvane_lookup_capacity_rows", MetricType::kGauge, "Rows each traffic lookup may hold (0: no set limit).");
  for (const LookupFill& l : f.lookups) e.Sample({{"lookup", l.lookup}}, l.capacity);
  e.Family("netvane_lookup_dropped_frames", MetricType::kCounter,
           "Frames of new pairs a full traffic lookup could not take (counted by the console, in no table).");
  for (const LookupFill& l : f.lookups) e.Sample({{"lookup", l.lookup}}, l.dropped);

  if (top_hosts > 0) {
    std::vector<const HostFigures*> busiest;
    for (const HostFigures& h : f.hosts) busiest.push_back(&h);
    const size_t n = std::min({top_hosts, kMaxTopHosts, busiest.size()});
    std::partial_sort(busiest.begin(), busiest.begin() + n, busiest.end(), [](const auto* a, const auto* b) {
      return a->octets != b->octets ? a->octets > b->octets : a->address < b->address;
    });
    busiest.resize(n);
    e.Family("netvane_host_octets", MetricType::kCounter, "Octets both ways of the busiest hosts.");
    for (const HostFigures* h : busiest) e.Sample({{"address", h->address}}, h->octets);
    e.Family("netvane_host_frames", MetricType::kCounter, "Frames both ways of the busiest hosts.");
    for (const HostFigures* h : busiest) e.Sample({{"address", h->address}}, h->frames);
  }

  if (!f.delivery.empty()) {
    const struct {
      const char* name;
      MetricType type;
      const char* help;
      uint64_t DeliveryFigures::*field;
    } kDelivery[] = {
        {"netvane_delivery_queued_alarms", MetricType::kGauge, "Alarms waiting for the receiver.",
         &DeliveryFigures::queued},
        {"netvane_delivery_delivered_alarms", MetricType::kCounter, "Alarms the receiver took.",
         &DeliveryFigures::delivered},
        {"netvane_delivery_retries", MetricType::kCounter, "Tries that failed and are tried again.",
         &DeliveryFigures::retried},
        {"netvane_delivery_rejected_alarms", MetricType::kCounter, "Alarms the receiver refused for good.",
         &DeliveryFigures::rejected},
        {"netvane_delivery_dropped_alarms", MetricType::kCounter,
         "Alarms not queued for the receiver, its queue full (event.log keeps them).", &DeliveryFigures::dropped},
    };
    for (const auto& d : kDelivery) {
      e.Family(d.name, d.type, d.help);
      for (const DeliveryFigures& r : f.delivery) e.Sample({{"receiver", r.receiver}}, r.*(d.field));
    }
    e.Family("netvane_delivery_failing", MetricType::kGauge, "1 while the last try to the receiver failed.");
    for (const DeliveryFigures& r : f.delivery) e.Sample({{"receiver", r.receiver}}, r.failing ? 1 : 0);
  }

  if (f.history) {
    e.Family("netvane_history_sent_periods", MetricType::kCounter, "History periods the remote store has taken.");
    e.Sample({}, f.history->sent);
    e.Family("netvane_history_waiting_periods", MetricType::kGauge,
             "History periods waiting on disk for the remote store.");
    e.Sample({}, f.history->waiting);
    e.Family("netvane_history_dropped_periods", MetricType::kCounter,
             "History periods dropped, the oldest first, from a full spool.");
    e.Sample({}, f.history->dropped);
  }

  if (f.start_time > 0) {
    e.Family("netvane_start_time_seconds", MetricType::kGauge, "Unix time the probe started.");
    e.SampleDouble({}, f.start_time);
  }
  return e.Take();
}

}  // namespace nv::metrics
