// SPDX-License-Identifier: GPL-3.0-or-later
// The address book's operations: adding, changing, finding and naming
// hosts, the station's own entries and the names learnt from DNS answers.
#include "refdb/peerlist.h"

#include "base/clock.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/home.h"
#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "refdb/peerlist_detail.h"

namespace nv {
using namespace peerlist_detail;

// ---- operations ----

int CPeerlist::AddLocked(uint64_t mac, uint32_t ip, const std::string& name, uint8_t source, Host* other) {
  if (ip == 0) {
    if (const Entry* known = MacEntry(mac)) {
      Entry& e = *ById(known->id);
      if (!name.empty() && MayReplace(e, source) && !StoreName(e, name, source)) return kRdmFailed;
      return kRdmOk;
    }
    return Insert(mac, 0, name, source, 0) ? kRdmOk : kRdmFailed;
  }
  if (const Entry* known = PairEntry(mac, ip)) {
    Entry& e = *ById(known->id);
    if (!name.empty() && MayReplace(e, source) && !StoreName(e, name, source)) return kRdmFailed;
    Claim(e);
    return kRdmOk;
  }
  Host holder;
  const Entry* o = OtherHolder(ip, mac);
  if (o) ToHost(*o, &holder);
  Entry* e = nullptr;
  if (const Entry* mac_only = PairEntry(mac, 0)) {
    e = ById(mac_only->id);
    if (!StoreAddress(*e, mac, ip)) return kRdmFailed;
    if (!name.empty() && MayReplace(*e, source) && !StoreName(*e, name, source)) return kRdmFailed;
  } else {
    e = Insert(mac, ip, name, source, 0);
    if (!e) return kRdmFailed;
  }
  Claim(*e);
  if (o) {
    if (other) *other = holder;
    return kRdmIpConflict;
  }
  return kRdmOk;
}

int CPeerlist::AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other) {
  if (!mac || MacKey(mac) == 0) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  return AddLocked(MacKey(mac), ip, CleanName(name), kSrcUser, other);
}

int CPeerlist::AddHost6(const uint8_t* mac, const uint8_t ip6_bytes[16], const std::string& name) {
  if (!mac || MacKey(mac) == 0 || !ip6_bytes) return kRdmInvalid;
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  if (!IsHostIp6(ip6)) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  const uint64_t m = MacKey(mac);
  const std::string n = CleanName(name);
  if (const Entry* known = PairEntry(m, 0, ip6)) {
    Entry& e = *ById(known->id);
    if (!n.empty() && !StoreName(e, n, kSrcUser)) return kRdmFailed;
    Claim(e);
    return kRdmOk;
  }
  Entry* e = Insert(m, 0, n, kSrcUser, 0, ip6);
  if (!e) return kRdmFailed;
  Claim(*e);
  return kRdmOk;
}

int CPeerlist::UpdateHost(const Host* host, int update_name, int update_address) {
  if (!host) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  uint32_t id = IdOf(host);
  const uint32_t host_ip = IpFromBytes(host->ip);
  const Ip6Bytes host_ip6 = host_ip == 0 && IsHostIp6(Ip6Of(host->ip6)) ? Ip6Of(host->ip6) : Ip6Bytes{};
  Entry* e = nullptr;
  if (id) e = ById(id);
  else if (const Entry* p = PairEntry(MacKey(host->mac), host_ip, host_ip6)) e = ById(p->id);
  if (!e) return kRdmNotFound;
  bool conflict = false;
  if (update_address) {
    uint64_t mac = MacKey(host->mac);
    uint32_t ip = host_ip;
    if (mac == 0) return kRdmInvalid;
    if (mac != e->mac || ip != e->ip || host_ip6 != e->ip6) {
      if (PairEntry(mac, ip, host_ip6)) return kRdmExists;
      // The entry itself may hold the IP under its old MAC; that is no conflict.
      auto it = by_ip_.find(ip);
      if (ip && it != by_ip_.end())
        for (uint32_t hid : it->second.ids)
          if (hid != e->id && ById(hid)->mac != mac) conflict = true;
      if (!StoreAddress(*e, mac, ip, host_ip6)) return kRdmFailed;
      Claim(*e);
    }
  }
  if (update_name && !StoreName(*e, NameOf(host), kSrcUser)) return kRdmFailed;
  return conflict ? kRdmIpConflict : kRdmOk;
}

