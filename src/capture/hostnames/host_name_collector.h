// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One collector per protocol that names stations (DHCP, mDNS, LLMNR, DNS
// answers), behind one interface and registered in one table; the host-name
// sink (StartHostName / PollHostName) feeds each frame to those switched on.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/host_name_source.h"
#include "capture/frame_view.h"

namespace nv {

class HostNameCollector {
 public:
  virtual ~HostNameCollector() = default;
  // Runs on the capture thread; appends the names this frame teaches.
  virtual void OnFrame(const FrameView& frame, std::vector<HostNameRecord>& out) = 0;
};

struct HostNameCollectorEntry {
  uint8_t source;  // HostNameSource
  std::unique_ptr<HostNameCollector> (*make)();
};
// Every collector, in the order they see a frame.
const std::vector<HostNameCollectorEntry>& HostNameCollectors();

std::unique_ptr<HostNameCollector> MakeDhcpCollector();
std::unique_ptr<HostNameCollector> MakeDhcpv6Collector();
std::unique_ptr<HostNameCollector> MakeMdnsCollector();
std::unique_ptr<HostNameCollector> MakeLlmnrCollector();
std::unique_ptr<HostNameCollector> MakeDnsAnswerCollector();

namespace hostnames {

// A name as received made fit for the address book, as NetBIOS names are:
// cut at the first NUL, control characters dropped, surrounding spaces and
// a final dot removed, at most 40 bytes (never splitting a UTF-8 character).
std::string CleanHostName(std::string_view raw);

// A frame whose sender can own a name: an IPv4 or IPv6 frame from a
// station's MAC (not a group or zero MAC) and a unicast source address.
bool IsStationSender(const FrameView& f);
// The frame's source address: family 4 or 6 and its bytes.
void SenderAddress(const FrameView& f, uint8_t& family, const uint8_t*& ip);

// Appends a record when the cleaned name is not empty. `ip` holds 4 bytes
// for family 4, 16 for family 6, and may be null for family 0.
void Emit(std::vector<HostNameRecord>& out, uint8_t source, const uint8_t* mac, uint8_t family,
          const uint8_t* ip, std::string_view raw_name, uint8_t flags = 0);

}  // namespace hostnames
}  // namespace nv
