// SPDX-License-Identifier: GPL-3.0-or-later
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

// The Protocols tab has an "IPv6" row below "IP": part of IP's count, the
// frames of EtherType 0x86DD.
struct ConsoleItem {
  unsigned label_id;      // string number of the label
  uint64_t packets;
  uint64_t octets;
  bool is_total;          // the Total row shows 100.00%
  // Nothing counted can say this (frame types and sizes of flow records):
  // the cells read "N/A" instead of 0.
  bool not_available = false;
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
// An item's count and share cells: ConsoleCount and ConsoleShare, or "N/A"
// and an empty share for an item nothing counted can say.
std::string ConsoleItemCount(const ConsoleItem& it, bool octets);
std::string ConsoleItemShare(const ConsoleItem& it, bool octets, uint64_t total);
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
