// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Adapter Bindings dialog shows about a network interface, read
// from /sys/class/net/IF (and the PCI ID list when one is installed).
#include <string>

namespace nv {

struct AdapterInfo {
  std::string description;   // the interface's alias, else its driver
  std::string manufacturer;  // PCI/USB vendor name or id
  std::string product;       // device name or id
  std::string service;       // the interface name
};

// sysfs_root is "/sys/class/net" except in tests; pci_ids is the PCI ID
// list to name vendors and devices ("" searches the usual places).
AdapterInfo DescribeAdapter(const std::string& ifname, const std::string& sysfs_root = "/sys/class/net",
                            const std::string& pci_ids = "");

}  // namespace nv
