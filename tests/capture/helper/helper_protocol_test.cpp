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

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

std::vector<uint8_t> StartOf(const std::string& name, int promisc = 1) {
  std::vector<uint8_t> v = Bytes({1, 1, promisc, static_cast<int>(name.size())});
  v.insert(v.end(), name.begin(), name.end());
  return v;
}

TEST(HelperProtocol, WellFormedRequestsRoundTrip) {
  Request start;
  start.op = Op::kStart;
  start.on = true;
  start.adapter = "enp3s0.100";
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
  for (const Request& r : {start, promisc, reset, unreach, stop, stats}) {
    std::vector<uint8_t> b = EncodeRequest(r);
    Request back;
    std::string why;
    ASSERT_TRUE(ParseRequest(b.data(), b.size(), &back, &why)) << why;
    EXPECT_EQ(back.op, r.op);
    EXPECT_EQ(back.on, r.on);
    EXPECT_EQ(back.adapter, r.adapter);
    EXPECT_EQ(back.frame, r.frame);
  }
  // The frame number is little-endian on the wire.
  std::vector<uint8_t> b = EncodeRequest(reset);
  EXPECT_EQ(b, Bytes({1, 5, 8, 7, 6, 5, 4, 3, 2, 1}));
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
      {"header only half", Bytes({1})},
      {"other version", Bytes({2, 2})},
      {"version zero", Bytes({0, 4})},
      {"unknown op 0", Bytes({1, 0})},
      {"unknown op 7", Bytes({1, 7})},
      {"reply code as a request", Bytes({1, 0x84})},
      {"stop with a byte more", Bytes({1, 2, 0})},
      {"statistics with a byte more", Bytes({1, 4, 1})},
      {"promiscuous without its byte", Bytes({1, 3})},
      {"promiscuous 2", Bytes({1, 3, 2})},
      {"promiscuous with two bytes", Bytes({1, 3, 1, 1})},
      {"reset short", Bytes({1, 5, 1, 2, 3, 4, 5, 6, 7})},
      {"reset long", Bytes({1, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {"unreachable without a frame", Bytes({1, 6})},
      {"start without a name", Bytes({1, 1, 1, 0})},
      {"start promiscuous 2", StartOf("eth0", 2)},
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
  std::vector<uint8_t> fake = Bytes({1, 0x85, 0});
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

  // A failure's reason is text of one line, whatever bytes it came in.
  Reply fail{Op::kStart, Status::kPermission};
  fail.reason = "eth0: no\nrights\x1b[2J";
  b = EncodeReply(fail);
  ASSERT_TRUE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why)) << why;
  EXPECT_EQ(back.status, Status::kPermission);
  EXPECT_EQ(back.reason, "eth0: no rights [2J");
  b[2] = 9;
  EXPECT_FALSE(ParseReply(b.data(), b.size(), Op::kStart, &back, &why));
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
  EXPECT_FALSE(nv::helper::ValidStreamHeader({nv::helper::kMaxNoticeText + 1, nv::helper::kNoticeRecord, 0}));
}

}  // namespace
