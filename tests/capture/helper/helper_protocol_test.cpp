// SPDX-License-Identifier: GPL-3.0-or-later
// The capture helper's requests and replies: every well-formed request
// survives a round trip, and every malformed one is refused with a reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/helper/helper_protocol.h"

namespace {

using nv::helper::EncodeReply;
using nv::helper::EncodeRequest;
using nv::helper::Op;
using nv::helper::ParseReply;
using nv::helper::ParseRequest;
using nv::helper::Reply;
using nv::helper::Request;
using nv::helper::Status;

constexpr int V = nv::helper::kProtocolVersion;

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// flags: bit 0 promiscuous, bit 1 immediate.
std::vector<uint8_t> StartOf(const std::string& name, int flags = 1, int sockets = 1) {
  std::vector<uint8_t> v = Bytes({V, 1, flags, sockets, static_cast<int>(name.size())});
  v.insert(v.end(), name.begin(), name.end());
  return v;
}

TEST(HelperProtocol, WellFormedRequestsRoundTrip) {
  Request start;
  start.op = Op::kStart;
  start.on = true;
  start.adapter = "enp3s0.100";
  Request fanout = start;
  fanout.on = false;
  fanout.immediate = true;
  fanout.sockets = nv::helper::kMaxCaptureSockets;
  Request immediate, buffered;
  immediate.op = buffered.op = Op::kImmediate;
  immediate.on = true;
  Request promisc;
  promisc.op = Op::kPromiscuous;
  promisc.on = false;
  Request reset;
  reset.op = Op::kReset;
  reset.frame = 0x0102030405060708ull;
  Request unreach;
  unreach.op = Op::kUnreachable;
  unreach.frame = 7;
  Request stop, stats;
  stop.op = Op::kStop;
  stats.op = Op::kStatistics;
  for (const Request& r : {start, fanout, immediate, buffered, promisc, reset, unreach, stop, stats}) {
    std::vector<uint8_t> b = EncodeRequest(r);
    Request back;
    std::string why;
    ASSERT_TRUE(ParseRequest(b.data(), b.size(), &back, &why)) << why;
    EXPECT_EQ(back.op, r.op);
    EXPECT_EQ(back.on, r.on);
    EXPECT_EQ(back.adapter, r.adapter);
    EXPECT_EQ(back.frame, r.frame);
    EXPECT_EQ(back.immediate, r.immediate);
    EXPECT_EQ(back.sockets, r.sockets);
  }
  // The frame number is little-endian on the wire.
  std::vector<uint8_t> b = EncodeRequest(reset);
  EXPECT_EQ(b, Bytes({V, 5, 8, 7, 6, 5, 4, 3, 2, 1}));
  // The start flags and the socket count, byte by byte.
  EXPECT_EQ(EncodeRequest(fanout), StartOf("enp3s0.100", 2, 16));
  EXPECT_EQ(EncodeRequest(immediate), Bytes({V, 7, 1}));
}

TEST(HelperProtocol, MalformedRequestsAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> long_start = StartOf("eth0");
  long_start.push_back('x');
  std::vector<uint8_t> short_start = StartOf("eth0");
  short_start.pop_back();
  const Case cases[] = {
      {"empty", {}},
      {"header only half", Bytes({V})},
      {"other version", Bytes({V + 1, 2})},
      {"the first version", Bytes({1, 2})},
      {"version zero", Bytes({0, 4})},
      {"unknown op 0", Bytes({V, 0})},
      {"unknown op 8", Bytes({V, 8})},
      {"reply code as a request", Bytes({V, 0x84})},
      {"stop with a byte more", Bytes({V, 2, 0})},
      {"statistics with a byte more", Bytes({V, 4, 1})},
      {"promiscuous without its byte", Bytes({V, 3})},
      {"promiscuous 2", Bytes({V, 3, 2})},
      {"promiscuous with two bytes", Bytes({V, 3, 1, 1})},
      {"immediate without its byte", Bytes({V, 7})},
      {"immediate 2", Bytes({V, 7, 2})},
      {"immediate with two bytes", Bytes({V, 7, 0, 0})},
      {"reset short", Bytes({V, 5, 1, 2, 3, 4, 5, 6, 7})},
      {"reset long", Bytes({V, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"unreachable without a frame", Bytes({V, 6})},
      {"start without a name", Bytes({V, 1, 1, 1, 0})},
      {"start of the first version's layout", Bytes({V, 1, 1, 4, 'e', 't', 'h', '0'})},
      {"start flag bit 2", StartOf("eth0", 4)},
      {"start flag bit 7", StartOf("eth0", 0x81)},
      {"start with no socket", StartOf("eth0", 1, 0)},
      {"start with too many sockets", StartOf("eth0", 1, nv::helper::kMaxCaptureSockets + 1)},
      {"start with 255 sockets", StartOf("eth0", 1, 255)},
      {"start name longer than its length", long_start},
      {"start name shorter than its length", short_start},
      {"start name of 16", StartOf("abcdefghijklmnop")},
      {"start name with a slash", StartOf("../eth0")},
      {"start name with a colon", StartOf("eth0:1")},
      {"start name with a space", StartOf("eth 0")},
      {"start name with a NUL", StartOf(std::string("eth\0", 4))},
      {"start name with a newline", StartOf("eth0\n")},
      {"start name with a high byte", StartOf("eth\xC3\xA9")},
      {"start name dot", StartOf(".")},
      {"start name dot dot", StartOf("..")},
  };
  for (const Case& c : cases) {
    Request r;
    r.op = Op::kStatistics;
    std::string why;
    EXPECT_FALSE(ParseRequest(c.bytes.data(), c.bytes.size(), &r, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(r.op, Op::kStatistics) << c.what << ": a refused request must leave the output alone";
  }
  // The edges that are allowed.
  for (const std::string& ok : {std::string("a"), std::string("abcdefghijklmno"), std::string("veth-x_1.2@3")}) {
    std::vector<uint8_t> b = StartOf(ok);
    Request r;
    std::string why;
    EXPECT_TRUE(ParseRequest(b.data(), b.size(), &r, &why)) << ok << ": " << why;
    EXPECT_EQ(r.adapter, ok);
  }
  for (int flags = 0; flags <= 3; ++flags)
    for (int sockets : {1, 2, static_cast<int>(nv::helper::kMaxCaptureSockets)}) {
      std::vector<uint8_t> b = StartOf("eth0", flags, sockets);
      Request r;
      std::string why;
      ASSERT_TRUE(ParseRequest(b.data(), b.size(), &r, &why)) << flags << "/" << sockets << ": " << why;
      EXPECT_EQ(r.on, (flags & 1) != 0);
      EXPECT_EQ(r.immediate, (flags & 2) != 0);
      EXPECT_EQ(r.sockets, sockets);
    }
}

TEST(HelperProtocol, RepliesAreCheckedAgainstTheRequest) {
  Reply stats{Op::kStatistics};
  stats.received = 10;
  stats.kernel_drops = 2;
  stats.if_drops = 0xFFFFFFFF;
  stats.streamed = 1ull << 40;
  std::vector<uint8_t> b = EncodeReply(stats);
  Reply back;
  std::string why;
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStatistics, &back, &why)) << why;
  EXPECT_EQ(back.received, 10u);
  EXPECT_EQ(back.kernel_drops, 2u);
  EXPECT_EQ(back.if_drops, 0xFFFFFFFFu);
  EXPECT_EQ(back.streamed, 1ull << 40);
  // Not the answer to another request, nor a truncated one.
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));
  EXPECT_FALSE(ParseReply(b.data(), b.size() - 1, Op::kStatistics, &back, &why));
  // Resets are never answered, so no reply may claim to be for one.
  std::vector<uint8_t> fake = Bytes({V, 0x85, 0});
  EXPECT_FALSE(ParseReply(fake.data(), fake.size(), Op::kReset, &back, &why));

  Reply start{Op::kStart};
  start.promiscuous = true;
  start.link_type = 1;
  b = EncodeReply(start);
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why)) << why;
  EXPECT_TRUE(back.promiscuous);
  EXPECT_EQ(back.link_type, 1);
  b[3] = 2;
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));
  // Whether resets are allowed travels with the start, and a refusal says
  // why in one line; an allowed one carries nothing more.
  EXPECT_FALSE(back.answers);
  start.answers = false;
  start.reason = "not\nallowed";
  b = EncodeReply(start);
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why)) << why;
  EXPECT_FALSE(back.answers);
  EXPECT_EQ(back.reason, "not allowed");
  start.answers = true;
  b = EncodeReply(start);
  ASSERT_EQ(b.size(), 9u);
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why)) << why;
  EXPECT_TRUE(back.answers);
  EXPECT_TRUE(back.reason.empty());
  b.push_back('x');
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));
  b.pop_back();
  b[8] = 2;
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));
  EXPECT_FALSE(ParseReply(b.data(), 8, Op::kStart, &back, &why));

  // A failure's reason is text of one line, whatever bytes it came in.
  Reply fail{Op::kStart, Status::kPermission};
  fail.reason = "eth0: no\nrights\x1b[2J";
  b = EncodeReply(fail);
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why)) << why;
  EXPECT_EQ(back.status, Status::kPermission);
  EXPECT_EQ(back.reason, "eth0: no rights [2J");
  b[2] = 9;
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));

  // The immediate switch is answered plainly, and a refusal says why.
  Reply imm{Op::kImmediate};
  b = EncodeReply(imm);
  EXPECT_EQ(b, Bytes({V, 0x87, 0}));
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kImmediate, &back, &why)) << why;
  b.push_back(0);
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kImmediate, &back, &why));
  EXPECT_FALSE(ParseReply(b.data(), b.size() - 1, Op::kPromiscuous, &back, &why));
}

