// SPDX-License-Identifier: GPL-3.0-or-later
// The forms an alarm takes on its way out: the syslog line, the JSON
// document, the mail message; and the checks on the configuration.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "delivery/alarm_formats.h"
#include "delivery/delivery_config.h"
#include "tests/base/test_home.h"
#include "tests/delivery/delivery_test_util.h"

namespace nv {
namespace {

using testing::Alarm;

std::string FromBase64(std::string_view s) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : s) {
    int d;
    if (c >= 'A' && c <= 'Z')
      d = c - 'A';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      d = c - '0' + 52;
    else if (c == '+')
      d = 62;
    else if (c == '/')
      d = 63;
    else
      continue;
    v = (v << 6) | d;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// Decodes a header value of =?UTF-8?B?...?= words, folded or not.
std::string DecodeWords(const std::string& value, bool* only_words) {
  std::string out;
  *only_words = true;
  size_t at = 0;
  while (at < value.size()) {
    if (value[at] == ' ' || value[at] == '\r' || value[at] == '\n') {
      ++at;
      continue;
    }
    if (value.compare(at, 10, "=?UTF-8?B?") != 0) {
      *only_words = false;
      return out;
    }
    const size_t end = value.find("?=", at + 10);
    if (end == std::string::npos || end - at + 2 > 75) {
      *only_words = false;
      return out;
    }
    out += FromBase64(value.substr(at + 10, end - at - 10));
    at = end + 2;
  }
  return out;
}

TEST(AlarmFormats, SyslogLineHasTheAlarmsPriorityTimeAndText) {
  struct Case {
    uint8_t severity;
    int pri;
  } cases[] = {{5, 26}, {4, 27}, {3, 28}, {2, 29}, {1, 30}};
  AlarmContext c{"netvane-probe", "lab", "box.example", 7, 4242};
  for (const auto& k : cases) {
    const std::string line = SyslogLine(Alarm(k.severity, "Clear text password from 10.0.0.1", 1799990000), c);
    EXPECT_EQ(line, "<" + std::to_string(k.pri) +
                        ">1 2027-01-15T05:13:20Z box.example netvane-probe 4242 alarm [meta sequenceId=\"7\"] "
                        "\xEF\xBB\xBF"
                        "Clear text password from 10.0.0.1")
        << int(k.severity);
  }
  // Header fields never carry a space or a control character.
  AlarmContext odd{"net vane", "", "", 1, 1};
  EXPECT_EQ(SyslogLine(Alarm(5, "x"), odd).substr(0, 37), "<26>1 2027-01-15T05:13:20Z - netvane ");
}

TEST(AlarmFormats, LocalSocketLineIsTheCLibrarysForm) {
  const char* tz = std::getenv("TZ");
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  AlarmContext c{"netvane-probe", "lab", "box", 7, 4242};
  EXPECT_EQ(LocalSyslogLine(Alarm(5, "Clear text password", 1799990000), c),
            "<26>Jan 15 05:13:20 netvane-probe[4242]: Clear text password");
  EXPECT_EQ(LocalSyslogLine(Alarm(2, "x", 1799990000 - 14 * 86400), c), "<29>Jan  1 05:13:20 netvane-probe[4242]: x");
  if (tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(AlarmFormats, OctetCountingCountsBytesNotCharacters) {
  EXPECT_EQ(OctetCounted("abc"), "3 abc");
  EXPECT_EQ(OctetCounted("K\xC3\xA4se"), "5 K\xC3\xA4se");
  EXPECT_EQ(OctetCounted(""), "0 ");
}

TEST(AlarmFormats, JsonStringEscapesWhatJsonRequiresAndKeepsUtf8) {
  const std::map<std::string, std::string> cases = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"K\xC3\xA4se \xE2\x9C\x93 \xF0\x9F\x94\x91", "\"K\xC3\xA4se \xE2\x9C\x93 \xF0\x9F\x94\x91\""},
      {"</script>", "\"</script>\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(JsonString(in), want) << in;
}

TEST(AlarmFormats, AlarmJsonCarriesEveryFieldAndAnOldLogsTextAsUtf8) {
  AlarmContext c{"netvane-probe", "lab \"1\"", "box", 3, 1, "0123abcd0123abcd"};
  // 0xE4 is an older log's 8-bit text (Windows-1252 for a-umlaut).
  AlarmRecord a = Alarm(2, "Failed login for K\xE4se", 1799990000);
  a.MinuteOnly = 1;
  EXPECT_EQ(AlarmJson(a, c),
            "{\"source\":\"netvane-probe\",\"probe\":\"lab \\\"1\\\"\",\"host\":\"box\",\"id\":\"0123abcd0123abcd-3\","
            "\"sequence\":3,"
            "\"severity\":2,\"time\":\"2027-01-15T05:13:20Z\",\"time_stamp\":1799990000,\"minute_only\":true,"
            "\"message\":\"Failed login for K\xC3\xA4se\"}");
}

TEST(AlarmFormats, EncodedWordsDecodeToTheTextAndStayShort) {
  const std::string texts[] = {
      "",
      "short",
      std::string(200, 'x'),
      // Two- to four-byte characters across the word boundaries.
      "\xC3\xA4\xE2\x9C\x93\xF0\x9F\x94\x91 " + std::string(44, 'y') + "\xE2\x9C\x93\xE2\x9C\x93\xE2\x9C\x93",
      "ends the header?\r\nBcc: victim@example.org\r\n\r\nbody",
  };
  for (const auto& t : texts) {
    const std::string w = EncodedWords(t);
    bool only_words;
    EXPECT_EQ(DecodeWords(w, &only_words), t);
    EXPECT_TRUE(only_words) << w;
    // Folded lines only: every CRLF is followed by a space.
    for (size_t i = w.find("\r\n"); i != std::string::npos; i = w.find("\r\n", i + 2)) {
      ASSERT_LT(i + 2, w.size());
      EXPECT_EQ(w[i + 2], ' ');
    }
    // Each word decodes on its own to whole characters.
    for (size_t at = w.find("=?UTF-8?B?"); at != std::string::npos; at = w.find("=?UTF-8?B?", at + 1)) {
      const std::string one = FromBase64(w.substr(at + 10, w.find("?=", at) - at - 10));
      if (!one.empty()) EXPECT_NE(static_cast<uint8_t>(one[0]) & 0xC0, 0x80) << t;
    }
  }
}

// The message's header lines, unfolded, by name.
std::vector<std::pair<std::string, std::string>> Headers(const std::string& message) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string head = message.substr(0, message.find("\r\n\r\n"));
  size_t at = 0;
  while (at < head.size()) {
    size_t end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    if (!line.empty() && line[0] == ' ' && !out.empty()) {
      out.back().second += line;
    } else {
      const size_t colon = line.find(':');
      out.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 2));
    }
    at = end + 2;
  }
  return out;
}

TEST(AlarmFormats, MailHeadersCannotBeForgedFromTheAlarmText) {
  // The text reaches the record as a detector wrote it; whatever it holds,
  // the header section keeps the program's own fields only.
  AlarmRecord a{};
  a.Severity = 5;
  a.TimeStamp = 1799990000;
  const char evil[] = "user\r\nBcc: victim@example.org\nSubject: forged\r\n\r\n.\r\nMAIL FROM:<x@y>";
  std::memcpy(a.Description, evil, sizeof evil);
  AlarmContext c{"netvane-probe", "lab", "box.example", 9, 77, "feedc0de"};
  const std::string m = AlarmMail(a, c, "probe@example.org", {"a@example.org", "b@example.org"}, 1799990000);
  std::vector<std::string> names;
  std::string subject;
  for (const auto& [name, value] : Headers(m)) {
    names.push_back(name);
    if (name == "Subject") subject = value;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
                                      "Content-Transfer-Encoding", "Auto-Submitted", "X-Netvane-Severity"}));
  bool only_words;
  EXPECT_EQ(DecodeWords(subject, &only_words),
            "Netvane alarm (severity 5): userBcc: victim@example.orgSubject: forged.MAIL FROM:<x@y>");
  EXPECT_TRUE(only_words);
  EXPECT_NE(m.find("To: a@example.org,\r\n b@example.org\r\n"), std::string::npos);
  EXPECT_NE(m.find("Date: Fri, 15 Jan 2027 05:13:20 +0000\r\n"), std::string::npos);
  // A later try of the same alarm is the same message.
  EXPECT_NE(m.find("Message-ID: <feedc0de-9@box.example>\r\n"), std::string::npos);
  auto message_id = [](const std::string& mail) {
    const size_t at = mail.find("Message-ID: ");
    return mail.substr(at, mail.find("\r\n", at) - at);
  };
  EXPECT_EQ(message_id(AlarmMail(a, c, "probe@example.org", {"a@example.org"}, 1799990000 + 600)), message_id(m));
  // The body is base64 lines: no line of the text can end the DATA phase.
  const std::string body = m.substr(m.find("\r\n\r\n") + 4);
  for (size_t at = 0; at < body.size();) {
    const size_t end = body.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - at, 76u);
    EXPECT_EQ(body.substr(at, end - at)
                  .find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    at = end + 2;
  }
  EXPECT_NE(FromBase64(body).find("userBcc: victim@example.org"), std::string::npos);
}

