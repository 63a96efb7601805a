// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/history.h"

#include <cstddef>
#include <cstring>

#include "base/clock.h"
#include "base/strings.h"

namespace nv {
namespace {

constexpr size_t W(size_t offset) { return offset / 8; }
#define NV_WORD(field) W(offsetof(tagStat, field))

uint64_t Word(const tagStat& s, size_t index) {
  uint64_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s) + index * 8, 8);
  return v;
}

// Protocol shares are shown IP, IPX, AppleTalk, NetBIOS, SNA, ISO, Vines, XNS, DEC, Others.
constexpr int kProtocolOrder[10] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9};

std::vector<size_t> ShareWords(StatisticsKind kind, bool octets) {
  std::vector<size_t> w;
  switch (kind) {
    case 0:
      if (octets)
        w = {NV_WORD(BroadcastOctets), NV_WORD(MulticastOctets), NV_WORD(UnicastOctets)};
      else
        w = {NV_WORD(BroadcastPackets), NV_WORD(MulticastPackets), NV_WORD(UnicastPackets)};
      break;
    case 1:
      for (int i = 0; i < 8; ++i) w.push_back((octets ? NV_WORD(ServiceOctets) : NV_WORD(ServicePackets)) + i);
      break;
    case 2:
      for (int i : kProtocolOrder) w.push_back((octets ? NV_WORD(ProtocolOctets) : NV_WORD(ProtocolPackets)) + i);
      break;
    case 3:
      for (int i = 0; i < 6; ++i) w.push_back(NV_WORD(SizePackets) + i);
      break;
    default:
      break;
  }
  return w;
}

// tagStat words summed by a single-series rate kind (8..17).
std::vector<size_t> RateWords(StatisticsKind kind, bool octets) {
  switch (kind) {
    case 8: return {octets ? NV_WORD(TotalOctets) : NV_WORD(TotalPackets)};
    case 9: return {octets ? NV_WORD(BroadcastOctets) : NV_WORD(BroadcastPackets)};
    case 10: return {octets ? NV_WORD(MulticastOctets) : NV_WORD(MulticastPackets)};
    case 11: return {octets ? NV_WORD(UnicastOctets) : NV_WORD(UnicastPackets)};
    default:
      if (kind >= 12 && kind <= 17) return {NV_WORD(SizePackets) + static_cast<size_t>(kind - 12)};
      return {};
  }
}

// Adapter counter slots summed by kinds 19..25.
std::vector<int> AdapterSlots(StatisticsKind kind, bool token_ring) {
  switch (kind) {
    case 19: return {0};
    case 20: return {token_ring ? 7 : 10};
    case 21: return {token_ring ? 10 : 13};
    case 22: return token_ring ? std::vector<int>{2} : std::vector<int>{2, 3, 5, 9};
    case 23: return {token_ring ? 11 : 6};
    case 24: return {14};
    case 25: return {15};
    default: return {};
  }
}

const int kGoodEth[] = {0, 2, 3, 4, 7, 10};
const int kGoodTr[] = {0, 7};
const int kErrEth[] = {1, 5, 6, 8, 9, 11, 12, 13, 14, 15};
const int kErrTr[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 14};

}  // namespace

uint32_t CounterDelta(uint32_t current, uint32_t previous) {
  if (current >= previous) return current - previous;
  return current - previous - 1u;
}

uint64_t CounterDelta64(uint64_t current, uint64_t previous) {
  return current >= previous ? current - previous : current;
}

uint32_t HistoryCapacity(uint32_t period, uint8_t unit, uint32_t interval) {
  static const uint64_t kUnit[4] = {60, 3600, 86400, 604800};
  uint64_t u = kUnit[unit < 4 ? unit : 1];
  if (interval == 0) interval = 10;
  uint64_t total = u * period;
  uint64_t n = total / interval + (total % interval ? 1 : 0);
  return static_cast<uint32_t>(n > 0xFFFFFFFEu ? 0xFFFFFFFEu : n);
}

unsigned HistoryNameId(StatisticsKind kind, uint8_t type, MediumType medium) {
  if (type == kTypeOctets) return 62646u + static_cast<unsigned>(kind);
  if (medium == kMediumTokenRing) return 62658u + static_cast<unsigned>(kind);
  return 62620u + static_cast<unsigned>(kind);
}

