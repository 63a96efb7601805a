// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window's NetBIOS lookup: the driver collects station names from
// the wire (NetBIOS, and the DHCP, mDNS, LLMNR and DNS-answer collectors
// that are switched on) for ten minutes, timer 4 polls them into the
// address book every second (a name reaches the windows within seconds of
// its frame, not at the next minute), and after the last poll a DNS sweep
// asks for the hosts that are still without a name. Runs on the
// user-interface thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "names/name_book.h"

namespace nv {

class NetBiosLookup {
 public:
  static constexpr int kPollSeconds = 1;  // timer 4
  static constexpr uint16_t kPollCount = 600;  // polls of one lookup: ten minutes

  struct Callbacks {
    // The capture driver's StartBiosName / PollBiosName / StopBiosName on the
    // bound adapter (non-zero, here true, is success).
    std::function<bool()> start_driver;
    std::function<bool(uint8_t* buffer, uint32_t size)> poll_driver;
    std::function<void()> stop_driver;
    // An address claimed by a second MAC: the duplicate-IP alarm, with the
    // record's MAC, IP address (network order) and name and the host that
    // holds the address.
    std::function<void(const uint8_t mac[6], uint32_t ip, const std::string& name,
                       const Host& other)> duplicate_ip;
    // The driver's StartHostName / PollHostName / StopHostName with the
    // collectors the preferences switch on (DHCP, mDNS, LLMNR, DNS answers);
    // empty start_names when none is on. They run while the lookup runs.
    std::function<bool()> start_names;
    std::function<bool(uint8_t* buffer, uint32_t size)> poll_names;
    std::function<void()> stop_names;
    // Names were learnt from the collectors: the tables rename their rows.
    std::function<void()> address_book_changed;
    // Starts a DNS sweep of the address book's hosts without a name.
    std::function<void()> start_dns_sweep;
  };

  NetBiosLookup(NameBook& book, Callbacks callbacks);
  ~NetBiosLookup();
  NetBiosLookup(const NetBiosLookup&) = delete;
  NetBiosLookup& operator=(const NetBiosLookup&) = delete;

  // The bound adapter's computer name, given to SyncGateway.
  void SetComputerName(std::string name) { computer_name_ = std::move(name); }
  // Whether starting and stopping enter this station's own interfaces in
  // the book (SyncGateway). Not while a capture file is bound: its frames
  // come from another network, which this station is no part of.
  void SetSyncStation(bool on) { sync_station_ = on; }
  // The DNS enabled setting: whether the end of a lookup starts a sweep.
  void SetDnsEnabled(bool on) { dns_enabled_ = on; }

  // Starts collecting (at main window creation). Silent when the buffer
  // cannot be had or the driver refuses.
  void Start();
  // The "Start NetBIOS Lookup" command: toggles the check mark and starts a
  // lookup only when the mark became set and none is running. Clearing the
  // mark does not stop a running lookup. Returns the new mark.
  bool ToggleCommand();
  // Timer 4: one poll while a lookup runs and fewer than kPollCount were
  // made; after the last the lookup stops and, when DNS is enabled, a sweep starts.
  void OnTimer();
  // Ends a running lookup (without DNS at main window destruction).
  void Stop(bool with_dns);

  bool Checked() const { return checked_; }   // the menu item's check mark
  bool Running() const { return buffer_ != nullptr; }
  uint16_t PollCounter() const { return counter_; }

 private:
  void SyncGateway();
  // True when a name went into the address book.
  bool TakeHostNames();

  NameBook& book_;
  Callbacks cb_;
  std::string computer_name_;
  bool sync_station_ = true;
  bool dns_enabled_ = false;
  bool checked_ = false;
  uint16_t counter_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  std::unique_ptr<uint8_t[]> names_;  // the host-name buffer while its collection runs
};

}  // namespace nv
