// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/hostnames/dns_wire.h"

namespace nv::dnswire {

namespace {

constexpr int kMaxPointerHops = 32;
constexpr uint32_t kMaxNameBytes = 255;
constexpr uint32_t kMaxQuestions = 64;
constexpr uint32_t kMaxRecords = 128;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool ReadName(const uint8_t* msg, uint32_t len, uint32_t& offset, std::string& out) {
  out.clear();
  uint32_t pos = offset;
  uint32_t after = 0;
  bool jumped = false;
  uint32_t limit = pos;  // every pointer lands before everything read so far
  int hops = 0;
  uint32_t total = 0;
  for (;;) {
    if (pos >= len) return false;
    uint8_t l = msg[pos];
    if ((l & 0xC0) == 0xC0) {
      if (len - pos < 2) return false;
      uint32_t target = static_cast<uint32_t>(l & 0x3F) << 8 | msg[pos + 1];
      if (target >= limit || target >= pos || ++hops > kMaxPointerHops) return false;
      if (!jumped) {
        after = pos + 2;
        jumped = true;
      }
      limit = target;
      pos = target;
      continue;
    }
    if (l & 0xC0) return false;  // extended label kinds are not in use
    if (l == 0) {
      ++pos;
      break;
    }
    if (len - pos - 1 < l) return false;
    total += l + 1u;
    if (total > kMaxNameBytes) return false;
    if (!out.empty()) out.push_back('.');
    out.append(reinterpret_cast<const char*>(msg + pos + 1), l);
    pos += 1u + l;
  }
  offset = jumped ? after : pos;
  return true;
}

bool ReadNameUncompressed(const uint8_t* data, uint32_t len, uint32_t& offset, std::string& out) {
  out.clear();
  uint32_t pos = offset;
  for (;;) {
    if (pos >= len) {
      // A name that fills its option without the root label is complete too.
      if (out.empty()) return false;
      break;
    }
    uint8_t l = data[pos];
    if (l & 0xC0) return false;
    if (l == 0) {
      ++pos;
      break;
    }
    if (len - pos - 1 < l || out.size() + l + 1 > kMaxNameBytes) return false;
    if (!out.empty()) out.push_back('.');
    out.append(reinterpret_cast<const char*>(data + pos + 1), l);
    pos += 1u + l;
  }
  offset = pos;
  return true;
}

bool Parse(const uint8_t* msg, uint32_t len, Message& out) {
  out = Message{};
  if (!msg || len < 12) return false;
  out.id = Be16(msg);
  out.flags = Be16(msg + 2);
  uint32_t qd = Be16(msg + 4), an = Be16(msg + 6), ns = Be16(msg + 8), ar = Be16(msg + 10);
  if (qd > kMaxQuestions) return false;
  uint32_t off = 12;
  for (uint32_t i = 0; i < qd; ++i) {
    std::string q;
    if (!ReadName(msg, len, off, q) || len - off < 4) return false;
    off += 4;
    out.questions.push_back(std::move(q));
  }
  uint32_t n = an + ns + ar;
  if (n > kMaxRecords) n = kMaxRecords;
  for (uint32_t i = 0; i < n; ++i) {
    Record r;
    if (!ReadName(msg, len, off, r.name) || len - off < 10) break;
    const uint8_t* f = msg + off;
    r.type = Be16(f);
    r.cls = Be16(f + 2) & 0x7FFF;
    r.ttl = Be32(f + 4);
    r.rdlen = Be16(f + 8);
    off += 10;
    if (len - off < r.rdlen) break;
    r.rdata_off = off;
    off += r.rdlen;
    out.records.push_back(std::move(r));
    if (i < an) out.answer_count = static_cast<uint16_t>(i + 1);
  }
  return true;
}

bool RdataName(const uint8_t* msg, uint32_t len, const Record& r, uint32_t skip, std::string& out) {
  if (r.rdlen < skip + 1) return false;
  uint32_t off = r.rdata_off + skip;
  // The name must end inside the record's data, even when compressed.
  if (!ReadName(msg, len, off, out)) return false;
  return off <= r.rdata_off + r.rdlen;
}

bool SameName(const std::string& a, const std::string& b) {
  size_t la = a.size(), lb = b.size();
  if (la && a[la - 1] == '.') --la;
  if (lb && b[lb - 1] == '.') --lb;
  if (la != lb) return false;
  for (size_t i = 0; i < la; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

}  // namespace nv::dnswire
