// SPDX-License-Identifier: GPL-3.0-or-later
#include "names/peerlist_name_book.h"

#include <mutex>

#include "refdb/rdm_mutexes.h"

namespace nv {

int PeerlistNameBook::SyncGateway(const std::string& computer_name) {
  std::lock_guard lock(AddrBookMutex);
  return peers_.SyncGateway(computer_name);
}

int PeerlistNameBook::SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other,
                               uint8_t* kind) {
  std::lock_guard lock(AddrBookMutex);
  return peers_.SyncHost(mac, ip, name, other, kind);
}

std::vector<Host> PeerlistNameBook::HostsWithoutName() {
  // Counting and filling under one lock, and filling no more than counted:
  // the book cannot grow past the list in between.
  std::lock_guard lock(AddrBookMutex);
  int count = peers_.GetIPWithoutName(nullptr);
  if (count <= 0) return {};
  std::vector<Host> hosts(static_cast<size_t>(count));
  int got = peers_.GetIPWithoutName(hosts.data(), static_cast<unsigned>(count));
  hosts.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return hosts;
}

int PeerlistNameBook::DNSUpdateHost(Host* host) {
  std::lock_guard lock(AddrBookMutex);
  return peers_.DNSUpdateHost(host);
}

int PeerlistNameBook::LearnHostName(const uint8_t mac[6], uint32_t ip, const std::string& name, uint8_t source,
                                    bool fill_only, Host* other) {
  std::lock_guard lock(AddrBookMutex);
  if (fill_only) {
    std::string known;
    uint32_t at = ip;  // GetHost by MAC fills in an address; the learnt pair keeps its own
    if (ip) peers_.GetHost(ip, mac, known);
    else peers_.GetHost(mac, at, known);
    if (!known.empty()) return kRdmOk;
  }
  std::string n = name;
  return peers_.SyncHost(mac, ip, n, other, nullptr, source);
}

int PeerlistNameBook::LearnHostName6(const uint8_t mac[6], const uint8_t ip6[16], const std::string& name,
                                     uint8_t source, bool fill_only) {
  std::lock_guard lock(AddrBookMutex);
  if (fill_only) {
    std::string known;
    peers_.GetHost6(ip6, mac, known);
    if (!known.empty()) return kRdmOk;
  }
  std::string n = name;
  return peers_.SyncHost6(mac, ip6, n, nullptr, source);
}

void PeerlistNameBook::LearnAddressName6(const uint8_t ip6[16], const std::string& name, uint8_t source) {
  std::lock_guard lock(AddrBookMutex);
  peers_.LearnAddressName6(ip6, name, source);
}

void PeerlistNameBook::LearnAddressName(uint32_t ip, const std::string& name, uint8_t source) {
  std::lock_guard lock(AddrBookMutex);
  peers_.LearnAddressName(ip, name, source);
}

}  // namespace nv
