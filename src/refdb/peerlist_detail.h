// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the address book's sources share (peerlist.cpp: opening, loading and
// the index; peerlist_hosts.cpp: the operations; peerlist_backup.cpp: the
// restore and backup of the home's book). Nothing else includes it.
#include <cstring>
#include <string>
#include <string_view>

#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "refdb/peerlist.h"

namespace nv::peerlist_detail {

// The columns a book must have to be read: those of the oldest book this
// version opens (its own and later columns are added or welcome), so an
// older working copy or backup is still restored and opened.
inline constexpr const char* kHostColumns[] = {"id", "mac", "ip", "name", "flag", "source"};

inline bool IsHostMac(uint64_t mac) {
  // Group addresses (bit 0 of the first byte) never send; all zeros is no address.
  return mac != 0 && ((mac >> 40) & 1) == 0;
}

// A unicast address a host can hold: not 0/8, loopback, multicast or reserved.
inline bool IsHostIp(uint32_t ip) {
  uint32_t k = IpKey(ip);
  uint32_t first = k >> 24;
  return first != 0 && first != 127 && first < 224;
}

// An IPv6 unicast address a host can hold: not unspecified, loopback,
// multicast or IPv4-mapped (that is the IPv4 entry's business).
inline bool IsHostIp6(const Ip6Bytes& a) {
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (IsIpv6Unspecified(a.data()) || IsIpv6Multicast(a.data())) return false;
  return std::memcmp(a.data(), kLoopback, 16) != 0 && std::memcmp(a.data(), kMapped, 12) != 0;
}

inline bool IsLinkLocal6(const Ip6Bytes& a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

inline Ip6Bytes Ip6Of(const uint8_t* b) {
  Ip6Bytes a{};
  if (b) std::memcpy(a.data(), b, 16);
  return a;
}

inline uint32_t IdOf(const Host* h) {
  return uint32_t{h->lib[0]} | (uint32_t{h->lib[1]} << 8) | (uint32_t{h->lib[2]} << 16) | (uint32_t{h->lib[3]} << 24);
}

inline std::string NameOf(const Host* h) { return CleanName(std::string_view(h->name, strnlen(h->name, sizeof h->name))); }

inline std::string Msg(unsigned id, const std::string& a, const std::string& b = {}, const std::string& c = {}) {
  return Format(Str(id).c_str(), a.c_str(), b.c_str(), c.c_str());
}

}  // namespace nv::peerlist_detail
