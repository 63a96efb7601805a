// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The address book of name resolution: CPeerlist, each call under
// AddrBookMutex (the lock every address-book caller takes).
#include "names/name_book.h"
#include "refdb/peerlist.h"

namespace nv {

class PeerlistNameBook : public NameBook {
 public:
  explicit PeerlistNameBook(CPeerlist& peers) : peers_(peers) {}

  int SyncGateway(const std::string& computer_name) override;
  int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other,
               uint8_t* kind) override;
  std::vector<Host> HostsWithoutName() override;
  int DNSUpdateHost(Host* host) override;
  int LearnHostName(const uint8_t mac[6], uint32_t ip, const std::string& name, uint8_t source, bool fill_only,
                    Host* other) override;
  void LearnAddressName(uint32_t ip, const std::string& name, uint8_t source = kNameDnsAnswer) override;
  int LearnHostName6(const uint8_t mac[6], const uint8_t ip6[16], const std::string& name, uint8_t source,
                     bool fill_only) override;
  void LearnAddressName6(const uint8_t ip6[16], const std::string& name, uint8_t source = kNameDnsAnswer) override;

 private:
  CPeerlist& peers_;
};

}  // namespace nv
