// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which adapters the capture helper opens: existing network interfaces of
// the kinds the programs read (Ethernet, Token Ring), asked of the kernel in
// the helper's own network namespace before libpcap sees the name. libpcap
// also opens pseudo-devices by name (all interfaces at once, the netfilter
// queue, USB and D-Bus monitors...), which capture rights must not reach.
#include <cstdint>
#include <string>

namespace nv::helper {

// True when `hw_type` (an ARPHRD_ value) is one the programs read.
bool AcceptedHardwareType(int hw_type);

// A few words for a hardware type ("a loopback interface", "hardware type 65534").
std::string HardwareTypeText(int hw_type);

// True when libpcap would take `name` for one of its pseudo-devices rather
// than a network interface.
bool PseudoDeviceName(const std::string& name);

// True when `name` is an interface the helper may open; else false with the
// message for the user.
bool CheckAdapter(const std::string& name, std::string* why);

// The interface's link speed in Mbit/s, or 0 when it does not say.
int64_t LinkSpeedMbps(const std::string& name);

}  // namespace nv::helper
