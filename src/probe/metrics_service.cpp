// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/metrics_service.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <unordered_map>

#include "accounting/lookup_tables.h"
#include "base/ip_text.h"
#include "base/segments.h"
#include "capture/capture_driver.h"
#include "capture/stat_counters.h"
#include "delivery/alarm_delivery.h"
#include "history/clickhouse_store.h"
#include "metrics/metrics_server.h"
#include "metrics/probe_metrics.h"

namespace nv {
namespace {

struct MetricsSettings {
  metrics::ListenAddress address;
  size_t top_hosts = 0;
};

bool ReadSettings(const ProbeConfig& c, MetricsSettings* s, std::string* why) {
  std::string text = c.GetString("Metrics", "Address");
  if (text.empty()) text = std::to_string(metrics::kDefaultMetricsPort);
  std::string error;
  const auto a = metrics::ParseListenAddress(text, &error);
  if (!a) {
    *why = "[Metrics] Address " + text + ": " + error;
    return false;
  }
  s->address = *a;
  const uint64_t top = c.GetUint("Metrics", "TopHosts", 0);
  if (top > metrics::kMaxTopHosts) {
    *why = "[Metrics] TopHosts: at most " + std::to_string(metrics::kMaxTopHosts);
    return false;
  }
  s->top_hosts = static_cast<size_t>(top);
  return true;
}

std::string AddressText(const uint8_t* ip, uint8_t family) {
  return IpText(family, ip);
}

class MetricsService : public ProbeService {
 public:
  explicit MetricsService(MetricsSettings s) : settings_(std::move(s)) {
    start_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }

  bool Start(std::string* why) {
    server_ = std::make_unique<metrics::MetricsServer>();
    if (!server_->Start(settings_.address, why)) return false;
    metrics::ListenAddress bound = settings_.address;
    bound.port = server_->Port();
    std::cerr << "netvane-probe: metrics on http://" << metrics::ListenAddressText(bound) << "/metrics\n";
    return true;
  }

  void OnAlarm(const AlarmRecord& alarm) override { ++alarms_[alarm.Severity]; }

  void OnSecond(const ProbeSnapshot& now) override {
    // A replay at full speed brings many seconds of capture time a second;
    // a scraper needs no more than a few pages a second.
    const auto wall = std::chrono::steady_clock::now();
    if (!now.replay_done && !now.ending && wall < next_page_) return;
    next_page_ = wall + std::chrono::milliseconds(250);
    metrics::ProbeFigures f;
    f.start_time = start_;
    metrics::AdapterFigures a;
    a.name = now.adapter;
    if (now.stat) a.stat = *now.stat;
    a.stat.Unused[kDiagLogDropped] = now.log_drops;
    for (const auto& [severity, n] : alarms_) f.alarms.push_back({std::to_string(severity), n});
    if (now.traffic) Lookups(*now.traffic, &a, &f);
    if (const auto h = history::ProcessClickHouseStatus()) f.history = metrics::HistorySpoolFigures{h->sent, h->waiting, h->dropped};
    for (const ReceiverCounters& r : ProcessDeliveryCounters()) {
      auto it = std::find_if(f.delivery.begin(), f.delivery.end(),
                             [&](const metrics::DeliveryFigures& d) { return d.receiver == r.kind; });
      if (it == f.delivery.end()) it = f.delivery.insert(f.delivery.end(), metrics::DeliveryFigures{r.kind});
      it->queued += r.queued;
      it->delivered += r.delivered;
      it->retried += r.retried;
      it->rejected += r.rejected;
      it->dropped += r.dropped;
      it->failing = it->failing || r.failing;
    }
    f.adapters.push_back(std::move(a));
    if (server_) server_->Publish(metrics::MetricsPage(f, settings_.top_hosts));
  }

  void Reload(const ProbeConfig& config) override {
    MetricsSettings next;
    std::string why;
    if (!config.Get("Metrics", "Address") && !config.Get("Metrics", "TopHosts")) {
      if (server_) std::cerr << "netvane-probe: metrics: no longer served\n";
      server_.reset();
      return;
    }
    if (!ReadSettings(config, &next, &why)) {
      std::cerr << "netvane-probe: SIGHUP: metrics: " << why << "; the running settings are kept\n";
      return;
    }
    const bool moved = metrics::ListenAddressText(next.address) != metrics::ListenAddressText(settings_.address);
    settings_.top_hosts = next.top_hosts;
    if (!moved && server_) return;
    server_.reset();  // frees the port first: the new address may be the same port on another interface
    settings_.address = next.address;
    if (!Start(&why)) std::cerr << "netvane-probe: SIGHUP: metrics: " << why << "\n";
  }

  void Stop() override {
    if (server_) server_->Stop();
  }

 private:
  // Lookup fill, and what only the lookups know: a flow adapter's segments
  // and the busiest hosts (when asked for).
  void Lookups(const TrafficState& t, metrics::AdapterFigures* a, metrics::ProbeFigures* f) {
    const auto traffic = t.Traffic();
    const auto service = t.Service();
    if (traffic) f->lookups.push_back({"matrix", traffic->Count(), traffic->capacity(), traffic->Dropped()});
    if (service) f->lookups.push_back({"service", service->Count(), service->capacity(), service->Dropped()});
    if (!traffic) return;
    const bool segments = !KnownSegments().empty();
    if (!segments && settings_.top_hosts == 0) return;
    std::map<uint16_t, metrics::SegmentFigures> by_segment;
    std::unordered_map<std::string, metrics::HostFigures> hosts;
    const uint32_t n = traffic->Count();
    for (uint32_t i = 0; i < n; ++i) {
      const TrafficRecord r = traffic->Read(i);
      if (segments && r.segment != kNoSegment) {
        auto& s = by_segment[r.segment];
        s.frames += r.packets;
        s.octets += r.octets;
      }
      if (settings_.top_hosts && (r.family == 4 || r.family == 6)) {
        for (const uint8_t* ip : {r.src_ip, r.dst_ip}) {
          const std::string key = AddressText(ip, r.family);
          auto& h = hosts[key];
          h.address = key;
          h.frames += r.packets;
          h.octets += r.octets;
        }
      }
    }
    for (auto& [number, s] : by_segment) {
      s.segment = SegmentText(number);
      a->segments.push_back(s);
    }
    for (auto& [key, h] : hosts) f->hosts.push_back(std::move(h));
  }

  MetricsSettings settings_;
  std::unique_ptr<metrics::MetricsServer> server_;
  std::map<uint8_t, uint64_t> alarms_;
  std::chrono::steady_clock::time_point next_page_{};
  double start_ = 0;
};

}  // namespace

std::unique_ptr<ProbeService> MakeMetricsService(const ProbeConfig& config, std::string* why) {
  if (!config.Get("Metrics", "Address") && !config.Get("Metrics", "TopHosts")) return nullptr;
  MetricsSettings s;
  if (!ReadSettings(config, &s, why)) return nullptr;
  auto service = std::make_unique<MetricsService>(s);
  if (!service->Start(why)) return nullptr;
  return service;
}

}  // namespace nv
