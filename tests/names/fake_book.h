// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An address book in memory that records what name resolution asked of it.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "names/name_book.h"

namespace nvtest {

inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

inline nv::Host HostOf(uint32_t ip, uint8_t mac_last = 1) {
  nv::Host h{};
  const uint8_t mac[6] = {0x00, 0x1B, 0x21, 0x00, 0x00, mac_last};
  std::memcpy(h.mac, mac, 6);
  std::memcpy(h.ip, &ip, 4);
  return h;
}

class FakeBook : public nv::NameBook {
 public:
  struct Sync {
    std::string mac;
    uint32_t ip;
    std::string name;
  };

  int SyncGateway(const std::string& computer_name) override {
    gateway_syncs.push_back(computer_name);
    return 0;
  }
  int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, nv::Host* other,
               uint8_t* kind) override {
    std::string m(reinterpret_cast<const char*>(mac), 6);
    syncs.push_back({m, ip, name});
    auto it = owners.find(ip);
    if (it != owners.end() && it->second.mac != m) {
      if (other) {
        *other = nv::Host{};
        std::memcpy(other->mac, it->second.mac.data(), 6);
        std::memcpy(other->ip, &ip, 4);
        std::strncpy(other->name, it->second.name.c_str(), 40);
      }
      return nv::kRdmIpConflict;
    }
    owners[ip] = {m, name};
    return 0;
  }
  std::vector<nv::Host> HostsWithoutName() override {
    ++without_name_calls;
    return without_name;
  }
  int DNSUpdateHost(nv::Host* host) override {
    updates.push_back(*host);
    return 0;
  }

  struct Learnt {
    std::string mac;
    uint32_t ip;
    std::string name;
    uint8_t source;
    bool fill_only;
  };
  int LearnHostName(const uint8_t mac[6], uint32_t ip, const std::string& name, uint8_t source, bool fill_only,
                    nv::Host* other) override {
    learnt.push_back({std::string(reinterpret_cast<const char*>(mac), 6), ip, name, source, fill_only});
    uint32_t copy = ip;
    std::string n = name;
    return SyncHost(mac, copy, n, other, nullptr);
  }
  void LearnAddressName(uint32_t ip, const std::string& name, uint8_t = nv::kNameDnsAnswer) override {
    address_names.push_back({ip, name});
  }
  struct Learnt6 {
    std::string mac;
    std::string ip6;  // 16 bytes
    std::string name;
    uint8_t source;
    bool fill_only;
  };
  int LearnHostName6(const uint8_t mac[6], const uint8_t ip6[16], const std::string& name, uint8_t source,
                     bool fill_only) override {
    learnt6.push_back({std::string(reinterpret_cast<const char*>(mac), 6),
                       std::string(reinterpret_cast<const char*>(ip6), 16), name, source, fill_only});
    return 0;
  }
  void LearnAddressName6(const uint8_t ip6[16], const std::string& name, uint8_t = nv::kNameDnsAnswer) override {
    address_names6.push_back({std::string(reinterpret_cast<const char*>(ip6), 16), name});
  }
  std::vector<Learnt> learnt;
  std::vector<std::pair<uint32_t, std::string>> address_names;
  std::vector<Learnt6> learnt6;
  std::vector<std::pair<std::string, std::string>> address_names6;

  // The name stored by DNSUpdateHost for an IPv6 address, or "(none)".
  std::string UpdatedName6(const uint8_t ip6[16]) const {
    for (const auto& h : updates)
      if (std::memcmp(h.ip6, ip6, 16) == 0) return h.name;
    return "(none)";
  }

  // The name stored by DNSUpdateHost for `ip`, or "(none)".
  std::string UpdatedName(uint32_t ip) const {
    for (const auto& h : updates)
      if (std::memcmp(h.ip, &ip, 4) == 0) return h.name;
    return "(none)";
  }

  struct Owner {
    std::string mac;
    std::string name;
  };
  std::map<uint32_t, Owner> owners;
  std::vector<std::string> gateway_syncs;
  std::vector<Sync> syncs;
  std::vector<nv::Host> without_name;
  int without_name_calls = 0;
  std::vector<nv::Host> updates;
};

}  // namespace nvtest
