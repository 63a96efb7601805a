// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CNicvend: vendor names by the first three bytes of a MAC address (the IEEE
// MA-L registry that Debian ships), and names of group MAC addresses and of
// IPv4 multicast groups (a table compiled into the program from
// res/cast_names.tsv).
#include <cstdint>
#include <istream>
#include <string>
#include <unordered_map>
#include <vector>

#include "refdb/rdm.h"

namespace nv {

// One known IPv4 multicast group (GetIpCastAddr).
struct IpCastAddr {
  uint8_t ip[4];   // network order
  char name[41];   // NUL-terminated
};

constexpr const char* kDefaultOuiCsv = "/usr/share/ieee-data/oui.csv";

class CNicvend : public CRdm {
 public:
  // oui_csv: the registry file; cast_table: a cast-name table file to use
  // instead of the built-in one (tests); empty means built in.
  explicit CNicvend(std::string oui_csv = kDefaultOuiCsv, std::string cast_table = "");

  // Loads both tables. A missing or unreadable registry is not a failure:
  // there are simply no vendor names. name: a registry file instead of the
  // constructor's. Non-zero on success.
  int Open(const char* name = nullptr, int mode = kRdmOpenDefault) override;
  void Close() override;
  bool IsOpened() const override { return opened_; }

  // max_len: cut the text to that many bytes (UTF-8 safe); -1 for no limit.
  // 0 when found, kRdmNotFound otherwise (text left empty).
  int GetVendorString(const uint8_t* mac, std::string& text, int max_len = -1) const;
  int GetMacCastString(const uint8_t* mac, std::string& text, int max_len = -1) const;
  int GetIpCastString(uint32_t ip, std::string& text, int max_len = -1) const;
  int GetIpCastString(const uint8_t* ip, std::string& text, int max_len = -1) const {
    return GetIpCastString(IpFromBytes(ip), text, max_len);
  }
  // The single-address IPv4 groups of the table, ascending by address.
  int GetIpCastAddr(IpCastAddr* buffer, unsigned& count) const;

  size_t VendorCount() const { return vendors_.size(); }
  // What went wrong while loading (a missing registry, bad table lines).
  const std::vector<std::string>& LoadNotes() const { return notes_; }

 private:
  struct MacPrefix {
    uint64_t value;  // 48-bit, masked
    int bits;
    std::string name;
  };
  bool LoadVendors(const std::string& path);
  bool LoadCastTable(std::istream& in, const std::string& origin);

  std::string oui_csv_;
  std::string cast_table_;
  bool opened_ = false;
  std::unordered_map<uint32_t, std::string> vendors_;      // by 24-bit prefix
  std::unordered_map<uint64_t, std::string> mac_exact_;    // 48-bit group addresses
  std::vector<MacPrefix> mac_prefixes_;                    // longest first
  std::unordered_map<uint32_t, std::string> ip_casts_;     // by network-order address
  std::vector<std::string> notes_;
};

// Reads one CSV record (RFC 4180: quoted fields may hold commas, doubled
// quotes and line breaks). False at the end of the input.
bool ReadCsvRecord(std::istream& in, std::vector<std::string>& fields);

// The cast-name table built into the program.
const char* BuiltinCastTable();

}  // namespace nv
