// SPDX-License-Identifier: GPL-3.0-or-later
#include "accounting/display_names.h"

#include <cstdio>
#include <cstring>

#include "base/clock.h"
#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"

namespace nv {
namespace {

constexpr unsigned kStrBroadcast = 62713;
constexpr unsigned kStrMulticast = 62714;
constexpr uint8_t kNoKind = 0xFF;

void Put(char* out, size_t cap, const std::string& text) {
  if (cap == 0) return;
  CopyField(out, cap, CutUtf8(text, cap - 1));
}

}  // namespace

bool IsBroadcastMac(const uint8_t mac[6], MediumType medium) {
  static const uint8_t kAllOnes[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static const uint8_t kTokenRing[6] = {0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  if (std::memcmp(mac, kAllOnes, 6) == 0) return true;
  return medium == kMediumTokenRing && std::memcmp(mac, kTokenRing, 6) == 0;
}

bool IsMulticastMac(const uint8_t mac[6], MediumType medium) {
  if (medium == kMediumTokenRing) return mac[0] == 0xC0 && mac[1] == 0x00;
  return (mac[0] & 0x01) != 0;
}

std::string MacHex(const uint8_t mac[6]) {
  char buf[13];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

std::string DottedIp(uint32_t ip) {
  uint8_t b[4];
  std::memcpy(b, &ip, 4);
  return DottedText(b);
}

void DisplayNames::QueueLookup(const uint8_t mac[6], uint32_t ip) {
  if (queue_) queue_->Queue(mac, ip);
}

void DisplayNames::Report(const uint8_t mac[6], uint32_t ip, const std::string& name, const Host& existing) {
  if (!report_) return;
  DuplicateAddressReport r;
  std::memcpy(r.mac, mac, 6);
  r.ip = ip;
  r.name = name;
  r.existing = existing;
  r.seen = FrameStamp();
  report_(r);
}

void DisplayNames::MacName(const uint8_t* mac, char* out, size_t cap, uint16_t bits, uint32_t ip) {
  if (!mac || !out || cap == 0) return;
  std::string text = MacHex(mac);
  if (numeric_) return Put(out, cap, text);
  const MediumType medium = Medium();
  if (IsBroadcastMac(mac, medium)) return Put(out, cap, Str(kStrBroadcast));

  if (bits & kAddrVendor) {
    if (medium == kMediumTokenRing && mac[0] == 0xC0 && mac[1] == 0x00) return Put(out, cap, Str(kStrMulticast));
    if (medium != kMediumTokenRing && (mac[0] & 0x01)) {
      std::string cast;
      if (source_ && source_->MacCastString(mac, cast)) return Put(out, cap, cast);
      return Put(out, cap, text + " " + Str(kStrMulticast));
    }
    std::string vendor;
    if (source_ && source_->VendorString(mac, vendor)) text = vendor + " " + text.substr(6);
  }

  std::string n;
  if (source_) {
    if (ip != 0) {
      Host other;
      std::memset(&other, 0, sizeof other);
      uint8_t kind = kNoKind;
      int r = source_->SyncHost(mac, ip, n, &other, &kind);
      if (r == 0) {
        if (n.empty() && kind <= 3) QueueLookup(mac, ip);
      } else {
        if (r == kRdmIpConflict) Report(mac, ip, n, other);
        uint32_t found_ip = ip;
        std::string found;
        if (source_->GetHostByMac(mac, found_ip, found) == 0) {
          ip = found_ip;
          n = found;
        }
      }
    } else {
      uint32_t found_ip = 0;
      std::string found;
      if (source_->GetHostByMac(mac, found_ip, found) == 0) {
        ip = found_ip;
        n = found;
      }
    }
  }
  if ((bits & kAddrHostName) && !n.empty()) return Put(out, cap, n);
  if ((bits & kAddrNetwork) && ip != 0) return Put(out, cap, DottedIp(ip));
  Put(out, cap, text);
}

void DisplayNames::IpName(uint32_t ip, char* out, size_t cap, uint16_t bits, const uint8_t* mac) {
  if (ip == 0 || !out || cap == 0) return;
  std::string text = DottedIp(ip);
  if (numeric_) return Put(out, cap, text);
  if (ip == 0xFFFFFFFFu) return Put(out, cap, Str(kStrBroadcast));
  if ((ip & 0xFF) == 224) {
    std::string cast;
    if (source_ && source_->IpCastString(ip, cast)) return Put(out, cap, cast);
  }
  if (source_) {
    std::string n;
    if ((bits & kAddrHostName) && source_->GetHostByIp(ip, n) == 0 && !n.empty()) text = n;
    if (mac) {
      n.clear();
      Host other;
      std::memset(&other, 0, sizeof other);
      uint8_t kind = kNoKind;
      uint32_t synced_ip = ip;
      int r = source_->SyncHost(mac, synced_ip, n, &other, &kind);
      if (r == 0) {
        if ((bits & kAddrHostName) && !n.empty()) text = n;
        if (n.empty() && kind <= 3) QueueLookup(mac, ip);
      } else if (r == kRdmIpConflict) {
        Report(mac, ip, n, other);
      }
    }
  }
  Put(out, cap, text);
}

void DisplayNames::IpName(uint8_t family, const uint8_t* ip, char* out, size_t cap, uint16_t bits,
                          const uint8_t* mac) {
  if (!ip || !out || cap == 0) return;
  if (family != kFamilyIPv6) {
    uint32_t v4;
    std::memcpy(&v4, ip, 4);
    return IpName(v4, out, cap, bits, mac);
  }
  if (IsIpv6Unspecified(ip)) return;
  std::string text = Ipv6Text(ip);
  if (numeric_ || !source_ || IsIpv6Multicast(ip)) return Put(out, cap, text);
  // As for IPv4: the book's name of the address, and with a MAC the pair
  // kept in step with the wire and an unnamed one queued for ip6.arpa.
  std::string n, named;
  if (source_->GetHostByIp6(ip, n) == 0) named = n;
  if (mac) {
    n.clear();
    uint8_t kind = kNoKind;
    if (source_->SyncHost6(mac, ip, n, &kind) == 0) {
      if (!n.empty()) named = n;
      else if (kind <= 3 && queue_) queue_->Queue6(mac, ip);
    }
  }
  // A link-local address built from a MAC (EUI-64) names that station: the
  // MAC's name, else its vendor, in the order the MAC names follow.
  uint8_t embedded[6];
  const bool eui64 = Eui64Mac(ip, embedded);
  if (named.empty() && eui64) {
    uint32_t at = 0;
    std::string by_mac;
    if (source_->GetHostByMac(embedded, at, by_mac) == 0) named = by_mac;
  }
  if ((bits & kAddrHostName) && !named.empty()) return Put(out, cap, named);
  if (!(bits & kAddrNetwork) && (bits & kAddrVendor) && eui64) {
    std::string vendor;
    if (source_->VendorString(embedded, vendor)) return Put(out, cap, vendor + " " + MacHex(embedded).substr(6));
  }
  Put(out, cap, text);
}

bool DisplayNames::InServiceBook(uint16_t port) {
  std::string name;
  return !numeric_ && source_ && source_->ServiceName(port, name);
}

void DisplayNames::ServiceName(uint16_t port, char* out, size_t cap) {
  if (!out || cap == 0) return;
  char num[16];
  std::snprintf(num, sizeof num, "%u", static_cast<unsigned>(port));
  std::string name;
  if (!numeric_ && source_ && source_->ServiceName(port, name)) {
    char paren[16];
    std::snprintf(paren, sizeof paren, " (%u)", static_cast<unsigned>(port));
    return Put(out, cap, name + paren);
  }
  Put(out, cap, num);
}

}  // namespace nv
