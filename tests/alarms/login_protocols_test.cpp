// SPDX-License-Identifier: GPL-3.0-or-later
// The login detectors of the protocols beyond the mail, file and terminal
// ones, driven through the sink frame by frame: each case accepted, refused
// or cut short, delivered whole, a byte per segment and with every segment
// sent twice, on its well-known port and on a port of no detector (where
// the first bytes must choose it). SNMP over UDP has tests of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/password/login_detector.h"
#include "capture/password/password_sink.h"
#include "tcp_builder.h"

namespace {

using nv::PasswordRecord;
using nv::PasswordSink;
using nv::testing::Conversation;
using nv::testing::Feed;
using nv::testing::Login;
using nv::testing::PollRecords;
using nv::testing::Segment;
using nv::testing::UserOf;

const uint8_t kClient[4] = {10, 0, 0, 1};
const uint8_t kServer[4] = {10, 0, 0, 2};

struct Step {
  char side;  // 'C' client, 'S' server
  std::string data;
};

struct Case {
  const char* name;
  const char* protocol;  // as the alarm names it
  uint16_t port;
  std::vector<Step> steps;
  std::vector<Login> expected;
  bool close = false;  // the session ends (FIN both ways) after the steps
};

std::string U16(size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; }
std::string U32(size_t n) { return U16(n >> 16) + U16(n & 0xFFFF); }
std::string Str16(const std::string& s) { return U16(s.size()) + s; }
std::string Ber(char tag, const std::string& v) { return std::string(1, tag) + static_cast<char>(v.size()) + v; }

// MQTT CONNECT with a client id, and a user and password when given.
std::string MqttConnect(int level, const std::string* user, const std::string* password) {
  uint8_t flags = 0x02 | (user ? 0x80 : 0) | (password ? 0x40 : 0);
  std::string body = Str16("MQTT") + static_cast<char>(level) + static_cast<char>(flags) + U16(60);
  if (level == 5) body += '\0';  // no properties
  body += Str16("client-1");
  if (user) body += Str16(*user);
  if (password) body += Str16(*password);
  return std::string(1, '\x10') + static_cast<char>(body.size()) + body;
}

std::string PgStartup(const std::string& user) {
  std::string body = U32(0x00030000) + "user" + '\0' + user + '\0' + "database" + '\0' + "sales" + '\0' + '\0';
  return U32(body.size() + 4) + body;
}
std::string PgMessage(char type, const std::string& body) { return std::string(1, type) + U32(body.size() + 4) + body; }
const std::string kPgAskClear = PgMessage('R', U32(3));
const std::string kPgOk = PgMessage('R', U32(0));
std::string PgPassword(const std::string& p) { return PgMessage('p', p + '\0'); }
const std::string kPgBadPassword =
    PgMessage('E', std::string("SFATAL") + '\0' + "C28P01" + '\0' + "Mpassword authentication failed" + '\0' + '\0');

std::string LdapBind(int id, const std::string& dn, const std::string& password) {
  std::string bind = Ber('\x02', "\x03") + Ber('\x04', dn) + Ber('\x80', password);
  return Ber('\x30', Ber('\x02', std::string(1, static_cast<char>(id))) + Ber('\x60', bind));
}
std::string LdapBindResult(int id, int code) {
  std::string r = Ber('\x0a', std::string(1, static_cast<char>(code))) + Ber('\x04', "") + Ber('\x04', "");
  return Ber('\x30', Ber('\x02', std::string(1, static_cast<char>(id))) + Ber('\x61', r));
}

std::string Form(const std::string& fields, const std::string& path = "/login") {
  return "POST " + path + " HTTP/1.1\r\nHost: intranet\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(fields.size()) + "\r\n\r\n" + fields;
}
std::string Redirect(const std::string& to) {
  return "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}

const std::string kUser = "dave", kPass = "pw";
const std::string kIac = "\xff\xfd\x18\xff\xfb\x01";

std::vector<Case> Cases() {
  return {
      // Redis: both AUTH forms, inline and RESP, HELLO, and commands ahead of the replies.
      {"RedisAuthAccepted", "Redis", 6379,
       {{'C', "*2\r\n$4\r\nAUTH\r\n$6\r\nsecret\r\n"}, {'S', "+OK\r\n"}}, {{"default", false}}},
      {"RedisUserAuthRefused", "Redis", 6379,
       {{'C', "*3\r\n$4\r\nAUTH\r\n$5\r\nalice\r\n$5\r\nwrong\r\n"},
        {'S', "-WRONGPASS invalid username-password pair or user is disabled.\r\n"}},
       {{"alice", true}}},
      {"RedisInlineAuth", "Redis", 6379, {{'C', "AUTH bob secret\r\n"}, {'S', "+OK\r\n"}}, {{"bob", false}}},
      {"RedisPipelinedAuthGetsItsOwnReply", "Redis", 6379,
       {{'C', "*1\r\n$4\r\nPING\r\n*2\r\n$4\r\nAUTH\r\n$1\r\nx\r\n*2\r\n$3\r\nGET\r\n$1\r\nk\r\n"},
        {'S', "+PONG\r\n-ERR invalid password\r\n$-1\r\n"}},
       {{"default", true}}},
      {"RedisHelloWithAuth", "Redis", 6379,
       {{'C', "*5\r\n$5\r\nHELLO\r\n$1\r\n3\r\n$4\r\nAUTH\r\n$5\r\ncarol\r\n$3\r\npw1\r\n"},
        {'S', "%2\r\n$6\r\nserver\r\n$5\r\nredis\r\n$5\r\nproto\r\n:3\r\n"}},
       {{"carol", false}}},
      {"RedisNoReplyIsStillClearText", "Redis", 6379, {{'C', "AUTH secret\r\n"}}, {{"default", false}}, true},
      // MQTT 3.1.1 and 5.
      {"MqttAccepted", "MQTT", 1883, {{'C', MqttConnect(4, &kUser, &kPass)}, {'S', std::string("\x20\x02\x00\x00", 4)}},
       {{"dave", false}}},
      {"MqttNotAuthorised", "MQTT", 1883, {{'C', MqttConnect(4, &kUser, &kPass)}, {'S', std::string("\x20\x02\x00\x05", 4)}},
       {{"dave", true}}},
      {"Mqtt5BadUserNameOrPassword", "MQTT", 1883,
       {{'C', MqttConnect(5, &kUser, &kPass)}, {'S', std::string("\x20\x03\x00\x86\x00", 5)}}, {{"dave", true}}},
      {"MqttWithoutPasswordIsNoLogin", "MQTT", 1883,
       {{'C', MqttConnect(4, &kUser, nullptr)}, {'S', std::string("\x20\x02\x00\x00", 4)}}, {}},
      // PostgreSQL: clear text asked, accepted and refused; MD5 raises nothing; after SSL refused.
      {"PostgresClearTextAccepted", "PostgreSQL", 5432,
       {{'C', PgStartup("erin")}, {'S', kPgAskClear}, {'C', PgPassword("secret")}, {'S', kPgOk}}, {{"erin", false}}},
      {"PostgresClearTextRefused", "PostgreSQL", 5432,
       {{'C', PgStartup("erin")}, {'S', kPgAskClear}, {'C', PgPassword("wrong")}, {'S', kPgBadPassword}},
       {{"erin", true}}},
      {"PostgresMd5SendsNoPassword", "PostgreSQL", 5432,
       {{'C', PgStartup("erin")}, {'S', PgMessage('R', U32(5) + "salt")}, {'C', PgPassword("md5abcdef")}, {'S', kPgOk}},
       {}},
      {"PostgresAfterSslRefused", "PostgreSQL", 5432,
       {{'C', U32(8) + U32(80877103)}, {'S', "N"}, {'C', PgStartup("fred")}, {'S', kPgAskClear},
        {'C', PgPassword("pw")}, {'S', kPgOk}},
       {{"fred", false}}},
      {"PostgresAfterSslAcceptedNothingIsRead", "PostgreSQL", 5432,
       {{'C', U32(8) + U32(80877103)}, {'S', "S"}, {'C', PgStartup("fred")}, {'S', kPgAskClear},
        {'C', PgPassword("pw")}, {'S', kPgOk}},
       {}},
      // LDAP simple bind, matched by message id.
      {"LdapBindAccepted", "LDAP", 389, {{'C', LdapBind(1, "cn=frank,dc=example", "secret")}, {'S', LdapBindResult(1, 0)}},
       {{"cn=frank,dc=example", false}}},
      {"LdapInvalidCredentials", "LDAP", 389,
       {{'C', LdapBind(1, "cn=frank,dc=example", "wrong")}, {'S', LdapBindResult(1, 49)}},
       {{"cn=frank,dc=example", true}}},
      {"LdapTwoBindsAnsweredInTurn", "LDAP", 389,
       {{'C', LdapBind(1, "cn=a", "x") + LdapBind(2, "cn=b", "y")}, {'S', LdapBindResult(1, 49) + LdapBindResult(2, 0)}},
       {{"cn=a", true}, {"cn=b", false}}},
      {"LdapAnonymousBindIsNoLogin", "LDAP", 389, {{'C', LdapBind(1, "", "")}, {'S', LdapBindResult(1, 0)}}, {}},
      // IRC: connection password and operator rights.
      {"IrcPassAccepted", "IRC", 6667,
       {{'C', "PASS secret\r\nNICK gina\r\nUSER gina 0 * :Gina\r\n"}, {'S', ":irc.example 001 gina :Welcome\r\n"}},
       {{"gina", false}}},
      {"IrcPassRefused", "IRC", 6667,
       {{'C', "PASS wrong\r\nNICK gina\r\nUSER gina 0 * :Gina\r\n"},
        {'S', ":irc.example 464 gina :Password incorrect\r\nERROR :Closing Link: gina (Bad Password)\r\n"}},
       {{"gina", true}}},
      {"IrcOperAcceptedAndRefused", "IRC", 6667,
       {{'C', "NICK gina\r\nUSER gina 0 * :Gina\r\n"}, {'S', ":irc.example 001 gina :Welcome\r\n"},
        {'C', "OPER admin wrong\r\n"}, {'S', ":irc.example 464 gina :Password incorrect\r\n"},
        {'C', "OPER admin right\r\n"}, {'S', ":irc.example 381 gina :You are now an IRC operator\r\n"},
        {'C', "OPER other pw\r\n"}, {'S', ":irc.example 491 gina :No O-lines for your host\r\n"}},
       {{"admin", true}, {"admin", false}, {"other", true}}},
      // NNTP.
      {"NntpAccepted", "NNTP", 119,
       {{'S', "200 news.example ready\r\n"}, {'C', "AUTHINFO USER hank\r\n"}, {'S', "381 Password required\r\n"},
        {'C', "AUTHINFO PASS pw\r\n"}, {'S', "281 Authentication accepted\r\n"}},
       {{"hank", false}}},
      {"NntpRefusedAfterAList", "NNTP", 119,
       {{'S', "200 ready\r\n"}, {'C', "CAPABILITIES\r\n"}, {'S', "101 Capability list:\r\nVERSION 2\r\n481 x\r\n.\r\n"},
        {'C', "AUTHINFO USER hank\r\nAUTHINFO PASS bad\r\n"}, {'S', "381 more\r\n481 Authentication failed\r\n"}},
       {{"hank", true}}},
      // SOCKS5 user name and password.
      {"Socks5Accepted", "SOCKS5", 1080,
       {{'C', std::string("\x05\x01\x02", 3)}, {'S', std::string("\x05\x02", 2)},
        {'C', std::string("\x01\x04ivan\x02pw", 9)}, {'S', std::string("\x01\x00", 2)}},
       {{"ivan", false}}},
      {"Socks5Refused", "SOCKS5", 1080,
       {{'C', std::string("\x05\x02\x00\x02", 4)}, {'S', std::string("\x05\x02", 2)},
        {'C', std::string("\x01\x04ivan\x02no", 9)}, {'S', std::string("\x01\x01", 2)}},
       {{"ivan", true}}},
      {"Socks5WithoutAuthenticationIsNoLogin", "SOCKS5", 1080,
       {{'C', std::string("\x05\x02\x00\x02", 4)}, {'S', std::string("\x05\x00", 2)},
        {'C', std::string("\x05\x01\x00\x01\x0a\x00\x00\x03\x00\x50", 10)}},
       {}, true},
      // rlogin: a password prompt, or a trusted host without one.
      {"RloginAccepted", "rlogin", 513,
       {{'C', std::string("\0judy\0judy\0xterm/38400\0", 23)}, {'S', std::string("\0", 1)}, {'S', "Password: "},
        {'C', "secret\r"}, {'S', "\r\nLast login: Mon Jan  4 09:00\r\njudy@host:~$ "}},
       {{"judy", false}}},
      {"RloginRefused", "rlogin", 513,
       {{'C', std::string("\0judy\0judy\0xterm/38400\0", 23)}, {'S', std::string("\0", 1)}, {'S', "Password: "},
        {'C', "wrong\r"}, {'S', "\r\nLogin incorrect\r\n"}},
       {{"judy", true}}},
      {"RloginTrustedHostSendsNoPassword", "rlogin", 513,
       {{'C', std::string("\0judy\0judy\0xterm/38400\0", 23)}, {'S', std::string("\0", 1)},
        {'S', "Last login: Mon Jan  4 09:00\r\njudy@host:~$ "}},
       {}},
      // HTTP form posts.
      {"HttpFormRedirectedHome", "HTTP", 80, {{'C', Form("username=kim&password=s3cret")}, {'S', Redirect("/home")}},
       {{"kim", false}}},
      {"HttpFormRedirectedBackToTheLogin", "HTTP", 80,
       {{'C', Form("username=kim&password=bad")}, {'S', Redirect("/login?error=1")}}, {{"kim", true}}},
      {"HttpFormForbidden", "HTTP", 80,
       {{'C', Form("log=leo&pwd=x&wp-submit=Log+In", "/wp-login.php")},
        {'S', "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}},
       {{"leo", true}}},
      {"HttpFormEncodedUser", "HTTP", 80,
       {{'C', Form("email=mia%40example.org&passwd=pw")}, {'S', "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}},
       {{"mia@example.org", false}}},
      {"HttpFormWithoutPasswordIsNoLogin", "HTTP", 80,
       {{'C', Form("q=search&user=kim")}, {'S', Redirect("/results")}}, {}},
      // The older protocols, to be found on other ports by their first bytes.
      {"FtpAfterAGreeting", "FTP", 21,
       {{'S', "220 (vsFTPd 3.0.3)\r\n"}, {'C', "USER bob\r\n"}, {'S', "331 Please specify the password.\r\n"},
        {'C', "PASS x\r\n"}, {'S', "230 Login successful.\r\n"}},
       {{"bob", false}}},
      {"FtpPipelinedVerdictsStayWithTheirCommands", "FTP", 21,
       {{'S', "220 ready\r\n"}, {'C', "USER a\r\nPASS x\r\n"}, {'S', "331 ok\r\n"}, {'C', "USER b\r\nPASS y\r\n"},
        {'S', "530 Login incorrect.\r\n331 ok\r\n230 ok\r\n"}},
       {{"a", true}, {"b", false}}},
      {"FtpFourHundredRefuses", "FTP", 21,
       {{'S', "220 ready\r\n"}, {'C', "USER a\r\n"}, {'S', "331 ok\r\n"}, {'C', "PASS x\r\n"},
        {'S', "421 Service not available\r\n"}},
       {{"a", true}}},
      {"Pop3PipelinedVerdictsStayWithTheirCommands", "POP3", 110,
       {{'S', "+OK ready\r\n"}, {'C', "USER a\r\nPASS x\r\nUSER b\r\nPASS y\r\n"},
        {'S', "+OK\r\n-ERR no\r\n+OK\r\n+OK logged in\r\n"}},
       {{"a", true}, {"b", false}}},
      {"SmtpAuthPlain", "SMTP", 25,
       {{'S', "220 mail.example ESMTP Postfix\r\n"}, {'C', "EHLO pc\r\n"}, {'S', "250-mail\r\n250 AUTH PLAIN\r\n"},
        {'C', "AUTH PLAIN AGRhdmUAc2VjcmV0\r\n"}, {'S', "235 2.7.0 Authentication successful\r\n"}},
       {{"dave", false}}},
      {"ImapLogin", "IMAP4", 143,
       {{'S', "* OK IMAP4rev1 ready\r\n"}, {'C', "a1 LOGIN nina secret\r\n"}, {'S', "a1 NO [AUTHENTICATIONFAILED]\r\n"}},
       {{"nina", true}}},
      {"TelnetAfterNegotiation", "Telnet", 23,
       {{'S', kIac + "Debian GNU/Linux 12\r\nhost login: "}, {'C', "oscar\r\n"}, {'S', "Password: "},
        {'C', "secret\r\n"}, {'S', "\r\nLast login: today\r\n$ "}},
       {{"oscar", false}}},
      {"HttpBasic", "HTTP", 80,
       {{'C', "GET / HTTP/1.1\r\nHost: x\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n\r\n"},
        {'S', "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}},
       {{"bob", true}}},
  };
}

enum class Delivery { kWhole, kByteBySegment, kEverySegmentTwice };
struct Param {
  Case c;
  Delivery delivery;
  bool other_port;
};

std::vector<Param> Params() {
  std::vector<Param> v;
  for (const Case& c : Cases())
    for (Delivery d : {Delivery::kWhole, Delivery::kByteBySegment, Delivery::kEverySegmentTwice})
      for (bool other : {false, true}) v.push_back({c, d, other});
  return v;
}

class LoginProtocols : public ::testing::TestWithParam<Param> {};

TEST_P(LoginProtocols, VerdictUserAndProtocol) {
  const Param& p = GetParam();
  const uint16_t port = p.other_port ? static_cast<uint16_t>(20000 + p.c.port) : p.c.port;
  PasswordSink sink;
  Conversation conv(kClient, 40000, kServer, port);
  Feed(sink, conv, conv.Handshake());
  for (const Step& s : p.c.steps) {
    std::vector<std::string> pieces;
    if (p.delivery == Delivery::kByteBySegment)
      for (char ch : s.data) pieces.emplace_back(1, ch);
    else
      pieces.push_back(s.data);
    for (const std::string& piece : pieces) {
      Segment seg = s.side == 'C' ? conv.Client(piece) : conv.Server(piece);
      Feed(sink, conv, {seg});
      if (p.delivery == Delivery::kEverySegmentTwice) Feed(sink, conv, {seg});
    }
  }
  if (p.c.close) Feed(sink, conv, {conv.ClientFin(), conv.ServerFin()});
  std::vector<Login> got;
  for (const PasswordRecord& r : PollRecords(sink)) {
    got.push_back({UserOf(r), r.failed != 0});
    EXPECT_EQ(nv::pw::ProtocolName(r.protocol), p.c.protocol);
    EXPECT_EQ(r.port, port);
  }
  EXPECT_EQ(got, p.c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoginProtocols, ::testing::ValuesIn(Params()), [](const auto& info) {
  const Param& p = info.param;
  const char* d = p.delivery == Delivery::kWhole ? "Whole" : p.delivery == Delivery::kByteBySegment ? "ByteBySegment"
                                                                                                     : "EverySegmentTwice";
  return std::string(p.c.name) + "_" + d + (p.other_port ? "_OtherPort" : "");
});

// Undecided sessions have a table of their own: a scan of a thousand ports
// does not push out a session that waits for its verdict.
TEST(LoginProtocolsTable, AScanDoesNotPushOutAWaitingLogin) {
  PasswordSink sink;
  Conversation ftp(kClient, 41000, kServer, 21);
  Feed(sink, ftp, ftp.Handshake());
  Feed(sink, ftp, {ftp.Server("220 ready\r\n"), ftp.Client("USER bob\r\n"), ftp.Server("331 ok\r\n"),
                   ftp.Client("PASS x\r\n")});
  for (uint16_t i = 0; i < 5000; ++i) {
    Conversation scan(kClient, 42000, kServer, static_cast<uint16_t>(10000 + i));
    Feed(sink, scan, {scan.Handshake()[0]});
  }
  EXPECT_LE(sink.sessions(), nv::pw::SessionTable::kMaxUndecided + 1);
  Feed(sink, ftp, {ftp.Server("530 no\r\n")});
  EXPECT_EQ(nv::testing::PollLogins(sink), (std::vector<Login>{{"bob", true}}));
}

// --- SNMP ---------------------------------------------------------------

std::string SnmpMessage(int version, const std::string& community, char pdu_type, int request_id) {
  std::string varbinds = Ber('\x30', Ber('\x30', Ber('\x06', "\x2b\x06\x01\x02\x01\x01\x05\x00") + Ber('\x05', "")));
  std::string pdu = Ber('\x02', std::string(1, static_cast<char>(request_id))) + Ber('\x02', std::string(1, '\0')) +
                    Ber('\x02', std::string(1, '\0')) + varbinds;
  return Ber('\x30', Ber('\x02', std::string(1, static_cast<char>(version))) + Ber('\x04', community) +
                         Ber(pdu_type, pdu));
}
std::string SnmpV1AuthFailureTrap(const std::string& community) {
  std::string pdu = Ber('\x06', "\x2b\x06\x01\x04\x01") + Ber('\x40', std::string("\x0a\x00\x00\x02", 4)) +
                    Ber('\x02', "\x04") + Ber('\x02', std::string(1, '\0')) + Ber('\x43', "\x01") + Ber('\x30', "");
  return Ber('\x30', Ber('\x02', std::string(1, '\0')) + Ber('\x04', community) + Ber('\xa4', pdu));
}

struct Udp {
  bool to_agent;
  std::string payload;
  int64_t ts_usec;
  uint16_t agent_port = 161;
};

std::vector<PasswordRecord> FeedUdp(PasswordSink& sink, const std::vector<Udp>& datagrams, bool end = false) {
  for (const Udp& d : datagrams) {
    nv::FrameView f;
    f.ts_usec = d.ts_usec;
    f.has_ipv4 = true;
    f.ip_proto = 17;
    f.is_udp = true;
    std::memcpy(f.src_ip, d.to_agent ? kClient : kServer, 4);
    std::memcpy(f.dst_ip, d.to_agent ? kServer : kClient, 4);
    f.src_port = d.to_agent ? 50000 : d.agent_port;
    f.dst_port = d.to_agent ? d.agent_port : 50000;
    if (!d.to_agent && d.agent_port == 162) {  // a trap goes from the agent to the manager's 162
      f.src_port = 50001;
      f.dst_port = 162;
    }
    f.payload = reinterpret_cast<const uint8_t*>(d.payload.data());
    f.payload_len = static_cast<uint32_t>(d.payload.size());
    f.caplen = f.wirelen = 42 + f.payload_len;
    sink.OnFrame(f);
  }
  if (end) sink.EndSessions();
  return PollRecords(sink);
}

struct SnmpCase {
  const char* name;
  std::vector<Udp> datagrams;
  bool end;
  std::vector<Login> expected;
};

const int64_t kSec = 1000000;
std::vector<SnmpCase> SnmpCases() {
  const std::string get = SnmpMessage(1, "public", '\xa0', 7), answer = SnmpMessage(1, "public", '\xa2', 7);
  const std::string wrong = SnmpMessage(1, "secret1", '\xa0', 9);
  const std::string later = SnmpMessage(1, "other", '\xa0', 11);
  std::vector<Udp> walk;
  for (int i = 0; i < 100; ++i) {
    walk.push_back({true, SnmpMessage(1, "public", '\xa1', i), i * 1000});
    walk.push_back({false, SnmpMessage(1, "public", '\xa2', i), i * 1000 + 500});
  }
  return {
      {"ResponseAccepts", {{true, get, 0}, {false, answer, 1000}}, false, {{"community: 6 characters", false}}},
      {"NoResponseWithinTheTimeoutRefuses", {{true, wrong, 0}, {true, wrong, 1 * kSec}, {true, later, 6 * kSec}},
       false, {{"community: 7 characters", true}}},
      {"AnAuthenticationFailureTrapRefusesAtOnce",
       {{true, wrong, 0}, {false, SnmpV1AuthFailureTrap("traps"), 1000, 162}}, false,
       {{"community: 7 characters", true}}},
      {"AWalkIsOneAlarm", walk, false, {{"community: 6 characters", false}}},
      {"UnansweredAtTheEndIsRefused", {{true, wrong, 0}}, true, {{"community: 7 characters", true}}},
      {"Version1Too", {{true, SnmpMessage(0, "public", '\xa0', 3), 0}, {false, SnmpMessage(0, "public", '\xa2', 3), 10}},
       false, {{"community: 6 characters", false}}},
      {"Version3IsNotACommunity", {{true, SnmpMessage(3, "public", '\xa0', 3), 0}}, true, {}},
      {"AnAgentOnAnotherPort", {{true, get, 0, 1161}, {false, answer, 1000, 1161}}, false,
       {{"community: 6 characters", false}}},
      {"CutShortIsIgnored", {{true, get.substr(0, get.size() - 3), 0}}, true, {}},
  };
}

class SnmpCommunities : public ::testing::TestWithParam<SnmpCase> {};

TEST_P(SnmpCommunities, VerdictAndLength) {
  PasswordSink sink;
  std::vector<Login> got;
  for (const PasswordRecord& r : FeedUdp(sink, GetParam().datagrams, GetParam().end)) {
    got.push_back({UserOf(r), r.failed != 0});
    EXPECT_EQ(nv::pw::ProtocolName(r.protocol), "SNMP");
    EXPECT_EQ(std::string(r.user).find("public"), std::string::npos);  // the community itself is never kept
  }
  EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnmpCommunities, ::testing::ValuesIn(SnmpCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
