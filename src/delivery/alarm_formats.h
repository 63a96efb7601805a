// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One alarm as each receiver reads it: a syslog line (RFC 5424), a JSON
// document, a mail message. Pure functions of the alarm and its context.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "alarms/alarm_record.h"

namespace nv {

struct AlarmContext {
  std::string identifier;  // netvane-probe
  std::string probe_name;
  std::string host_name;
  uint64_t sequence = 0;  // the alarm's place in this receiver's stream, from 1
  int pid = 0;
  // This run of the delivery (random hex, the same across reloads): with
  // the sequence it names an alarm the same way on every try, so that a
  // receiver can tell a repeat (an answer lost on the way back) from a new one.
  std::string run;
};

// "RUN-SEQUENCE", the alarm's id for a receiver.
std::string AlarmId(const AlarmContext& context);

// The alarm's text to send: UTF-8 (older 8-bit text decoded), without
// control characters.
std::string AlarmText(const AlarmRecord& alarm);

// syslog priority (RFC 5424 severity) of an alarm level: 5 critical ... 1 informational.
int SyslogSeverity(uint8_t level);
constexpr int kSyslogFacilityDaemon = 3;

// 2027-01-03T05:18:00Z
std::string Rfc3339Utc(int64_t seconds);
// Sun, 03 Jan 2027 05:18:00 +0000
std::string Rfc5322Date(int64_t seconds);

// <PRI>1 TIME HOST APP PROCID alarm [meta sequenceId="N"] BOM text
std::string SyslogLine(const AlarmRecord& alarm, const AlarmContext& context);
// The local socket's form (/dev/log), as the C library's syslog() writes
// it and as every reader of that socket (rsyslogd's imuxsock, journald)
// parses it: <PRI>Mmm dd hh:mm:ss APP[PROCID]: text, in local time. They
// would take an RFC 5424 line's version digit for the program's name.
std::string LocalSyslogLine(const AlarmRecord& alarm, const AlarmContext& context);
// RFC 6587 octet counting: "LEN SP MSG".
std::string OctetCounted(std::string_view message);

// A JSON string literal of UTF-8 text (quotes included): the escapes JSON
// requires, every other character as it is.
std::string JsonString(std::string_view utf8);
// {"source":..,"probe":..,"host":..,"id":..,"sequence":N,"severity":N,
//  "time":..,"time_stamp":N,"minute_only":false,"message":..}
std::string AlarmJson(const AlarmRecord& alarm, const AlarmContext& context);

// A header value of any UTF-8 text as RFC 2047 encoded words (base64),
// folded between words: nothing of the text can end the header.
std::string EncodedWords(std::string_view utf8);
std::string Base64(std::string_view bytes);

// The whole message, CRLF line ends, the text only in the encoded subject
// and the base64 body. `now` gives Date.
std::string AlarmMail(const AlarmRecord& alarm, const AlarmContext& context, const std::string& from,
                      const std::vector<std::string>& to, int64_t now);

}  // namespace nv
