// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounds-checked big-endian reading of export datagrams. A Cursor never
// reads outside [p, end); a read past the end fails and leaves it failed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nv::flows {

inline uint64_t ReadBE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t BE32(const uint8_t* p) { return static_cast<uint32_t>(ReadBE(p, 4)); }

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  Cursor(const uint8_t* begin, size_t len) : p(begin), end(begin + len) {}
  size_t left() const { return ok ? static_cast<size_t>(end - p) : 0; }
  bool Has(size_t n) const { return ok && static_cast<size_t>(end - p) >= n; }
  const uint8_t* Take(size_t n) {
    if (!Has(n)) { ok = false; return nullptr; }
    const uint8_t* at = p;
    p += n;
    return at;
  }
  uint64_t Uint(size_t n) {
    const uint8_t* at = Take(n);
    return at ? ReadBE(at, n) : 0;
  }
  uint8_t U8() { return static_cast<uint8_t>(Uint(1)); }
  uint16_t U16() { return static_cast<uint16_t>(Uint(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Uint(4)); }
  uint64_t U64() { return Uint(8); }
  // A sub-cursor over the next n bytes, which this one skips.
  Cursor Sub(size_t n) {
    const uint8_t* at = Take(n);
    Cursor c(at ? at : end, at ? n : 0);
    c.ok = at != nullptr;
    return c;
  }
};

}  // namespace nv::flows