std::string HistoryName(StatisticsKind kind, uint8_t type, MediumType medium) {
  std::string n = Str(HistoryNameId(kind, type, medium));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  return n;
}

int SeriesCount(StatisticsKind kind) {
  switch (kind) {
    case 0: return 3;
    case 1: return 8;
    case 2: return 10;
    case 3: return 6;
    default: return 1;
  }
}

std::vector<unsigned> SeriesLegendIds(StatisticsKind kind, MediumType medium) {
  std::vector<unsigned> ids;
  unsigned first = 0;
  switch (kind) {
    case 0: first = 62884; break;
    case 1: first = 62888; break;
    case 2: first = 62896; break;
    case 3: first = medium == kMediumTokenRing ? 62912 : 62906; break;
    default: return ids;
  }
  for (int i = 0; i < SeriesCount(kind); ++i) ids.push_back(first + static_cast<unsigned>(i));
  return ids;
}

std::array<uint8_t, 3> SeriesColour(StatisticsKind kind) {
  static const uint8_t kColours[17][3] = {
      {0, 255, 0},   {255, 0, 0},     {0, 0, 255},   {255, 0, 255}, {255, 255, 0},   {0, 255, 255},
      {0, 128, 0},   {128, 0, 0},     {0, 0, 128},   {192, 192, 0}, {192, 0, 192},   {0, 192, 192},
      {192, 192, 192}, {0, 128, 128}, {128, 0, 128}, {128, 128, 0}, {128, 128, 128}};
  if (kind >= 7 && kind <= 23) {
    const uint8_t* c = kColours[kind - 7];
    return {c[0], c[1], c[2]};
  }
  if (kind == 24) return {255, 128, 0};  // Alignment: orange
  if (kind == 25) return {0, 128, 255};  // Overrun: sky blue
  return {0, 0, 0};
}

int RateListRows(MediumType medium) { return medium == kMediumTokenRing ? 17 : 19; }

unsigned RateListLabelId(StatisticsKind kind, MediumType medium) {
  return (medium == kMediumTokenRing ? 62730u : 62711u) + static_cast<unsigned>(kind - 7);
}

void SampleSnapshot::ResetCounters() {
  counters.fill(0);
  share_total.fill(0);
  utilization_total = 0;
}

HistorySampler::HistorySampler(StatisticsKind kind, const HistoryRecord& record, const HistoryOptions& options)
    : kind_(kind),
      type_(record.type),
      flags_(record.flags),
      threshold_(record.type == kTypeOctets ? record.octet_threshold : record.packet_threshold),
      interval_(record.interval < 10 ? 10 : record.interval),
      options_(options),
      capacity_(HistoryCapacity(options.period, options.unit, interval_)),
      name_(HistoryName(kind, record.type, options.medium)) {
  if (SeriesCount(kind) > 1) threshold_ = -1;  // shares have no threshold
}

bool HistorySampler::UpdateThreshold(const HistoryRecord& record) {
  if (!has_threshold()) return false;
  int32_t t = type_ == kTypeOctets ? record.octet_threshold : record.packet_threshold;
  if (t == threshold_) return false;
  threshold_ = t;
  return true;
}

std::pair<int64_t, int64_t> HistorySampler::ThresholdBand(int32_t t) {
  int64_t width = t / 10;
  if (width < 1) width = 1;
  return {t, static_cast<int64_t>(t) + width};
}

