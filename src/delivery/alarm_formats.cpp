// SPDX-License-Identifier: GPL-3.0-or-later
#include "delivery/alarm_formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/strings.h"
#include "base/text_util.h"

namespace nv {

std::string AlarmText(const AlarmRecord& alarm) { return CleanControlChars(DescriptionDisplayText(alarm)); }

int SyslogSeverity(uint8_t level) {
  switch (level) {
    case 5: return 2;   // crit
    case 4: return 3;   // err
    case 3: return 4;   // warning
    case 2: return 5;   // notice
    default: return 6;  // info
  }
}

namespace {

std::tm Utc(int64_t seconds) {
  std::tm tm{};
  const time_t t = static_cast<time_t>(seconds);
  gmtime_r(&t, &tm);
  return tm;
}

// RFC 5424 header fields are printable US-ASCII without spaces, "-" when empty.
std::string HeaderField(std::string_view s, size_t max) {
  std::string out;
  for (char c : s) {
    if (c > 32 && c < 127 && out.size() < max) out += c;
  }
  return out.empty() ? "-" : out;
}

}  // namespace

std::string Rfc3339Utc(int64_t seconds) {
  const std::tm tm = Utc(seconds);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string Rfc5322Date(int64_t seconds) {
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = Utc(seconds);
  // By hand: strftime's names follow the locale, a mail header's never do.
  return Format("%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string SyslogLine(const AlarmRecord& alarm, const AlarmContext& context) {
  const int pri = kSyslogFacilityDaemon * 8 + SyslogSeverity(alarm.Severity);
  std::string line =
      Format("<%d>1 %s %s %s %d alarm [meta sequenceId=\"%llu\"] ", pri, Rfc3339Utc(alarm.TimeStamp).c_str(),
             HeaderField(context.host_name, 255).c_str(), HeaderField(context.identifier, 48).c_str(), context.pid,
             static_cast<unsigned long long>((context.sequence - 1) % 2147483647 + 1));
  line += "\xEF\xBB\xBF";  // the BOM says the message is UTF-8
  line += AlarmText(alarm);
  return line;
}

std::string LocalSyslogLine(const AlarmRecord& alarm, const AlarmContext& context) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  const time_t t = alarm.TimeStamp;
  localtime_r(&t, &tm);
  const int pri = kSyslogFacilityDaemon * 8 + SyslogSeverity(alarm.Severity);
  return Format("<%d>%s %2d %02d:%02d:%02d %s[%d]: ", pri, kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, HeaderField(context.identifier, 48).c_str(), context.pid) +
         AlarmText(alarm);
}

std::string OctetCounted(std::string_view message) {
  std::string out = std::to_string(message.size());
  out += ' ';
  out.append(message);
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += Format("\\u%04x", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string AlarmId(const AlarmContext& context) {
  return (context.run.empty() ? std::string("0") : context.run) + "-" + std::to_string(context.sequence);
}

std::string AlarmJson(const AlarmRecord& alarm, const AlarmContext& context) {
  std::string j = "{\"source\":" + JsonString(context.identifier);
  j += ",\"probe\":" + JsonString(context.probe_name);
  j += ",\"host\":" + JsonString(context.host_name);
  j += ",\"id\":" + JsonString(AlarmId(context));
  j += ",\"sequence\":" + std::to_string(context.sequence);
  j += ",\"severity\":" + std::to_string(alarm.Severity);
  j += ",\"time\":" + JsonString(Rfc3339Utc(alarm.TimeStamp));
  j += ",\"time_stamp\":" + std::to_string(alarm.TimeStamp);
  j += ",\"minute_only\":";
  j += alarm.MinuteOnly ? "true" : "false";
  j += ",\"message\":" + JsonString(AlarmText(alarm));
  j += "}";
  return j;
}

std::string Base64(std::string_view bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string EncodedWords(std::string_view utf8) {
  // 45 bytes give 60 base64 characters: with "=?UTF-8?B?" and "?=" a word
  // stays within the 75 that RFC 2047 allows. Words end on character
  // boundaries so that each decodes on its own.
  constexpr size_t kChunk = 45;
  std::string out;
  size_t at = 0;
  do {
    size_t end = std::min(utf8.size(), at + kChunk);
    while (end < utf8.size() && end > at && (uint8_t(utf8[end]) & 0xC0) == 0x80) --end;
    if (end == at) end = std::min(utf8.size(), at + kChunk);  // no character start: not UTF-8, cut anyway
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(utf8.substr(at, end - at)) + "?=";
    at = end;
  } while (at < utf8.size());
  return out;
}

std::string AlarmMail(const AlarmRecord& alarm, const AlarmContext& context, const std::string& from,
                      const std::vector<std::string>& to, int64_t now) {
  const std::string text = AlarmText(alarm);
  std::string to_list;
  for (const std::string& a : to) to_list += (to_list.empty() ? "" : ",\r\n ") + a;
  std::string m;
  m += "From: " + from + "\r\n";
  m += "To: " + to_list + "\r\n";
  m += "Subject: " + EncodedWords(Format(Str(63118).c_str(), alarm.Severity, text.c_str())) + "\r\n";
  m += "Date: " + Rfc5322Date(now) + "\r\n";
  std::string id_host;
  for (char c : context.host_name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') id_host += c;
  }
  // The same on every try of the alarm: a repeat is the same message.
  m += "Message-ID: <" + AlarmId(context) + "@" + (id_host.empty() ? std::string("localhost") : id_host) + ">\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: base64\r\n";
  m += "Auto-Submitted: auto-generated\r\n";
  m += Format("X-Netvane-Severity: %u\r\n", alarm.Severity);
  m += "\r\n";
  const std::string body = Format(Str(63119).c_str(), text.c_str(), alarm.Severity, Rfc3339Utc(alarm.TimeStamp).c_str(),
                                  context.probe_name.c_str(), context.host_name.c_str());
  const std::string b64 = Base64(body);
  for (size_t i = 0; i < b64.size(); i += 76) m += b64.substr(i, 76) + "\r\n";
  return m;
}

}  // namespace nv
