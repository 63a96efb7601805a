// SPDX-License-Identifier: GPL-3.0-or-later
#include "flows/template_store.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace nv::flows {

size_t EndpointHash::operator()(const Endpoint& e) const {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
  for (uint8_t b : e.addr) mix(b);
  mix(e.port);
  return static_cast<size_t>(h ^ (h >> 29));
}

// --- the store ---

TemplateStore::~TemplateStore() = default;

size_t TemplateStore::TemplateCost(const Template& t) {
  return sizeof(std::pair<const uint16_t, Template>) + t.fields.capacity() * sizeof(FieldSpec) + kNode;
}
size_t TemplateStore::DomainCost() { return sizeof(std::pair<const uint64_t, DomainState>) + kNode + kBuckets; }
size_t TemplateStore::ExporterCost() {
  // The map's node and pointer, the state, its place in a recency list.
  return sizeof(ExporterState) + sizeof(Endpoint) + sizeof(void*) + 3 * kNode + kBuckets;
}

ExporterState* TemplateStore::FindExporter(const Endpoint& ep) {
  auto it = map_.find(ep);
  return it == map_.end() ? nullptr : it->second.get();
}

DomainState* TemplateStore::FindDomain(ExporterState* x, uint32_t domain, uint8_t version) {
  if (!x) return nullptr;
  auto it = x->domains.find(uint64_t{domain} << 8 | version);
  return it == x->domains.end() ? nullptr : &it->second;
}

void TemplateStore::Charge(ExporterState* x, ptrdiff_t n) {
  x->bytes = static_cast<size_t>(static_cast<ptrdiff_t>(x->bytes) + n);
  bytes_ = static_cast<size_t>(static_cast<ptrdiff_t>(bytes_) + n);
}

void TemplateStore::Evict(ExporterState* x) {
  templates_ -= x->templates;
  bytes_ -= x->bytes;
  (x->established ? established_ : probation_).erase(x->lru);
  map_.erase(x->ep);
}

bool TemplateStore::MakeRoom(const ExporterState* keep, size_t need, size_t templates) {
  while (bytes_ + need > lim_.memory_bytes || templates_ + templates > lim_.templates_total) {
    ExporterState* victim = nullptr;
    for (auto* list : {&probation_, &established_}) {
      for (auto it = list->rbegin(); it != list->rend(); ++it)
        if (*it != keep) { victim = *it; break; }
      if (victim) break;
    }
    if (!victim) return false;
    Evict(victim);
  }
  return true;
}

Drop TemplateStore::Learn(const Endpoint& ep, uint32_t domain, uint8_t version, uint16_t id, Template&& t) {
  const size_t cost = TemplateCost(t);
  ExporterState* x = FindExporter(ep);
  DomainState* d = FindDomain(x, domain, version);
  if (d) {
    if (auto it = d->templates.find(id); it != d->templates.end()) {
      // A refresh is always taken; others make room if it grew.
      const size_t old = TemplateCost(it->second);
      it->second = std::move(t);
      Charge(x, static_cast<ptrdiff_t>(cost) - static_cast<ptrdiff_t>(old));
      if (bytes_ > lim_.memory_bytes) MakeRoom(x, 0, 0);
      return Drop::kCount_;
    }
    if (d->templates.size() >= lim_.templates_per_domain) return Drop::kLimit;
  }
  if (x && x->templates >= lim_.templates_per_exporter) return Drop::kQuota;
  if (x && !d && x->domains.size() >= lim_.domains_per_exporter) return Drop::kQuota;
  const size_t need = cost + (d ? 0 : DomainCost()) + (x ? 0 : ExporterCost());
  if (!MakeRoom(x, need, 1)) return Drop::kLimit;
  if (!x) {
    auto owned = std::make_unique<ExporterState>();
    x = owned.get();
    x->ep = ep;
    probation_.push_front(x);
    x->lru = probation_.begin();
    map_.emplace(ep, std::move(owned));
    Charge(x, static_cast<ptrdiff_t>(ExporterCost()));
  }
  if (!d) {
    d = &x->domains[uint64_t{domain} << 8 | version];
    Charge(x, static_cast<ptrdiff_t>(DomainCost()));
  }
  d->templates.emplace(id, std::move(t));
  ++x->templates;
  ++templates_;
  Charge(x, static_cast<ptrdiff_t>(cost));
  return Drop::kCount_;
}

