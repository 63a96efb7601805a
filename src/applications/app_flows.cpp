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

std::string IpText(uint8_t family, const uint8_t* ip) {
  return std::string(reinterpret_cast<const char*>(ip), family == kFamilyIPv6 ? 16 : 4) + char(family);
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

size_t AppFlowTable::KeyHash::operator()(const Key& k) const {
  uint64_t w[4];
  std::memcpy(w, k.ip_a, 16);
  std::memcpy(w + 2, k.ip_b, 16);
  uint64_t h = (uint64_t(k.port_a) << 32 | uint64_t(k.port_b) << 16 | uint64_t(k.proto) << 8 | k.family) *
               0x9E3779B97F4A7C15ull;
  for (uint64_t x : w) h = (h ^ x) * 0xff51afd7ed558ccdull, h ^= h >> 29;
  return static_cast<size_t>(h);
}

AppFlowTable::AppFlowTable(size_t max_flows, int64_t idle_usec)
    : max_flows_(max_flows ? max_flows : 1), idle_usec_(idle_usec) {
  std::lock_guard lk(InitMutex());
  ndpi_ = ndpi_init_detection_module(ndpi_no_prefs);
  if (!ndpi_) return;
  NDPI_PROTOCOL_BITMASK all;
  NDPI_BITMASK_SET_ALL(all);
  ndpi_set_protocol_detection_bitmask2(ndpi_, &all);
  ndpi_finalize_initialization(ndpi_);
}

AppFlowTable::~AppFlowTable() {
  for (auto& [k, f] : flows_)
    if (f.ndpi) ndpi_free_flow(f.ndpi);
  if (ndpi_) ndpi_exit_detection_module(ndpi_);
}

std::string AppFlowTable::NameOf(const Flow& f) const {
  const uint16_t id = f.app ? f.app : f.master;
  const char* n = ndpi_ ? ndpi_get_proto_name(ndpi_, id) : nullptr;
  return n ? n : "Unknown";
}

void AppFlowTable::Decide(Flow& f, const Key& k, bool give_up) {
  if (f.decided) return;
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
    f.category = p.category;
    f.decided = true;
    return;
  }
  if (give_up) {
    uint8_t guessed = 0;
    ndpi_protocol p = ndpi_detection_giveup(ndpi_, f.ndpi, 1, &guessed);
    f.app = p.app_protocol;
    f.master = p.master_protocol;
    f.category = p.category;
  }
  // A flow that ends before nDPI is done with it (the capture stopped, the
  // flow went idle or was pushed out) still names its server.
  TakeServerName(f, k);
  f.decided = true;
  ndpi_free_flow(f.ndpi);
  f.ndpi = nullptr;
}

void AppFlowTable::Fold(const Flow& f, uint8_t family) {
  Totals& t = ended_[NameOf(f)];
  if (t.category.empty() && ndpi_) {
    const char* c = ndpi_category_get_name(ndpi_, static_cast<ndpi_protocol_category_t>(f.category));
    t.category = c ? c : "";
  }
  for (int d = 0; d < 2; ++d) {
    t.packets[d] += f.packets[d];
    t.octets[d] += f.octets[d];
  }
  ++t.flows;
  if (t.hosts.size() < 65536) t.hosts.insert(IpText(family, f.client));
  if (!t.first || f.first < t.first) t.first = f.first;
  t.last = std::max(t.last, f.last);
}

