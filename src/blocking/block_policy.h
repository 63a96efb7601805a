// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocking policy profiles (block.ini): up to 20 named Blocking Lists of up
// to 64 rules each.
//
// Rule layout (12 bytes, little-endian):
//   0-3  the Address/Site/Group cell as an IPv4 address in network order,
//        0 for any address
//   4-5  Port: the TCP/UDP service port, 0 = "All"
//   6-7  Direction, relative to the address: 0 = row not in use (an empty
//        Blocking List row), 1 = to the address (globe -> house), 2 = both
//        ways, 3 = from the address (house -> globe)
//   8-11 ScheduleId: the ID of a week timer profile
// The original program keeps neither address nor direction: its files hold
// 0 in those bytes of every row, and its rules are the rows with a service
// or a schedule. Such a file (no address, direction or IPv6 row anywhere)
// reads each of those rows as a rule for every address, both ways; an
// all-zero row is an untouched one. A file of this program that would look
// the same (no row in use, but a service kept in one) says Directions=1
// in [General].
//
// A row that names an IPv6 address keeps its Port and ScheduleId in its
// 12-byte rule, but its address and direction in the profile's `Content6`
// (64 x BlockRule6, written only when a row names one). In `Content` such a
// row is written not in use, so a reader that knows only `Content` blocks
// nothing for it rather than everything; a file without `Content6` reads
// exactly as before. In memory the rule keeps the row's direction and the
// IPv6 address sits in BlockAddress6Set.
#include <cstdint>
#include <string>
#include <vector>

#include "base/ip_text.h"

namespace nv {

enum class BlockDirection : uint16_t { kUnused = 0, kToAddress = 1, kBoth = 2, kFromAddress = 3 };

#pragma pack(push, 1)
struct BlockRule {
  uint8_t address[4];
  uint16_t Port;
  uint16_t direction;
  uint32_t ScheduleId;
};
static_assert(sizeof(BlockRule) == 12);

struct BlockRuleSet {
  uint32_t header;  // 0, or the ScheduleId chosen with the page's Week Timer button
  BlockRule rules[64];
};
static_assert(sizeof(BlockRuleSet) == 772);

// Content6: one entry per Blocking List row, all zero for a row that names
// no IPv6 address.
struct BlockRule6 {
  uint8_t address[16];
  uint16_t direction;  // as BlockRule's; 0 = the entry is not used
};
static_assert(sizeof(BlockRule6) == 18);
struct BlockRuleSet6 {
  BlockRule6 rules[64];
};
static_assert(sizeof(BlockRuleSet6) == 1152);
#pragma pack(pop)

// The IPv6 address of each row; all zero: the row's address is the IPv4 one
// of its rule (0 for any address).
struct BlockAddress6Set {
  uint8_t address[64][16];
  bool Names(int row) const;
};

struct BlockProfile {
  std::string name;
  BlockRuleSet rules{};
  BlockAddress6Set address6{};
};

// A row's address, whichever family it is of: family 0 is any address.
struct BlockRuleAddress {
  uint8_t family = 0;  // 0, kIpFamilyV4 or kIpFamilyV6
  uint8_t address[16] = {};
};
BlockRuleAddress RuleAddressOf(const BlockRuleSet& rules, const BlockAddress6Set& address6, int row);
// Sets a row's address (family 0: any address), leaving its other fields.
void SetRuleAddress(BlockRuleSet& rules, BlockAddress6Set& address6, int row, const BlockRuleAddress& a);

class BlockProfileList {
 public:
  static constexpr int kMaxProfiles = 20;

  // Reads block.ini; no profiles gives the built-ins None and Default.
  void Load(const std::string& path);
  // Rewrites block.ini completely.
  bool Save(const std::string& path) const;

  enum class Result { kOk, kLimit, kNotDeletable, kNotModifiable };
  Result New(int* new_index);
  Result Delete(int index, int* selected);
  Result Rename(int index, const std::string& name);
  int ClampIndex(int index) const;

  std::vector<BlockProfile> profiles;
  uint32_t next = 0;
};

// Reads one profile's rules straight from block.ini (the capture driver's
// view of the active policy). False when the profile is not in the file.
// With address6, the rows' IPv6 addresses too (all zero when it has none).
bool LoadActiveRules(const std::string& block_ini, uint32_t index, BlockRuleSet* out,
                     BlockAddress6Set* address6 = nullptr);

// The dotted-address rule for a cell text: the text is cut at the first
// ',' and read as a dotted IPv4 address ("10.0.0.5, Printer" -> 10.0.0.5).
bool ParseAddressCell(const std::string& text, uint8_t out[4]);
// The same for either family: a dotted IPv4 address or IPv6 text
// ("2001:db8::5, Printer"). An IPv4-mapped IPv6 address is its IPv4
// address; 0.0.0.0 and :: are any address (family 0).
bool ParseAddressCell(const std::string& text, BlockRuleAddress* out);

// The text a cell shows for an address: dotted or RFC 5952, "" for any.
std::string RuleAddressText(const BlockRuleAddress& a);

}  // namespace nv
