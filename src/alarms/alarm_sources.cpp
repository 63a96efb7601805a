// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/alarm_sources.h"

#include <algorithm>
#include <cstring>

#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "capture/password/login_detector.h"

namespace nv {

namespace {
constexpr unsigned kStrThreshold = 64064;
constexpr unsigned kStrDuplicate = 64065;
constexpr unsigned kStrClearText = 64066;
constexpr unsigned kStrFailed = 64067;
constexpr unsigned kStrBroadcast = 62713;

std::string MacText(const uint8_t* mac) {
  return Format("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::string NodeText(const uint8_t* mac, std::string_view name) {
  std::string t = MacText(mac);
  std::string clean = CleanControlChars(name);
  if (!clean.empty()) t += " (" + clean + ")";
  return t;
}
}  // namespace

std::string ProtocolNameByPort(uint16_t port) {
  for (const pw::DetectorEntry& d : pw::DetectorTable())
    if (d.port == port) return std::string(d.protocol) + ' ';
  return std::string();
}

std::string PlainAddressName(uint8_t family, const uint8_t* ip) {
  if (family == kIpFamilyV6) return Ipv6Text(ip);
  if (ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255) return Str(kStrBroadcast);
  return Format("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
}

AlarmRecord PasswordAlarm(const PasswordRecord& record, int32_t batch_time, const AddressNamer& name) {
  bool failed = record.failed != 0;
  // The user field is NUL-terminated only when shorter than 32 bytes.
  std::string user = CleanControlChars(std::string_view(record.user, strnlen(record.user, sizeof record.user)));
  const uint8_t family = record.family == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4;
  std::string first = name ? name(family, record.first_ip) : PlainAddressName(family, record.first_ip);
  std::string second = name ? name(family, record.second_ip) : PlainAddressName(family, record.second_ip);
  std::string_view named = pw::ProtocolName(record.protocol);
  std::string proto = named.empty() ? ProtocolNameByPort(record.port) : std::string(named) + ' ';
  std::string text = Format(Str(failed ? kStrFailed : kStrClearText).c_str(), proto.c_str(), first.c_str(),
                            second.c_str(), user.c_str());
  const bool own_time = record.seen != 0 && record.seen <= INT32_MAX;
  return MakeAlarmRecord(failed ? kSeverityFailedPassword : kSeverityClearText,
                         own_time ? static_cast<int32_t>(record.seen) : batch_time, text, !own_time);
}

std::optional<AlarmRecord> RiskAlarm(const apps::FlowRisk& r, const AddressNamer& name) {
  struct Kind {
    uint32_t kind;
    unsigned text;
    uint8_t severity;
  };
  static constexpr Kind kKinds[] = {
      {apps::kRiskClearTextCredentials, 63500, 3}, {apps::kRiskBadTls, 63501, 3},
      {apps::kRiskCertificate, 63502, 3},          {apps::kRiskDnsOverHttps, 63503, 4},
      {apps::kRiskNonStandardPort, 63504, 5},      {apps::kRiskDgaDomain, 63505, 2},
  };
  const Kind* k = nullptr;
  for (const Kind& c : kKinds)
    if (c.kind == r.kind) k = &c;
  if (!k) return std::nullopt;
  if (r.kind == apps::kRiskClearTextCredentials && !ProtocolNameByPort(r.server_port).empty()) return std::nullopt;
  const uint8_t family = r.family == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4;
  const std::string client = name ? name(family, r.client) : PlainAddressName(family, r.client);
  const std::string server = name ? name(family, r.server) : PlainAddressName(family, r.server);
  const std::string proto = CleanControlChars(r.application);
  std::string text = r.kind == apps::kRiskNonStandardPort
                         ? Format(Str(k->text).c_str(), proto.c_str(), unsigned(r.server_port), client.c_str(),
                                  server.c_str())
                         : Format(Str(k->text).c_str(), proto.c_str(), client.c_str(), server.c_str());
  if (!r.server_name.empty()) text = Format(Str(63506).c_str(), text.c_str(), CleanControlChars(r.server_name).c_str());
  const int64_t sec = r.usec / 1000000;
  return MakeAlarmRecord(k->severity, sec > 0 && sec <= INT32_MAX ? static_cast<int32_t>(sec) : 0, text, false);
}

PasswordAlarmBatch PasswordAlarmsFromBuffer(const uint8_t* buffer, size_t size, int32_t batch_time,
                                            const AddressNamer& name) {
  PasswordAlarmBatch b;
  if (!buffer || size < 4) return b;
  uint16_t n;
  std::memcpy(&n, buffer, 2);
  size_t fit = (size - 4) / sizeof(PasswordRecord);
  size_t count = std::min<size_t>({n, kMaxPasswordRecords, fit});
  b.alarms.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    PasswordRecord r;
    std::memcpy(&r, buffer + 4 + i * sizeof r, sizeof r);
    b.alarms.push_back(PasswordAlarm(r, batch_time, name));
  }
  b.beep = !b.alarms.empty();
  return b;
}

std::optional<AlarmRecord> DuplicateAddressAlarm(const uint8_t* mac, const uint8_t ip[4], std::string_view name,
                                                 const Host* existing, int32_t now) {
  if (!mac || !existing || !ip) return std::nullopt;
  std::string ip_text = Format("%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
  std::string claiming = NodeText(mac, name);
  std::string holding = NodeText(existing->mac, std::string_view(existing->name, strnlen(existing->name, sizeof existing->name)));
  std::string text =
      Format(Str(kStrDuplicate).c_str(), ip_text.c_str(), claiming.c_str(), holding.c_str());
  return MakeAlarmRecord(kSeverityClearText, now, text, false);
}

AlarmRecord NeighborAlarm(const NeighborRecord& r, std::string_view claiming_name, std::string_view holding_name,
                          int32_t now) {
  std::string ip_text = r.family == kFamilyIPv4 ? Format("%d.%d.%d.%d", r.ip[0], r.ip[1], r.ip[2], r.ip[3])
                                                : Ipv6Text(r.ip);
  std::string claiming = NodeText(r.claiming_mac, claiming_name);
  std::string holding = NodeText(r.holding_mac, holding_name);
  std::string text;
  if (r.kind == kNeighborMoved)
    text = Format(Str(64989).c_str(), ip_text.c_str(), holding.c_str(), claiming.c_str());
  else if (r.kind == kNeighborFlipFlop)
    text = Format(Str(64996).c_str(), ip_text.c_str(), holding.c_str(), claiming.c_str());
  else
    text = Format(Str(kStrDuplicate).c_str(), ip_text.c_str(), claiming.c_str(), holding.c_str());
  const bool own_time = r.seen != 0 && r.seen <= INT32_MAX;
  return MakeAlarmRecord(kSeverityClearText, own_time ? static_cast<int32_t>(r.seen) : now, text, false);
}

std::vector<AlarmRecord> NeighborAlarmsFromBuffer(const uint8_t* buffer, size_t size, int32_t now,
                                                  bool station_alarms, const MacNamer& mac_name) {
  std::vector<AlarmRecord> out;
  if (!buffer || size < 4) return out;
  uint32_t n;
  std::memcpy(&n, buffer, 4);
  size_t count = std::min<size_t>({n, kMaxNeighborRecords, (size - 4) / sizeof(NeighborRecord)});
  for (size_t i = 0; i < count; ++i) {
    NeighborRecord r;
    std::memcpy(&r, buffer + 4 + i * sizeof r, sizeof r);
    if (r.kind != kNeighborDuplicate && !station_alarms) continue;
    out.push_back(mac_name ? NeighborAlarm(r, mac_name(r.claiming_mac), mac_name(r.holding_mac), now)
                           : NeighborAlarm(r, "", "", now));
  }
  return out;
}

AlarmRecord StationAlarm(const StationEvent& ev, int32_t now) {
  const Host& h = ev.station;
  std::string node = NodeText(h.mac, std::string_view(h.name, strnlen(h.name, sizeof h.name)));
  const bool v6 = HasIp6(h);
  std::string ip_text = v6 ? Ipv6Text(h.ip6) : Format("%d.%d.%d.%d", h.ip[0], h.ip[1], h.ip[2], h.ip[3]);
  std::string text;
  if (ev.kind == StationEvent::kAddressMoved) {
    const Host& p = ev.previous;
    std::string before = NodeText(p.mac, std::string_view(p.name, strnlen(p.name, sizeof p.name)));
    text = Format(Str(64989).c_str(), ip_text.c_str(), before.c_str(), node.c_str());
  } else if (v6 || (h.ip[0] | h.ip[1] | h.ip[2] | h.ip[3])) {
    text = Format(Str(64988).c_str(), node.c_str(), ip_text.c_str());
  } else {
    text = Format(Str(64995).c_str(), node.c_str());
  }
  return MakeAlarmRecord(kSeverityClearText, now, text, false);
}

AlarmRecord ThresholdAlarm(std::string_view chart_name, float value, int32_t threshold, int32_t sample_time) {
  while (!chart_name.empty() && chart_name.back() == ' ') chart_name.remove_suffix(1);
  std::string name(chart_name);
  std::string text = Format(Str(kStrThreshold).c_str(), name.c_str(), static_cast<double>(value),
                            static_cast<double>(threshold));
  return MakeAlarmRecord(kSeverityThreshold, sample_time, text, false);
}

bool ThresholdAlarmBeeps(uint8_t* chart_sound) {
  if (!chart_sound) return false;
  switch (*chart_sound) {
    case kSoundOnceOnly:
      *chart_sound = kSoundOff;
      return true;
    case kSoundContinuously:
      return true;
    default:
      return false;
  }
}

}  // namespace nv
