// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names learnt while a capture runs unattended, into the home's address
// book as the program learns them: the driver's NetBIOS and host-name
// collectors (DHCP, mDNS, LLMNR, DNS answers, as settings.ini switches them
// on) polled every second, the server names of the clients' TLS and HTTP
// flows (nDPI, with Applications on), and after each ten-minute round of
// collection a reverse-DNS sweep of the hosts still without a name (live
// adapters only: a replayed file's addresses are not this network's).
// Everything runs on the caller's thread; the sweep's sockets are serviced
// on each tick without waiting.
#include <cstdint>
#include <memory>
#include <string>

#include "base/settings.h"
#include "capture/capture_driver.h"

namespace nv {

class CPeerlist;
class LookupQueue;
class DnsSweep;
class NetBiosLookup;
class PeerlistNameBook;
namespace apps {
class AppFlowTable;
}

struct NameWatchOptions {
  bool live = false;        // a live adapter: the station itself and reverse DNS
  std::string dns_servers;  // "ADDR[:PORT],..."; empty: the system's resolver
  // An application table already on the capture (the alarm watch's, for
  // risk alarms): its server names are taken from it. The capture has one
  // consumer, so a second table would see no frames.
  std::shared_ptr<apps::AppFlowTable> applications;
};

class NameWatch {
 public:
  NameWatch(DriverHandle& handle, CPeerlist& book, const Settings& settings, NameWatchOptions options);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

  // Before the capture flows. False with *why when nothing can be collected.
  bool Begin(std::string* why);
  // `queue`: the addresses a naming pass met without a name; on a live
  // adapter they are looked up at once, not at the end of the round.
  void OnTick(int32_t stamp, LookupQueue* queue = nullptr);
  // The capture has ended: the last names, then everything stopped.
  void Finish();

 private:
  void TakeServerNames();
  void PumpDns();

  DriverHandle& handle_;
  CPeerlist& peers_;
  Settings settings_;
  NameWatchOptions options_;
  std::unique_ptr<PeerlistNameBook> book_;
  std::unique_ptr<NetBiosLookup> lookup_;
  std::unique_ptr<DnsSweep> dns_;
  std::shared_ptr<apps::AppFlowTable> servers_;
  bool attached_ = false;
  bool own_table_ = false;  // attached here, so stopped here
  bool started_ = false;
  int64_t next_poll_ = 0;
};

}  // namespace nv
