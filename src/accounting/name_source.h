// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the display names ask of the reference databases: vendor and cast
// names, the address book and the service ports. The program's source is
// RdmNameSource (rdm_name_source.h) over CNicvend, CPeerlist and CPortbook;
// tests give their own. The caller of every function holds the locks the
// databases need (NameMutex then AddrBookMutex, or PortDbMutex).
#include <cstdint>
#include <string>

#include "refdb/rdm.h"
#include "refdb/rdm_records.h"

namespace nv {

class NameSource {
 public:
  virtual ~NameSource() = default;
  // True when the text was found.
  virtual bool VendorString(const uint8_t mac[6], std::string& out) = 0;
  virtual bool MacCastString(const uint8_t mac[6], std::string& out) = 0;
  virtual bool IpCastString(uint32_t ip, std::string& out) = 0;  // ip: network order
  // CPeerlist::SyncHost: 0 with the stored name and a kind code; kRdmIpConflict
  // when the IP belongs to another MAC, with that host in *other when given.
  virtual int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other,
                       uint8_t* kind) = 0;
  // CPeerlist::GetHost by MAC (may fill in the IP and the name); 0 = found.
  virtual int GetHostByMac(const uint8_t mac[6], uint32_t& ip, std::string& name) = 0;
  // CPeerlist::GetHost by IP; 0 = found.
  virtual int GetHostByIp(uint32_t ip, std::string& name) = 0;
  // IPv6: CPeerlist::SyncHost6 (never kRdmIpConflict) and CPeerlist::GetHost6
  // by address; 0 = found. A source without IPv6 knows no IPv6 address.
  virtual int SyncHost6(const uint8_t mac[6], const uint8_t ip6[16], std::string& name, uint8_t* kind) {
    return kRdmNotFound;
  }
  virtual int GetHostByIp6(const uint8_t ip6[16], std::string& name) { return kRdmNotFound; }
  // CPortbook::GetServiceName; true when found.
  virtual bool ServiceName(uint16_t port, std::string& out) = 0;
};

}  // namespace nv