int CPeerlist::DeleteHost(const Host* host, int this_entry) {
  if (!host) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  std::vector<uint32_t> ids;
  if (this_entry) {
    uint32_t id = IdOf(host);
    if (id && ById(id)) ids.push_back(id);
    else if (!id)
      if (const Entry* p = PairEntry(MacKey(host->mac), IpFromBytes(host->ip), Ip6Of(host->ip6))) ids.push_back(p->id);
  } else if (auto it = by_mac_.find(MacKey(host->mac)); it != by_mac_.end()) {
    ids = it->second.ids;
  }
  if (ids.empty()) return kRdmNotFound;
  for (uint32_t id : ids)
    if (!Remove(id)) return kRdmFailed;
  return kRdmOk;
}

int CPeerlist::GetHost(Host* buffer, unsigned& count, const Host* filter) const {
  std::lock_guard lk(mu_);
  uint64_t fmac = filter ? MacKey(filter->mac) : 0;
  uint32_t fip = filter ? IpFromBytes(filter->ip) : 0;
  const Ip6Bytes fip6 = filter ? Ip6Of(filter->ip6) : Ip6Bytes{};
  const bool by6 = fip6 != Ip6Bytes{};
  std::vector<const Entry*> sel;
  sel.reserve(entries_.size());
  for (const auto& [id, e] : entries_)
    if ((!fmac || e.mac == fmac) && (!fip || e.ip == fip) && (!by6 || e.ip6 == fip6)) sel.push_back(&e);
  if (!buffer) {
    count = static_cast<unsigned>(sel.size());
    return kRdmOk;
  }
  std::sort(sel.begin(), sel.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
  unsigned n = std::min<unsigned>(count, static_cast<unsigned>(sel.size()));
  for (unsigned i = 0; i < n; ++i) ToHost(*sel[i], &buffer[i]);
  count = n;
  return kRdmOk;
}

int CPeerlist::GetHost(const uint8_t* mac, uint32_t& ip, std::string& name) const {
  name.clear();
  if (!mac) return kRdmInvalid;
  std::lock_guard lk(mu_);
  uint64_t m = MacKey(mac);
  if (ip) {
    if (const Entry* e = PairEntry(m, ip)) {
      name = e->name;
      return kRdmOk;
    }
  }
  const Entry* e = MacEntry(m);
  if (!e) return kRdmNotFound;
  name = e->name;
  if (!ip) ip = e->ip;
  return kRdmOk;
}

int CPeerlist::GetHost(uint32_t ip, const uint8_t* mac, std::string& name) const {
  name.clear();
  if (!ip) return kRdmNotFound;
  std::lock_guard lk(mu_);
  const Entry* e = mac ? PairEntry(MacKey(mac), ip) : nullptr;
  if (!e) e = IpEntry(ip);
  if (!e) return kRdmNotFound;
  name = e->name;
  return kRdmOk;
}

int CPeerlist::FindHost(const Host* key, Host* out, int by) const {
  if (!key || !out || !(by & (kFindById | kFindByMac | kFindByIp))) return kRdmInvalid;
  std::lock_guard lk(mu_);
  uint64_t mac = MacKey(key->mac);
  uint32_t ip = IpFromBytes(key->ip);
  const Ip6Bytes ip6 = ip ? Ip6Bytes{} : Ip6Of(key->ip6);
  const bool v6 = ip6 != Ip6Bytes{};
  const Entry* e = nullptr;
  if (by & kFindById) e = ById(IdOf(key));
  else if ((by & kFindByMac) && (by & kFindByIp)) e = PairEntry(mac, ip, ip6);
  else if (by & kFindByMac) e = MacEntry(mac);
  else e = v6 ? Ip6Entry(ip6) : IpEntry(ip);
  if (!e || ((by & kFindByMac) && e->mac != mac) || ((by & kFindByIp) && (e->ip != ip || e->ip6 != ip6)))
    return kRdmNotFound;
  ToHost(*e, out);
  return kRdmOk;
}

int CPeerlist::SyncHost(const uint8_t* mac, uint32_t& ip, std::string& name, Host* other, uint8_t* kind,
                        uint8_t source) {
  if (HostNameRank(source) != HostNameRank(kNameNetBios)) source = kNameNetBios;
  uint8_t k = kHostNotStored;
  if (kind) *kind = k;
  if (!mac) return kRdmInvalid;
  std::string seen = CleanName(name);
  name.clear();
  uint64_t m = MacKey(mac);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (!IsHostMac(m) || (ip && !IsHostIp(ip))) return kRdmOk;

  Entry* e = nullptr;
  const Entry* holder = nullptr;
  Host holder_copy;
  bool new_mac = watch_ && by_mac_.find(m) == by_mac_.end();
  // The MAC that held the address until now, for the watch.
  const Entry* was = nullptr;
  if (watch_ && ip)
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) was = ById(it->second.current);
  Entry was_copy;
  bool moved = was && was->mac != m && !MovedOnTheWire(was->mac);
  if (moved) was_copy = *was;
  SeenThisRun(m);
  if (ip == 0) {
    if (const Entry* known = MacEntry(m)) {
      e = ById(known->id);
      k = kHostKnown;
    } else {
      e = Insert(m, 0, "", kSrcNone, 0);
      k = kHostAdded;
    }
  } else if (const Entry* known = PairEntry(m, ip)) {
    e = ById(known->id);
    k = OtherHolder(ip, m) ? kHostShared : kHostKnown;
  } else {
    holder = OtherHolder(ip, m);
    if (holder) ToHost(*holder, &holder_copy);
    if (const Entry* mac_only = PairEntry(m, 0)) {
      e = ById(mac_only->id);
      if (!StoreAddress(*e, m, ip)) return kRdmFailed;
      k = kHostIpLearned;
    } else {
      e = Insert(m, ip, "", kSrcNone, 0);
      k = kHostAdded;
    }
  }
  if (!e) return kRdmFailed;
  if (!seen.empty() && (seen != e->name || e->source != source) && MayReplace(*e, source) &&
      !StoreName(*e, seen, source))
    return kRdmFailed;
  if (e->name.empty() && e->ip) {
    AnswerKey key{4, {}};
    std::memcpy(key.ip.data(), &e->ip, 4);
    NameFromAnswers(*e, key);
  }
  Claim(*e);
  if (new_mac) Note(StationEvent::kNewStation, *e, nullptr);
  // The first claim by a second MAC is the duplicate-address case (-96).
  else if (moved && !holder) Note(StationEvent::kAddressMoved, *e, &was_copy);
  if (e->flag & kHostFlagStation) k = kHostStation;
  if (kind) *kind = k;
  name = e->name;
  if (!ip) ip = e->ip;
  if (holder) {
    if (other) *other = holder_copy;
    return kRdmIpConflict;
  }
  return kRdmOk;
}

