// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What Linux says about a network interface: hardware type, addresses, line
// speed and the interface's own counters. Addresses and types come from
// getifaddrs (netlink), which answers for the caller's network namespace.
#include <cstdint>
#include <string>

#include "capture/capture_records.h"

namespace nv {

struct InterfaceFacts {
  bool found = false;
  bool loopback = false;
  int hw_type = -1;        // ARPHRD_*
  uint8_t mac[6] = {};
  uint32_t ipv4 = 0;       // network order as stored in memory; 0 when none
  uint32_t index = 0;      // interface index
};
InterfaceFacts ReadInterfaceFacts(const std::string& name);

// Ethernet (ARPHRD_ETHER) or Token Ring (ARPHRD_IEEE802, ARPHRD_IEEE802_TR).
bool IsLanHardware(int hw_type);

// Line speed in bit/s; 0 when unknown.
uint64_t ReadLineSpeed(const std::string& name);

// Fills the 16 AdapterCounters slots for `medium` from
// /sys/class/net/IF/statistics (or, when that folder belongs to another
// interface of the same name in another namespace, from the netlink
// counters of the interface with `index`). Unsupplied slots get 0xFFFFFFFF.
void ReadAdapterCounters(const std::string& name, uint32_t index, MediumType medium, uint32_t out[16]);

}  // namespace nv
