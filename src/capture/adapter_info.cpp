// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/adapter_info.h"

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace nv {
namespace {

bool ReadNumberFile(const std::string& path, long long* value) {
  std::ifstream in(path);
  if (!in) return false;
  long long v = 0;
  if (!(in >> v)) return false;
  *value = v;
  return true;
}

// The Linux counter closest to each AdapterCounters slot. Linux keeps no
// single/multiple-collision or deferral counts and nothing of Token Ring's
// ring errors; those slots say "not supplied".
struct CounterSource {
  const char* file;        // in /sys/class/net/IF/statistics
  size_t link_offset;      // the same counter in struct rtnl_link_stats
};
#define NV_COUNTER(f) CounterSource{#f, offsetof(struct rtnl_link_stats, f)}
constexpr CounterSource kNone{nullptr, 0};

const CounterSource kEthernetSlots[16] = {
    NV_COUNTER(tx_packets),          // 0 frames transmitted OK
    NV_COUNTER(tx_errors),           // 1 transmit errors
    kNone,                           // 2 after one collision
    kNone,                           // 3 after more than one collision
    kNone,                           // 4 deferred transmissions
    NV_COUNTER(tx_aborted_errors),   // 5 given up (excessive collisions)
    NV_COUNTER(tx_fifo_errors),      // 6 transmit underruns
    NV_COUNTER(tx_heartbeat_errors), // 7 heartbeat failures
    NV_COUNTER(tx_carrier_errors),   // 8 carrier sense lost
    NV_COUNTER(tx_window_errors),    // 9 late collisions
    NV_COUNTER(rx_packets),          // 10 frames received OK
    NV_COUNTER(rx_errors),           // 11 receive errors
    NV_COUNTER(rx_missed_errors),    // 12 dropped for lack of buffers
    NV_COUNTER(rx_crc_errors),       // 13 CRC errors
    NV_COUNTER(rx_frame_errors),     // 14 alignment errors
    NV_COUNTER(rx_over_errors),      // 15 receive overruns
};
const CounterSource kTokenRingSlots[16] = {
    NV_COUNTER(tx_packets),          // 0 frames transmitted OK
    NV_COUNTER(tx_errors),           // 1 transmit errors
    kNone, kNone, kNone, kNone, kNone,  // 2-6 lost, burst, abort, frequency, token
    NV_COUNTER(rx_packets),          // 7 frames received OK
    NV_COUNTER(rx_errors),           // 8 receive errors
    NV_COUNTER(rx_missed_errors),    // 9 dropped for lack of buffers
    NV_COUNTER(rx_crc_errors),       // 10 CRC errors
    kNone, kNone, kNone, kNone,      // 11-14 line, A/C, frame copied, internal
    kNone,                           // 15 no counter
};
#undef NV_COUNTER

}  // namespace

InterfaceFacts ReadInterfaceFacts(const std::string& name) {
  InterfaceFacts f;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return f;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || name != a->ifa_name || !a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      f.found = true;
      f.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
      f.hw_type = ll->sll_hatype;
      f.index = static_cast<uint32_t>(ll->sll_ifindex);
      if (ll->sll_halen >= 6) std::memcpy(f.mac, ll->sll_addr, 6);
    } else if (a->ifa_addr->sa_family == AF_INET && f.ipv4 == 0) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::memcpy(&f.ipv4, &in->sin_addr, 4);
    }
  }
  freeifaddrs(list);
  return f;
}

bool IsLanHardware(int hw_type) {
  return hw_type == ARPHRD_ETHER || hw_type == ARPHRD_IEEE802 || hw_type == ARPHRD_IEEE802_TR;
}

uint64_t ReadLineSpeed(const std::string& name) {
  long long mbit = 0;
  if (name.find('/') != std::string::npos) return 0;
  if (!ReadNumberFile("/sys/class/net/" + name + "/speed", &mbit) || mbit <= 0) return 0;
  return static_cast<uint64_t>(mbit) * 1000000ull;
}

void ReadAdapterCounters(const std::string& name, uint32_t index, MediumType medium, uint32_t out[16]) {
  const CounterSource* slots = medium == kMediumTokenRing ? kTokenRingSlots : kEthernetSlots;
  for (int i = 0; i < 16; ++i) out[i] = 0xFFFFFFFFu;
  if (name.empty() || name.find('/') != std::string::npos) return;
  std::string dir = "/sys/class/net/" + name;
  long long sys_index = -1;
  bool sysfs_ours = ReadNumberFile(dir + "/ifindex", &sys_index) && index != 0 &&
                    static_cast<uint32_t>(sys_index) == index;
  if (sysfs_ours) {
    for (int i = 0; i < 16; ++i) {
      if (!slots[i].file) continue;
      long long v = 0;
      // Linux counters are 64-bit; the record keeps their low 32 bits, which
      // wrap like every other counter of it.
      if (ReadNumberFile(dir + "/statistics/" + slots[i].file, &v)) out[i] = static_cast<uint32_t>(v);
    }
    return;
  }
  // /sys shows the namespace it was mounted in; netlink shows ours.
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || name != a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET ||
        !a->ifa_data)
      continue;
    const auto* bytes = static_cast<const uint8_t*>(a->ifa_data);
    for (int i = 0; i < 16; ++i) {
      if (!slots[i].file) continue;
      uint32_t v;
      std::memcpy(&v, bytes + slots[i].link_offset, 4);
      out[i] = v;
    }
    break;
  }
  freeifaddrs(list);
}

}  // namespace nv