int CPeerlist::SyncGateway(const std::string& text) {
  std::string t = CleanName(text, 255);
  std::vector<StationAddress> all = LocalStationAddresses();
  std::vector<StationAddress> bound;
  for (const auto& a : all)
    if (a.ifname == t) bound.push_back(a);
  if (!bound.empty()) return SyncStation(ComputerName(), bound);
  // A capture file stands in for an adapter by its path; that is no name.
  std::string name = (t.empty() || t.find('/') != std::string::npos) ? ComputerName() : t;
  return SyncStation(name, all);
}

int CPeerlist::SyncStation(const std::string& station_name, const std::vector<StationAddress>& addresses) {
  std::string name = CleanName(station_name);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  std::set<uint32_t> station;
  bool conflict = false;
  int result = kRdmOk;
  for (const auto& a : addresses) {
    uint64_t m = MacKey(a.mac);
    if (!IsHostMac(m)) continue;
    uint32_t ip = IsHostIp(a.ip) ? a.ip : 0;
    Entry* e = nullptr;
    if (ip) {
      if (const Entry* known = PairEntry(m, ip)) {
        e = ById(known->id);
      } else {
        conflict |= OtherHolder(ip, m) != nullptr;
        if (const Entry* mac_only = PairEntry(m, 0)) {
          e = ById(mac_only->id);
          if (!StoreAddress(*e, m, ip)) e = nullptr;
        } else {
          e = Insert(m, ip, "", kSrcNone, 0);
        }
      }
    } else if (const Entry* known = MacEntry(m)) {
      e = ById(known->id);
    } else {
      e = Insert(m, 0, "", kSrcNone, 0);
    }
    if (!e) {
      result = kRdmFailed;
      continue;
    }
    if (!name.empty() && MayReplace(*e, kSrcStation)) StoreName(*e, name, kSrcStation);
    StoreFlag(*e, e->flag | kHostFlagStation);
    Claim(*e);
    station.insert(e->id);
  }
  for (auto& [id, e] : entries_)
    if ((e.flag & kHostFlagStation) && !station.count(id)) StoreFlag(e, e.flag & ~kHostFlagStation);
  if (result != kRdmOk) return result;
  return conflict ? kRdmIpConflict : kRdmOk;
}