TEST(DeliveryConfig, SyslogTargets) {
  using K = SyslogTarget::Kind;
  struct Case {
    const char* text;
    bool ok;
    K kind;
    const char* host_or_path;
    const char* port;
  } cases[] = {
      {"journal", true, K::kJournal, "", ""},
      {"off", true, K::kOff, "", ""},
      {"unix:/run/test/log", true, K::kUnix, "/run/test/log", ""},
      {"udp:127.0.0.1:514", true, K::kUdp, "127.0.0.1", "514"},
      {"tcp:logs.example.org:6514", true, K::kTcp, "logs.example.org", "6514"},
      {"tcp:[::1]:514", true, K::kTcp, "::1", "514"},
      {" udp:10.0.0.1:1 ", true, K::kUdp, "10.0.0.1", "1"},
      {"tcp:::1:514", false, K::kOff, "", ""},
      {"tcp:host:0", false, K::kOff, "", ""},
      {"tcp:host:65536", false, K::kOff, "", ""},
      {"udp:host", false, K::kOff, "", ""},
      {"udp::514", false, K::kOff, "", ""},
      {"unix:relative", false, K::kOff, "", ""},
      {"syslog.example.org", false, K::kOff, "", ""},
  };
  for (const auto& k : cases) {
    const auto t = ParseSyslogTarget(k.text);
    ASSERT_EQ(t.has_value(), k.ok) << k.text;
    if (!t) continue;
    EXPECT_EQ(t->kind, k.kind) << k.text;
    EXPECT_EQ(k.kind == K::kUnix ? t->path : t->host, k.host_or_path) << k.text;
    EXPECT_EQ(t->port, k.port) << k.text;
  }
  // auto: the journal when its socket is there, else /dev/log.
  const auto a = ParseSyslogTarget("auto");
  ASSERT_TRUE(a);
  if (access(kJournalSocket, W_OK) == 0) {
    EXPECT_EQ(a->kind, K::kJournal);
  } else {
    EXPECT_EQ(a->kind, K::kUnix);
    EXPECT_EQ(a->path, "/dev/log");
  }
}

