// SPDX-License-Identifier: GPL-3.0-or-later
// The login detectors driven through the sink, frame by frame, as the
// capture thread would: each protocol's accepted and refused logins, and the
// ways TCP delivers a command (split, repeated, out of order, lost).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "capture/password/password_sink.h"
#include "tcp_builder.h"

namespace {

using nv::PasswordRecord;
using nv::PasswordSink;
using nv::testing::Conversation;
using nv::testing::Feed;
using nv::testing::Login;
using nv::testing::PollLogins;
using nv::testing::PollRecords;
using nv::testing::Segment;

const uint8_t kClient[4] = {10, 0, 0, 1};
const uint8_t kServer[4] = {10, 0, 0, 2};

struct Step {
  char side;  // 'C' client, 'S' server
  std::string data;
};

struct Case {
  const char* name;
  uint16_t port;
  std::vector<Step> steps;
  std::vector<Login> expected;
};

std::vector<Login> Converse(uint16_t port, const std::vector<Step>& steps, bool close = false) {
  PasswordSink sink;
  Conversation c(kClient, 40000, kServer, port);
  Feed(sink, c, c.Handshake());
  for (const Step& s : steps) {
    Segment seg = s.side == 'C' ? c.Client(s.data) : c.Server(s.data);
    Feed(sink, c, {seg});
  }
  if (close) Feed(sink, c, {c.ClientFin(), c.ServerFin()});
  return PollLogins(sink);
}

const std::string kIacLoginPrompt = std::string("\xff\xfd\x18\xff\xfb\x01\xff\xfa\x18\x01\xff\xf0", 12);

std::vector<Case> Cases() {
  return {
      {"FtpAccepted",
       21,
       {{'S', "220 FTP ready\r\n"}, {'C', "USER bob\r\n"}, {'S', "331 Password required\r\n"},
        {'C', "PASS secret\r\n"}, {'S', "230 Login successful.\r\n"}},
       {{"bob", false}}},
      {"FtpRefused",
       21,
       {{'S', "220 FTP ready\r\n"}, {'C', "USER bob\r\n"}, {'S', "331 Password required\r\n"},
        {'C', "PASS wrong\r\n"}, {'S', "530 Login incorrect.\r\n"}},
       {{"bob", true}}},
      // The verdict's bounds: 4xx refuses as 5xx does, 332 (account
      // needed) accepts the password as 2xx does; 3xx otherwise decides nothing.
      {"FtpRefusedWith4xx",
       21,
       {{'S', "220 FTP ready\r\n"}, {'C', "USER bob\r\n"}, {'S', "331 Password required\r\n"},
        {'C', "PASS wrong\r\n"}, {'S', "430 Invalid username or password\r\n"}},
       {{"bob", true}}},
      {"FtpRefusedWith400",
       21,
       {{'C', "USER bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS wrong\r\n"}, {'S', "400 no\r\n"}},
       {{"bob", true}}},
      {"FtpRefusedWith599",
       21,
       {{'C', "USER bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS wrong\r\n"}, {'S', "599 no\r\n"}},
       {{"bob", true}}},
      {"FtpAccountNeeded332Accepts",
       21,
       {{'C', "USER bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS secret\r\n"}, {'S', "332 Need account\r\n"}},
       {{"bob", false}}},
      {"Ftp399IsNoRefusal",
       21,
       {{'C', "USER bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS secret\r\n"}, {'S', "399 hm\r\n"}},
       {{"bob", false}}},
      {"FtpMultiLineWelcomeAndLowerCase",
       21,
       {{'C', "user bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "pass secret\r\n"},
        {'S', "230-Welcome\r\n230-to the server\r\n230 Logged in\r\n"}},
       {{"bob", false}}},
      {"FtpRetryAfterFailure",
       21,
       {{'C', "USER bob\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS a\r\n"}, {'S', "530 no\r\n"},
        {'C', "USER alice\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS b\r\n"}, {'S', "230 ok\r\n"}},
       {{"bob", true}, {"alice", false}}},
      {"FtpNoPasswordNeeded",
       21,
       {{'C', "USER bob\r\n"}, {'S', "230 User logged in\r\n"}},
       {}},
      {"FtpAfterAuthTlsNothingIsRead",
       21,
       {{'C', "AUTH TLS\r\n"}, {'S', "234 Proceed\r\n"}, {'C', "USER bob\r\nPASS secret\r\n"},
        {'S', "530 x\r\n"}},
       {}},
      {"FtpControlCharsLeaveTheUserName",
       21,
       {{'C', std::string("USER b\x01o\x7f" "b\r\n")}, {'S', "331 ok\r\n"}, {'C', "PASS x\r\n"},
        {'S', "230 ok\r\n"}},
       {{"bob", false}}},
      {"Pop3Accepted",
       110,
       {{'S', "+OK POP3 ready\r\n"}, {'C', "USER bob\r\n"}, {'S', "+OK\r\n"}, {'C', "PASS secret\r\n"},
        {'S', "+OK logged in\r\n"}},
       {{"bob", false}}},
      {"Pop3Refused",
       110,
       {{'S', "+OK POP3 ready\r\n"}, {'C', "USER bob\r\n"}, {'S', "+OK\r\n"}, {'C', "PASS wrong\r\n"},
        {'S', "-ERR authentication failed\r\n"}},
       {{"bob", true}}},
      {"Pop3CapaListDoesNotConfuseTheReplies",
       110,
       {{'S', "+OK ready\r\n"}, {'C', "CAPA\r\n"}, {'S', "+OK\r\nUSER\r\n-ERR-looking line\r\n.\r\n"},
        {'C', "USER bob\r\n"}, {'S', "+OK\r\n"}, {'C', "PASS x\r\n"}, {'S', "-ERR no\r\n"}},
       {{"bob", true}}},
      {"Pop3UserAndPassInOneSegment",
       110,
       {{'S', "+OK ready\r\n"}, {'C', "USER bob\r\nPASS secret\r\n"}, {'S', "+OK\r\n+OK\r\n"}},
       {{"bob", false}}},
      {"Pop3ApopRefusedIsAFailure",
       110,
       {{'S', "+OK <1.2@host>\r\n"}, {'C', "APOP bob c4c9334bac560ecc979e58001b3e22fb\r\n"},
        {'S', "-ERR permission denied\r\n"}},
       {{"bob", true}}},
      {"Pop3ApopAcceptedSendsNoPassword",
       110,
       {{'S', "+OK <1.2@host>\r\n"}, {'C', "APOP bob c4c9334bac560ecc979e58001b3e22fb\r\n"},
        {'S', "+OK maildrop\r\n"}},
       {}},
      {"Pop3AuthPlain",
       110,
       {{'S', "+OK ready\r\n"}, {'C', "AUTH PLAIN\r\n"}, {'S', "+ \r\n"}, {'C', "AGJvYgBzZWNyZXQ=\r\n"},
        {'S', "+OK\r\n"}},
       {{"bob", false}}},
      {"ImapLoginAccepted",
       143,
       {{'S', "* OK IMAP4rev1 ready\r\n"}, {'C', "a1 LOGIN bob secret\r\n"},
        {'S', "* CAPABILITY IMAP4rev1\r\na1 OK LOGIN completed\r\n"}},
       {{"bob", false}}},
      {"ImapLoginRefused",
       143,
       {{'S', "* OK ready\r\n"}, {'C', "a1 login bob wrong\r\n"}, {'S', "a1 NO [AUTHENTICATIONFAILED] nope\r\n"}},
       {{"bob", true}}},
      {"ImapLoginBad",
       143,
       {{'C', "x LOGIN bob\r\n"}, {'S', "x BAD missing\r\n"}, {'C', "y LOGIN bob pw\r\n"}, {'S', "y BAD no\r\n"}},
       {{"bob", true}}},
      {"ImapQuotedUserAndLiteralPassword",
       143,
       {{'C', "a2 LOGIN \"bob smith\" {6}\r\n"}, {'S', "+ Ready\r\n"}, {'C', "secret\r\n"},
        {'S', "a2 OK done\r\n"}},
       {{"bob smith", false}}},
      {"ImapLiteralUser",
       143,
       {{'C', "a3 LOGIN {3}\r\n"}, {'S', "+ go\r\n"}, {'C', "bob \"secret\"\r\n"}, {'S', "a3 NO bad\r\n"}},
       {{"bob", true}}},
      {"ImapOtherTagDoesNotDecide",
       143,
       {{'C', "a1 CAPABILITY\r\na2 LOGIN bob pw\r\n"}, {'S', "a1 OK done\r\n"}, {'S', "a2 NO failed\r\n"}},
       {{"bob", true}}},
      {"ImapAuthenticatePlain",
       143,
       {{'C', "a1 AUTHENTICATE PLAIN\r\n"}, {'S', "+ \r\n"}, {'C', "YWRtaW4AYm9iAHNlY3JldA==\r\n"},
        {'S', "a1 OK authenticated\r\n"}},
       {{"bob", false}}},
      {"ImapStartTlsEndsIt",
       143,
       {{'C', "a1 STARTTLS\r\n"}, {'S', "a1 OK begin\r\n"}, {'C', "a2 LOGIN bob secret\r\n"}, {'S', "a2 OK\r\n"}},
       {}},
      {"SmtpAuthPlainInline",
       25,
       {{'S', "220 mail ESMTP\r\n"}, {'C', "EHLO me\r\n"},
        {'S', "250-mail\r\n250-PIPELINING\r\n250 AUTH PLAIN LOGIN\r\n"}, {'C', "AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n"},
        {'S', "235 2.7.0 Authentication successful\r\n"}},
       {{"bob", false}}},
      {"SmtpAuthPlainNextLineRefused",
       587,
       {{'S', "220 mail\r\n"}, {'C', "EHLO me\r\n"}, {'S', "250 ok\r\n"}, {'C', "AUTH PLAIN\r\n"}, {'S', "334 \r\n"},
        {'C', "AGJvYgBzZWNyZXQ=\r\n"}, {'S', "535 5.7.8 Authentication credentials invalid\r\n"}},
       {{"bob", true}}},
      {"SmtpAuthLogin",
       587,
       {{'S', "220 mail\r\n"}, {'C', "EHLO me\r\n"}, {'S', "250 ok\r\n"}, {'C', "AUTH LOGIN\r\n"},
        {'S', "334 VXNlcm5hbWU6\r\n"}, {'C', "Ym9i\r\n"}, {'S', "334 UGFzc3dvcmQ6\r\n"}, {'C', "c2VjcmV0\r\n"},
        {'S', "235 ok\r\n"}},
       {{"bob", false}}},
      {"SmtpAuthLoginInitialUserRefused",
       25,
       {{'C', "EHLO me\r\n"}, {'S', "250 ok\r\n"}, {'C', "AUTH LOGIN Ym9i\r\n"}, {'S', "334 UGFzc3dvcmQ6\r\n"},
        {'C', "c2VjcmV0\r\n"}, {'S', "535 no\r\n"}},
       {{"bob", true}}},
      {"SmtpCancelledAuthIsNoAttempt",
       25,
       {{'C', "AUTH LOGIN\r\n"}, {'S', "334 VXNlcm5hbWU6\r\n"}, {'C', "*\r\n"}, {'S', "501 cancelled\r\n"}},
       {}},
      {"SmtpMessageBodyIsNotCommands",
       25,
       {{'C', "EHLO me\r\n"}, {'S', "250 ok\r\n"}, {'C', "MAIL FROM:<a@b>\r\n"}, {'S', "250 ok\r\n"},
        {'C', "RCPT TO:<c@d>\r\n"}, {'S', "250 ok\r\n"}, {'C', "DATA\r\n"}, {'S', "354 go\r\n"},
        {'C', "AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n.\r\n"}, {'S', "250 queued\r\n"}},
       {}},
      {"SmtpStartTlsEndsIt",
       587,
       {{'C', "STARTTLS\r\n"}, {'S', "220 go\r\n"}, {'C', "AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n"}, {'S', "235 ok\r\n"}},
       {}},
      {"TelnetAccepted",
       23,
       {{'S', kIacLoginPrompt + "Debian GNU/Linux 12\r\nhost login: "}, {'C', "\xff\xfb\x18"}, {'C', "b"},
        {'S', "b"}, {'C', "o"}, {'S', "o"}, {'C', "b"}, {'S', "b"}, {'C', "\r\n"}, {'S', "\r\nPassword: "},
        {'C', "s"}, {'C', "e"}, {'C', "c"}, {'C', "\r\n"},
        {'S', "\r\nLast login: Mon Dec 21 on pts/1\r\nThere were 2 failed login attempts.\r\nbob@host:~$ "}},
       {{"bob", false}}},
      {"TelnetRefused",
       23,
       {{'S', "login: "}, {'C', "bob\r\n"}, {'S', "bob\r\nPassword: "}, {'C', "wrong\r\n"},
        {'S', "\r\n"}, {'S', "Login incorrect\r\nhost login: "}},
       {{"bob", true}}},
      {"TelnetBackspaceAndShellPrompt",
       23,
       {{'S', "Username: "}, {'C', "bx\x7fo\bob\r"}, {'S', "\r\nPassword: "}, {'C', "pw\r"},
        {'S', "\r\nrouter> "}},
       {{"bob", false}}},
      {"HttpBasicRefused",
       80,
       {{'C', "GET /admin HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n"},
        {'S', "HTTP/1.1 401 Unauthorized\r\nContent-Length: 5\r\n\r\nnope!"}},
       {{"alice", true}}},
      {"HttpBasicAcceptedOnceForManyRequests",
       8080,
       {{'C', "GET / HTTP/1.1\r\nAuthorization: basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHTTP/\r\n0\r\n\r\n"},
        {'C', "GET /a.png HTTP/1.1\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 304 Not Modified\r\n\r\n"}},
       {{"bob", false}}},
      {"HttpChallengeWithoutCredentialsIsNoAttempt",
       80,
       {{'C', "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {'S', "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"},
        {'C', "GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
       {{"bob", false}}},
      {"HttpPipelinedVerdictsInOrder",
       80,
       {{'C', "POST /x HTTP/1.1\r\nContent-Length: 4\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\nabcd"
              "GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 No\r\nContent-Length: 3\r\n\r\nno!"
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}},
       {{"alice", true}, {"bob", false}}},
      {"HttpProxyAuthorizationRefused",
       8080,
       {{'C', "GET http://a/ HTTP/1.1\r\nProxy-Authorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}},
       {{"bob", true}}},
  };
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Detectors : public ::testing::TestWithParam<Case> {};

TEST_P(Detectors, ReportEachLoginAttempt) {
  const Case& c = GetParam();
  EXPECT_EQ(Converse(c.port, c.steps), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Detectors, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The record's layout: the client first, the server second, the service's
// port, the user; the password appears nowhere in the poll buffer.
TEST(PasswordRecords, ClientFirstServerSecondAndNoPassword) {
  PasswordSink sink;
  Conversation c(kClient, 40001, kServer, 21);
  Feed(sink, c, c.Handshake());
  Feed(sink, c, {c.Client("USER bob\r\n"), c.Server("331 ok\r\n"), c.Client("PASS hunter2xyz\r\n"),
                 c.Server("530 no\r\n")});
  std::vector<uint8_t> buf(nv::kAlarmBufferSize, 0xAA);
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  uint16_t n, pad;
  std::memcpy(&n, buf.data(), 2);
  std::memcpy(&pad, buf.data() + 2, 2);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(pad, 0);
  PasswordRecord r;
  std::memcpy(&r, buf.data() + 4, sizeof r);
  EXPECT_NE(r.failed, 0u);
  EXPECT_EQ(0, std::memcmp(r.first_ip, kClient, 4));
  EXPECT_EQ(0, std::memcmp(r.second_ip, kServer, 4));
  EXPECT_EQ(r.port, 21);
  EXPECT_EQ(nv::testing::UserOf(r), "bob");
  std::string bytes(reinterpret_cast<char*>(buf.data()), 4 + sizeof r);
  EXPECT_EQ(bytes.find("hunter2"), std::string::npos);
}

// The record carries the time its frames were seen (the capture's clock on
// a replay), whenever the poll comes.
TEST(PasswordRecords, CarryTheTimeTheirFramesWereSeen) {
  PasswordSink sink;
  Conversation c(kClient, 40002, kServer, 25);
  const int64_t t0 = 1700000000LL * 1000000 + 250000;
  Feed(sink, c, c.Handshake(), t0);
  Feed(sink, c, {c.Client("EHLO x\r\n"), c.Server("250 ok\r\n"), c.Client("AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n")},
       t0 + 2000000);
  Feed(sink, c, {c.Server("235 ok\r\n")}, t0 + 3000000);
  std::vector<uint8_t> buf(nv::kAlarmBufferSize, 0);
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  uint16_t n;
  std::memcpy(&n, buf.data(), 2);
  ASSERT_EQ(n, 1);
  PasswordRecord r;
  std::memcpy(&r, buf.data() + 4, sizeof r);
  EXPECT_EQ(nv::testing::UserOf(r), "bob");
  EXPECT_EQ(r.seen, 1700000003u);
}

TEST(PasswordRecords, UserNamesAreCutTo32BytesWithoutSplittingACharacter) {
  std::string exactly32(32, 'u');
  EXPECT_EQ(Converse(21, {{'C', "USER " + exactly32 + "\r\n"}, {'C', "PASS x\r\n"}, {'S', "331 ok\r\n230 ok\r\n"}}),
            (std::vector<Login>{{exactly32, false}}));
  // 31 ASCII bytes and a 2-byte character: the character does not fit.
  std::string longer = std::string(31, 'v') + "\xc3\xa9" + "tail";
  EXPECT_EQ(Converse(21, {{'C', "USER " + longer + "\r\n"}, {'C', "PASS x\r\n"}, {'S', "331 ok\r\n230 ok\r\n"}}),
            (std::vector<Login>{{std::string(31, 'v'), false}}));
}

// A password that went out without a verdict still went out in clear: the
// end of the session reports it (close, reset, eviction or ageing).
TEST(PasswordRecords, AttemptWithoutVerdictIsReportedWhenTheSessionEnds) {
  EXPECT_EQ(Converse(21, {{'C', "USER bob\r\n"}, {'C', "PASS x\r\n"}}, /*close=*/true),
            (std::vector<Login>{{"bob", false}}));

  PasswordSink sink;
  Conversation c(kClient, 40002, kServer, 110);
  Feed(sink, c, c.Handshake());
  Feed(sink, c, {c.Client("USER bob\r\nPASS x\r\n")});
  EXPECT_TRUE(PollLogins(sink).empty());
  Feed(sink, c, {c.ClientRst()});
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", false}}));
  EXPECT_EQ(sink.sessions(), 0u);
}

TEST(PasswordRecords, IdleSessionsAgeOutAndReportWhatTheyHeld) {
  PasswordSink sink(16, 10 * 1000000ll);
  Conversation c(kClient, 40003, kServer, 21);
  Feed(sink, c, c.Handshake(), 0);
  Feed(sink, c, {c.Client("USER bob\r\n"), c.Client("PASS x\r\n")}, 1000000);
  EXPECT_EQ(sink.sessions(), 1u);
  // Any later frame moves the clock; the idle session goes.
  Conversation other(kClient, 40004, kServer, 80);
  Feed(sink, other, other.Handshake(), 20 * 1000000ll);
  EXPECT_EQ(sink.sessions(), 1u);
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", false}}));
}

TEST(PasswordRecords, TheSessionTableStaysBounded) {
  PasswordSink sink(8, 300 * 1000000ll);
  for (uint16_t i = 0; i < 100; ++i) {
    Conversation c(kClient, static_cast<uint16_t>(20000 + i), kServer, 21);
    Feed(sink, c, c.Handshake());
    Feed(sink, c, {c.Client("USER u" + std::to_string(i) + "\r\n"), c.Client("PASS x\r\n")});
    EXPECT_LE(sink.sessions(), 8u);
  }
  // The 92 sessions that made room reported their attempts.
  EXPECT_EQ(PollLogins(sink).size(), 92u);
}

// Thousands of sessions at once, a third of them reset in a scattered order
// while the others wait for their verdicts: each survivor is still found by
// its own pair (the index keeps every key reachable as others leave it), and
// only they report.
TEST(PasswordRecords, ManySessionsAreFoundAsOthersEnd) {
  PasswordSink sink(4096, 300 * 1000000ll);
  constexpr int kConversations = 3000;
  std::vector<Conversation> conv;
  conv.reserve(kConversations);
  for (int i = 0; i < kConversations; ++i) {
    // Two servers, so keys differ in more than the client port.
    const uint8_t server[4] = {10, 0, 1, static_cast<uint8_t>(2 + i % 2)};
    conv.emplace_back(kClient, static_cast<uint16_t>(10000 + i), server, 21);
    Feed(sink, conv.back(), conv.back().Handshake());
    Feed(sink, conv.back(), {conv.back().Server("220 hi\r\n"), conv.back().Client("USER u" + std::to_string(i) + "\r\n")});
  }
  EXPECT_EQ(sink.sessions(), static_cast<size_t>(kConversations));
  for (int k = 0; k < kConversations; ++k) {
    const int i = (k * 7) % kConversations;  // 7 and 3000 share no factor: every one once
    if (i % 3 == 0) Feed(sink, conv[i], {conv[i].ClientRst()});
  }
  EXPECT_EQ(sink.sessions(), static_cast<size_t>(kConversations - kConversations / 3));
  for (int i = kConversations - 1; i >= 0; --i) {
    if (i % 3 == 0) continue;
    Feed(sink, conv[i], {conv[i].Server("331 ok\r\n"), conv[i].Client("PASS x\r\n"), conv[i].Server("230 ok\r\n")});
  }
  std::vector<std::string> users;
  for (;;) {
    std::vector<Login> batch = PollLogins(sink);
    if (batch.empty()) break;
    for (const Login& l : batch) {
      EXPECT_FALSE(l.failed) << l.user;
      users.push_back(l.user);
    }
  }
  std::vector<std::string> expect;
  for (int i = 0; i < kConversations; ++i)
    if (i % 3 != 0) expect.push_back("u" + std::to_string(i));
  std::sort(users.begin(), users.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(users, expect);
}

TEST(PasswordRecords, PollHandsOutAtMostWhatTheBufferHolds) {
  PasswordSink sink;
  for (uint16_t i = 0; i < 300; ++i) {
    Conversation c(kClient, static_cast<uint16_t>(30000 + i), kServer, 21);
    Feed(sink, c, {c.Client("USER u\r\nPASS x\r\n"), c.Server("530 no\r\n")});
  }
  std::vector<uint8_t> buf(nv::kAlarmBufferSize);
  uint32_t n = 0;
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  std::memcpy(&n, buf.data(), 4);
  EXPECT_EQ(n, 256u);
  ASSERT_TRUE(sink.Poll(buf.data(), 4 + 2 * sizeof(PasswordRecord) + 10));
  std::memcpy(&n, buf.data(), 4);
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(sink.Poll(buf.data(), static_cast<uint32_t>(buf.size())));
  std::memcpy(&n, buf.data(), 4);
  EXPECT_EQ(n, 42u);
  EXPECT_FALSE(sink.Poll(buf.data(), 3));
}

// ---- TCP delivery -------------------------------------------------------

struct Delivery {
  const char* name;
  // Builds the client's segments; the server's replies follow in order.
  std::vector<Segment> (*client)(Conversation&);
};

std::vector<Segment> SplitCommand(Conversation& c) {
  return {c.Client("US"), c.Client("ER bob\r\nPA"), c.Client("SS sec"), c.Client("ret\r\n")};
}
std::vector<Segment> Retransmitted(Conversation& c) {
  Segment u = c.Client("USER bob\r\n"), p = c.Client("PASS secret\r\n");
  return {u, u, p, p, u};
}
std::vector<Segment> Reordered(Conversation& c) {
  Segment a = c.Client("USER b"), b = c.Client("ob\r\nPASS s"), d = c.Client("ecret\r\n");
  return {d, b, a};
}
std::vector<Segment> OverlappingRetransmission(Conversation& c) {
  Segment whole = c.Client("USER bob\r\nPASS secret\r\n");
  Segment first = whole, second = whole;
  first.data = whole.data.substr(0, 7);  // "USER bo"
  second.seq = whole.seq + 4;
  second.data = whole.data.substr(4);    // " bob\r\nPASS secret\r\n"
  return {first, second, whole};
}

void PrintTo(const Delivery& d, std::ostream* os) { *os << d.name; }

class TcpDelivery : public ::testing::TestWithParam<Delivery> {};

TEST_P(TcpDelivery, CommandsArriveWholeAndOnce) {
  PasswordSink sink;
  Conversation c(kClient, 40100, kServer, 21);
  Feed(sink, c, c.Handshake());
  Feed(sink, c, {c.Server("220 hi\r\n")});
  Feed(sink, c, GetParam().client(c));
  Feed(sink, c, {c.Server("331 ok\r\n230 ok\r\n")});
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", false}}));
}

INSTANTIATE_TEST_SUITE_P(Segments, TcpDelivery,
                         ::testing::Values(Delivery{"SplitAcrossSegments", &SplitCommand},
                                           Delivery{"Retransmitted", &Retransmitted},
                                           Delivery{"Reordered", &Reordered},
                                           Delivery{"OverlappingRetransmission", &OverlappingRetransmission}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reordered verdict: the 530 arrives before the reply to USER.
TEST(TcpDelivery, ServerRepliesOutOfOrder) {
  PasswordSink sink;
  Conversation c(kClient, 40101, kServer, 21);
  Feed(sink, c, c.Handshake());
  Segment r1 = c.Server("331 ok\r\n"), r2 = c.Server("530 no\r\n");
  Feed(sink, c, {c.Client("USER bob\r\nPASS x\r\n"), r2, r1});
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", true}}));
}

// A segment the capture lost for good: once the peer acknowledges past the
// hole the stream goes on from the next command.
TEST(TcpDelivery, LostSegmentIsSkippedWhenThePeerAcknowledgesPastIt) {
  // Once bytes are lost the next decisive reply is the verdict, with the
  // same bounds as a paired one.
  const struct {
    const char* verdict;
    bool refused;
  } verdicts[] = {{"230 ok", false}, {"332 account", false}, {"430 no", true}, {"530 no", true}};
  for (const auto& v : verdicts) {
    SCOPED_TRACE(v.verdict);
    PasswordSink sink;
    Conversation c(kClient, 40102, kServer, 21);
    Feed(sink, c, c.Handshake());
    Segment lost = c.Client("NOOP\r\nUSER x");
    (void)lost;
    Segment rest = c.Client("yz\r\n");
    Segment user = c.Client("USER bob\r\n");
    Segment pass = c.Client("PASS x\r\n");
    Feed(sink, c, {rest, user, pass});
    EXPECT_TRUE(PollLogins(sink).empty());  // still waiting for the hole
    // Acknowledges everything; the replies to the lost NOOP and to both USERs
    // were lost with it or decide nothing (331).
    Feed(sink, c, {c.Server("331 ok\r\n331 ok\r\n" + std::string(v.verdict) + "\r\n")});
    EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", v.refused}}));
  }
}

TEST(TcpDelivery, OutOfOrderMemoryIsBounded) {
  PasswordSink sink;
  Conversation c(kClient, 40103, kServer, 80);
  Feed(sink, c, c.Handshake());
  Segment hole = c.Client("GET / HTTP/1.1\r\n");
  (void)hole;
  std::string junk(1000, 'x');
  for (int i = 0; i < 200; ++i) {
    Feed(sink, c, {c.Client(junk)});
    EXPECT_LE(sink.held_bytes(), nv::pw::TcpStream::kMaxHeldBytes);
  }
}

TEST(TcpDelivery, ClientPortReuseStartsANewSession) {
  PasswordSink sink;
  Conversation first(kClient, 40104, kServer, 21, 1000);
  Feed(sink, first, first.Handshake());
  Feed(sink, first, {first.Client("USER old\r\n")});
  Conversation second(kClient, 40104, kServer, 21, 777777);
  Feed(sink, second, second.Handshake());
  Feed(sink, second, {second.Client("USER bob\r\nPASS x\r\n"), second.Server("331 ok\r\n530 no\r\n")});
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", true}}));
}

TEST(TcpDelivery, SessionPickedUpInTheMiddle) {
  PasswordSink sink;
  Conversation c(kClient, 40105, kServer, 143);
  // No handshake seen: the monitor started while the session was open.
  Feed(sink, c, {c.Client("a1 LOGIN bob x\r\n"), c.Server("a1 OK\r\n")});
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", false}}));
}

// Accepted HTTP credentials repeated on a second connection within a minute
// are one alarm; a refusal is always reported.
TEST(TcpDelivery, HttpRepeatsAcrossConnectionsAreFolded) {
  PasswordSink sink;
  for (uint16_t i = 0; i < 3; ++i) {
    Conversation c(kClient, static_cast<uint16_t>(41000 + i), kServer, 80);
    Feed(sink, c, c.Handshake(), i * 1000000ll);
    Feed(sink, c,
         {c.Client("GET / HTTP/1.1\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"),
          c.Server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
          c.Client("GET / HTTP/1.1\r\nAuthorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n"),
          c.Server("HTTP/1.1 401 No\r\nContent-Length: 0\r\n\r\n")},
         i * 1000000ll);
  }
  EXPECT_EQ(PollLogins(sink), (std::vector<Login>{{"bob", false}, {"alice", true}, {"alice", true}, {"alice", true}}));
}

// On a port of no detector the first bytes decide: a TLS ClientHello or an
// SSH banner fits no clear-text protocol, and the session is dropped at once.
TEST(TcpDelivery, OtherPortsWhoseFirstBytesFitNoProtocolAreDropped) {
  PasswordSink sink;
  Conversation tls(kClient, 40106, kServer, 4433);
  Feed(sink, tls, tls.Handshake());
  EXPECT_EQ(sink.sessions(), 1u);  // watched until its first bytes come
  Feed(sink, tls, {tls.Client(std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11) + std::string(160, 'x'))});
  EXPECT_EQ(sink.sessions(), 0u);
  Conversation ssh(kClient, 40107, kServer, 2222);
  Feed(sink, ssh, ssh.Handshake());
  Feed(sink, ssh, {ssh.Server("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), ssh.Client("SSH-2.0-OpenSSH_9.2p1\r\n")});
  EXPECT_EQ(sink.sessions(), 0u);
  EXPECT_TRUE(PollLogins(sink).empty());
}

}  // namespace