int CPeerlist::GetIPWithoutName(Host* buffer, unsigned capacity) const {
  std::lock_guard lk(mu_);
  std::vector<const Entry*> sel;
  // Link-local IPv6 addresses have no reverse zone that a resolver could ask.
  for (const auto& [id, e] : entries_)
    if (e.name.empty() && !(e.flag & kHostFlagStation) &&
        ((e.ip && IsHostIp(e.ip)) || (!e.ip && IsHostIp6(e.ip6) && !IsLinkLocal6(e.ip6))))
      sel.push_back(&e);
  if (!buffer) return static_cast<int>(sel.size());
  std::sort(sel.begin(), sel.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
  unsigned n = std::min<unsigned>(capacity, static_cast<unsigned>(sel.size()));
  for (unsigned i = 0; i < n; ++i) ToHost(*sel[i], &buffer[i]);
  return static_cast<int>(n);
}

int CPeerlist::DNSUpdateHost(const Host* host) {
  if (!host) return kRdmInvalid;
  uint32_t ip = IpFromBytes(host->ip);
  const Ip6Bytes ip6 = ip ? Ip6Bytes{} : Ip6Of(host->ip6);
  std::string name = NameOf(host);
  if ((!ip && !IsHostIp6(ip6)) || name.empty()) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  const IpSlot* slot = nullptr;
  if (ip) {
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) slot = &it->second;
  } else if (auto it = by_ip6_.find(ip6); it != by_ip6_.end()) {
    slot = &it->second;
  }
  if (!slot) return kRdmNotFound;
  std::vector<uint32_t> ids = slot->ids;  // StoreName may re-elect, not re-index
  for (uint32_t id : ids) {
    Entry* e = ById(id);
    if (e && (e->name.empty() || HostNameRank(e->source) <= HostNameRank(kSrcDns)) && !StoreName(*e, name, kSrcDns))
      return kRdmFailed;
  }
  return kRdmOk;
}

void CPeerlist::LearnAddressName(uint32_t ip, const std::string& raw, uint8_t source) {
  if (!ip || !IsHostIp(ip)) return;
  AnswerKey key{4, {}};
  std::memcpy(key.ip.data(), &ip, 4);
  LearnAnswer(key, raw, source);
}

void CPeerlist::LearnAddressName6(const uint8_t ip6[16], const std::string& raw, uint8_t source) {
  if (!ip6 || !IsHostIp6(Ip6Of(ip6))) return;
  LearnAnswer({6, Ip6Of(ip6)}, raw, source);
}

