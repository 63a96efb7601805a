#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "base/ini_store.h"
#include "blocking/block_log.h"
#include "blocking/block_policy.h"
#include "blocking/week_timer.h"
#include "capture/blocking/packet_forge.h"
#include "capture/sinks.h"
#include "test_home.h"

namespace {

using nv::testing::TempHome;

struct Wire {
  uint8_t frame[128] = {};
  uint8_t client_mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  uint8_t server_mac[6] = {0x00, 0x66, 0x77, 0x88, 0x99, 0xAA};
};

nv::FrameView Segment(Wire& w, const char* src, const char* dst, uint16_t sport, uint16_t dport, uint8_t flags,
                      uint32_t seq, uint32_t ack, bool from_client = true) {
  nv::FrameView f;
  f.data = w.frame;
  f.caplen = f.wirelen = 60;
  f.ts_usec = 1766491200LL * 1000000;  // 2026-12-23 12:00 UTC, a Wednesday
  f.dst_mac = from_client ? w.server_mac : w.client_mac;
  f.src_mac = from_client ? w.client_mac : w.server_mac;
  f.has_ipv4 = true;
  inet_pton(AF_INET, src, f.src_ip);
  inet_pton(AF_INET, dst, f.dst_ip);
  f.ip_header = w.frame + 14;
  f.ip_header_len = 20;
  std::memcpy(w.frame + 14 + 12, f.src_ip, 4);
  std::memcpy(w.frame + 14 + 16, f.dst_ip, 4);
  w.frame[14] = 0x45;
  f.is_tcp = flags != 0;
  f.is_udp = flags == 0;
  f.ip_proto = f.is_tcp ? 6 : 17;
  f.src_port = sport;
  f.dst_port = dport;
  f.tcp_flags = flags;
  f.tcp_seq = seq;
  f.tcp_ack = ack;
  return f;
}

class BlockSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    nv::WeekTimerList::PrepareFile(home.file("weektime.ini"));
    nv::BlockProfileList list;
    list.Load(home.file("block.ini"));
    auto& r = list.profiles[1].rules.rules[0];
    inet_pton(AF_INET, "10.0.0.9", r.address);
    r.Port = 80;
    r.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    r.ScheduleId = 0;
    auto& u = list.profiles[1].rules.rules[1];
    inet_pton(AF_INET, "10.0.0.9", u.address);
    u.Port = 53;
    u.direction = static_cast<uint16_t>(nv::BlockDirection::kToAddress);
    ASSERT_TRUE(list.Save(home.file("block.ini")));
    ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 1));
  }
  std::unique_ptr<nv::PollingSink> Make(bool live) {
    nv::BlockSinkContext ctx;
    ctx.home = home.str();
    ctx.live = live;
    ctx.inject = [this](const uint8_t* p, uint32_t n) {
      sent.emplace_back(p, p + n);
      return true;
    };
    return nv::MakeBlockSink(ctx);
  }
  std::vector<nv::BlockRecord> PollAll(nv::PollingSink& s) {
    std::vector<uint8_t> buf(20484);
    EXPECT_TRUE(s.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
    return nv::TakeBlockPoll(buf.data(), static_cast<uint32_t>(buf.size()), 7);
  }
  TempHome home;
  std::vector<std::vector<uint8_t>> sent;
};

uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

bool TcpChecksumOk(const std::vector<uint8_t>& fr) {
  const uint8_t* ip = fr.data() + 14;
  if (nv::InetChecksum(ip, 20) != 0) return false;
  uint32_t sum = 0;
  for (int i = 12; i < 20; i += 2) sum += uint32_t(ip[i] << 8 | ip[i + 1]);
  sum += 6 + 20;
  return nv::InetChecksum(ip + 20, 20, sum) == 0;
}

TEST_F(BlockSinkTest, ABlockedSynIsRecordedAndResetBothWays) {
  Wire w;
  auto sink = Make(true);
  ASSERT_TRUE(sink);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  auto rows = PollAll(*sink);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].src_port, 40000);
  EXPECT_EQ(rows[0].dst_port, 80);
  ASSERT_EQ(sent.size(), 2u);
  // To the server, as the client: RST at the client's next sequence number.
  EXPECT_EQ(std::memcmp(sent[0].data(), w.server_mac, 6), 0);
  EXPECT_EQ(Get32(sent[0].data() + 38), 1001u);
  EXPECT_EQ(sent[0][47], 0x04);
  // To the client, as the server: RST+ACK acknowledging the SYN.
  EXPECT_EQ(std::memcmp(sent[1].data(), w.client_mac, 6), 0);
  EXPECT_EQ(Get32(sent[1].data() + 42), 1001u);
  EXPECT_EQ(sent[1][47], 0x14);
  for (const auto& fr : sent) {
    EXPECT_EQ(fr.size(), 60u);
    EXPECT_TRUE(TcpChecksumOk(fr));
  }
  // The server's SYN-ACK of that connection is reset too, in its own space.
  sent.clear();
  sink->OnFrame(Segment(w, "10.0.0.9", "10.0.0.1", 80, 40000, 0x12, 5000, 1001, false));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Get32(sent[0].data() + 38), 5001u);  // to the client, seq = server ISN + 1
  EXPECT_EQ(Get32(sent[1].data() + 38), 1001u);  // to the server, seq = what it acknowledged
  EXPECT_TRUE(PollAll(*sink).empty());           // one attempt, one record
}

TEST_F(BlockSinkTest, WhatTheRulesDoNotCoverPasses) {
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 443, 0x02, 1, 0));  // other port
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.8", 40000, 80, 0x02, 1, 0));   // other server
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x10, 1, 1));   // not a new connection
  EXPECT_TRUE(PollAll(*sink).empty());
  EXPECT_TRUE(sent.empty());
}

TEST_F(BlockSinkTest, UdpGetsPortUnreachable) {
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 5353, 53, 0, 0, 0));
  ASSERT_EQ(PollAll(*sink).size(), 1u);
  ASSERT_EQ(sent.size(), 1u);
  const auto& fr = sent[0];
  EXPECT_EQ(std::memcmp(fr.data(), w.client_mac, 6), 0);
  EXPECT_EQ(fr[23], 1);           // ICMP
  EXPECT_EQ(fr[34], 3);           // destination unreachable
  EXPECT_EQ(fr[35], 3);           // port unreachable
  EXPECT_EQ(nv::InetChecksum(fr.data() + 34, 8 + 28), 0);
}

TEST_F(BlockSinkTest, AReplayIsOnlyReported) {
  Wire w;
  auto sink = Make(false);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  EXPECT_EQ(PollAll(*sink).size(), 1u);
  EXPECT_TRUE(sent.empty());
}

TEST_F(BlockSinkTest, PolicyNoneBlocksNothing) {
  ASSERT_TRUE(nv::ProfileWriteInt(home.file("settings.ini"), "Block", "CurSel", 0));
  Wire w;
  auto sink = Make(true);
  sink->OnFrame(Segment(w, "10.0.0.1", "10.0.0.9", 40000, 80, 0x02, 1000, 0));
  EXPECT_TRUE(PollAll(*sink).empty());
  EXPECT_TRUE(sent.empty());
}

}  // namespace
