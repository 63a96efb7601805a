// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Display filter profiles: the 172-byte rule record kept in filter.ini with
// the IPv6 ranges beside it, the profile list the Display Filter dialog
// edits, the loading of one profile into a table window, and the tests the
// table workers apply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

#pragma pack(push, 1)

struct AddressRange {
  uint32_t FromAddr;  // network order (first octet in the lowest byte)
  uint32_t ToAddr;    // network order; 0: the range is the single address FromAddr
  uint32_t FromKey;   // FromAddr byte-reversed: first octet most significant
  uint32_t ToKey;
};
static_assert(sizeof(AddressRange) == 16);

constexpr int kMaxFilterRanges = 10;

// An IPv6 range: the addresses From to To, both ends included, compared
// byte by byte. From == To is a single address; a prefix such as
// 2001:db8::/64 is the range of its first and last address.
struct Ipv6AddressRange {
  uint8_t From[16];
  uint8_t To[16];
};
static_assert(sizeof(Ipv6AddressRange) == 32);

// The IPv6 ranges of a profile, kept under a key of their own (below).
struct Ipv6FilterRanges {
  uint16_t RangeCount;  // 0 to 10 in use
  uint16_t reserved;
  Ipv6AddressRange Ranges[kMaxFilterRanges];
};
static_assert(sizeof(Ipv6FilterRanges) == 324);

struct FilterContent {
  uint32_t ProtocolMask;   // only the low 16 bits take part in the test
  uint32_t FilterMode;     // 1 inclusive, anything else exclusive
  uint16_t RangeCount;     // 0 to 10 IPv4 ranges in use
  uint16_t reserved;
  AddressRange Ranges[kMaxFilterRanges];
  // Not part of the "Content" record: filter.ini keeps it under
  // "Ipv6Ranges", so the 172 bytes of every existing file read as before.
  Ipv6FilterRanges Ipv6;
};
constexpr size_t kFilterContentRecordSize = 172;  // what "Content" holds
static_assert(offsetof(FilterContent, Ipv6) == kFilterContentRecordSize);
static_assert(offsetof(FilterContent, RangeCount) == 8 && offsetof(FilterContent, Ranges) == 12);

#pragma pack(pop)

constexpr uint32_t kFilterInclusive = 1;
constexpr uint32_t kFilterExclusiveWritten = 2;  // what the dialog stores for "Exclusive"
constexpr size_t kMaxFilterProfiles = 40;
constexpr size_t kFilterNameSize = 128;          // 127 characters at most
constexpr size_t kShowAllClearBytes = 84;        // what ShowAll zero-fills of a window's copy

// A window's content before any profile is applied: every type bit set.
FilterContent InitialFilterContent();
// The content of the built-in profiles "None" and "Default".
FilterContent BuiltinFilterContent();

// Network-order address (as the 4 bytes load on this machine) to the
// comparison key, and back.
uint32_t AddrToKey(uint32_t net_order);
uint32_t KeyToAddr(uint32_t key);
// A range from two network-order addresses (to 0: a single address).
AddressRange MakeRange(uint32_t from_net, uint32_t to_net);

// IPv6 ranges: from two addresses (from <= to), and the block of a prefix
// (its host bits ignored; len 0 to 128).
Ipv6AddressRange MakeIpv6Range(const uint8_t from[16], const uint8_t to[16]);
Ipv6AddressRange Ipv6PrefixRange(const uint8_t addr[16], int len);
// The prefix length when the range is exactly one prefix's block (a single
// address is /128), else -1.
int Ipv6RangePrefixLength(const Ipv6AddressRange& r);

struct FilterProfile {
  std::string name;
  FilterContent content;
  // The segments shown (exporter and interface, as "192.0.2.1 if 3"); empty:
  // every segment and traffic of none. Kept beside Content as "Segments".
  std::vector<std::string> segments;
};

// The "Segments" value: the texts joined by ", " and back (empty parts and
// texts with a comma or a control character are left out).
std::string JoinSegments(const std::vector<std::string>& segments);
std::vector<std::string> SplitSegments(const std::string& value);

struct FilterProfileList {
  uint32_t next = 1;                    // number of the next "New%d" profile
  std::vector<FilterProfile> profiles;  // profile 0 is "None"; at most 40
};

// The list the dialog starts from when filter.ini has none: "None" and "Default".
FilterProfileList BuiltinFilterProfiles();

// Reads every profile of filter.ini (at most 40). A missing or empty file
// gives the built-in list; Next 0 becomes the count. A profile whose
// content does not decode keeps the initial content (every type shown).
FilterProfileList LoadFilterProfiles(const std::string& path);

// Rewrites filter.ini completely (General: Count, Next; every profile's Name
// and Content) through a temporary file. False when it could not be written.
bool SaveFilterProfiles(const std::string& path, const FilterProfileList& list);

// Loads profile `index` for a window: only when 0 < index < Count and its
// content decodes. Otherwise name and content stay as they are and false is
// returned.
bool LoadWindowFilter(const std::string& path, uint32_t index, std::string& name, FilterContent& content);
// The same with the profile's segments.
bool LoadWindowFilter(const std::string& path, uint32_t index, std::string& name, FilterContent& content,
                      std::vector<std::string>& segments);

// True hides a Traffic Matrix entry: d and s are its destination and source
// IPv4 addresses as comparison keys (first octet most significant), flags
// its PacketTypeFlags. IPv6 ranges never match an IPv4 address, IPv4
// ranges never an IPv6 one; an inclusive filter with ranges of either
// family shows only entries that some range matches.
bool DisplayFilterTest(const FilterContent& f, uint32_t d, uint32_t s, uint16_t flags);
// True hides a Host entry with the IPv4 key x.
bool DisplayFilterTest(const FilterContent& f, uint32_t x, uint16_t flags);
// The same for entries of either family (4 or 6, as the 16-byte address
// fields carry them: IPv4 in bytes 0-3 in network order).
bool DisplayFilterTest(const FilterContent& f, uint8_t family, const uint8_t* d, const uint8_t* s, uint16_t flags);
bool DisplayFilterTest(const FilterContent& f, uint8_t family, const uint8_t* x, uint16_t flags);

}  // namespace nv