void CPeerlist::NameFromAnswers(Entry& e, const AnswerKey& key) {
  if (auto it = address_index_.find(key); it != address_index_.end())
    StoreName(e, it->second->second.name, it->second->second.source);
}

void CPeerlist::LearnAnswer(const AnswerKey& key, const std::string& raw, uint8_t source) {
  if (!IsAddressNameSource(source)) return;
  std::string name = CleanName(raw);
  if (name.empty()) return;
  std::lock_guard lk(mu_);
  if (auto it = address_index_.find(key); it != address_index_.end()) {
    // A client's name for the server stays below the DNS answer's.
    if (HostNameRank(source) < HostNameRank(it->second->second.source)) return;
    address_names_.erase(it->second);
    address_index_.erase(it);
  }
  address_names_.emplace_front(key, AnswerName_{name, source});
  address_index_[key] = address_names_.begin();
  if (address_names_.size() > kAddressNameMax) {
    address_index_.erase(address_names_.back().first);
    address_names_.pop_back();
  }
  if (!opened_) return;
  const IpSlot* slot = nullptr;
  if (key.family == 4) {
    uint32_t ip;
    std::memcpy(&ip, key.ip.data(), 4);
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) slot = &it->second;
  } else if (auto it = by_ip6_.find(key.ip); it != by_ip6_.end()) {
    slot = &it->second;
  }
  if (!slot) return;
  std::vector<uint32_t> ids = slot->ids;
  for (uint32_t id : ids) {
    Entry* e = ById(id);
    if (e && (e->name.empty() || (IsAddressNameSource(e->source) && HostNameRank(source) >= HostNameRank(e->source))))
      StoreName(*e, name, source);
  }
}

std::string CPeerlist::AnswerName(const AnswerKey& key) const {
  std::lock_guard lk(mu_);
  auto it = address_index_.find(key);
  return it == address_index_.end() ? std::string() : it->second->second.name;
}

std::string CPeerlist::AddressName(uint32_t ip) const {
  AnswerKey key{4, {}};
  std::memcpy(key.ip.data(), &ip, 4);
  return AnswerName(key);
}

std::string CPeerlist::AddressName6(const uint8_t ip6[16]) const {
  return ip6 ? AnswerName({6, Ip6Of(ip6)}) : std::string();
}

std::vector<DnsAnswerEntry> CPeerlist::AddressNames() const {
  std::lock_guard lk(mu_);
  std::vector<DnsAnswerEntry> out;
  out.reserve(address_names_.size());
  for (const auto& [key, a] : address_names_) out.push_back({key.family, key.ip, a.name, a.source});
  return out;
}

int CPeerlist::SyncHost6(const uint8_t* mac, const uint8_t ip6_bytes[16], std::string& name, uint8_t* kind,
                         uint8_t source) {
  if (HostNameRank(source) != HostNameRank(kNameNetBios)) source = kNameNetBios;
  if (kind) *kind = kHostNotStored;
  if (!mac || !ip6_bytes) return kRdmInvalid;
  std::string seen = CleanName(name);
  name.clear();
  const uint64_t m = MacKey(mac);
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (!IsHostMac(m) || !IsHostIp6(ip6)) return kRdmOk;

  const bool new_mac = watch_ && by_mac_.find(m) == by_mac_.end();
  Entry was_copy;
  bool moved = false;
  if (watch_)
    if (const Entry* was = Ip6Entry(ip6); was && was->mac != m && !MovedOnTheWire(was->mac)) {
      was_copy = *was;
      moved = true;
    }
  SeenThisRun(m);
  uint8_t k;
  Entry* e = nullptr;
  if (const Entry* known = PairEntry(m, 0, ip6)) {
    e = ById(known->id);
    auto it = by_ip6_.find(ip6);
    bool shared = false;
    if (it != by_ip6_.end())
      for (uint32_t id : it->second.ids) shared |= ById(id)->mac != m;
    k = shared ? kHostShared : kHostKnown;
  } else {
    // A station has an entry per IPv6 address; a MAC-only entry stays for
    // the IPv4 address it may learn.
    e = Insert(m, 0, "", kSrcNone, 0, ip6);
    k = kHostAdded;
  }
  if (!e) return kRdmFailed;
  if (!seen.empty() && (seen != e->name || e->source != source) && MayReplace(*e, source) &&
      !StoreName(*e, seen, source))
    return kRdmFailed;
  if (e->name.empty()) NameFromAnswers(*e, {6, ip6});
  Claim(*e);
  if (new_mac) Note(StationEvent::kNewStation, *e, nullptr);
  else if (moved) Note(StationEvent::kAddressMoved, *e, &was_copy);
  if (e->flag & kHostFlagStation) k = kHostStation;
  if (kind) *kind = k;
  name = e->name;
  return kRdmOk;
}