TEST(DeliveryConfig, MailAddressesAndLoopbackServers) {
  EXPECT_EQ(SplitAddressList("a@x.org, b@y.org;c@z.org  d@w.org"),
            (std::vector<std::string>{"a@x.org", "b@y.org", "c@z.org", "d@w.org"}));
  for (const char* good : {"ops@example.org", "first.last+tag@mail.example", "a@b"}) {
    EXPECT_TRUE(IsPlainMailAddress(good)) << good;
  }
  for (const char* bad : {"", "@example.org", "ops@", "ops", "a@b@c", "Ops <ops@example.org>",
                          "ops@example.org\r\nBcc: x", "a\"b@c", "a@b,c@d", "a b@c", "\xC3\xA4@example.org"}) {
    EXPECT_FALSE(IsPlainMailAddress(bad)) << bad;
  }
  for (const char* url : {"smtp://localhost", "smtp://127.0.0.1:2525", "smtp://127.1.2.3/", "smtp://[::1]:25",
                          "smtp://user@localhost:25"}) {
    EXPECT_TRUE(UrlHostIsLoopback(url)) << url;
  }
  for (const char* url : {"smtp://mail.example.org", "smtp://10.0.0.1:25", "smtp://localhost.example.org",
                          "smtp://[::2]:25", "smtp://localhost@mail.example.org", "localhost"}) {
    EXPECT_FALSE(UrlHostIsLoopback(url)) << url;
  }
}