double HistorySampler::SingleValue(const tagStat& stat, SampleSnapshot& snap, uint32_t seconds) {
  const bool octets = type_ == kTypeOctets;
  const bool tr = options_.medium == kMediumTokenRing;
  if (kind_ == kKindUtilization) {
    if (snap.utilization_total == 0) return 0.0;
    double cap = static_cast<double>(options_.line_speed) * seconds;
    if (cap <= 0) return 0.0;
    double v = static_cast<double>(CounterDelta64(stat.TotalOctets, snap.utilization_total)) * 800.0 / cap;
    return v > 100.0 ? 100.0 : v;
  }
  if (kind_ == kKindErrorRate) {
    // Sums of 32-bit differences, kept in 64 bits so a busy interval cannot wrap them.
    uint64_t good = 0, errors = 0;
    for (int s : tr ? std::vector<int>(std::begin(kGoodTr), std::end(kGoodTr))
                    : std::vector<int>(std::begin(kGoodEth), std::end(kGoodEth)))
      good += CounterDelta(stat.AdapterCounters[s], snap.error_copy[s]);
    if (stat.TotalPackets == 0 || good == 0) return 0.0;
    for (int s : tr ? std::vector<int>(std::begin(kErrTr), std::end(kErrTr))
                    : std::vector<int>(std::begin(kErrEth), std::end(kErrEth)))
      errors += CounterDelta(stat.AdapterCounters[s], snap.error_copy[s]);
    double v = static_cast<double>(errors) * 100.0 / static_cast<double>(errors + good);
    return v > 100.0 ? 100.0 : v;
  }
  uint64_t sum = 0;
  for (size_t w : RateWords(kind_, octets)) sum += CounterDelta64(Word(stat, w), snap.counters[w]);
  for (int s : AdapterSlots(kind_, tr)) sum += CounterDelta(stat.AdapterCounters[s], snap.adapter[static_cast<size_t>(s)]);
  return static_cast<double>(sum) / seconds;
}

void HistorySampler::CopyIntoSnapshot(const tagStat& stat, SampleSnapshot& snap) const {
  const bool octets = type_ == kTypeOctets;
  const bool tr = options_.medium == kMediumTokenRing;
  if (kind_ >= 0 && kind_ <= 3) {
    for (size_t w : ShareWords(kind_, octets)) snap.counters[w] = Word(stat, w);
    snap.share_total[static_cast<size_t>(kind_)] = octets ? stat.TotalOctets : stat.TotalPackets;
  } else if (kind_ == kKindUtilization) {
    snap.utilization_total = stat.TotalOctets;
  } else if (kind_ == kKindErrorRate) {
    std::memcpy(snap.error_copy.data(), stat.AdapterCounters, sizeof stat.AdapterCounters);
  } else {
    for (size_t w : RateWords(kind_, octets)) snap.counters[w] = Word(stat, w);
    for (int s : AdapterSlots(kind_, tr)) snap.adapter[static_cast<size_t>(s)] = stat.AdapterCounters[s];
  }
}

SampleResult HistorySampler::Sample(const tagStat& stat, SampleSnapshot& snap, int64_t now, uint32_t elapsed) {
  SampleResult r;
  r.taken = true;
  const int series = SeriesCount(kind_);
  const bool octets = type_ == kTypeOctets;
  if (sample_count_ == 0) {
    r.values.assign(static_cast<size_t>(series), 0.0);
    start_time_ = now;
  } else if (series > 1) {
    uint64_t total = CounterDelta64(octets ? stat.TotalOctets : stat.TotalPackets,
                                    snap.share_total[static_cast<size_t>(kind_)]);
    for (size_t w : ShareWords(kind_, octets)) {
      // An interval without traffic plots every share as 0.
      r.values.push_back(total == 0 ? 0.0
                                    : static_cast<double>(CounterDelta64(Word(stat, w), snap.counters[w])) * 100.0 /
                                          static_cast<double>(total));
    }
  } else {
    double v = SingleValue(stat, snap, elapsed > 0 && elapsed < interval_ ? elapsed : interval_);
    r.values.push_back(v);
    if (has_threshold() && v > static_cast<double>(threshold_)) r.above_threshold = true;
  }
  CopyIntoSnapshot(stat, snap);
  last_time_ = now;

  ++label_counter_;  // 8 bits: wraps from 255 to 0
  if (label_counter_ % 5 == 0) r.axis_label = FormatTime(now, "%H:%M:%S");

  // The chart keeps N + 1 points: from sample N + 2 on, each new point
  // pushes the oldest one out.
  r.scrolled = points_ >= static_cast<uint64_t>(capacity_) + 1;
  ++points_;
  if (sample_count_ < capacity_) {
    ++sample_count_;
  } else {
    start_time_ += interval_;
    if (options_.scroll == 0) r.stop_timer = true;
  }
  return r;
}

std::string HistorySampler::Title() const {
  const char* fmt = "%m/%d/%y %I:%M:%S %p";
  return name_ + "\n" + FormatTime(start_time_, fmt) + " - " + FormatTime(last_time_, fmt);
}

}  // namespace nv
