// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_rows.h"

#include <gtest/gtest.h>

#include <cstring>

namespace nv::history {
namespace {

MatrixRow Pair(uint8_t dst_last, uint8_t src_last, uint64_t packets, uint64_t octets, uint16_t segment = 0) {
  MatrixRow m;
  m.family = 4;
  m.dst_ip[0] = 10, m.dst_ip[3] = dst_last;
  m.src_ip[0] = 10, m.src_ip[3] = src_last;
  m.dst_mac[0] = 0x02, m.dst_mac[5] = dst_last;
  m.src_mac[0] = 0x02, m.src_mac[5] = src_last;
  m.segment = segment;
  m.packets = packets;
  m.octets = octets;
  return m;
}

const HostRow* Find(const std::vector<HostRow>& hosts, uint8_t a0, uint8_t a3, uint16_t segment = 0) {
  for (const HostRow& h : hosts)
    if (h.addr[0] == a0 && h.addr[3] == a3 && h.segment == segment) return &h;
  return nullptr;
}

TEST(HistoryRows, HostsCountInAtDestinationOutAtSource) {
  std::vector<MatrixRow> m{Pair(1, 2, 3, 300), Pair(2, 1, 5, 500), Pair(1, 3, 7, 700)};
  const auto hosts = HostsOfMatrix(m, 0);
  ASSERT_EQ(hosts.size(), 3u);
  const HostRow* h1 = Find(hosts, 10, 1);
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->packets_in, 10u);
  EXPECT_EQ(h1->octets_in, 1000u);
  EXPECT_EQ(h1->packets_out, 5u);
  EXPECT_EQ(h1->octets_out, 500u);
  const HostRow* h3 = Find(hosts, 10, 3);
  ASSERT_NE(h3, nullptr);
  EXPECT_EQ(h3->packets_in, 0u);
  EXPECT_EQ(h3->octets_out, 700u);
}

TEST(HistoryRows, SegmentsKeepTheirOwnHosts) {
  const auto hosts = HostsOfMatrix({Pair(1, 2, 1, 100, 0), Pair(1, 2, 2, 200, 7)}, 0);
  ASSERT_EQ(hosts.size(), 4u);
  EXPECT_EQ(Find(hosts, 10, 1, 7)->octets_in, 200u);
  EXPECT_EQ(Find(hosts, 10, 1, 0)->octets_in, 100u);
}

TEST(HistoryRows, BroadcastAndMulticastAreCountedAtTheSender) {
  MatrixRow b = Pair(255, 2, 4, 400);
  std::memset(b.dst_mac, 0xFF, 6);
  b.dst_ip[0] = 10, b.dst_ip[3] = 255;  // a directed broadcast is shown as 255.255.255.255
  MatrixRow mc = Pair(0, 2, 6, 600);
  mc.dst_ip[0] = 224, mc.dst_ip[3] = 251;
  mc.dst_mac[0] = 0x01;
  const auto hosts = HostsOfMatrix({b, mc}, 0);
  const HostRow* s = Find(hosts, 10, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->broadcast, 4u);
  EXPECT_EQ(s->multicast, 6u);
  EXPECT_EQ(s->packets_out, 10u);
  const HostRow* all = Find(hosts, 255, 255);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->addr[1], 255);
  EXPECT_EQ(all->packets_in, 4u);
}

TEST(HistoryRows, RecordsWithoutAnIpPairOrAMacGiveNoHost) {
  MatrixRow mac_only = Pair(1, 2, 1, 60);
  std::memset(mac_only.dst_ip, 0, 16);
  std::memset(mac_only.src_ip, 0, 16);
  mac_only.family = 0;
  MatrixRow no_mac = Pair(1, 2, 1, 60);
  std::memset(no_mac.src_mac, 0, 6);
  EXPECT_TRUE(HostsOfMatrix({mac_only, no_mac}, 0).empty());
}

}  // namespace
}  // namespace nv::history
