// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What name resolution needs of the address book. The main window hands in
// the CPeerlist-backed book (PeerlistNameBook); tests hand in their own.
// Each call is one address-book transaction and takes its own locks, so no
// lock is held while the caller reacts (a duplicate-address alarm names
// addresses again).
#include <cstdint>
#include <string>
#include <vector>

#include "base/host_name_source.h"
#include "refdb/rdm_records.h"

namespace nv {

class NameBook {
 public:
  virtual ~NameBook() = default;
  // Refreshes the entry of the monitoring station itself.
  virtual int SyncGateway(const std::string& computer_name) = 0;
  // Records a MAC/IP pairing with a name seen on the wire; 0, or
  // kRdmIpConflict with the host that holds the address copied to `other`.
  // `ip` is the IPv4 address as stored in memory (network order).
  virtual int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other,
                       uint8_t* kind) = 0;
  // The hosts that have an IP address but no name, read as one consistent
  // list (the count cannot change between counting and filling).
  virtual std::vector<Host> HostsWithoutName() = 0;
  // Stores the DNS name found for the host's IP address.
  virtual int DNSUpdateHost(Host* host) = 0;
  // A name a station gave itself (source kNameDhcp, kNameMdns, kNameLlmnr)
  // for its MAC and IPv4 address (0 when not known yet); with fill_only,
  // only where the pair has no name. 0, or kRdmIpConflict as for SyncHost.
  virtual int LearnHostName(const uint8_t mac[6], uint32_t ip, const std::string& name, uint8_t source,
                            bool fill_only, Host* other) = 0;
  // A name a DNS answer gave an IPv4 address, or (source kNameTls,
  // kNameHttp) the name a client asked the server at the address by.
  virtual void LearnAddressName(uint32_t ip, const std::string& name, uint8_t source = kNameDnsAnswer) = 0;
  // The same for an IPv6 address (16 bytes). Two MACs on one IPv6 address
  // are the neighbour watch's alarm, so LearnHostName6 reports no conflict.
  virtual int LearnHostName6(const uint8_t mac[6], const uint8_t ip6[16], const std::string& name, uint8_t source,
                             bool fill_only) = 0;
  virtual void LearnAddressName6(const uint8_t ip6[16], const std::string& name,
                                 uint8_t source = kNameDnsAnswer) = 0;
};

}  // namespace nv
