// SPDX-License-Identifier: GPL-3.0-or-later
// IP address text: RFC 5952 output, parsing of addresses and prefixes,
// numeric order and the MAC inside an EUI-64 link-local address.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "base/ip_text.h"

namespace {

struct TextCase {
  const char* in;    // any form inet_pton reads
  const char* text;  // RFC 5952
};

TEST(IpText, Rfc5952Form) {
  const TextCase cases[] = {
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:DB8::1", "2001:db8::1"},                     // lower case
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},   // one zero group is not compressed
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // the first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},            // the longest run
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::211:22ff:fe33:4455", "fe80::211:22ff:fe33:4455"},
      {"ff02::1:ff00:5", "ff02::1:ff00:5"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},           // IPv4-mapped keeps its dotted tail
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"1:10:100:1000:a:a0:a00:a000", "1:10:100:1000:a:a0:a00:a000"},  // zeros inside a group stay
      {"::ffff:0.10.100.255", "::ffff:0.10.100.255"},
  };
  for (const TextCase& c : cases) {
    uint8_t a[16];
    ASSERT_EQ(inet_pton(AF_INET6, c.in, a), 1) << c.in;
    EXPECT_EQ(nv::Ipv6Text(a), c.text) << c.in;
    uint8_t back[16];
    ASSERT_TRUE(nv::ParseIpv6(nv::Ipv6Text(a), back));
    EXPECT_EQ(0, std::memcmp(a, back, 16));
  }
  const uint8_t v4[16] = {192, 0, 2, 7};
  EXPECT_EQ(nv::IpText(4, v4), "192.0.2.7");
  EXPECT_EQ(nv::IpText(0, v4), "");
  const struct {
    uint8_t b[4];
    const char* text;
  } dotted[] = {{{0, 0, 0, 0}, "0.0.0.0"},
                {{9, 10, 99, 100}, "9.10.99.100"},
                {{105, 200, 250, 255}, "105.200.250.255"},
                {{1, 20, 0, 8}, "1.20.0.8"}};
  for (const auto& d : dotted) {
    EXPECT_EQ(nv::DottedText(d.b), d.text);
    char ntop[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, d.b, ntop, sizeof ntop), nullptr);
    EXPECT_EQ(nv::DottedText(d.b), ntop);
  }
}

TEST(IpText, PrefixesAndMembership) {
  uint8_t p[16], a[16];
  int len = -1;
  ASSERT_TRUE(nv::ParseIpv6Prefix("2001:db8::/64", p, &len));
  EXPECT_EQ(len, 64);
  ASSERT_TRUE(nv::ParseIpv6Prefix("2001:db8::5", a, &len));
  EXPECT_EQ(len, 128);
  EXPECT_TRUE(nv::Ipv6InPrefix(a, p, 64));
  ASSERT_TRUE(nv::ParseIpv6("2001:db8:0:1::5", a));
  EXPECT_FALSE(nv::Ipv6InPrefix(a, p, 64));
  EXPECT_TRUE(nv::Ipv6InPrefix(a, p, 63));   // bit 64 is the first that differs
  ASSERT_TRUE(nv::ParseIpv6Prefix("fe80::/10", p, &len));
  ASSERT_TRUE(nv::ParseIpv6("febf::1", a));
  EXPECT_TRUE(nv::Ipv6InPrefix(a, p, len));
  ASSERT_TRUE(nv::ParseIpv6("fec0::1", a));
  EXPECT_FALSE(nv::Ipv6InPrefix(a, p, len));
  for (const char* bad : {"2001:db8::/129", "2001:db8::/", "2001:db8::/6x", "10.0.0.1", "", "2001:db8:::1", "g::1"})
    EXPECT_FALSE(nv::ParseIpv6Prefix(bad, p, &len)) << bad;
}

TEST(IpText, NumericOrderIpv4First) {
  uint8_t a[16] = {10, 0, 0, 9}, b[16] = {10, 0, 0, 10}, c[16];
  ASSERT_TRUE(nv::ParseIpv6("::1", c));
  EXPECT_LT(nv::CompareIp(4, a, 4, b), 0);
  EXPECT_GT(nv::CompareIp(4, b, 4, a), 0);
  EXPECT_LT(nv::CompareIp(4, b, 6, c), 0);
  EXPECT_EQ(nv::CompareIp(6, c, 6, c), 0);
}

TEST(IpText, MacOfEui64LinkLocal) {
  uint8_t a[16], mac[6];
  ASSERT_TRUE(nv::ParseIpv6("fe80::211:22ff:fe33:4455", a));
  ASSERT_TRUE(nv::Eui64Mac(a, mac));
  const uint8_t want[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};  // the universal/local bit flipped back
  EXPECT_EQ(0, std::memcmp(mac, want, 6));
  ASSERT_TRUE(nv::ParseIpv6("fe80::1", a));
  EXPECT_FALSE(nv::Eui64Mac(a, mac));  // no ff:fe in the middle
  ASSERT_TRUE(nv::ParseIpv6("2001:db8::211:22ff:fe33:4455", a));
  EXPECT_FALSE(nv::Eui64Mac(a, mac));  // not link-local
}

}  // namespace
