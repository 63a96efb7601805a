// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records of the address book and the service-port database.
#include <cstddef>
#include <cstdint>

namespace nv {

#pragma pack(push, 1)

struct Host {
  uint8_t lib[4];       // owned by the library, passed back unchanged
  uint8_t mac[6];
  uint8_t unused1[2];
  uint8_t ip[4];        // network order
  char name[41];        // NUL-terminated, at most 40 characters
  uint8_t unused2;
  uint8_t flag;         // shown in bold by the address book when non-zero
  uint8_t source;       // where the name came from (HostNameSource), kept by the library
  uint8_t ip6[16];      // an IPv6 entry's address (ip is then 0); all zero for IPv4 and MAC-only entries
};
static_assert(sizeof(Host) == 76);
static_assert(offsetof(Host, ip) == 12 && offsetof(Host, name) == 16 && offsetof(Host, flag) == 58 &&
              offsetof(Host, ip6) == 60);

inline bool HasIp6(const Host& h) {
  for (uint8_t b : h.ip6)
    if (b) return true;
  return false;
}

struct ServicePort {
  uint32_t port;
  uint8_t unused[2];
  char name[41];          // at most 40 characters
  char description[129];  // at most 128 characters
};
static_assert(sizeof(ServicePort) == 176);
static_assert(offsetof(ServicePort, name) == 6 && offsetof(ServicePort, description) == 47);

#pragma pack(pop)

// Result of an address-book call when the IP already belongs to another MAC.
constexpr int kRdmIpConflict = -96;

}  // namespace nv
