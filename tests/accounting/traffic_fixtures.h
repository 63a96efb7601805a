// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small builders for log entries, poll buffers and a scripted name source.
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "accounting/lookup_tables.h"
#include "accounting/name_source.h"
#include "capture/capture_records.h"
#include "refdb/rdm_records.h"

namespace nvtest {

using Mac = std::array<uint8_t, 6>;

inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t x[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, x, 4);
  return v;
}
inline Mac M(uint8_t last, uint8_t first = 0x00) { return Mac{first, 0x11, 0x22, 0x33, 0x44, last}; }
inline const Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline nv::LogEntry Entry(const Mac& dst_mac, const Mac& src_mac, uint32_t dst_ip, uint32_t src_ip,
                          uint32_t length = 100, uint16_t flags = nv::kPtIP, uint16_t dst_port = 0,
                          uint16_t src_port = 0) {
  nv::LogEntry e;
  std::memset(&e, 0, sizeof e);
  e.length = length;
  std::memcpy(e.dst_ip, &dst_ip, 4);
  std::memcpy(e.src_ip, &src_ip, 4);
  std::memcpy(e.dst_mac, dst_mac.data(), 6);
  std::memcpy(e.src_mac, src_mac.data(), 6);
  e.flags = flags;
  e.family = (dst_ip | src_ip) != 0 ? nv::kFamilyIPv4 : nv::kFamilyNone;
  e.dst_port = dst_port;
  e.src_port = src_port;
  return e;
}

using Ip6 = std::array<uint8_t, 16>;
// 2001:db8::<c>:<d>, or any address given by its 16 bytes.
inline Ip6 V6(uint16_t c, uint16_t d, uint16_t a = 0x2001, uint16_t b = 0x0db8) {
  return Ip6{uint8_t(a >> 8), uint8_t(a), uint8_t(b >> 8), uint8_t(b), 0, 0, 0, 0, 0, 0, 0, 0,
             uint8_t(c >> 8), uint8_t(c), uint8_t(d >> 8), uint8_t(d)};
}

inline nv::LogEntry Entry6(const Mac& dst_mac, const Mac& src_mac, const Ip6& dst_ip, const Ip6& src_ip,
                           uint32_t length = 100, uint16_t flags = nv::kPtIP, uint16_t dst_port = 0,
                           uint16_t src_port = 0) {
  nv::LogEntry e = Entry(dst_mac, src_mac, 0, 0, length, flags, dst_port, src_port);
  std::memcpy(e.dst_ip, dst_ip.data(), 16);
  std::memcpy(e.src_ip, src_ip.data(), 16);
  e.family = nv::kFamilyIPv6;
  return e;
}

// A poll buffer: count, then the entries.
inline std::vector<uint8_t> Buffer(const std::vector<nv::LogEntry>& entries) {
  std::vector<uint8_t> b(4 + entries.size() * sizeof(nv::LogEntry));
  uint32_t n = static_cast<uint32_t>(entries.size());
  std::memcpy(b.data(), &n, 4);
  if (!entries.empty()) std::memcpy(b.data() + 4, entries.data(), entries.size() * sizeof(nv::LogEntry));
  return b;
}

inline void Merge(nv::TrafficState& s, const std::vector<nv::LogEntry>& entries, int32_t stamp) {
  auto b = Buffer(entries);
  s.MergeLogEntries(b.data(), b.size(), stamp);
}

// Repeats one entry n times.
inline std::vector<nv::LogEntry> Times(const nv::LogEntry& e, int n) { return std::vector<nv::LogEntry>(n, e); }

inline uint32_t RecIp(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A name source whose answers the test sets up.
class FakeNames : public nv::NameSource {
 public:
  std::map<std::tuple<uint8_t, uint8_t, uint8_t>, std::string> vendors;
  std::map<Mac, std::string> mac_casts;
  std::map<uint32_t, std::string> ip_casts;
  std::map<Mac, std::pair<uint32_t, std::string>> by_mac;  // GetHost by MAC
  std::map<uint32_t, std::string> by_ip;                   // GetHost by IP
  std::map<uint16_t, std::string> services;
  // SyncHost: result, name and kind per MAC; the default is 0, "", kind 0.
  struct Sync {
    int result = 0;
    std::string name;
    uint8_t kind = 0;
    nv::Host other{};
  };
  std::map<Mac, Sync> syncs;
  std::vector<std::pair<Mac, uint32_t>> sync_calls;
  int get_by_mac_calls = 0;

  static Mac ToMac(const uint8_t* m) {
    Mac r;
    std::memcpy(r.data(), m, 6);
    return r;
  }

  bool VendorString(const uint8_t mac[6], std::string& out) override {
    auto it = vendors.find({mac[0], mac[1], mac[2]});
    if (it == vendors.end()) return false;
    out = it->second;
    return true;
  }
  bool MacCastString(const uint8_t mac[6], std::string& out) override {
    auto it = mac_casts.find(ToMac(mac));
    if (it == mac_casts.end()) return false;
    out = it->second;
    return true;
  }
  bool IpCastString(uint32_t ip, std::string& out) override {
    auto it = ip_casts.find(ip);
    if (it == ip_casts.end()) return false;
    out = it->second;
    return true;
  }
  int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, nv::Host* other, uint8_t* kind) override {
    sync_calls.push_back({ToMac(mac), ip});
    Sync s;
    if (auto it = syncs.find(ToMac(mac)); it != syncs.end()) s = it->second;
    name = s.name;
    if (kind) *kind = s.kind;
    if (other) *other = s.other;
    return s.result;
  }
  int GetHostByMac(const uint8_t mac[6], uint32_t& ip, std::string& name) override {
    ++get_by_mac_calls;
    auto it = by_mac.find(ToMac(mac));
    if (it == by_mac.end()) return -1;
    if (ip == 0) ip = it->second.first;
    name = it->second.second;
    return 0;
  }
  int GetHostByIp(uint32_t ip, std::string& name) override {
    auto it = by_ip.find(ip);
    if (it == by_ip.end()) return -1;
    name = it->second;
    return 0;
  }
  bool ServiceName(uint16_t port, std::string& out) override {
    auto it = services.find(port);
    if (it == services.end()) return false;
    out = it->second;
    return true;
  }
};

}  // namespace nvtest
