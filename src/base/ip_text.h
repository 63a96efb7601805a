// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// IP addresses of either family as 16-byte fields: IPv4 in bytes 0-3 with
// the rest zero, IPv6 as its 16 bytes. Text follows RFC 5952 for IPv6
// (lower case, no leading zeros, the longest run of two or more zero groups
// written "::") and dotted decimal for IPv4.
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

constexpr uint8_t kIpFamilyV4 = 4;  // the values of AddressFamily
constexpr uint8_t kIpFamilyV6 = 6;

std::string Ipv6Text(const uint8_t a[16]);
// "a.b.c.d" of four address bytes.
std::string DottedText(const uint8_t a[4]);
// Dotted or RFC 5952 text by family; "" for any other family.
std::string IpText(uint8_t family, const uint8_t* a);

// Parses IPv6 text (any form inet_pton accepts, no zone, no prefix).
bool ParseIpv6(std::string_view text, uint8_t out[16]);
// "2001:db8::/64" or a plain address (length 128). False on bad text or a
// length beyond 128. The address keeps its host bits as written.
bool ParseIpv6Prefix(std::string_view text, uint8_t out[16], int* prefix_len);
// True when the first `len` bits of a and b agree.
bool Ipv6InPrefix(const uint8_t a[16], const uint8_t prefix[16], int len);

// Numeric order: IPv4 before IPv6, each by its bytes; negative, 0, positive.
int CompareIp(uint8_t fa, const uint8_t* a, uint8_t fb, const uint8_t* b);

inline bool IsIpv6Multicast(const uint8_t a[16]) { return a[0] == 0xFF; }
inline bool IsIpv6Unspecified(const uint8_t a[16]) {
  for (int i = 0; i < 16; ++i)
    if (a[i]) return false;
  return true;
}
// fe80::/10 with an interface identifier built from a MAC (RFC 4291
// appendix A: ff:fe in the middle); the MAC, with the universal/local bit
// put back, goes to mac.
bool Eui64Mac(const uint8_t a[16], uint8_t mac[6]);

}  // namespace nv
