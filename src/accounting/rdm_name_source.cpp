// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/rdm_name_source.h"

#include "refdb/nicvend.h"
#include "refdb/peerlist.h"
#include "refdb/portbook.h"

namespace nv {

bool RdmNameSource::VendorString(const uint8_t mac[6], std::string& out) {
  return nicvend_ && nicvend_->IsOpened() && nicvend_->GetVendorString(mac, out, -1) == 0;
}

bool RdmNameSource::MacCastString(const uint8_t mac[6], std::string& out) {
  return nicvend_ && nicvend_->IsOpened() && nicvend_->GetMacCastString(mac, out, -1) == 0;
}

bool RdmNameSource::IpCastString(uint32_t ip, std::string& out) {
  return nicvend_ && nicvend_->IsOpened() && nicvend_->GetIpCastString(ip, out, -1) == 0;
}

int RdmNameSource::SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other, uint8_t* kind) {
  if (!peerlist_ || !peerlist_->IsOpened()) return kRdmNotFound;
  return peerlist_->SyncHost(mac, ip, name, other, kind);
}

int RdmNameSource::GetHostByMac(const uint8_t mac[6], uint32_t& ip, std::string& name) {
  if (!peerlist_ || !peerlist_->IsOpened()) return kRdmNotFound;
  return peerlist_->GetHost(mac, ip, name);
}

// A host the book names first (the user's, NetBIOS, DHCP, mDNS, reverse
// DNS), else the name a DNS answer on the wire gave the address.
int RdmNameSource::GetHostByIp(uint32_t ip, std::string& name) {
  if (!peerlist_ || !peerlist_->IsOpened()) return kRdmNotFound;
  const int rc = peerlist_->GetHost(ip, nullptr, name);
  if (rc == kRdmOk && !name.empty()) return rc;
  std::string answered = peerlist_->AddressName(ip);
  if (answered.empty()) return rc;
  name = std::move(answered);
  return kRdmOk;
}

int RdmNameSource::SyncHost6(const uint8_t mac[6], const uint8_t ip6[16], std::string& name, uint8_t* kind) {
  if (!peerlist_ || !peerlist_->IsOpened()) return kRdmNotFound;
  return peerlist_->SyncHost6(mac, ip6, name, kind);
}

int RdmNameSource::GetHostByIp6(const uint8_t ip6[16], std::string& name) {
  if (!peerlist_ || !peerlist_->IsOpened()) return kRdmNotFound;
  const int rc = peerlist_->GetHost6(ip6, nullptr, name);
  if (rc == kRdmOk && !name.empty()) return rc;
  std::string answered = peerlist_->AddressName6(ip6);
  if (answered.empty()) return rc;
  name = std::move(answered);
  return kRdmOk;
}

bool RdmNameSource::ServiceName(uint16_t port, std::string& out) {
  return portbook_ && portbook_->IsOpened() && portbook_->GetServiceName(port, out) == 0;
}

}  // namespace nv
