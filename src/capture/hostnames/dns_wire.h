// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// DNS messages as mDNS, LLMNR and unicast DNS carry them: the header, the
// questions and the resource records, with compressed names. Every length
// and offset is checked against the received bytes; a compression pointer
// must point before every place already visited, so a loop or a pointer
// past the end ends the read instead of the program.
#include <cstdint>
#include <string>
#include <vector>

namespace nv::dnswire {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kFlagResponse = 0x8000;

// Reads the possibly compressed name at `offset`; labels are joined with
// '.', their bytes as received. `offset` advances past the name as it sits
// there (a pointer counts two bytes). False on a malformed name.
bool ReadName(const uint8_t* msg, uint32_t len, uint32_t& offset, std::string& out);

// The same for a name that may not be compressed (DHCP options): a
// pointer is malformed.
bool ReadNameUncompressed(const uint8_t* data, uint32_t len, uint32_t& offset, std::string& out);

struct Record {
  std::string name;
  uint16_t type = 0;
  uint16_t cls = 0;     // the mDNS cache-flush bit removed
  uint32_t ttl = 0;
  uint32_t rdata_off = 0;  // rdata lies in [rdata_off, rdata_off + rdlen) of the message
  uint16_t rdlen = 0;
};

struct Message {
  uint16_t id = 0;
  uint16_t flags = 0;
  std::vector<std::string> questions;
  std::vector<Record> records;  // answers, authority and additional records in order
  uint16_t answer_count = 0;    // how many of `records` are answers
};

// Parses a message. Records stop at the first malformed one (those before
// it are kept); false only when the header or a question is unreadable.
// At most 64 questions and 128 records are read.
bool Parse(const uint8_t* msg, uint32_t len, Message& out);

// The name in a record's data (CNAME, PTR; SRV's target at rdata + 6).
bool RdataName(const uint8_t* msg, uint32_t len, const Record& r, uint32_t skip, std::string& out);

// Case-insensitive ASCII comparison of two names, a trailing dot ignored.
bool SameName(const std::string& a, const std::string& b);

}  // namespace nv::dnswire
