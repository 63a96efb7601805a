// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/adapter_check.h"

#include <linux/ethtool.h>
#include <net/if_arp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace nv::helper {
namespace {

constexpr const char* kWhatWeRead = "netvane captures on Ethernet and Token Ring interfaces only";

bool StartsWithThenDigits(const std::string& name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (name.compare(0, n, prefix) != 0) return false;
  for (size_t i = n; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// An interface request on a socket of the calling thread's namespace (a
// local socket is enough for these ioctls, and needs no right).
bool AskInterface(const std::string& name, unsigned long request, ifreq* ifr) {
  if (name.empty() || name.size() >= IFNAMSIZ) {
    errno = ENODEV;
    return false;
  }
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  std::memcpy(ifr->ifr_name, name.c_str(), name.size() + 1);
  int rc = ioctl(s, request, ifr);
  int err = errno;
  close(s);
  errno = err;
  return rc == 0;
}

}  // namespace

bool AcceptedHardwareType(int hw_type) {
  return hw_type == ARPHRD_ETHER || hw_type == ARPHRD_IEEE802 || hw_type == ARPHRD_IEEE802_TR;
}

std::string HardwareTypeText(int hw_type) {
  switch (hw_type) {
    case ARPHRD_LOOPBACK:
      return "a loopback interface";
    case ARPHRD_NONE:
      return "a tunnel without link headers";
    case ARPHRD_PPP:
      return "a PPP link";
    case ARPHRD_IEEE80211_RADIOTAP:
    case ARPHRD_IEEE80211_PRISM:
    case ARPHRD_IEEE80211:
      return "a wireless interface in monitor mode";
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
      return "an IP tunnel";
    case ARPHRD_CAN:
      return "a CAN bus";
    case ARPHRD_INFINIBAND:
      return "an InfiniBand interface";
    default:
      return "hardware type " + std::to_string(hw_type);
  }
}

bool PseudoDeviceName(const std::string& name) {
  static const char* const kNames[] = {"any", "nflog", "nfqueue", "dbus-system", "dbus-session", "bluetooth-monitor"};
  for (const char* n : kNames)
    if (name == n) return true;
  return StartsWithThenDigits(name, "usbmon") || StartsWithThenDigits(name, "bluetooth");
}

bool CheckAdapter(const std::string& name, std::string* why) {
  auto refuse = [&](const std::string& text) {
    if (why) *why = name + ": " + text;
    return false;
  };
  if (PseudoDeviceName(name))
    return refuse(std::string("a libpcap pseudo-device, not a network interface; ") + kWhatWeRead);
  ifreq ifr{};
  if (!AskInterface(name, SIOCGIFHWADDR, &ifr)) {
    if (errno == ENODEV) return refuse("there is no such network interface");
    return refuse(std::string("its kind cannot be read (") + strerror(errno) + ")");
  }
  const int type = ifr.ifr_hwaddr.sa_family;
  if (!AcceptedHardwareType(type)) return refuse(HardwareTypeText(type) + "; " + kWhatWeRead);
  return true;
}

int64_t LinkSpeedMbps(const std::string& name) {
  ifreq ifr{};
  ethtool_cmd cmd{};
  cmd.cmd = ETHTOOL_GSET;
  ifr.ifr_data = reinterpret_cast<char*>(&cmd);
  if (!AskInterface(name, SIOCETHTOOL, &ifr)) return 0;
  const uint32_t speed = ethtool_cmd_speed(&cmd);
  if (speed == 0 || speed == static_cast<uint32_t>(SPEED_UNKNOWN)) return 0;
  return speed;
}

}  // namespace nv::helper