size_t TemplateStore::Withdraw(ExporterState* x, DomainState* d, uint16_t id, bool all, bool options) {
  if (!x || !d) return 0;
  size_t n = 0;
  for (auto it = d->templates.begin(); it != d->templates.end();) {
    if (all ? it->second.options == options : it->first == id) {
      Charge(x, -static_cast<ptrdiff_t>(TemplateCost(it->second)));
      it = d->templates.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  x->templates -= n;
  templates_ -= n;
  return n;
}

void TemplateStore::Forget(ExporterState* x, DomainState* d, uint16_t id) { Withdraw(x, d, id, false, false); }

void TemplateStore::Used(ExporterState* x) {
  if (!x->established) {
    probation_.erase(x->lru);
    x->established = true;
    established_.push_front(x);
    x->lru = established_.begin();
  } else if (x->lru != established_.begin()) {
    established_.splice(established_.begin(), established_, x->lru);
  }
}

void TemplateStore::LearnSampler(ExporterState* x, DomainState* d, uint32_t sampler, uint32_t rate) {
  if (auto it = d->samplers.find(sampler); it != d->samplers.end()) {
    it->second = rate;
    return;
  }
  if (d->samplers.size() >= lim_.samplers_per_domain) return;
  if (bytes_ + kSamplerCost > lim_.memory_bytes && !MakeRoom(x, kSamplerCost, 0)) return;
  d->samplers.emplace(sampler, rate);
  Charge(x, static_cast<ptrdiff_t>(kSamplerCost));
}

void TemplateStore::EraseDomain(ExporterState* x, std::unordered_map<uint64_t, DomainState>::iterator it) {
  Charge(x, -static_cast<ptrdiff_t>(DomainCost() + it->second.samplers.size() * kSamplerCost));
  x->domains.erase(it);
}

void TemplateStore::Sweep(int64_t now_ms) {
  std::vector<ExporterState*> empty;
  for (auto& [ep, owned] : map_) {
    ExporterState* x = owned.get();
    for (auto dit = x->domains.begin(); dit != x->domains.end();) {
      DomainState& d = dit->second;
      for (auto it = d.templates.begin(); it != d.templates.end();) {
        if (now_ms - it->second.learned_ms > lim_.template_lifetime_ms) {
          Charge(x, -static_cast<ptrdiff_t>(TemplateCost(it->second)));
          it = d.templates.erase(it);
          --x->templates;
          --templates_;
        } else {
          ++it;
        }
      }
      if (d.templates.empty()) {
        auto gone = dit++;
        EraseDomain(x, gone);
      } else {
        ++dit;
      }
    }
    if (x->domains.empty()) empty.push_back(x);
  }
  for (ExporterState* x : empty) Evict(x);
}

namespace {

// NTP time stamps (seconds since 1900 and a binary fraction) to Unix ms.
int64_t NtpToUnixMs(uint64_t ntp) {
  constexpr int64_t kNtpToUnix = 2208988800LL;
  int64_t secs = static_cast<int64_t>(ntp >> 32) - kNtpToUnix;
  int64_t frac_ms = static_cast<int64_t>(((ntp & 0xffffffffull) * 1000) >> 32);
  return secs * 1000 + frac_ms;
}

// Counters beyond this are not believed: no flow carries 2^62 octets, and
// scaling by a rate must not overflow.
constexpr uint64_t kCountCap = 1ull << 62;

uint64_t Scaled(uint64_t n, uint32_t rate) {
  if (n > kCountCap) n = kCountCap;
  if (rate <= 1) return n;
  if (n > kCountCap / rate) return kCountCap;
  return n * rate;
}

}  // namespace

uint64_t ApplicationKey(const FlowRecord& r) {
  uint64_t k = 0;
  for (uint8_t i = 0; i < r.application_id_length && i < r.application_id.size(); ++i) k = k << 8 | r.application_id[i];
  return k | uint64_t(r.application_id_length) << 56;
}

namespace {
void TakeApplicationId(const uint8_t* p, size_t len, FlowRecord& r) {
  if (len < 1 || len > r.application_id.size()) return;
  std::memcpy(r.application_id.data(), p, len);
  r.application_id_length = static_cast<uint8_t>(len);
}
}  // namespace

void ApplyField(const FieldSpec& f, const uint8_t* p, size_t len, RecordValues* v) {
  // An options record names applications by an applicationId scope.
  if (f.enterprise == 0 && f.scope && f.id == 95) TakeApplicationId(p, len, v->rec);
  if (f.enterprise != 0 || f.scope) {
    // v9 scope types share numbers with elements but mean something else;
    // IPFIX scope fields are real elements and may name a sampler.
    if (f.enterprise == 0 && f.scope && (f.id == 48 || f.id == 302) && len >= 1 && len <= 8) {
      v->has_sampler = true;
      v->sampler = static_cast<uint32_t>(ReadBE(p, len));
    }
    return;
  }
  FlowRecord& r = v->rec;
  const bool uint_ok = len >= 1 && len <= 8;  // reduced-size encoding of unsigned integers
  const uint64_t u = uint_ok ? ReadBE(p, len) : 0;
  switch (f.id) {
    case 1: if (uint_ok) { r.octets = u; v->has_octets = true; } break;
    case 2: if (uint_ok) { r.packets = u; v->has_packets = true; } break;
    case 85: if (uint_ok) { v->total_octets = u; v->has_total_octets = true; } break;
    case 86: if (uint_ok) { v->total_packets = u; v->has_total_packets = true; } break;
    case 23: if (uint_ok) { v->post_octets = u; v->has_post_octets = true; } break;
    case 24: if (uint_ok) { v->post_packets = u; v->has_post_packets = true; } break;
    case 4: if (uint_ok) r.protocol = static_cast<uint8_t>(u); break;
    case 6: if (uint_ok) r.tcp_flags = static_cast<uint8_t>(u); break;
    case 7: if (uint_ok) r.src_port = static_cast<uint16_t>(u); break;
    case 11: if (uint_ok) r.dst_port = static_cast<uint16_t>(u); break;
    case 8: if (len == 4) { std::memcpy(r.src.data(), p, 4); v->has_v4 = true; } break;
    case 12: if (len == 4) { std::memcpy(r.dst.data(), p, 4); v->has_v4 = true; } break;
    case 27: if (len == 16) { std::memcpy(r.src.data(), p, 16); v->has_v6 = true; } break;
    case 28: if (len == 16) { std::memcpy(r.dst.data(), p, 16); v->has_v6 = true; } break;
    case 10: if (uint_ok) r.input_if = static_cast<uint32_t>(u); break;
    case 14: if (uint_ok) r.output_if = static_cast<uint32_t>(u); break;
    case 56:
      if (len == 6) { std::memcpy(r.src_mac.data(), p, 6); r.has_src_mac = true; }
      break;
    case 80:
      if (len == 6) { std::memcpy(r.dst_mac.data(), p, 6); r.has_dst_mac = true; }
      break;
    case 81:  // post source MAC (v9 OUT_SRC_MAC): only when no ingress one
      if (len == 6 && !r.has_src_mac) { std::memcpy(r.src_mac.data(), p, 6); r.has_src_mac = true; }
      break;
    case 57:
      if (len == 6 && !r.has_dst_mac) { std::memcpy(r.dst_mac.data(), p, 6); r.has_dst_mac = true; }
      break;
    case 58: if (uint_ok) r.vlan = static_cast<uint16_t>(u & 0x0fff); break;
    case 22: if (len == 4) { v->uptime_start = static_cast<uint32_t>(u); v->has_uptime_start = true; } break;
    case 21: if (len == 4) { v->uptime_end = static_cast<uint32_t>(u); v->has_uptime_end = true; } break;
    case 150: if (len == 4) { v->abs_start_ms = static_cast<int64_t>(u) * 1000; v->has_abs_start = true; } break;
    case 151: if (len == 4) { v->abs_end_ms = static_cast<int64_t>(u) * 1000; v->has_abs_end = true; } break;
    case 152: if (len == 8 && u < (1ull << 53)) { v->abs_start_ms = static_cast<int64_t>(u); v->has_abs_start = true; } break;
    case 153: if (len == 8 && u < (1ull << 53)) { v->abs_end_ms = static_cast<int64_t>(u); v->has_abs_end = true; } break;
    case 154: case 156:
      if (len == 8) { v->abs_start_ms = NtpToUnixMs(u); v->has_abs_start = true; }
      break;
    case 155: case 157:
      if (len == 8) { v->abs_end_ms = NtpToUnixMs(u); v->has_abs_end = true; }
      break;
    case 158: if (len == 4) { v->delta_start_us = static_cast<uint32_t>(u); v->has_delta_start = true; } break;
    case 159: if (len == 4) { v->delta_end_us = static_cast<uint32_t>(u); v->has_delta_end = true; } break;
    case 48: case 302:
      if (uint_ok) { v->sampler = static_cast<uint32_t>(u); v->has_sampler = true; }
      break;
    case 34: case 50:
      if (uint_ok && u <= std::numeric_limits<uint32_t>::max()) v->sampling_interval = static_cast<uint32_t>(u);
      break;
    case 305: if (uint_ok && u <= 0xffffffffu) v->packet_interval = static_cast<uint32_t>(u); break;
    case 306: if (uint_ok && u <= 0xffffffffu) v->packet_space = static_cast<uint32_t>(u); break;
    case 160: if (len == 8 && u < (1ull << 53)) v->system_init_ms = static_cast<int64_t>(u); break;
    case 95: TakeApplicationId(p, len, r); break;
    case 96: {
      // A name of printable characters only; the rest of it is cut.
      size_t n = 0;
      while (n < len && n + 1 < r.application_name.size() && p[n] >= 0x20 && p[n] < 0x7f) ++n;
      std::memcpy(r.application_name.data(), p, n);
      r.application_name[n] = 0;
      break;
    }
    default: break;
  }
}

bool ReadRecord(const Template& t, Cursor& c, RecordValues* v) {
  for (const FieldSpec& f : t.fields) {
    size_t len = f.length;
    if (f.length == kVariableLength) {
      len = c.U8();
      if (len == 255) len = c.U16();
      if (!c.ok) return false;
    }
    const uint8_t* value = c.Take(len);
    if (!value) return false;
    ApplyField(f, value, len, v);
  }
  return true;
}

namespace {
uint32_t RateOfValues(const RecordValues& v) {
  if (v.packet_interval > 0) {
    uint64_t r = (static_cast<uint64_t>(v.packet_interval) + v.packet_space) / v.packet_interval;
    return static_cast<uint32_t>(std::min<uint64_t>(r, 0xffffffffu));
  }
  return v.sampling_interval;
}
}  // namespace

uint32_t RateFor(const RecordValues& v, const DomainState& d) {
  uint32_t r = RateOfValues(v);
  if (r == 0 && v.has_sampler) {
    auto it = d.samplers.find(v.sampler);
    if (it != d.samplers.end()) r = it->second;
  }
  if (r == 0) r = d.default_sampling;
  return r == 0 ? 1 : r;
}

void LearnOptions(const RecordValues& v, ExporterState* x, DomainState* d, TemplateStore& store) {
  uint32_t r = RateOfValues(v);
  if (r != 0) {
    if (v.has_sampler) store.LearnSampler(x, d, v.sampler, r);
    else d->default_sampling = r;
  }
  if (v.system_init_ms > 0) d->system_init_ms = v.system_init_ms;
  const FlowRecord& a = v.rec;
  if (a.application_id_length && a.application_name[0] &&
      (d->application_names.size() < kMaxApplicationNames || d->application_names.count(ApplicationKey(a))))
    d->application_names[ApplicationKey(a)] = a.application_name;
}

Drop CheckCountsSlow(const FlowRecord& r, bool timed, bool has_packets, const CollectorLimits& lim) {
  if (r.packets > lim.packets_per_record) return Drop::kRecordCount;
  // A record of no packets counts as one (some exporters report idle
  // flows so); one whose template has no packet count cannot be checked.
  const uint64_t packets = r.packets ? r.packets : 1;
  if (has_packets && r.octets > packets * 65535) return Drop::kOctetsPerPacket;
  if (r.octets > lim.octets_per_record) return Drop::kRecordCount;
  const uint64_t second_packets = lim.link_bits_per_second / (84 * 8), second_octets = lim.link_bits_per_second / 8;
  if (timed && (r.packets > second_packets || r.octets > second_octets)) {
    // What the interface carries in the flow's time (a second at least:
    // some clocks count in seconds), with one sampled packet's weight to
    // spare, for scaled counts are estimates. (Within a second's worth, as
    // nearly every record is, nothing needs working out.)
    const unsigned __int128 ms = static_cast<uint64_t>(std::max<int64_t>(r.last_ms - r.first_ms, 1000));
    const unsigned __int128 slack = r.sampling > 1 ? r.sampling : 0;
    const unsigned __int128 max_packets = ms * (lim.link_bits_per_second / (84 * 8)) / 1000 + slack;
    const unsigned __int128 max_octets = ms * (lim.link_bits_per_second / 8) / 1000 + slack * 65535;
    if (r.packets > max_packets || r.octets > max_octets) return Drop::kLinkRate;
  }
  return Drop::kCount_;
}

void FinishRecord(RecordValues* v, uint32_t rate, int64_t uptime_base_ms, int64_t export_ms) {
  FlowRecord& r = v->rec;
  if (!v->has_octets) r.octets = v->has_total_octets ? v->total_octets : (v->has_post_octets ? v->post_octets : 0);
  if (!v->has_packets) r.packets = v->has_total_packets ? v->total_packets : (v->has_post_packets ? v->post_packets : 0);
  r.sampling = rate;
  r.octets = Scaled(r.octets, rate);
  r.packets = Scaled(r.packets, rate);
  r.family = v->has_v6 ? 6 : (v->has_v4 ? 4 : 0);
  if (r.family == 4) {
    // IPv4 lives in the first four bytes; the rest stays zero.
    std::fill(r.src.begin() + 4, r.src.end(), 0);
    std::fill(r.dst.begin() + 4, r.dst.end(), 0);
  }
  // Each end from the best clock the record gives; a record with one end
  // only is an instant, one with none happened at export time.
  bool has_first = true, has_last = true;
  int64_t first = 0, last = 0;
  if (v->has_abs_start) first = v->abs_start_ms;
  else if (v->has_uptime_start && uptime_base_ms > 0) first = uptime_base_ms + v->uptime_start;
  else if (v->has_delta_start) first = export_ms - v->delta_start_us / 1000;
  else has_first = false;
  if (v->has_abs_end) last = v->abs_end_ms;
  else if (v->has_uptime_end && uptime_base_ms > 0) last = uptime_base_ms + v->uptime_end;
  else if (v->has_delta_end) last = export_ms - v->delta_end_us / 1000;
  else has_last = false;
  v->timed = has_first && has_last;
  if (!has_first && !has_last) first = last = export_ms;
  else if (!has_first) first = last;
  else if (!has_last) last = first;
  if (first > last) first = last;
  r.first_ms = first;
  r.last_ms = last;
}

}  // namespace nv::flows
