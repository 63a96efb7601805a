// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The blocking log: records of blocked connection attempts as the capture
// driver delivers them, the 16-byte form kept per row, blocklog.ini, and
// the row limits of the log window.
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

#pragma pack(push, 1)
// As delivered by PollBlock (44 bytes). Addresses are 16-byte fields as in
// the traffic log: IPv4 in bytes 0-3 with the rest zero.
struct BlockPollRecord {
  uint8_t src_ip[16];  // network order
  uint8_t dst_ip[16];
  uint16_t src_port;
  uint16_t dst_port;
  uint32_t unused1;    // replaced by the time stamp of the poll
  uint8_t family;      // kIpFamilyV6 for IPv6; anything else is IPv4
  uint8_t unused2[3];
};
static_assert(sizeof(BlockPollRecord) == 44);

// One row of the log. blocklog.ini keeps it as the 16-byte record below
// (IPv4 addresses, ports, time stamp), and for an IPv6 row writes 0.0.0.0
// there and the two IPv6 addresses under section [IPv6], key Block<n>
// (32 bytes, source then destination), so logs without IPv6 rows read and
// write exactly as they always did.
struct BlockRecord {
  uint8_t src_ip[16];
  uint8_t dst_ip[16];
  uint16_t src_port;
  uint16_t dst_port;
  int32_t TimeStamp;   // seconds since 1970 (with ClockOffset), shown in local time
  uint8_t family = 4;  // kIpFamilyV4 or kIpFamilyV6
};

// The stored form of a row in blocklog.ini (16 bytes).
struct StoredBlockRecord {
  uint8_t src_ip[4];
  uint8_t dst_ip[4];
  uint16_t src_port;
  uint16_t dst_port;
  int32_t TimeStamp;
};
static_assert(sizeof(StoredBlockRecord) == 16);
#pragma pack(pop)

constexpr size_t kMaxBlockPollRecords = 1024;  // (45060 - 4) / 44

// Reads the records of a poll buffer, each stamped with `stamp`.
std::vector<BlockRecord> TakeBlockPoll(const uint8_t* buffer, uint32_t size, int32_t stamp);

// blocklog.ini: Count, then Block1..BlockCount. A key that is missing or
// cannot be read gives an empty (all-zero) row in its place, flagged in
// *bad_rows when given. Rows run to Count when at least half of the keys
// are there (else to the last key present, when half of those are there);
// a count the keys do not bear out gives only the keys present, in number
// order.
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
