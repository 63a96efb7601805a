// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where an address-book name came from. The codes are stored in the book
// (db/host.dbd, column `source`) and carried by the driver's host-name
// records, so they never change meaning; new sources take new codes.
#include <cstdint>

namespace nv {

enum HostNameSource : uint8_t {
  kNameNone = 0,
  kNameReverseDns = 1,  // a PTR answer of the DNS sweep
  kNameNetBios = 2,
  kNameStation = 3,     // the monitoring station's own computer name
  kNameManual = 4,      // typed by the user
  kNameDhcp = 5,
  kNameMdns = 6,
  kNameLlmnr = 7,
  kNameDnsAnswer = 8,   // an A/AAAA answer a monitored station received
  kNameTls = 9,         // the server name a TLS or QUIC client asked for (SNI)
  kNameHttp = 10,       // the Host header an HTTP client sent
  kNameSourceLast = kNameHttp,
};

// What may replace what: a user's name beats everything, the station's
// computer name comes next, then what stations say of themselves (DHCP,
// mDNS, LLMNR, NetBIOS: equal, so the most recent wins), then reverse DNS,
// then names from DNS answers, then the names clients asked a server by
// (TLS SNI, HTTP Host: a client may name a server wrongly or by one of many
// names, so any DNS answer for the address wins over them).
inline int HostNameRank(uint8_t source) {
  switch (source) {
    case kNameManual: return 6;
    case kNameStation: return 5;
    case kNameNetBios: case kNameDhcp: case kNameMdns: case kNameLlmnr: return 4;
    case kNameReverseDns: return 3;
    case kNameDnsAnswer: return 2;
    case kNameTls: case kNameHttp: return 1;
    default: return 0;
  }
}

// Sources that name an address, not a station: their names live in the
// address-name table and reach only entries without a better name.
constexpr bool IsAddressNameSource(uint8_t source) {
  return source == kNameDnsAnswer || source == kNameTls || source == kNameHttp;
}

// Bit of a source in the driver's StartHostName mask.
constexpr uint32_t HostNameSourceBit(uint8_t source) { return 1u << source; }

// The string-table text of a source (the address book's Source column).
// The station's own name counts as configured by hand, as it was typed into
// the host's settings.
inline unsigned HostNameSourceStringId(uint8_t source) {
  switch (source) {
    case kNameManual: case kNameStation: return 64980;
    case kNameNetBios: return 64981;
    case kNameDhcp: return 64982;
    case kNameMdns: return 64983;
    case kNameLlmnr: return 64984;
    case kNameDnsAnswer: return 64985;
    case kNameReverseDns: return 64986;
    case kNameTls: return 64978;
    case kNameHttp: return 64979;
    default: return 0;
  }
}

}  // namespace nv
