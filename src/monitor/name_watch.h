// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names learnt while a capture runs unattended, into the home's address
// book as the program learns them: the driver's NetBIOS and host-name
// collectors (DHCP, mDNS, LLMNR, DNS answers, as settings.ini switches them
// on) polled every second, the server names of the clients' TLS and HTTP
// flows (nDPI, with Applications on), and after each ten-minute round of
// collection a reverse-DNS sweep of the hosts still without a name (live
// adapters only: a replayed file's addresses are not this network's).
// Everything runs on the caller's thread but, with table_thread, the nDPI
// table's frames; the sweep's sockets are serviced on each tick without
// waiting.
#include <cstdint>
#include <memory>
#include <string>

#include "base/settings.h"
#include "capture/capture_driver.h"
#include "names/netbios_lookup.h"

namespace nv {

class CPeerlist;
class LookupQueue;
class DnsSweep;
class PeerlistNameBook;
class SinkWorker;
namespace apps {
class AppFlowTable;
}

// NetBIOS and the wire's name collectors that the settings switch on, all
// polled from the driver: the name collection of a capture without windows.
NetBiosLookup::Callbacks DriverNameCallbacks(DriverHandle* h, const Settings& settings);

struct NameWatchOptions {
  bool live = false;        // a live adapter: the station itself and reverse DNS
  std::string dns_servers;  // "ADDR[:PORT],..."; empty: the system's resolver
  // An application table already on the capture (the alarm watch's, for
  // risk alarms): its server names are taken from it. The capture has one
  // consumer, so a second table would see no frames.
  std::shared_ptr<apps::AppFlowTable> applications;
  // A table of its own is fed on a thread of its own, beside the capture
  // thread (the same names, taken at the same ticks).
  bool table_thread = false;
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
  // With table_thread, first thing on each tick, before anything reads the
  // book: a new second learns the server names of the frames up to the last
  // tick, which the table's thread may still have been at.
  void BeforeTick(int32_t stamp);
  // The capture has ended: the last names, then everything stopped.
  void Finish();

 private:
  void TakeServerNames();
  void LearnMarked(uint64_t upto);
  struct Marked;
  void PumpDns();

  DriverHandle& handle_;
  CPeerlist& peers_;
  Settings settings_;
  NameWatchOptions options_;
  std::unique_ptr<PeerlistNameBook> book_;
  std::unique_ptr<NetBiosLookup> lookup_;
  std::unique_ptr<DnsSweep> dns_;
  std::shared_ptr<apps::AppFlowTable> servers_;
  std::shared_ptr<SinkWorker> worker_;  // feeds servers_ when table_thread
  std::unique_ptr<Marked> marked_;      // the names the worker took at each tick's mark
  uint64_t marks_ = 0;                  // marks put in
  uint64_t learned_ = 0;                // marks whose names are in the book
  bool ticked_ = false;
  int32_t last_stamp_ = 0;
  bool attached_ = false;
  bool own_table_ = false;  // attached here, so stopped here
  bool started_ = false;
  int64_t next_poll_ = 0;
};

}  // namespace nv
