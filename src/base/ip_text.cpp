// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ip_text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace nv {
namespace {

// Decimal and hex digits written by hand: these texts are made once per
// table row, a million times for a large table, where snprintf's format
// parsing costs more than the digits.
char* PutDec(char* p, unsigned v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}
char* PutHex(char* p, unsigned v) {
  static const char kDigits[] = "0123456789abcdef";
  bool any = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned d = (v >> shift) & 0xF;
    if (d || any || shift == 0) {
      *p++ = kDigits[d];
      any = true;
    }
  }
  return p;
}

}  // namespace

std::string DottedText(const uint8_t a[4]) {
  char buf[16];
  char* p = buf;
  for (int i = 0; i < 4; ++i) {
    if (i) *p++ = '.';
    p = PutDec(p, a[i]);
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::string Ipv6Text(const uint8_t a[16]) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  // The longest run of zero groups (the first one on a tie), if it spans two or more.
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  if (best_len < 2) best = -1;
  // IPv4-mapped addresses keep their dotted tail (RFC 5952, section 5).
  const bool mapped = best == 0 && best_len == 5 && g[5] == 0xFFFF;
  char buf[48];
  char* p = buf;
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      *p++ = ':';
      if (i == 0) *p++ = ':';
      i += best_len - 1;
      continue;
    }
    if (mapped && i == 6) {
      for (int k = 12; k < 16; ++k) {
        if (k > 12) *p++ = '.';
        p = PutDec(p, a[k]);
      }
      break;
    }
    p = PutHex(p, g[i]);
    if (i < 7) *p++ = ':';
  }
  return std::string(buf, static_cast<size_t>(p - buf));
}

std::string IpText(uint8_t family, const uint8_t* a) {
  if (family == kIpFamilyV6) return Ipv6Text(a);
  if (family != kIpFamilyV4) return {};
  return DottedText(a);
}

bool ParseIpv6(std::string_view text, uint8_t out[16]) {
  if (text.empty() || text.size() > 45) return false;
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return inet_pton(AF_INET6, buf, out) == 1;
}

bool ParseIpv6Prefix(std::string_view text, uint8_t out[16], int* prefix_len) {
  size_t slash = text.find('/');
  int len = 128;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    if (digits.empty() || digits.size() > 3) return false;
    len = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      len = len * 10 + (c - '0');
    }
    if (len > 128) return false;
    text = text.substr(0, slash);
  }
  if (!ParseIpv6(text, out)) return false;
  if (prefix_len) *prefix_len = len;
  return true;
}

bool Ipv6InPrefix(const uint8_t a[16], const uint8_t prefix[16], int len) {
  if (len <= 0) return true;
  if (len > 128) len = 128;
  int whole = len / 8, bits = len % 8;
  if (std::memcmp(a, prefix, whole) != 0) return false;
  if (bits == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - bits));
  return (a[whole] & mask) == (prefix[whole] & mask);
}

int CompareIp(uint8_t fa, const uint8_t* a, uint8_t fb, const uint8_t* b) {
  if (fa != fb) return fa < fb ? -1 : 1;
  int c = std::memcmp(a, b, fa == kIpFamilyV6 ? 16 : 4);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool Eui64Mac(const uint8_t a[16], uint8_t mac[6]) {
  if (a[0] != 0xFE || (a[1] & 0xC0) != 0x80) return false;
  if (a[11] != 0xFF || a[12] != 0xFE) return false;
  mac[0] = a[8] ^ 0x02;
  mac[1] = a[9];
  mac[2] = a[10];
  mac[3] = a[13];
  mac[4] = a[14];
  mac[5] = a[15];
  return true;
}

}  // namespace nv
