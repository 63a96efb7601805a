// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// NetBIOS over TCP/IP as it appears on the wire: the name service (UDP 137)
// and the datagram service (UDP 138). Only what names a station is read:
// the unique workstation (0x00) and server (0x20) names that the sender
// itself owns. Every length and offset is checked against the captured
// bytes; anything malformed yields nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace nv::netbios {

constexpr uint16_t kNameServicePort = 137;
constexpr uint16_t kDatagramPort = 138;

// The name service's opcodes and record types this parser reads.
constexpr uint8_t kOpQuery = 0;
constexpr uint8_t kOpRegistration = 5;
constexpr uint8_t kOpRefresh = 8;
constexpr uint8_t kOpRefreshAlt = 9;
constexpr uint8_t kOpMultiHomedRegistration = 15;
constexpr uint16_t kTypeNB = 0x0020;
constexpr uint16_t kTypeNBSTAT = 0x0021;
constexpr uint16_t kClassIN = 0x0001;
constexpr uint16_t kFlagGroup = 0x8000;       // NB_FLAGS / NAME_FLAGS: group name
constexpr uint16_t kFlagDeregister = 0x1000;  // NAME_FLAGS: being released
constexpr uint16_t kFlagConflict = 0x0800;    // NAME_FLAGS: in conflict, not the owner's

// Datagram message types that carry the sender's name.
constexpr uint8_t kDgmDirectUnique = 0x10;
constexpr uint8_t kDgmDirectGroup = 0x11;
constexpr uint8_t kDgmBroadcast = 0x12;

constexpr uint8_t kSuffixWorkstation = 0x00;
constexpr uint8_t kSuffixServer = 0x20;

// A decoded NetBIOS name: 15 name bytes (space-padded as on the wire) and
// the suffix byte.
struct NetBiosName {
  char name[15] = {};
  uint8_t suffix = 0;
};

// Reads a possibly compressed, first-level encoded name at `offset` of the
// message. `offset` advances past the name as it sits at that place (a
// pointer counts two bytes). False when the name is malformed: a bad label
// length, a pointer that does not point backwards, too many hops, a first
// label that is not the 32-byte half-ASCII encoding, or bytes beyond `len`.
bool ReadEncodedName(const uint8_t* msg, uint32_t len, uint32_t& offset, NetBiosName& out);

// True when the name is one that identifies a station in the address book:
// a workstation or server suffix and a real name (not empty, not "*").
bool IsStationName(const NetBiosName& n);

// The 16-character text stored in a BiosNameRecord: the 15 name bytes cut
// at a NUL, control characters dropped, then padded with spaces to 16.
std::string StationNameText(const NetBiosName& n);

// Station names a name service message (UDP 137) proves its sender owns:
// registrations and refreshes (additional records), positive query
// responses and node status responses (answers). `src_ip` is the IPv4
// source address of the frame in network order; a name is taken only when
// it is bound to that address (a server answering for someone else names
// no MAC of its own).
void ParseNameService(const uint8_t* msg, uint32_t len, const uint8_t src_ip[4],
                      std::vector<NetBiosName>& out);

// The source name of a datagram (UDP 138) of kind direct unique, direct
// group or broadcast, when its SOURCE_IP is the frame's source address.
void ParseDatagram(const uint8_t* msg, uint32_t len, const uint8_t src_ip[4],
                   std::vector<NetBiosName>& out);

}  // namespace nv::netbios
