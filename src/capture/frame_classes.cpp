// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_classes.h"

#include <array>
#include <cstddef>

#include "capture/capture_records.h"

namespace nv {
namespace {

// ---------------------------------------------------------------------------
// Network protocols by EtherType. Ranges are inclusive. Anything not listed
// counts as Others.
//
// IP covers IPv4, IPv6 and ARP/RARP: address resolution exists only to carry
// IP, and an administrator reading "IP" expects the whole suite, not a share
// of it hidden under Others.
struct EtherTypeRange {
  uint16_t first, last;
  uint8_t protocol;
};
constexpr EtherTypeRange kEtherTypes[] = {
    {0x0800, 0x0800, kProtoIP},         // IPv4
    {0x0806, 0x0806, kProtoIP},         // ARP
    {0x8035, 0x8035, kProtoIP},         // RARP
    {0x86DD, 0x86DD, kProtoIP},         // IPv6
    {0x8137, 0x8138, kProtoIPX},        // Novell IPX
    {0x80D5, 0x80D5, kProtoSNA},        // IBM SNA over Ethernet
    {0x809B, 0x809B, kProtoAppleTalk},  // EtherTalk
    {0x80F3, 0x80F3, kProtoAppleTalk},  // AppleTalk ARP
    {0x0BAD, 0x0BAF, kProtoVines},      // Banyan VINES IP, loopback, echo
    {0x0600, 0x0600, kProtoXNS},        // Xerox XNS IDP
    {0x0807, 0x0807, kProtoXNS},        // XNS compatibility
    {0x6000, 0x6009, kProtoDEC},        // DEC: MOP, DECnet IV, LAT, diagnostics, LAVC
    {0x8038, 0x8042, kProtoDEC},        // DEC LANBridge, encryption, traffic monitor
};

// ---------------------------------------------------------------------------
// Network protocols by 802.2 destination SAP (individual form; the group bit
// is masked off before the look-up). 0xAA (SNAP) is decoded from the SNAP
// header instead.
struct SapEntry {
  uint8_t sap;
  uint8_t protocol;
};
constexpr SapEntry kSaps[] = {
    {0x06, kProtoIP},       // ARPANET IP
    {0x98, kProtoIP},       // ARPANET ARP
    {0xE0, kProtoIPX},      // Novell IPX over 802.2
    {0x04, kProtoSNA},      // SNA path control
    {0x08, kProtoSNA},      // SNA
    {0x0C, kProtoSNA},      // SNA
    {0xFE, kProtoISO},      // ISO network layer (CLNP, ES-IS, IS-IS)
    {0x7E, kProtoISO},      // ISO 8208 (X.25 packet layer over LLC)
    {0xF0, kProtoNetBIOS},  // NetBIOS (NetBEUI)
    {0xBC, kProtoVines},    // Banyan VINES
    {0x80, kProtoXNS},      // XNS
};

// ---------------------------------------------------------------------------
// TCP/UDP ports. Each named port gives its service group on the console and
// its PacketTypeFlags bit in the traffic log. A port with neither is an
// "Others" port. Encrypted variants (465, 993, ...) go with their protocol.
struct PortEntry {
  uint16_t port;
  uint8_t group;   // ServiceSlot, kSvcOthers when the port has no console group
  uint16_t flag;   // PacketTypeFlags bit, 0 when the log has no bit for it
};
constexpr PortEntry kPorts[] = {
    {20, kSvcFTP, kPtFTP},       // FTP data
    {21, kSvcFTP, kPtFTP},       // FTP control
    {23, kSvcTelnet, kPtTelnet},
    {25, kSvcMail, kPtSMTP},
    {465, kSvcMail, kPtSMTP},    // SMTP over TLS
    {587, kSvcMail, kPtSMTP},    // mail submission
    {110, kSvcMail, kPtPOP3},
    {995, kSvcMail, kPtPOP3},    // POP3 over TLS
    {143, kSvcMail, kPtIMAP4},
    {993, kSvcMail, kPtIMAP4},   // IMAP4 over TLS
    {80, kSvcHTTP, kPtHTTP},
    {8080, kSvcHTTP, kPtHTTP},   // HTTP alternate / proxies
    {443, kSvcHTTP, kPtHTTPS},
    {119, kSvcNNTP, kPtNNTP},
    {563, kSvcNNTP, kPtNNTP},    // NNTP over TLS
    {137, kSvcNetBIOS, 0},       // NetBIOS name service
    {138, kSvcNetBIOS, 0},       // NetBIOS datagrams
    {139, kSvcNetBIOS, 0},       // NetBIOS sessions
    {161, kSvcSNMP, 0},
    {162, kSvcSNMP, 0},          // SNMP traps
    {53, kSvcOthers, kPtDNS},
    {389, kSvcOthers, kPtLDAP},
    {636, kSvcOthers, kPtLDAP},  // LDAP over TLS
    {123, kSvcOthers, kPtNTP},
};

// Every port has its slot: a frame costs two loads, whatever its ports.
struct Tables {
  std::array<uint8_t, 65536> ethertype;
  std::array<uint8_t, 256> sap;
  std::array<uint8_t, 65536> port_group;  // 0xFF: unnamed
  std::array<uint16_t, 65536> port_flags;
};

Tables BuildTables() {
  Tables t;
  t.ethertype.fill(kProtoOthers);
  for (const auto& r : kEtherTypes)
    for (uint32_t v = r.first; v <= r.last; ++v) t.ethertype[v] = r.protocol;
  t.sap.fill(kProtoOthers);
  for (const auto& s : kSaps) {
    t.sap[s.sap & 0xFE] = s.protocol;
    t.sap[s.sap | 0x01] = s.protocol;
  }
  t.port_group.fill(0xFF);
  t.port_flags.fill(0);
  for (const auto& p : kPorts) {
    t.port_group[p.port] = p.group;
    t.port_flags[p.port] = p.flag;
  }
  return t;
}

// Built while the program loads; nothing parses frames before main().
const Tables kTables = BuildTables();

inline int GroupOfPort(uint16_t port) {
  uint8_t g = kTables.port_group[port];
  return g == 0xFF ? -1 : g;
}

}  // namespace

uint8_t ProtocolOfEtherType(uint16_t ethertype) { return kTables.ethertype[ethertype]; }

uint8_t ProtocolOfSap(uint8_t dsap) { return kTables.sap[dsap]; }

uint8_t ServiceOfPorts(uint16_t a, uint16_t b) {
  uint16_t lo = a < b ? a : b, hi = a < b ? b : a;
  int g = GroupOfPort(lo);
  if (g >= 0 && g != kSvcOthers) return static_cast<uint8_t>(g);
  g = GroupOfPort(hi);
  if (g >= 0) return static_cast<uint8_t>(g);
  return kSvcOthers;
}

uint16_t FlagsOfPort(uint16_t port) { return kTables.port_flags[port]; }

}  // namespace nv