TEST(DeliveryConfig, KeysAreReadAndBadValuesSaySoAndKeepTheDefault) {
  std::map<std::string, std::string> keys = {
      {"Syslog", "tcp:127.0.0.1:6514"},
      {"Webhook", "https://hooks.example.org/alarm"},
      {"MailTo", "a@example.org, b@example.org, not an address"},
      {"MailServer", "smtps://mail.example.org"},
      {"MailUser", "probe"},
      {"MailPasswordFile", "/etc/pw"},
      {"MinSeverity", "4"},
      {"MailMinSeverity", "9"},
      {"QueueLength", "50"},
      {"RetryFirst", "0.25"},
      {"RetryMax", "0"},
      {"StopSeconds", "2"},
  };
  std::vector<std::string> problems;
  const DeliveryConfig c = ReadDeliveryConfig(
      [&](std::string_view k) -> std::optional<std::string> {
        auto it = keys.find(std::string(k));
        if (it == keys.end()) return std::nullopt;
        return it->second;
      },
      &problems);
  EXPECT_EQ(c.syslog, "tcp:127.0.0.1:6514");
  EXPECT_EQ(c.webhook, "https://hooks.example.org/alarm");
  EXPECT_EQ(c.mail_to, (std::vector<std::string>{"a@example.org", "b@example.org"}));
  EXPECT_EQ(c.mail_server, "smtps://mail.example.org");
  EXPECT_EQ(c.min_severity, 4);
  EXPECT_EQ(c.mail_min_severity, 0);
  EXPECT_EQ(c.queue_length, 50u);
  EXPECT_EQ(c.retry_first.count(), 250);
  EXPECT_EQ(c.retry_max.count(), 300000);
  EXPECT_EQ(c.stop_bound.count(), 2000);
  // "not", "an", "address", MailMinSeverity=9, RetryMax=0.
  ASSERT_EQ(problems.size(), 5u);
  EXPECT_NE(problems[0].find("Not a mail address: not"), std::string::npos);
  EXPECT_NE(problems[3].find("MailMinSeverity=9"), std::string::npos);
  EXPECT_NE(problems[4].find("RetryMax=0"), std::string::npos);

  problems.clear();
  keys = {{"Syslog", "syslog.example.org"}, {"Webhook", "ftp://x"}, {"MailTo", "a@example.org"}, {"MailUser", "probe"}};
  const DeliveryConfig d = ReadDeliveryConfig(
      [&](std::string_view k) -> std::optional<std::string> {
        auto it = keys.find(std::string(k));
        if (it == keys.end()) return std::nullopt;
        return it->second;
      },
      &problems);
  EXPECT_EQ(d.syslog, "auto");
  EXPECT_EQ(d.webhook, "");
  EXPECT_TRUE(d.mail_to.empty());  // a user without a password file sends nothing
  EXPECT_EQ(problems.size(), 3u);
}

TEST(DeliveryConfig, PasswordFileOnlyWhenItsOwnersAlone) {
  testing::TempHome home;
  struct Case {
    const char* name;
    const char* content;
    mode_t mode;
    bool ok;
    const char* says;
  } cases[] = {
      {"own", "s3cret\nsecond line\n", 0600, true, ""}, {"readonly", "s3cret", 0400, true, ""},
      {"crlf", "s3cret\r\n", 0600, true, ""},           {"group", "s3cret\n", 0640, false, "mode 0640"},
      {"world", "s3cret\n", 0604, false, "mode 0604"},  {"groupwrite", "s3cret\n", 0620, false, "mode 0620"},
      {"empty", "", 0600, false, "is empty"},           {"emptyline", "\nsecond", 0600, false, "is empty"},
  };
  for (const auto& k : cases) {
    home.Write(k.name, k.content);
    chmod(home.file(k.name).c_str(), k.mode);
    std::string problem;
    const auto p = ReadPasswordFile(home.file(k.name), &problem);
    EXPECT_EQ(p.has_value(), k.ok) << k.name << ": " << problem;
    if (p) EXPECT_EQ(*p, "s3cret") << k.name;
    if (!k.ok) EXPECT_NE(problem.find(k.says), std::string::npos) << k.name << ": " << problem;
    if (!k.ok) EXPECT_NE(problem.find(home.file(k.name)), std::string::npos) << problem;
  }
  std::string problem;
  EXPECT_FALSE(ReadPasswordFile(home.file("missing"), &problem));
  EXPECT_NE(problem.find("cannot be read"), std::string::npos);
  // A link is not followed: where it leads may be anyone's.
  symlink(home.file("own").c_str(), home.file("link").c_str());
  EXPECT_FALSE(ReadPasswordFile(home.file("link"), &problem));
  mkdir(home.file("dir").c_str(), 0700);
  EXPECT_FALSE(ReadPasswordFile(home.file("dir"), &problem));
  EXPECT_NE(problem.find("not a regular file"), std::string::npos) << problem;
  if (geteuid() == 0) {
    home.Write("other", "s3cret");
    chmod(home.file("other").c_str(), 0600);
    ASSERT_EQ(chown(home.file("other").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(ReadPasswordFile(home.file("other"), &problem));
    EXPECT_NE(problem.find("belongs to another user"), std::string::npos) << problem;
  }
}

}  // namespace
}  // namespace nv