int CPeerlist::GetHost6(const uint8_t ip6_bytes[16], const uint8_t* mac, std::string& name) const {
  name.clear();
  if (!ip6_bytes) return kRdmNotFound;
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  if (!IsHostIp6(ip6)) return kRdmNotFound;
  std::lock_guard lk(mu_);
  const Entry* e = mac ? PairEntry(MacKey(mac), 0, ip6) : nullptr;
  if (!e) e = Ip6Entry(ip6);
  if (!e) return kRdmNotFound;
  name = e->name;
  return kRdmOk;
}

void CPeerlist::SetStationWatch(bool on) {
  std::lock_guard lk(mu_);
  watch_ = on;
  if (!on) events_.clear();
}

void CPeerlist::SeenThisRun(uint64_t mac) {
  if (!wire_moves_) return;
  if (seen_macs_.size() >= 1000000) seen_macs_.clear();  // a hostile wire: forget rather than grow
  seen_macs_.insert(mac);
}

bool CPeerlist::MovedOnTheWire(uint64_t previous_mac) const {
  // A station heard earlier in this run: the capture's station watch saw the
  // change itself, at its frame's time. Only a change since an earlier run
  // is the book's to report.
  return wire_moves_ && seen_macs_.count(previous_mac) != 0;
}

bool CPeerlist::HeardThisRun(const uint8_t* mac) const {
  std::lock_guard lk(mu_);
  return mac && MovedOnTheWire(MacKey(mac));
}

void CPeerlist::SetMovesOnTheWire(bool on) {
  std::lock_guard lk(mu_);
  wire_moves_ = on;
}

std::vector<StationEvent> CPeerlist::TakeStationEvents() {
  std::lock_guard lk(mu_);
  std::vector<StationEvent> out;
  out.swap(events_);
  // A new station is named by its IPv4 address, else a global IPv6 one,
  // whichever of its entries the pass has made by now: its link-local
  // address says least about it.
  auto rank = [](const Entry& e) {
    if (e.ip) return 3;
    const bool v6 = std::any_of(e.ip6.begin(), e.ip6.end(), [](uint8_t b) { return b != 0; });
    if (!v6) return 0;
    return (e.ip6[0] == 0xFE && (e.ip6[1] & 0xC0) == 0x80) ? 1 : 2;
  };
  for (StationEvent& ev : out) {
    if (ev.kind != StationEvent::kNewStation) continue;
    uint64_t m = MacKey(ev.station.mac);
    auto slot = by_mac_.find(m);
    if (slot == by_mac_.end()) continue;
    const Entry* best = nullptr;
    for (uint32_t id : slot->second.ids)
      if (const Entry* e = ById(id); e && (!best || rank(*e) > rank(*best))) best = e;
    if (best && rank(*best) >= 2) ToHost(*best, &ev.station);
  }
  return out;
}

void CPeerlist::Note(StationEvent::Kind kind, const Entry& now, const Entry* before) {
  // A flood of new stations (the first minutes on a network) keeps the first ones.
  if (events_.size() >= kStationEventMax) return;
  StationEvent ev{};
  ev.kind = kind;
  ToHost(now, &ev.station);
  if (before) ToHost(*before, &ev.previous);
  ev.seen = FrameStamp();
  events_.push_back(ev);
}

}  // namespace nv
