// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Builds export datagrams byte by byte for the decoder tests.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace nv::flows::test {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint64_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  Bytes& u16(uint64_t v) { return u8(v >> 8).u8(v); }
  Bytes& u32(uint64_t v) { return u16(v >> 16).u16(v); }
  Bytes& u64(uint64_t v) { return u32(v >> 32).u32(v); }
  Bytes& raw(std::initializer_list<uint8_t> v) { b.insert(b.end(), v); return *this; }
  Bytes& raw(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  Bytes& pad4() { while (b.size() % 4) b.push_back(0); return *this; }
  size_t size() const { return b.size(); }
  void set16(size_t at, uint64_t v) { b[at] = static_cast<uint8_t>(v >> 8); b[at + 1] = static_cast<uint8_t>(v); }
};

// A set (IPFIX) or flowset (v9): id, length, body.
inline Bytes Set(uint16_t id, const Bytes& body) {
  Bytes s;
  s.u16(id).u16(body.size() + 4).raw(body.b);
  return s;
}

inline Bytes IpfixMessage(uint32_t export_secs, uint32_t domain, std::initializer_list<Bytes> sets) {
  Bytes m;
  m.u16(10).u16(0).u32(export_secs).u32(0).u32(domain);
  for (const Bytes& s : sets) m.raw(s.b);
  m.set16(2, m.size());
  return m;
}

inline Bytes V9Message(uint32_t uptime_ms, uint32_t unix_secs, uint32_t source_id, std::initializer_list<Bytes> sets) {
  Bytes m;
  m.u16(9).u16(static_cast<uint16_t>(sets.size())).u32(uptime_ms).u32(unix_secs).u32(0).u32(source_id);
  for (const Bytes& s : sets) m.raw(s.b);
  return m;
}

}  // namespace nv::flows::test