TEST(HelperProtocol, StreamHeaders) {
  using nv::helper::StreamHeader;
  uint8_t buf[16];
  StreamHeader h{60, 60, -5};
  nv::helper::PutStreamHeader(buf, h);
  StreamHeader back = nv::helper::GetStreamHeader(buf);
  EXPECT_EQ(back.caplen, 60u);
  EXPECT_EQ(back.wirelen, 60u);
  EXPECT_EQ(back.ts_usec, -5);
  EXPECT_TRUE(nv::helper::ValidStreamHeader(h));
  EXPECT_TRUE(nv::helper::ValidStreamHeader({0, 0, 0}));
  EXPECT_TRUE(nv::helper::ValidStreamHeader({nv::helper::kSnapLen, 70000000, 0}));
  EXPECT_FALSE(nv::helper::ValidStreamHeader({61, 60, 0})) << "more captured than was on the wire";
  EXPECT_FALSE(nv::helper::ValidStreamHeader({nv::helper::kSnapLen + 1, 0xFFFFFFF0u, 0}));
  EXPECT_TRUE(nv::helper::ValidStreamHeader({100, nv::helper::kNoticeRecord, 0}));
  EXPECT_TRUE(nv::helper::ValidStreamHeader({nv::helper::kMaxNoticeText, nv::helper::kNoticeRecord, 0}));
  EXPECT_FALSE(nv::helper::ValidStreamHeader({nv::helper::kMaxNoticeText + 1, nv::helper::kNoticeRecord, 0}));
  EXPECT_TRUE(nv::helper::ValidStreamHeader({60, 61, 0})) << "less captured than was on the wire";
}

}  // namespace
