// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/delivery_config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "base/strings.h"

namespace nv {

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// HOST:PORT with a numeric port, [v6]:PORT for an IPv6 address.
bool SplitHostPort(std::string_view s, std::string* host, std::string* port) {
  size_t colon;
  if (StartsWith(s, "[")) {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    *host = std::string(s.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = s.rfind(':');
    if (colon == std::string_view::npos) return false;
    *host = std::string(s.substr(0, colon));
    if (host->find(':') != std::string::npos) return false;
  }
  *port = std::string(s.substr(colon + 1));
  if (host->empty() || port->empty() || port->size() > 5) return false;
  for (char c : *port) {
    if (c < '0' || c > '9') return false;
  }
  const long n = std::stol(*port);
  return n >= 1 && n <= 65535;
}

std::optional<double> Seconds(std::string_view text) {
  const std::string s = Trim(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 86400) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SyslogTarget> ParseSyslogTarget(std::string_view text_in) {
  const std::string text = Trim(text_in);
  SyslogTarget t;
  t.text = text;
  if (text.empty() || text == "auto") {
    if (access(kJournalSocket, W_OK) == 0) {
      t.kind = SyslogTarget::Kind::kJournal;
    } else {
      t.kind = SyslogTarget::Kind::kUnix;
      t.path = kDevLog;
    }
    return t;
  }
  if (text == "off" || text == "none") return t;
  if (text == "journal") {
    t.kind = SyslogTarget::Kind::kJournal;
    return t;
  }
  if (StartsWith(text, "unix:") && text.size() > 6 && text[5] == '/') {
    t.kind = SyslogTarget::Kind::kUnix;
    t.path = text.substr(5);
    return t;
  }
  if (StartsWith(text, "udp:") || StartsWith(text, "tcp:")) {
    t.kind = text[0] == 'u' ? SyslogTarget::Kind::kUdp : SyslogTarget::Kind::kTcp;
    if (SplitHostPort(std::string_view(text).substr(4), &t.host, &t.port)) return t;
  }
  return std::nullopt;
}

std::vector<std::string> SplitAddressList(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool IsPlainMailAddress(std::string_view a) {
  const size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 >= a.size() || a.find('@', at + 1) != std::string_view::npos ||
      a.size() > 254)
    return false;
  for (char c : a) {
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("<>()[]\\,;:\"", c)) return false;
  }
  return true;
}

bool UrlHostIsLoopback(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host;
  if (StartsWith(rest, "[")) {
    host = std::string(rest.substr(1, rest.find(']') - 1));
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
  }
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

DeliveryConfig ReadDeliveryConfig(const DeliveryKeyLookup& key, std::vector<std::string>* problems) {
  DeliveryConfig c;
  auto text = [&](const char* name, std::string* out) {
    if (auto v = key(name)) *out = Trim(*v);
  };
  text("Syslog", &c.syslog);
  if (!ParseSyslogTarget(c.syslog)) {
    problems->push_back(Format(Str(63112).c_str(), c.syslog.c_str()));
    c.syslog = "auto";
  }
  text("Webhook", &c.webhook);
  if (!c.webhook.empty() && !StartsWith(c.webhook, "http://") && !StartsWith(c.webhook, "https://")) {
    problems->push_back(Format(Str(63113).c_str(), c.webhook.c_str()));
    c.webhook.clear();
  }
  if (auto v = key("MailTo")) {
    for (std::string& a : SplitAddressList(*v)) {
      if (IsPlainMailAddress(a)) {
        c.mail_to.push_back(std::move(a));
      } else {
        problems->push_back(Format(Str(63111).c_str(), a.c_str()));
      }
    }
  }
  text("MailFrom", &c.mail_from);
  if (!c.mail_from.empty() && !IsPlainMailAddress(c.mail_from)) {
    problems->push_back(Format(Str(63111).c_str(), c.mail_from.c_str()));
    c.mail_from.clear();
  }
  text("MailServer", &c.mail_server);
  if (!StartsWith(c.mail_server, "smtp://") && !StartsWith(c.mail_server, "smtps://")) {
    problems->push_back(Format(Str(63116).c_str(), c.mail_server.c_str()));
    c.mail_to.clear();  // mail to an unknown server would go nowhere
  }
  text("MailUser", &c.mail_user);
  text("MailPasswordFile", &c.mail_password_file);
  if (c.mail_user.empty() != c.mail_password_file.empty()) {
    problems->push_back(Str(63117));
    c.mail_to.clear();
  }
  std::string flag;
  text("MailPlainOnLoopback", &flag);
  c.mail_plain_on_loopback = flag == "1" || flag == "yes" || flag == "true";
  text("CAFile", &c.ca_file);

  auto level = [&](const char* name, uint8_t* out) {
    const auto v = key(name);
    if (!v) return;
    const std::string s = Trim(*v);
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '5') {
      *out = static_cast<uint8_t>(s[0] - '0');
    } else {
      problems->push_back(Format(Str(63114).c_str(), name, s.c_str(), 1u, 5u));
    }
  };
  level("MinSeverity", &c.min_severity);
  level("SyslogMinSeverity", &c.syslog_min_severity);
  level("WebhookMinSeverity", &c.webhook_min_severity);
  level("MailMinSeverity", &c.mail_min_severity);

  if (auto v = key("QueueLength")) {
    const std::string s = Trim(*v);
    char* end = nullptr;
    const unsigned long n = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0' || n < 1 || n > 1000000) {
      problems->push_back(Format(Str(63114).c_str(), "QueueLength", s.c_str(), 1u, 1000000u));
    } else {
      c.queue_length = n;
    }
  }
  auto seconds = [&](const char* name, std::chrono::milliseconds* out) {
    const auto v = key(name);
    if (!v) return;
    if (auto s = Seconds(*v)) {
      *out = std::chrono::milliseconds(static_cast<int64_t>(std::llround(*s * 1000)));
      if (out->count() == 0) *out = std::chrono::milliseconds(1);
    } else {
      problems->push_back(Format(Str(63121).c_str(), name, Trim(*v).c_str()));
    }
  };
  seconds("RetryFirst", &c.retry_first);
  seconds("RetryMax", &c.retry_max);
  seconds("StopSeconds", &c.stop_bound);
  if (c.retry_max < c.retry_first) c.retry_max = c.retry_first;
  return c;
}

}  // namespace nv
