// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Batches on their way to ClickHouse, kept in a folder until the server has
// taken them. One file per batch, named by a sequence number so they go in
// the order written; a file is complete (written aside, synced, renamed) or
// absent, and checked by a CRC when read back. The folder is bounded: a new
// batch that does not fit pushes out the oldest, which are counted (the
// count survives restarts in the folder's "dropped" file). A damaged file is
// moved aside as NAME.damaged, never deleted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv::history {

struct SpoolPart {
  std::string table;    // the table's name, e.g. "matrix"
  std::string columns;  // the columns of `data`'s rows in order, comma-separated
  uint32_t rows = 0;
  std::string data;   // RowBinary
};

struct SpoolBatch {
  uint64_t id = 0;     // random, carried in every row, so a batch that reached the server is found there
  uint16_t day = 0;    // days since 1970 of its rows (one period, one day)
  std::vector<SpoolPart> parts;
};

class ClickHouseSpool {
 public:
  ClickHouseSpool(std::string dir, uint64_t limit_bytes);

  // Creates the folder (0700). False with the reason when it cannot.
  bool Open(std::string* why);
  // Adds a batch after the others; the oldest go when it would not fit.
  // *pushed_out counts the batches that went (also added to Dropped()).
  bool Add(const SpoolBatch& batch, uint64_t* pushed_out, std::string* why);
  // The waiting batches' file names, oldest first.
  std::vector<std::string> Waiting() const;
  // Reads one; nullopt (and the file moved aside, *why set) when damaged.
  std::optional<SpoolBatch> Read(const std::string& name, std::string* why);
  bool Remove(const std::string& name, std::string* why);

  uint64_t Dropped() const { return dropped_; }
  uint64_t Damaged() const { return damaged_; }
  uint64_t Bytes() const;
  const std::string& Dir() const { return dir_; }

  static std::string Encode(const SpoolBatch& b);
  static std::optional<SpoolBatch> Decode(const std::string& bytes);

 private:
  void SaveDropped();
  std::string dir_;
  uint64_t limit_;
  uint64_t next_seq_ = 1;
  uint64_t dropped_ = 0;
  uint64_t damaged_ = 0;
};

}  // namespace nv::history
