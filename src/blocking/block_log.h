#pragma once
// The blocking log: records of blocked connection attempts as the capture
// driver delivers them, the 16-byte form kept per row, blocklog.ini, and
// the row limits of the log window.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

#pragma pack(push, 1)
// As delivered by PollBlock (20 bytes).
struct BlockPollRecord {
  uint8_t src_ip[4];   // network order
  uint8_t dst_ip[4];
  uint16_t src_port;
  uint16_t dst_port;
  uint32_t unused1;    // replaced by the time stamp of the poll
  uint32_t unused2;
};
static_assert(sizeof(BlockPollRecord) == 20);

// One row of the log and of blocklog.ini (16 bytes).
struct BlockRecord {
  uint8_t src_ip[4];
  uint8_t dst_ip[4];
  uint16_t src_port;
  uint16_t dst_port;
  int32_t TimeStamp;   // seconds since 1970 (with ClockOffset), shown in local time
};
static_assert(sizeof(BlockRecord) == 16);
#pragma pack(pop)

constexpr size_t kMaxBlockPollRecords = 1024;  // (20484 - 4) / 20

// Reads the records of a poll buffer, each stamped with `stamp`.
std::vector<BlockRecord> TakeBlockPoll(const uint8_t* buffer, uint32_t size, int32_t stamp);

// blocklog.ini: Count, then Block1..BlockCount. Rows come from the keys
// present (numbered 1 to Count), in number order; a key that cannot be read
// gives an empty (all-zero) row, flagged in *bad_rows when given.
std::vector<BlockRecord> LoadBlockLog(const std::string& path, std::vector<size_t>* bad_rows = nullptr);
// Rewritten as a whole (through a temporary file and a rename).
bool SaveBlockLog(const std::string& path, const std::vector<BlockRecord>& rows);

// What the log window does after appending rows, given the new total T.
struct BlockLogLimit {
  bool fit = false;        // T <= 200: fit the columns and rows
  bool warn = false;       // show 64089 (once per window)
  size_t remove_first = 0; // rows to age out from the top
};
BlockLogLimit ApplyBlockLogLimit(size_t total, bool* warned);

}  // namespace nv
