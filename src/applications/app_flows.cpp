// SPDX-License-Identifier: GPL-3.0-or-later
#include "applications/app_flows.h"

#include "base/host_name_source.h"
#include "base/strings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

extern "C" {
#include <ndpi/ndpi_api.h>
}

namespace nv::apps {
namespace {

// nDPI's module sets up tables once and is read-only afterwards, but its
// set-up is not safe to run twice at once.
std::mutex& InitMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

bool ServerName::operator<(const ServerName& o) const {
  if (family != o.family) return family < o.family;
  if (int c = std::memcmp(ip, o.ip, 16)) return c < 0;
  if (source != o.source) return source < o.source;
  return name < o.name;
}

bool AppFlowTable::Key::operator==(const Key& o) const {
  return family == o.family && proto == o.proto && port_a == o.port_a && port_b == o.port_b &&
         std::memcmp(ip_a, o.ip_a, 16) == 0 && std::memcmp(ip_b, o.ip_b, 16) == 0;
}

uint64_t AppFlowTable::HashOf(const Key& k) {
  uint64_t w[4];
  std::memcpy(w, k.ip_a, 16);
  std::memcpy(w + 2, k.ip_b, 16);
  // The two addresses side by side in one word (an IPv4 pair fills it
  // exactly), so that an IPv4 key takes one round of mixing, not four.
  auto round = [](uint64_t h, uint64_t x) {
    h = (h ^ x) * 0xff51afd7ed558ccdull;
    return h ^ (h >> 29);
  };
  auto rotl32 = [](uint64_t x) { return x << 32 | x >> 32; };
  uint64_t h = (uint64_t(k.port_a) << 32 | uint64_t(k.port_b) << 16 | uint64_t(k.proto) << 8 | k.family) *
               0x9E3779B97F4A7C15ull;
  h = round(h, w[0] ^ rotl32(w[2]));
  if (k.family == kFamilyIPv6) h = round(round(h, w[1] ^ rotl32(w[3])), w[0] >> 32 ^ w[2] << 32);
  return round(h, h >> 32);
}

AppFlowTable::Host AppFlowTable::HostOf(uint8_t family, const uint8_t* ip) {
  Host h{{0, 0}, family};
  std::memcpy(h.w, ip, family == kFamilyIPv6 ? 16 : 4);
  return h;
}

size_t AppFlowTable::HostHash::operator()(const Host& h) const {
  uint64_t x = (h.w[0] ^ (h.w[1] * 0x9E3779B97F4A7C15ull) ^ h.family) * 0xff51afd7ed558ccdull;
  return static_cast<size_t>(x ^ (x >> 32));
}

AppFlowTable::AppFlowTable(size_t max_flows, int64_t idle_usec)
    : max_flows_(std::min<size_t>(max_flows ? max_flows : 1, kNone - 1)), idle_usec_(idle_usec) {
  std::lock_guard lk(InitMutex());
  ndpi_ = ndpi_init_detection_module(ndpi_no_prefs);
  if (!ndpi_) return;
  NDPI_PROTOCOL_BITMASK all;
  NDPI_BITMASK_SET_ALL(all);
  ndpi_set_protocol_detection_bitmask2(ndpi_, &all);
  ndpi_finalize_initialization(ndpi_);
}

AppFlowTable::~AppFlowTable() {
  for (Flow& f : pool_)
    if (f.live && f.ndpi) ndpi_free_flow(f.ndpi);
  for (ndpi_flow_struct* s : spare_states_) ndpi_free(s);
  if (ndpi_) ndpi_exit_detection_module(ndpi_);
}

std::string AppFlowTable::NameOf(uint16_t id) const {
  const char* n = ndpi_ ? ndpi_get_proto_name(ndpi_, id) : nullptr;
  return n ? n : "Unknown";
}

std::string AppFlowTable::CategoryOf(uint16_t category) const {
  const char* c = ndpi_ ? ndpi_category_get_name(ndpi_, static_cast<ndpi_protocol_category_t>(category)) : nullptr;
  return c ? c : "";
}

uint32_t AppFlowTable::Find(const Key& k, uint32_t hash) const {
  if (index_.empty()) return kNone;
  const size_t mask = index_.size() - 1;
  for (size_t p = hash & mask;; p = (p + 1) & mask) {
    const uint64_t e = index_[p];
    if (!e) return kNone;
    if (uint32_t(e >> 32) == hash) {
      const uint32_t i = uint32_t(e) - 1;
      if (pool_[i].key == k) return i;
    }
  }
}

void AppFlowTable::GrowIndex() {
  std::vector<uint64_t> old;
  old.swap(index_);
  index_.assign(old.empty() ? 1024 : old.size() * 2, 0);
  const size_t mask = index_.size() - 1;
  for (uint64_t e : old) {
    if (!e) continue;
    size_t p = uint32_t(e >> 32) & mask;
    while (index_[p]) p = (p + 1) & mask;
    index_[p] = e;
  }
}

uint32_t AppFlowTable::Insert(const Key& k, uint32_t hash) {
  if ((live_ + 1) * 2 > index_.size()) GrowIndex();
  uint32_t i;
  if (free_ != kNone) {
    i = free_;
    free_ = pool_[i].older;
    pool_[i] = Flow{};
  } else {
    i = static_cast<uint32_t>(pool_.size());
    pool_.emplace_back();
  }
  Flow& f = pool_[i];
  f.key = k;
  f.hash = hash;
  f.live = true;
  const size_t mask = index_.size() - 1;
  size_t p = hash & mask;
  while (index_[p]) p = (p + 1) & mask;
  index_[p] = uint64_t(hash) << 32 | (uint64_t(i) + 1);
  ++live_;
  LinkNewest(i);
  return i;
}

// Linear probing's removal without tombstones: later entries of the run
// that may sit in the hole move back into it.
void AppFlowTable::Unindex(uint32_t i) {
  const size_t mask = index_.size() - 1;
  size_t hole = pool_[i].hash & mask;
  while (uint32_t(index_[hole]) != i + 1) hole = (hole + 1) & mask;
  for (size_t j = hole;;) {
    j = (j + 1) & mask;
    if (!index_[j]) break;
    const size_t home = uint32_t(index_[j] >> 32) & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      index_[hole] = index_[j];
      hole = j;
    }
  }
  index_[hole] = 0;
}

void AppFlowTable::Unlink(uint32_t i) {
  Flow& f = pool_[i];
  if (f.newer != kNone) pool_[f.newer].older = f.older;
  else newest_ = f.older;
  if (f.older != kNone) pool_[f.older].newer = f.newer;
  else oldest_ = f.newer;
  f.newer = f.older = kNone;
}

void AppFlowTable::LinkNewest(uint32_t i) {
  Flow& f = pool_[i];
  f.newer = kNone;
  f.older = newest_;
  if (newest_ != kNone) pool_[newest_].newer = i;
  newest_ = i;
  if (oldest_ == kNone) oldest_ = i;
}

void AppFlowTable::Decide(Flow& f, bool give_up) {
  if (f.decided) return;
  const Key& k = f.key;
  if (!f.ndpi) {
    // Never data: nDPI's guess from the protocol, the ports and the addresses.
    const bool v4 = k.family == kFamilyIPv4;
    auto host = [&](const uint8_t* ip) { return v4 ? uint32_t(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3] : 0u; };
    const uint8_t* c = f.client_is_a ? k.ip_a : k.ip_b;
    const uint8_t* s = f.client_is_a ? k.ip_b : k.ip_a;
    const uint16_t cp = f.client_is_a ? k.port_a : k.port_b, sp = f.client_is_a ? k.port_b : k.port_a;
    ndpi_protocol p = ndpi_guess_undetected_protocol(ndpi_, nullptr, k.proto, host(c), cp, host(s), sp);
    f.app = p.app_protocol;
    f.master = p.master_protocol;
    f.category = static_cast<uint16_t>(p.category);
    f.decided = true;
    return;
  }
  if (give_up) {
    uint8_t guessed = 0;
    ndpi_protocol p = ndpi_detection_giveup(ndpi_, f.ndpi, 1, &guessed);
    f.app = p.app_protocol;
    f.master = p.master_protocol;
    f.category = static_cast<uint16_t>(p.category);
  }
  // A flow that ends before nDPI is done with it (the capture stopped, the
  // flow went idle or was pushed out) still names its server.
  TakeServerName(f);
  if (risk_kinds_) TakeRisks(f);
  f.decided = true;
  // The state's own allocations go; the state itself is kept for a next
  // flow (a burst of new flows would otherwise pay malloc and free each).
  if (spare_states_.size() < 1024) {
    ndpi_free_flow_data(f.ndpi);
    spare_states_.push_back(f.ndpi);
  } else {
    ndpi_free_flow(f.ndpi);
  }
  f.ndpi = nullptr;
}

void AppFlowTable::AddTally(Tally& t, uint16_t id, uint64_t octets) {
  for (auto& [app, n] : t)
    if (app == id) {
      n += octets;
      return;
    }
  t.emplace_back(id, octets);
}

size_t HostAddressHash::operator()(const HostAddress& h) const {
  uint64_t w[2];
  std::memcpy(w, h.ip, 16);
  uint64_t x = (w[0] ^ (w[1] * 0x9E3779B97F4A7C15ull) ^ h.family) * 0xff51afd7ed558ccdull;
  return static_cast<size_t>(x ^ (x >> 32));
}

HostApplications AppFlowTable::BusiestByHost(size_t top) {
  std::lock_guard lk(gate_);
  std::unordered_map<Host, Tally, HostHash> all = host_apps_;
  for (uint32_t i = newest_; i != kNone; i = pool_[i].older) {
    const Flow& f = pool_[i];
    const uint64_t octets = f.octets[0] + f.octets[1];
    for (const uint8_t* ip : {f.key.ip_a, f.key.ip_b}) {
      const Host h = HostOf(f.key.family, ip);
      auto it = all.find(h);
      if (it == all.end() && all.size() >= kMaxHosts) continue;
      AddTally(all[h], IdOf(f), octets);
    }
  }
  HostApplications out;
  out.reserve(all.size());
  for (auto& [h, t] : all) {
    std::sort(t.begin(), t.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    std::string text;
    for (size_t k = 0; k < t.size() && k < top; ++k) text += (k ? ", " : "") + NameOf(t[k].first);
    HostAddress a;
    a.family = h.family;
    std::memcpy(a.ip, h.w, 16);
    out.emplace(a, std::move(text));
  }
  return out;
}

void AppFlowTable::Fold(const Flow& f) {
  // Both ends of the flow use its application.
  for (const uint8_t* ip : {f.key.ip_a, f.key.ip_b}) {
    const Host h = HostOf(f.key.family, ip);
    auto it = host_apps_.find(h);
    if (it == host_apps_.end()) {
      if (host_apps_.size() >= kMaxHosts) continue;
      it = host_apps_.emplace(h, Tally{}).first;
    }
    AddTally(it->second, IdOf(f), f.octets[0] + f.octets[1]);
  }
  Totals& t = ended_[IdOf(f)];
  if (!t.flows) t.category = f.category;
  for (int d = 0; d < 2; ++d) {
    t.packets[d] += f.packets[d];
    t.octets[d] += f.octets[d];
  }
  ++t.flows;
  if (t.hosts.size() < 65536) t.hosts.insert(HostOf(f.key.family, f.client()));
  if (!t.first || f.first < t.first) t.first = f.first;
  t.last = std::max(t.last, f.last);
}

void AppFlowTable::TakeServerName(const Flow& f) {
  auto is = [&](uint16_t id) { return f.master == id || f.app == id; };
  const char* how = is(NDPI_PROTOCOL_HTTP) ? "HTTP" : (is(NDPI_PROTOCOL_TLS) || is(NDPI_PROTOCOL_QUIC)) ? "TLS" : nullptr;
  // Only a server's own name: DNS, mDNS and NetBIOS names are asked for, not served.
  if (!how || !f.ndpi || !f.ndpi->host_server_name[0]) return;
  // The server is the side the client spoke to.
  const Key& k = f.key;
  const uint8_t* server = f.client_is_a ? k.ip_b : k.ip_a;
  std::string name(f.ndpi->host_server_name, strnlen(f.ndpi->host_server_name, sizeof f.ndpi->host_server_name));
  if (server_name_) server_name_(k.family, server, name, how);
  if (pending_names_.size() < kMaxPendingNames) {
    ServerName s;
    s.family = k.family;
    std::memcpy(s.ip, server, k.family == kFamilyIPv6 ? 16 : 4);
    s.name = std::move(name);
    s.source = how[0] == 'H' ? kNameHttp : kNameTls;
    pending_names_.insert(std::move(s));
  }
}

void AppFlowTable::TakeRisks(const Flow& f) {
  const ndpi_risk risk = f.ndpi->risk;
  auto any = [&](std::initializer_list<ndpi_risk_enum> rs) {
    for (ndpi_risk_enum r : rs)
      if (risk & (ndpi_risk(1) << r)) return true;
    return false;
  };
  uint32_t kinds = 0;
  if (any({NDPI_CLEAR_TEXT_CREDENTIALS})) kinds |= kRiskClearTextCredentials;
  if (any({NDPI_TLS_OBSOLETE_VERSION, NDPI_TLS_WEAK_CIPHER, NDPI_MALICIOUS_JA3, NDPI_MALICIOUS_SHA1_CERTIFICATE}))
    kinds |= kRiskBadTls;
  if (any({NDPI_TLS_SELFSIGNED_CERTIFICATE, NDPI_TLS_CERTIFICATE_EXPIRED})) kinds |= kRiskCertificate;
  if (f.app == NDPI_PROTOCOL_DOH_DOT || f.master == NDPI_PROTOCOL_DOH_DOT) kinds |= kRiskDnsOverHttps;
  if (any({NDPI_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT})) kinds |= kRiskNonStandardPort;
  if (any({NDPI_SUSPICIOUS_DGA_DOMAIN})) kinds |= kRiskDgaDomain;
  kinds &= risk_kinds_;
  if (!kinds) return;
  const Key& k = f.key;
  const size_t n = k.family == kFamilyIPv6 ? 16 : 4;
  FlowRisk r;
  r.family = k.family;
  std::memcpy(r.client, f.client_is_a ? k.ip_a : k.ip_b, n);
  std::memcpy(r.server, f.client_is_a ? k.ip_b : k.ip_a, n);
  r.server_port = f.client_is_a ? k.port_b : k.port_a;
  r.application = NameOf(IdOf(f));
  r.server_name.assign(f.ndpi->host_server_name, strnlen(f.ndpi->host_server_name, sizeof f.ndpi->host_server_name));
  r.usec = f.last;
  for (uint32_t bit = 1; bit <= kinds; bit <<= 1) {
    if (!(kinds & bit)) continue;
    if (pending_risks_.size() >= kMaxPendingNames) {
      ++risks_dropped_;
      continue;
    }
    r.kind = bit;
    pending_risks_.push_back(r);
  }
}

void AppFlowTable::SetRiskKinds(uint32_t kinds) {
  std::lock_guard lk(gate_);
  risk_kinds_ = kinds & kAllRiskKinds;
}

std::vector<FlowRisk> AppFlowTable::TakeRisks() {
  std::lock_guard lk(gate_);
  std::vector<FlowRisk> out;
  out.swap(pending_risks_);
  return out;
}

uint64_t AppFlowTable::risks_dropped() const {
  std::lock_guard lk(gate_);
  return risks_dropped_;
}

void AppFlowTable::End(uint32_t i) {
  Flow& f = pool_[i];
  Decide(f, true);
  Fold(f);
  Unlink(i);
  Unindex(i);
  f.live = false;
  f.older = free_;
  free_ = i;
  --live_;
}

size_t AppFlowTable::flows() const {
  std::lock_guard lk(gate_);
  return live_;
}

uint64_t AppFlowTable::frames() const {
  std::lock_guard lk(gate_);
  return frames_;
}

std::vector<ServerName> AppFlowTable::TakeServerNames() {
  std::lock_guard lk(gate_);
  std::vector<ServerName> out(pending_names_.begin(), pending_names_.end());
  pending_names_.clear();
  return out;
}

void AppFlowTable::OnFrame(const FrameView& fv) {
  FrameGate::Feed feed(gate_);
  // A sampled frame (sFlow) stands for `weight` frames of its flow.
  const uint64_t weight = std::max<uint32_t>(fv.weight, 1);
  frames_ += weight;
  now_ = std::max(now_, fv.ts_usec);
  const bool ip = (fv.has_ipv4 || fv.has_ipv6) && fv.ip_header && fv.data && fv.ip_header >= fv.data &&
                  fv.ip_header < fv.data + fv.caplen;
  if (!ip || !ndpi_) {
    others_.packets[0] += weight;
    others_.octets[0] += uint64_t(fv.wirelen) * weight;
    if (!others_.first) others_.first = fv.ts_usec;
    others_.last = std::max(others_.last, fv.ts_usec);
    return;
  }
  // Idle flows end, oldest first.
  while (oldest_ != kNone && now_ - pool_[oldest_].last > idle_usec_) End(oldest_);

  Key k{};
  const bool v6 = fv.has_ipv6;
  k.family = v6 ? kFamilyIPv6 : kFamilyIPv4;
  k.proto = fv.ip_proto;
  const size_t n = v6 ? 16 : 4;
  const uint8_t* src = v6 ? fv.src_ip6 : fv.src_ip;
  const uint8_t* dst = v6 ? fv.dst_ip6 : fv.dst_ip;
  const bool ports = fv.is_tcp || fv.is_udp;
  const uint16_t sp = ports ? fv.src_port : 0, dp = ports ? fv.dst_port : 0;
  // memcmp's order, without its call: the addresses as big-endian numbers.
  int order;
  if (v6) {
    uint64_t a[2], b[2];
    std::memcpy(a, src, 16);
    std::memcpy(b, dst, 16);
    const uint64_t a0 = __builtin_bswap64(a[0]), b0 = __builtin_bswap64(b[0]);
    const uint64_t a1 = __builtin_bswap64(a[1]), b1 = __builtin_bswap64(b[1]);
    order = a0 != b0 ? (a0 < b0 ? -1 : 1) : (a1 > b1) - (a1 < b1);
  } else {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, dst, 4);
    a = __builtin_bswap32(a), b = __builtin_bswap32(b);
    order = (a > b) - (a < b);
  }
  const bool src_is_a = order < 0 || (order == 0 && sp <= dp);
  std::memcpy(k.ip_a, src_is_a ? src : dst, n);
  std::memcpy(k.ip_b, src_is_a ? dst : src, n);
  k.port_a = src_is_a ? sp : dp;
  k.port_b = src_is_a ? dp : sp;

  const uint64_t h64 = HashOf(k);
  const uint32_t hash = uint32_t(h64 ^ (h64 >> 32));
  uint32_t i = Find(k, hash);
  if (i == kNone) {
    if (live_ >= max_flows_) End(oldest_);
    i = Insert(k, hash);
    Flow& f = pool_[i];
    f.client_is_a = src_is_a;
    f.first = fv.ts_usec;
  } else if (i != newest_) {
    Unlink(i);
    LinkNewest(i);
  }
  Flow& f = pool_[i];
  const int dir = (src_is_a == f.client_is_a) ? 0 : 1;
  f.packets[dir] += weight;
  f.octets[dir] += uint64_t(fv.wirelen) * weight;
  f.last = fv.ts_usec;

  if (f.decided) return;
  // nDPI's state is made at the first packet that carries data: a TCP
  // segment without data teaches it nothing, and a flood of SYNs would
  // otherwise hold a state each.
  if (!f.ndpi) {
    if (fv.is_tcp && fv.payload_len == 0) return;
    if (!spare_states_.empty()) {
      f.ndpi = spare_states_.back();
      spare_states_.pop_back();
    } else {
      f.ndpi = static_cast<ndpi_flow_struct*>(ndpi_flow_malloc(SIZEOF_FLOW_STRUCT));
    }
    if (!f.ndpi) {
      f.decided = true;
      return;
    }
    std::memset(f.ndpi, 0, SIZEOF_FLOW_STRUCT);
  }
  const size_t len = std::min<size_t>(fv.data + fv.caplen - fv.ip_header, 65535);
  ndpi_protocol p = ndpi_detection_process_packet(ndpi_, f.ndpi, fv.ip_header, static_cast<unsigned short>(len),
                                                  static_cast<uint64_t>(fv.ts_usec / 1000));
  ++f.seen;
  const bool known = p.app_protocol != NDPI_PROTOCOL_UNKNOWN || p.master_protocol != NDPI_PROTOCOL_UNKNOWN;
  if (known) {
    f.app = p.app_protocol;
    f.master = p.master_protocol;
    f.category = static_cast<uint16_t>(p.category);
  }
  if ((known && !ndpi_extra_dissection_possible(ndpi_, f.ndpi)) || f.seen >= kMaxPacketsToDecide)
    Decide(f, !known);
}

void AppFlowTable::OnFlowRecord(const flows::FlowRecord& r) {
  std::lock_guard lk(gate_);
  frames_ += r.packets;
  std::string name(r.application_name.data(), strnlen(r.application_name.data(), r.application_name.size()));
  if (name.empty() && r.application_id_length) {
    // The classification engine, then the selector as a number (RFC 6759).
    uint64_t selector = 0;
    for (uint8_t i = 1; i < r.application_id_length; ++i) selector = selector << 8 | r.application_id[i];
    name = std::to_string(r.application_id[0]) + ":" + std::to_string(selector);
  }
  Totals* t;
  if (name.empty() || !ndpi_) {
    t = &ended_[NDPI_PROTOCOL_UNKNOWN];
  } else {
    auto it = exported_.find(name);
    if (it == exported_.end() && exported_.size() >= kMaxPendingNames) {
      t = &ended_[NDPI_PROTOCOL_UNKNOWN];  // an exporter naming without end: the rest stay unknown
    } else {
      t = &exported_[name];
    }
  }
  t->packets[0] += r.packets;
  t->octets[0] += r.octets;
  ++t->flows;
  const uint8_t family = r.family == 6 ? kFamilyIPv6 : kFamilyIPv4;
  if (r.family && t->hosts.size() < 65536) t->hosts.insert(HostOf(family, r.src.data()));
  const int64_t first = r.first_ms * 1000, last = r.last_ms * 1000;
  if (!t->first || first < t->first) t->first = first;
  t->last = std::max(t->last, last);
}

void AppFlowTable::EndAll() {
  std::lock_guard lk(gate_);
  while (oldest_ != kNone) End(oldest_);
  // Nothing live: the pool and index go back to the heap (they stay at
  // their peak while flows come and go).
  std::vector<Flow>().swap(pool_);
  std::vector<uint64_t>().swap(index_);
  free_ = kNone;
  for (ndpi_flow_struct* s : spare_states_) ndpi_free(s);
  std::vector<ndpi_flow_struct*>().swap(spare_states_);
}

std::vector<AppRow> AppFlowTable::Rows() {
  std::lock_guard lk(gate_);
  // By name, as the rows are shown (nDPI may give two ids one name). The
  // ended totals are read, not copied (their client sets may be large: the
  // windows ask every two seconds); the live flows are added on top, with
  // only the clients the ended totals do not have yet.
  struct Row {
    AppRow r;
    std::vector<const Totals*> ended;
    std::unordered_set<Host, HostHash> live_hosts;
  };
  std::map<std::string, Row> all;
  auto row_of = [&](uint16_t id, uint16_t category) -> Row& {
    Row& row = all[NameOf(id)];
    if (row.r.application.empty()) {
      row.r.application = NameOf(id);
      row.r.category = CategoryOf(category);
    }
    return row;
  };
  auto add = [](AppRow& r, const uint64_t packets[2], const uint64_t octets[2], int64_t first, int64_t last) {
    r.packets_from_client += packets[0];
    r.octets_from_client += octets[0];
    r.packets_to_client += packets[1];
    r.octets_to_client += octets[1];
    if (!r.first_usec || first < r.first_usec) r.first_usec = first;
    r.last_usec = std::max(r.last_usec, last);
  };
  for (const auto& [id, t] : ended_) {
    Row& row = row_of(id, t.category);
    add(row.r, t.packets, t.octets, t.first, t.last);
    row.r.flows += t.flows;
    row.ended.push_back(&t);
  }
  for (const auto& [name, t] : exported_) {
    Row& row = all[name];
    if (row.r.application.empty()) row.r.application = name;
    add(row.r, t.packets, t.octets, t.first, t.last);
    row.r.flows += t.flows;
    row.ended.push_back(&t);
  }
  for (uint32_t i = newest_; i != kNone; i = pool_[i].older) {
    const Flow& f = pool_[i];
    Row& row = row_of(IdOf(f), f.category);
    add(row.r, f.packets, f.octets, f.first, f.last);
    ++row.r.flows;
    const Host h = HostOf(f.key.family, f.client());
    bool known = false;
    size_t ended_hosts = 0;
    for (const Totals* t : row.ended) known = known || t->hosts.count(h), ended_hosts += t->hosts.size();
    if (!known && ended_hosts + row.live_hosts.size() < 65536) row.live_hosts.insert(h);
  }
  std::vector<AppRow> rows;
  rows.reserve(all.size() + 1);
  for (auto& [name, row] : all) {
    size_t hosts = row.live_hosts.size();
    if (row.ended.size() == 1) {
      hosts += row.ended[0]->hosts.size();
    } else if (!row.ended.empty()) {
      std::unordered_set<Host, HostHash> u;
      for (const Totals* t : row.ended) u.insert(t->hosts.begin(), t->hosts.end());
      hosts += u.size();
    }
    row.r.hosts = hosts;
    rows.push_back(std::move(row.r));
  }
  std::sort(rows.begin(), rows.end(), [](const AppRow& a, const AppRow& b) {
    uint64_t x = a.octets_from_client + a.octets_to_client, y = b.octets_from_client + b.octets_to_client;
    return x != y ? x > y : a.application < b.application;
  });
  if (others_.packets[0]) {
    AppRow r;
    r.application = Str(62822);  // "Others"
    r.packets_from_client = others_.packets[0];
    r.octets_from_client = others_.octets[0];
    r.first_usec = others_.first;
    r.last_usec = others_.last;
    r.others = true;
    rows.push_back(std::move(r));
  }
  return rows;
}

namespace {
class AppFlowSink final : public PollingSink {
 public:
  explicit AppFlowSink(std::shared_ptr<AppFlowTable> t) : table_(std::move(t)) {}
  void OnFrame(const FrameView& f) override { table_->OnFrame(f); }
  void OnFlowRecord(const flows::FlowRecord& r) override { table_->OnFlowRecord(r); }
  bool Poll(uint8_t* buffer, uint32_t size) override {
    if (!buffer || size < 4) return false;
    std::memset(buffer, 0, 4);
    return true;
  }

 private:
  std::shared_ptr<AppFlowTable> table_;
};
}  // namespace

std::unique_ptr<PollingSink> MakeAppFlowSink(std::shared_ptr<AppFlowTable> table) {
  return std::make_unique<AppFlowSink>(std::move(table));
}

}  // namespace nv::apps
