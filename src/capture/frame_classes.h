// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a frame is sorted into the statistics record and the traffic log:
// EtherTypes, 802.2 SAPs, SNAP identifiers and TCP/UDP ports, each a data
// table (frame_classes.cpp) turned into flat lookup arrays once at start.
#include <cstdint>

namespace nv {

// Slots of tagStat::ProtocolPackets / ProtocolOctets.
enum ProtocolSlot : uint8_t {
  kProtoIP = 0,
  kProtoIPX = 1,
  kProtoSNA = 2,
  kProtoISO = 3,
  kProtoAppleTalk = 4,
  kProtoNetBIOS = 5,
  kProtoVines = 6,
  kProtoXNS = 7,
  kProtoDEC = 8,
  kProtoOthers = 9,
};
constexpr int kProtocolSlots = 10;

// Slots of tagStat::ServicePackets / ServiceOctets.
enum ServiceSlot : uint8_t {
  kSvcFTP = 0,
  kSvcTelnet = 1,
  kSvcMail = 2,      // SMTP, POP3, IMAP4
  kSvcHTTP = 3,      // HTTP and HTTPS
  kSvcNNTP = 4,
  kSvcNetBIOS = 5,
  kSvcSNMP = 6,
  kSvcOthers = 7,
};
constexpr int kServiceSlots = 8;

// Slots of tagStat::FrameTypePackets / FrameTypeOctets.
enum FrameTypeSlot : int8_t {
  kFrameNone = -1,       // not classifiable (too short, undefined type field)
  kFrameRaw = 0,         // Ethernet: raw 802.3 (Novell); Token Ring: MAC frame
  kFrameEthernetII = 1,  // Ethernet: Ethernet II; Token Ring: source-routed
  kFrameLLC = 2,
  kFrameSNAP = 3,
};
constexpr int8_t kFrameMacControl = 0;
constexpr int8_t kFrameSourceRoute = 1;

// Protocol slot of an EtherType (also the type inside a SNAP header with a
// zero or bridge-tunnel OUI).
uint8_t ProtocolOfEtherType(uint16_t ethertype);

// Protocol slot of an 802.2 destination SAP (the group bit is ignored).
// SNAP (0xAA) is resolved through its own header, not here.
uint8_t ProtocolOfSap(uint8_t dsap);

// Service group of a TCP/UDP frame: the lower of the two ports is looked up
// first, since that is nearly always the server's; then the other one.
uint8_t ServiceOfPorts(uint16_t a, uint16_t b);

// PacketTypeFlags service bits (FTP ... NTP) of one port; 0 when unnamed.
uint16_t FlagsOfPort(uint16_t port);

}  // namespace nv
