// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where alarms go besides event.log: the [Delivery] section of a probe's
// configuration, read into plain values and checked before anything is sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_file.h"

namespace nv {

// The system log's way in.
struct SyslogTarget {
  enum class Kind { kOff, kJournal, kUnix, kUdp, kTcp };
  Kind kind = Kind::kOff;
  std::string path;  // kUnix: the datagram socket (/dev/log)
  std::string host;  // kUdp, kTcp
  std::string port;
  std::string text;  // as configured, for messages
};

// "auto" (or empty): the journal when journald listens, else /dev/log;
// "journal", "unix:PATH", "udp:HOST:PORT", "tcp:HOST:PORT" ([v6] in
// brackets), "off". Nothing when the text is none of these.
std::optional<SyslogTarget> ParseSyslogTarget(std::string_view text);

// The journal's native socket, which sd_journal_send writes to.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
constexpr const char* kDevLog = "/dev/log";

struct DeliveryConfig {
  std::string identifier = "netvane-probe";  // SYSLOG_IDENTIFIER and APP-NAME
  std::string probe_name;                    // the probe's name, in every message
  std::string host_name;                     // empty: this machine's

  std::string syslog = "auto";
  std::string webhook;               // http:// or https:// URL, empty: none
  std::vector<std::string> mail_to;  // empty: no mail
  std::string mail_from;             // empty: identifier@host
  std::string mail_server = "smtp://localhost";
  std::string mail_user;
  std::string mail_password_file;
  bool mail_plain_on_loopback = false;  // a server on this machine may go without TLS
  std::string ca_file;                  // certificates to trust besides the system's

  uint8_t min_severity = 1;         // alarms of this level and above (1 to 5)
  uint8_t syslog_min_severity = 0;  // 0: min_severity
  uint8_t webhook_min_severity = 0;
  uint8_t mail_min_severity = 0;

  size_t queue_length = 10000;  // alarms waiting per receiver before new ones are dropped
  std::chrono::milliseconds retry_first{1000};
  std::chrono::milliseconds retry_max{300000};
  std::chrono::milliseconds stop_bound{5000};  // Stop() waits this long for the queues to empty
};

// The [Delivery] section's keys by name (case as the file has them does not
// matter to the lookup the caller gives). Values the section does not give
// keep their defaults; a bad value keeps the default and adds a message.
using DeliveryKeyLookup = std::function<std::optional<std::string>(std::string_view key)>;
DeliveryConfig ReadDeliveryConfig(const DeliveryKeyLookup& key, std::vector<std::string>* problems);

// "a@example.org, b@example.org c@example.org" -> three addresses.
std::vector<std::string> SplitAddressList(std::string_view text);
// A bare address local@domain of printable ASCII without spaces, brackets,
// quotes, commas or semicolons: safe to put in an envelope and a header.
bool IsPlainMailAddress(std::string_view address);

// True when the URL's host is this machine (localhost, 127.0.0.0/8, ::1).
bool UrlHostIsLoopback(std::string_view url);

}  // namespace nv
