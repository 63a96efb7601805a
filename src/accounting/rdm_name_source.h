// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's NameSource: the three reference databases. Any of them may
// be missing (null) or closed; it then knows nothing.
#include "accounting/name_source.h"

namespace nv {

class CNicvend;
class CPeerlist;
class CPortbook;

class RdmNameSource : public NameSource {
 public:
  RdmNameSource(CNicvend* nicvend, CPeerlist* peerlist, CPortbook* portbook)
      : nicvend_(nicvend), peerlist_(peerlist), portbook_(portbook) {}

  bool VendorString(const uint8_t mac[6], std::string& out) override;
  bool MacCastString(const uint8_t mac[6], std::string& out) override;
  bool IpCastString(uint32_t ip, std::string& out) override;
  int SyncHost(const uint8_t mac[6], uint32_t& ip, std::string& name, Host* other, uint8_t* kind) override;
  int GetHostByMac(const uint8_t mac[6], uint32_t& ip, std::string& name) override;
  int GetHostByIp(uint32_t ip, std::string& name) override;
  int SyncHost6(const uint8_t mac[6], const uint8_t ip6[16], std::string& name, uint8_t* kind) override;
  int GetHostByIp6(const uint8_t ip6[16], std::string& name) override;
  bool ServiceName(uint16_t port, std::string& out) override;

 private:
  CNicvend* nicvend_;
  CPeerlist* peerlist_;
  CPortbook* portbook_;
};

}  // namespace nv
