// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/period_collector.h"

#include <algorithm>
#include <cstring>

#include "capture/stat_counters.h"
#include "history/history_rows.h"

namespace nv::history {
namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h * 0xFF51AFD7ED558CCDull;
}

uint64_t Bytes(const uint8_t* p, size_t n) {
  uint64_t h = 0;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, p + i, std::min<size_t>(8, n - i));
    h = Mix(h, w);
  }
  return h;
}

uint64_t KeyOf(const TrafficRecord& r) {
  uint64_t h = Bytes(r.dst_ip, 16);
  h = Mix(h, Bytes(r.src_ip, 16));
  h = Mix(h, Bytes(r.dst_mac, 6));
  h = Mix(h, Bytes(r.src_mac, 6));
  return Mix(h, uint64_t{r.family} << 16 | r.segment);
}

uint64_t KeyOf(const ServiceRecord& r) {
  return Mix(Mix(0, uint64_t{r.dst_port} << 32 | uint64_t{r.src_port} << 16 | r.segment), 1);
}

int64_t PeriodStart(int64_t stamp, uint32_t seconds) {
  int64_t q = stamp / seconds;
  if (stamp % seconds < 0) --q;
  return q * seconds;
}

// What a record gained since it was last seen; false when nothing.
template <class Record>
bool Gain(const Record& r, uint64_t key, SeenRecord* seen, uint64_t* packets, uint64_t* octets, uint32_t* activity,
          bool* fresh) {
  *fresh = seen->key != key || seen->first != r.first || r.packets < seen->packets;
  if (*fresh) *seen = SeenRecord{key, r.first, 0, 0, 0};
  if (r.packets == seen->packets && r.octets == seen->octets) return false;
  *packets = r.packets - seen->packets;
  *octets = r.octets - seen->octets;
  *activity = r.activity - std::min(r.activity, seen->activity);
  seen->packets = r.packets;
  seen->octets = r.octets;
  seen->activity = r.activity;
  return true;
}

}  // namespace

ConsoleTotals ConsoleOf(const tagStat& s) {
  ConsoleTotals t;
  static_assert(offsetof(tagStat, Reserved) == 42 * 8);
  // Words 0-41, then 44-59 of the record (the two reserved words skipped).
  const auto* words = reinterpret_cast<const uint64_t*>(&s);
  auto* out = reinterpret_cast<uint64_t*>(&t);
  std::memcpy(out, words, 42 * 8);
  std::memcpy(out + 42, words + 44, 16 * 8);
  t.ipv6_packets = s.Unused[kStatIpv6Packets];
  t.ipv6_octets = s.Unused[kStatIpv6Octets];
  t.untyped_packets = s.Unused[kDiagUntyped];
  t.malformed = s.Unused[kDiagMalformed];
  t.log_dropped = s.Unused[kDiagLogDropped];
  t.kernel_dropped = s.Unused[kDiagKernelDropped];
  t.if_dropped = s.Unused[kDiagIfDropped];
  return t;
}

tagStat StatOf(const ConsoleTotals& t) {
  tagStat s{};
  auto* words = reinterpret_cast<uint64_t*>(&s);
  const auto* in = reinterpret_cast<const uint64_t*>(&t);
  std::memcpy(words, in, 42 * 8);
  std::memcpy(words + 44, in + 42, 16 * 8);
  s.Unused[kStatIpv6Packets] = t.ipv6_packets;
  s.Unused[kStatIpv6Octets] = t.ipv6_octets;
  s.Unused[kDiagUntyped] = t.untyped_packets;
  s.Unused[kDiagMalformed] = t.malformed;
  s.Unused[kDiagLogDropped] = t.log_dropped;
  s.Unused[kDiagKernelDropped] = t.kernel_dropped;
  s.Unused[kDiagIfDropped] = t.if_dropped;
  return s;
}

void AddConsole(ConsoleTotals& sum, const ConsoleTotals& add) {
  auto* a = reinterpret_cast<uint64_t*>(&sum);
  const auto* b = reinterpret_cast<const uint64_t*>(&add);
  for (int i = 0; i < kConsoleWords; ++i) a[i] += b[i];
}

bool ValidPeriod(uint32_t seconds) {
  return seconds >= kMinPeriodSeconds && seconds <= kMaxPeriodSeconds && 3600 % seconds == 0;
}

PeriodCollector::PeriodCollector(std::string probe, uint32_t seconds)
    : probe_(std::move(probe)), seconds_(ValidPeriod(seconds) ? seconds : kDefaultPeriodSeconds) {}

