#pragma once
// The console's four tabs as data: which counters each item shows, its label
// string, and the cell texts ("%llu" counts, "%.2f%%" shares, "100.00%" for
// the total row, an empty share when the total is zero).
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_records.h"

namespace nv {

enum class ConsoleTab { kPackets, kTcpUdp, kProtocols, kPacketSize };

struct ConsoleItem {
  unsigned label_id;      // string number of the label
  uint64_t packets;
  uint64_t octets;
  bool is_total;          // the Total row shows 100.00%
};

struct ConsoleTable {
  unsigned tab_label_id;  // "Packets", "TCP/UDP", "Protocols", "Packet Size"
  int rows_per_block;     // R
  int columns;            // C
  bool has_octets;        // the size tab shows packets only
  std::vector<ConsoleItem> items;
};

ConsoleTable BuildConsoleTable(ConsoleTab tab, const tagStat& stat, MediumType medium);

std::string ConsoleCount(uint64_t value);
// part * 100.0 / total with "%.2f%%"; "100.00%" for the total row; empty when total is 0.
std::string ConsoleShare(uint64_t part, uint64_t total, bool is_total);

// Grid position (row, column; 1-based below the header row) of item i's
// label, count and share cells, for the packets half; the octets half is
// the same plus C / 2.
struct ConsoleCellPos {
  int row;
  int label_col;
  int count_col;
  int share_col;
};
ConsoleCellPos ConsolePosition(const ConsoleTable& t, int item);

// Zeroes the record as a console reset does: everything below the adapter
// counters, except the two words at 0xA8 and 0xAC.
void ResetConsoleRecord(tagStat& stat);

}  // namespace nv
