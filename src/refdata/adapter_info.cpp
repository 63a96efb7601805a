// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdata/adapter_info.h"

#include <fstream>
#include <sstream>

namespace nv {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string s;
  std::getline(in, s);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string UeventValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return std::string();
}

// "0x8086" -> "8086"
std::string HexId(std::string s) {
  if (s.rfind("0x", 0) == 0) s = s.substr(2);
  return s;
}

// Looks a vendor (and device) up in a pci.ids file.
void PciNames(const std::string& file, const std::string& vendor, const std::string& device, std::string* vname,
              std::string* dname) {
  std::ifstream in(file);
  if (!in) return;
  std::string line;
  bool in_vendor = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      if (in_vendor) return;
      if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ') {
        in_vendor = true;
        *vname = line.substr(6);
      }
      continue;
    }
    if (in_vendor && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0 && line[5] == ' ') {
      *dname = line.substr(7);
      return;
    }
  }
}

}  // namespace

AdapterInfo DescribeAdapter(const std::string& ifname, const std::string& sysfs_root, const std::string& pci_ids) {
  AdapterInfo info;
  info.service = ifname;
  // An interface name never holds '/', but guard the path anyway.
  if (ifname.empty() || ifname.find('/') != std::string::npos || ifname == "." || ifname == "..") return info;
  const std::string dir = sysfs_root + "/" + ifname;
  std::string driver = UeventValue(dir + "/device/uevent", "DRIVER");
  std::string alias = ReadLine(dir + "/ifalias");
  info.description = !alias.empty() ? alias : driver;
  std::string vendor = HexId(ReadLine(dir + "/device/vendor"));
  std::string device = HexId(ReadLine(dir + "/device/device"));
  if (!vendor.empty()) {
    std::string vname, dname;
    const char* places[] = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
    if (!pci_ids.empty()) {
      PciNames(pci_ids, vendor, device, &vname, &dname);
    } else {
      for (const char* p : places) {
        PciNames(p, vendor, device, &vname, &dname);
        if (!vname.empty()) break;
      }
    }
    info.manufacturer = vname.empty() ? "0x" + vendor : vname;
    info.product = dname.empty() ? (device.empty() ? std::string() : "0x" + device) : dname;
  } else if (driver.empty()) {
    // Virtual interfaces (veth, bridges, tun) have no device folder.
    info.description = UeventValue(dir + "/uevent", "DEVTYPE");
  }
  return info;
}

}  // namespace nv
