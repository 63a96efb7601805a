// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the application table hands on about a flow's risks, for the alarm
// sources: plain data, nothing of nDPI's own.
#include <cstdint>
#include <string>

namespace nv::apps {

// The kinds of flow risk nDPI finds that may raise an alarm, a bit each
// (settings.ini's RiskAlarms; none unless chosen).
enum RiskKind : uint32_t {
  kRiskClearTextCredentials = 1u << 0,  // a login in clear on a protocol nDPI knows
  kRiskBadTls = 1u << 1,                 // obsolete version, weak cipher, known-bad JA3 or certificate
  kRiskCertificate = 1u << 2,            // self-signed or expired certificate
  kRiskDnsOverHttps = 1u << 3,           // name lookups past the LAN's resolver
  kRiskNonStandardPort = 1u << 4,        // a known protocol on a port not its own
  kRiskDgaDomain = 1u << 5,              // a name that looks machine-made
};
constexpr int kRiskKinds = 6;
constexpr uint32_t kAllRiskKinds = (1u << kRiskKinds) - 1;

// One kind of risk one flow showed, once per flow and kind.
struct FlowRisk {
  uint32_t kind = 0;  // one RiskKind
  uint8_t family = 0;  // 4 or 6
  uint8_t client[16] = {}, server[16] = {};  // IPv4 in bytes 0-3
  uint16_t server_port = 0;
  std::string application;  // nDPI's name of the flow's protocol
  std::string server_name;  // the name the client asked for, "" when none
  int64_t usec = 0;  // the frame at which the flow was decided
};

}  // namespace nv::apps
