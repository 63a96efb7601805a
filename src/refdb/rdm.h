// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Common base and result codes of the reference databases: vendor and cast
// names (CNicvend), the address book (CPeerlist) and the service ports
// (CPortbook).
//
// Results: 0 is success, kRdmIpConflict (-96) an IP address held by another
// MAC; the other codes below are this library's own failures. Open is the
// exception: it answers non-zero for success, zero for failure.
//
// Lists are read in two calls: with a null buffer the call stores the number
// of records in `count`; with a buffer, `count` gives its capacity in records
// on the way in and the number written on the way out (never more than the
// capacity, even when the list grew between the two calls).
#include <cstdint>
#include <cstring>
#include <string>

#include "refdb/rdm_records.h"

namespace nv {

constexpr int kRdmOk = 0;
constexpr int kRdmNotFound = -1;     // no such address, port or record
constexpr int kRdmFailed = -2;       // not open, or the database file refused a write
constexpr int kRdmInvalid = -3;      // bad argument (null pointer, empty key, port above 65535)
constexpr int kRdmExists = -4;       // an edit would duplicate an existing record
// kRdmIpConflict (-96) is in rdm_records.h.

// Open modes.
constexpr int kRdmOpenDefault = 0;
constexpr int kRdmOpenReadOnly = 1;  // never creates or writes (headless readers)

class CRdm {
 public:
  virtual ~CRdm() = default;
  // name: the file to open instead of the default one (null: default).
  // Non-zero on success.
  virtual int Open(const char* name, int mode) = 0;
  virtual void Close() = 0;
  virtual bool IsOpened() const = 0;
};

// IPv4 addresses travel as 32-bit values holding the four bytes in network
// order, exactly as copied from a record (memcpy of Host::ip).
inline uint32_t IpFromBytes(const uint8_t* b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}
inline void IpToBytes(uint32_t ip, uint8_t* b) { std::memcpy(b, &ip, 4); }
inline uint32_t MakeIp(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  return IpFromBytes(bytes);
}
// The address as a number with the first octet most significant (sorting).
inline uint32_t IpKey(uint32_t ip) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&ip);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
inline uint32_t IpFromKey(uint32_t key) {
  return MakeIp(static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 8),
                static_cast<uint8_t>(key));
}

// A MAC address as a 48-bit number, first byte most significant.
inline uint64_t MacKey(const uint8_t* m) {
  return (uint64_t{m[0]} << 40) | (uint64_t{m[1]} << 32) | (uint64_t{m[2]} << 24) | (uint64_t{m[3]} << 16) |
         (uint64_t{m[4]} << 8) | m[5];
}
inline void MacFromKey(uint64_t k, uint8_t* m) {
  for (int i = 5; i >= 0; --i, k >>= 8) m[i] = static_cast<uint8_t>(k);
}

// Names from the wire, a file or the user: control characters removed, then
// cut to `max` bytes without splitting a UTF-8 character.
std::string CleanName(std::string_view s, size_t max = 40);

}  // namespace nv
