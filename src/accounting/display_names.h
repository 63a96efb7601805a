// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Display texts of addresses and ports. Entry creation names an address and,
// on the way, keeps the address book in step with the wire: it synchronises
// the MAC/IP pair, queues unnamed hosts for DNS and reports duplicate IPs.
// The functions take no lock: callers hold NameMutex then AddrBookMutex
// around MacName/IpName and PortDbMutex around ServiceName.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "accounting/name_source.h"
#include "capture/capture_records.h"
#include "names/lookup_queue.h"
#include "refdb/rdm_records.h"

namespace nv {

// AddressDisplayBits.
constexpr uint16_t kAddrNetwork = 1;
constexpr uint16_t kAddrVendor = 2;
constexpr uint16_t kAddrHostName = 4;

// An IP address claimed by a second MAC: the claiming node and the address
// book's record of the node that holds it.
struct DuplicateAddressReport {
  uint8_t mac[6];
  uint32_t ip;  // network order
  std::string name;
  Host existing;
  int32_t seen = 0;  // time stamp of the frames that showed the claim (FrameStamp)
};
using DuplicateReportFn = std::function<void(const DuplicateAddressReport&)>;

// Fixed addresses.
bool IsBroadcastMac(const uint8_t mac[6], MediumType medium);  // FF-FF-FF-FF-FF-FF, Token Ring C0-00-FF-FF-FF-FF
bool IsMulticastMac(const uint8_t mac[6], MediumType medium);  // Token Ring C0-00 prefix, else the group bit
std::string MacHex(const uint8_t mac[6]);   // 12 upper-case hex digits
std::string DottedIp(uint32_t ip);          // ip: network order

class DisplayNames {
 public:
  // source and queue may be null: no database, nothing queued.
  DisplayNames(NameSource* source, LookupQueue* queue) : source_(source), queue_(queue) {}

  // The duplicate-address hand-over; called on the naming thread, it must
  // not wait for the user-interface thread.
  void SetDuplicateReport(DuplicateReportFn fn) { report_ = std::move(fn); }
  void SetMedium(MediumType m) { medium_.store(m, std::memory_order_relaxed); }
  MediumType Medium() const { return medium_.load(std::memory_order_relaxed); }
  // Numeric: addresses as dotted IPs or 12 hex digits, ports as numbers; no
  // database is asked and nothing is synchronised (netvane-report --numeric).
  void SetNumeric(bool on) { numeric_ = on; }
  bool Numeric() const { return numeric_; }

  // out is a NUL-terminated field of `cap` bytes; longer texts are cut
  // without splitting a UTF-8 character. With an IP (MacName) or a MAC
  // (IpName) the pair is synchronised with the address book; renaming passes
  // ip 0 / no MAC and so never synchronises, queues or reports.
  void MacName(const uint8_t* mac, char* out, size_t cap, uint16_t bits, uint32_t ip);
  // Writes out only when ip != 0. mac may be null.
  void IpName(uint32_t ip, char* out, size_t cap, uint16_t bits, const uint8_t* mac);
  void ServiceName(uint16_t port, char* out, size_t cap);
  // Whether the service-port book names `port` (never when numeric).
  bool InServiceBook(uint16_t port);
  // Either family: IPv4 goes to IpName above. An IPv6 address is named from
  // the address book when it knows it (with a MAC, the pair is synchronised
  // and an unnamed one queued for reverse DNS); a link-local EUI-64 address
  // takes the name of its embedded MAC, or with Vendor Code but not Network
  // Address that MAC's vendor form; else RFC 5952 text. Writes out only
  // when the address is not zero.
  void IpName(uint8_t family, const uint8_t* ip, char* out, size_t cap, uint16_t bits, const uint8_t* mac);

  template <size_t N>
  void MacName(const uint8_t* mac, char (&out)[N], uint16_t bits, uint32_t ip) {
    MacName(mac, out, N, bits, ip);
  }
  template <size_t N>
  void IpName(uint32_t ip, char (&out)[N], uint16_t bits, const uint8_t* mac) {
    IpName(ip, out, N, bits, mac);
  }
  template <size_t N>
  void IpName(uint8_t family, const uint8_t* ip, char (&out)[N], uint16_t bits, const uint8_t* mac) {
    IpName(family, ip, out, N, bits, mac);
  }
  template <size_t N>
  void ServiceName(uint16_t port, char (&out)[N]) {
    ServiceName(port, out, N);
  }

 private:
  void QueueLookup(const uint8_t mac[6], uint32_t ip);
  void Report(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& existing);

  NameSource* source_;
  LookupQueue* queue_;
  DuplicateReportFn report_;
  std::atomic<MediumType> medium_{kMediumEthernet};
  bool numeric_ = false;
};

}  // namespace nv