void AppFlowTable::TakeServerName(const Flow& f, const Key& k) {
  auto is = [&](uint16_t id) { return f.master == id || f.app == id; };
  const char* how = is(NDPI_PROTOCOL_HTTP) ? "HTTP" : (is(NDPI_PROTOCOL_TLS) || is(NDPI_PROTOCOL_QUIC)) ? "TLS" : nullptr;
  // Only a server's own name: DNS, mDNS and NetBIOS names are asked for, not served.
  if (!how || !f.ndpi || !f.ndpi->host_server_name[0]) return;
  // The server is the side the client spoke to.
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

void AppFlowTable::End(std::unordered_map<Key, Flow, KeyHash>::iterator it) {
  Decide(it->second, it->first, true);
  Fold(it->second, it->first.family);
  lru_.erase(it->second.lru);
  flows_.erase(it);
}

size_t AppFlowTable::flows() const {
  std::lock_guard lk(mu_);
  return flows_.size();
}

uint64_t AppFlowTable::frames() const {
  std::lock_guard lk(mu_);
  return frames_;
}

std::vector<ServerName> AppFlowTable::TakeServerNames() {
  std::lock_guard lk(mu_);
  std::vector<ServerName> out(pending_names_.begin(), pending_names_.end());
  pending_names_.clear();
  return out;
}

void AppFlowTable::OnFrame(const FrameView& fv) {
  std::lock_guard lk(mu_);
  ++frames_;
  now_ = std::max(now_, fv.ts_usec);
  const bool ip = (fv.has_ipv4 || fv.has_ipv6) && fv.ip_header && fv.data && fv.ip_header >= fv.data &&
                  fv.ip_header < fv.data + fv.caplen;
  if (!ip || !ndpi_) {
    ++others_.packets[0];
    others_.octets[0] += fv.wirelen;
    if (!others_.first) others_.first = fv.ts_usec;
    others_.last = std::max(others_.last, fv.ts_usec);
    return;
  }
  // Idle flows end, oldest first.
  while (!lru_.empty()) {
    auto old = flows_.find(lru_.back());
    if (now_ - old->second.last <= idle_usec_) break;
    End(old);
  }

  Key k{};
  const bool v6 = fv.has_ipv6;
  k.family = v6 ? kFamilyIPv6 : kFamilyIPv4;
  k.proto = fv.ip_proto;
  const size_t n = v6 ? 16 : 4;
  const uint8_t* src = v6 ? fv.src_ip6 : fv.src_ip;
  const uint8_t* dst = v6 ? fv.dst_ip6 : fv.dst_ip;
  const bool ports = fv.is_tcp || fv.is_udp;
  const uint16_t sp = ports ? fv.src_port : 0, dp = ports ? fv.dst_port : 0;
  const int order = std::memcmp(src, dst, n);
  const bool src_is_a = order < 0 || (order == 0 && sp <= dp);
  std::memcpy(k.ip_a, src_is_a ? src : dst, n);
  std::memcpy(k.ip_b, src_is_a ? dst : src, n);
  k.port_a = src_is_a ? sp : dp;
  k.port_b = src_is_a ? dp : sp;

  auto it = flows_.find(k);
  if (it == flows_.end()) {
    if (flows_.size() >= max_flows_) End(flows_.find(lru_.back()));
    Flow f;
    f.client_is_a = src_is_a;
    std::memcpy(f.client, src, n);
    f.first = fv.ts_usec;
    lru_.push_front(k);
    f.lru = lru_.begin();
    it = flows_.emplace(k, f).first;
  } else {
    lru_.splice(lru_.begin(), lru_, it->second.lru);
  }
  Flow& f = it->second;
  const int dir = (src_is_a == f.client_is_a) ? 0 : 1;
  ++f.packets[dir];
  f.octets[dir] += fv.wirelen;
  f.last = fv.ts_usec;

  if (f.decided) return;
  // nDPI's state is made at the first packet that carries data: a TCP
  // segment without data teaches it nothing, and a flood of SYNs would
  // otherwise hold a state each.
  if (!f.ndpi) {
    if (fv.is_tcp && fv.payload_len == 0) return;
    f.ndpi = static_cast<ndpi_flow_struct*>(ndpi_flow_malloc(SIZEOF_FLOW_STRUCT));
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
    f.category = p.category;
  }
  if ((known && !ndpi_extra_dissection_possible(ndpi_, f.ndpi)) || f.seen >= kMaxPacketsToDecide)
    Decide(f, it->first, !known);
}

void AppFlowTable::EndAll() {
  std::lock_guard lk(mu_);
  while (!flows_.empty()) End(flows_.begin());
}

std::vector<AppRow> AppFlowTable::Rows() {
  std::lock_guard lk(mu_);
  // The ended totals are read, not copied (their client sets may be large:
  // the windows ask every two seconds); the live flows are added on top,
  // with only the clients the ended totals do not have yet.
  std::map<std::string, Totals> all;
  for (const auto& [name, t] : ended_) {
    Totals& a = all[name];
    a.category = t.category;
    for (int d = 0; d < 2; ++d) a.packets[d] = t.packets[d], a.octets[d] = t.octets[d];
    a.flows = t.flows;
    a.first = t.first, a.last = t.last;
  }
  for (const auto& [k, f] : flows_) {
    Flow copy = f;
    copy.ndpi = nullptr;  // counted as it stands; nDPI's state stays with the flow
    const std::string name = NameOf(copy);
    Totals& t = all[name];
    for (int d = 0; d < 2; ++d) {
      t.packets[d] += f.packets[d];
      t.octets[d] += f.octets[d];
    }
    ++t.flows;
    auto e = ended_.find(name);
    const size_t known = e == ended_.end() ? 0 : e->second.hosts.size();
    std::string ip = IpText(k.family, f.client);
    if (known + t.hosts.size() < 65536 && (e == ended_.end() || !e->second.hosts.count(ip)))
      t.hosts.insert(std::move(ip));
    if (!t.first || f.first < t.first) t.first = f.first;
    t.last = std::max(t.last, f.last);
    if (t.category.empty() && ndpi_) {
      const char* c = ndpi_category_get_name(ndpi_, static_cast<ndpi_protocol_category_t>(f.category));
      t.category = c ? c : "";
    }
  }
  std::vector<AppRow> rows;
  auto add = [&](const std::string& name, const Totals& t) {
    AppRow r;
    r.application = name;
    r.category = t.category;
    r.packets_from_client = t.packets[0];
    r.octets_from_client = t.octets[0];
    r.packets_to_client = t.packets[1];
    r.octets_to_client = t.octets[1];
    r.flows = t.flows;
    auto e = ended_.find(name);
    r.hosts = t.hosts.size() + (e == ended_.end() || &t == &others_ ? 0 : e->second.hosts.size());
    r.first_usec = t.first;
    r.last_usec = t.last;
    rows.push_back(r);
  };
  for (const auto& [name, t] : all) add(name, t);
  std::sort(rows.begin(), rows.end(), [](const AppRow& a, const AppRow& b) {
    uint64_t x = a.octets_from_client + a.octets_to_client, y = b.octets_from_client + b.octets_to_client;
    return x != y ? x > y : a.application < b.application;
  });
  if (others_.packets[0]) {
    add(Str(62822), others_);  // "Others"
    rows.back().others = true;
  }
  return rows;
}

namespace {
class AppFlowSink final : public PollingSink {
 public:
  explicit AppFlowSink(std::shared_ptr<AppFlowTable> t) : table_(std::move(t)) {}
  void OnFrame(const FrameView& f) override { table_->OnFrame(f); }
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
