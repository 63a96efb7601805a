// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The editing model behind the Address Book and the TCP/UDP Service Port
// Definition dialogs: rows loaded from a library, edited in memory, and
// written back only on OK, deletions and updates of loaded rows first (in
// row order), then additions of new rows.
#include <cstdint>
#include <string>
#include <vector>

#include "refdb/rdm_records.h"

namespace nv {

enum class ReferenceKind { kAddressBook, kServicePorts };

// Cell validation (when a cell is left).
bool ValidMacCell(const std::string& text);   // hex digits only, not all zeros
bool ValidIpCell(const std::string& text);    // dotted digits, or IPv6 hex and colons (may be empty)
bool ValidPortCell(const std::string& text);  // digits only

// Cell texts of a record, and a record rebuilt from cell texts. A host's
// fourth cell is where its name came from (64980 "Manual" ...), read only.
std::vector<std::string> HostCells(const Host& h);
std::vector<std::string> ServiceCells(const ServicePort& p);
// A row's texts into a record; `base` carries the library's bytes.
Host HostFromCells(const std::vector<std::string>& cells, const Host& base);
ServicePort ServiceFromCells(const std::vector<std::string>& cells, const ServicePort& base);

// Hosts by IP address (network order bytes compared), service ports by number.
void SortHosts(std::vector<Host>& hosts);
void SortServices(std::vector<ServicePort>& ports);

// IP cells shown bold: equal to the last non-zero address above them.
std::vector<bool> BoldIpRows(const std::vector<Host>& sorted_hosts);

class ReferenceTable {
 public:
  enum RowState : uint8_t { kUnchanged = 0, kModified = 1, kDeleted = 2 };

  ReferenceTable(ReferenceKind kind, std::vector<std::vector<std::string>> loaded_rows);

  ReferenceKind kind() const { return kind_; }
  size_t loaded_count() const { return loaded_; }
  size_t row_count() const { return rows_.size(); }  // grid rows, hidden deleted rows included
  const std::vector<std::string>& row(size_t r) const { return rows_[r]; }
  bool hidden(size_t r) const { return r < loaded_ && state_[r] == kDeleted; }
  RowState state(size_t r) const { return r < loaded_ ? static_cast<RowState>(state_[r]) : kUnchanged; }
  bool modified() const { return modified_; }

  // A cell edit (0-based row and column): false, with nothing changed, when
  // the text does not pass the column's validation (the caller beeps).
  bool Edit(size_t r, size_t c, const std::string& text);
  // New: false when a pending new row does not pass (the caller shows
  // 64079 / 64080 and puts the cursor in its first column).
  bool AddRow();
  // Deletes the given rows (last first): new rows go, loaded rows hide.
  void DeleteRows(std::vector<size_t> rows);
  // The pending new row (if any) passes validation.
  bool PendingRowValid() const;

  struct Op {
    enum Kind { kDelete, kUpdate, kAdd } kind;
    size_t row;  // loaded index for delete/update; grid row for add
  };
  // What OK does, in order.
  std::vector<Op> Plan() const;

 private:
  bool KeyValid(const std::vector<std::string>& row) const;

  ReferenceKind kind_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<uint8_t> state_;
  size_t loaded_;
  bool modified_ = false;
};

// The speed list of the Adapter Bindings dialog and the stored values.
struct SpeedEntry {
  unsigned label_id;
  uint64_t value;  // bit/s; 1 = automatic
};
std::vector<SpeedEntry> SpeedEntries(uint16_t medium);
// The entry selected for a stored NICSpeed.
int SpeedEntryFor(uint64_t nic_speed, uint16_t medium);
// NICSpeed after OK: automatic is replaced by the detected line speed.
uint64_t ChosenSpeed(uint64_t entry_value, uint64_t detected);

}  // namespace nv