void PeriodCollector::Start(int64_t stamp, const TrafficLookup* traffic, const ServiceLookup* service,
                            const ConsoleTotals& console, uint8_t medium) {
  started_ = true;
  medium_ = medium;
  start_ = PeriodStart(stamp, seconds_);
  traffic_seen_.clear();
  service_seen_.clear();
  std::vector<MatrixRow> m;
  std::vector<ServiceRow> s;
  TakeTraffic(traffic, &m);
  TakeService(service, &s);
  console_base_ = console;
  alarms_.clear();
}

HistoryPeriod PeriodCollector::Roll(int64_t stamp, const TrafficLookup* traffic, const ServiceLookup* service,
                                    const ConsoleTotals& console) {
  HistoryPeriod p = Cut(traffic, service, console);
  start_ = std::max(start_ + seconds_, PeriodStart(stamp, seconds_));
  return p;
}

HistoryPeriod PeriodCollector::Finish(const TrafficLookup* traffic, const ServiceLookup* service,
                                      const ConsoleTotals& console) {
  return Cut(traffic, service, console);
}

HistoryPeriod PeriodCollector::Cut(const TrafficLookup* traffic, const ServiceLookup* service,
                                   const ConsoleTotals& console) {
  HistoryPeriod p;
  p.probe = probe_;
  p.start = start_;
  p.seconds = seconds_;
  p.medium = medium_;
  TakeTraffic(traffic, &p.matrix);
  TakeService(service, &p.services);
  p.hosts = HostsOfMatrix(p.matrix, medium_);
  // A console reset (or a new binding) starts the counters again from zero.
  ConsoleTotals base = console_base_;
  if (console.total_packets < base.total_packets || console.total_octets < base.total_octets) base = ConsoleTotals{};
  auto* out = reinterpret_cast<uint64_t*>(&p.console);
  const auto* now = reinterpret_cast<const uint64_t*>(&console);
  const auto* was = reinterpret_cast<const uint64_t*>(&base);
  for (int i = 0; i < kConsoleWords; ++i) out[i] = now[i] >= was[i] ? now[i] - was[i] : now[i];
  console_base_ = console;
  p.alarms = std::move(alarms_);
  alarms_.clear();
  return p;
}

void PeriodCollector::TakeTraffic(const TrafficLookup* lookup, std::vector<MatrixRow>* rows) {
  if (!lookup) return;
  const uint32_t n = lookup->Count();
  if (traffic_seen_.size() < n) traffic_seen_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const TrafficRecord r = lookup->Read(i);
    uint64_t packets, octets;
    uint32_t activity;
    bool fresh;
    if (!Gain(r, KeyOf(r), &traffic_seen_[i], &packets, &octets, &activity, &fresh)) continue;
    MatrixRow m;
    std::memcpy(m.dst_ip, r.dst_ip, 16);
    std::memcpy(m.src_ip, r.src_ip, 16);
    std::memcpy(m.dst_mac, r.dst_mac, 6);
    std::memcpy(m.src_mac, r.src_mac, 6);
    m.family = r.family;
    m.segment = r.segment;
    m.flags = r.flags;
    m.packets = packets;
    m.octets = octets;
    m.activity = activity;
    // A record older than the period had its first traffic of the period
    // somewhere in it: its start is the nearest this can say.
    m.first = fresh ? r.first : std::max<int64_t>(r.first, start_);
    m.last = r.last;
    m.order = i;
    rows->push_back(m);
  }
}

void PeriodCollector::TakeService(const ServiceLookup* lookup, std::vector<ServiceRow>* rows) {
  if (!lookup) return;
  const uint32_t n = lookup->Count();
  if (service_seen_.size() < n) service_seen_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const ServiceRecord r = lookup->Read(i);
    uint64_t packets, octets;
    uint32_t activity;
    bool fresh;
    if (!Gain(r, KeyOf(r), &service_seen_[i], &packets, &octets, &activity, &fresh)) continue;
    ServiceRow s;
    s.dst_port = r.dst_port;
    s.src_port = r.src_port;
    s.segment = r.segment;
    s.packets = packets;
    s.octets = octets;
    s.activity = activity;
    s.first = fresh ? r.first : std::max<int64_t>(r.first, start_);
    s.last = r.last;
    s.order = i;
    rows->push_back(s);
  }
}

}  // namespace nv::history
