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
// Files written before the address and direction were kept hold 0 in those
// bytes: such rows read as not in use, so they never block everything.
#include <cstdint>
#include <string>
#include <vector>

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
#pragma pack(pop)

struct BlockProfile {
  std::string name;
  BlockRuleSet rules{};
};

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
bool LoadActiveRules(const std::string& block_ini, uint32_t index, BlockRuleSet* out);

// The dotted-address rule for a cell text: the text is cut at the first
// ',' and read as a dotted IPv4 address ("10.0.0.5, Printer" -> 10.0.0.5).
bool ParseAddressCell(const std::string& text, uint8_t out[4]);

}  // namespace nv
