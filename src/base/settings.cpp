// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/settings.h"

#include <cstdint>
#include <cstring>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/strings.h"

namespace nv {

void HistoryRecord::ToBytes(uint8_t out[kSize]) const {
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = type;
  std::memcpy(out + 1, unused1, 3);
  put32(4, static_cast<uint32_t>(packet_threshold));
  put32(8, static_cast<uint32_t>(octet_threshold));
  out[12] = static_cast<uint8_t>(flags);
  out[13] = static_cast<uint8_t>(flags >> 8);
  out[14] = static_cast<uint8_t>(unused2);
  out[15] = static_cast<uint8_t>(unused2 >> 8);
  put32(16, interval);
}

void HistoryRecord::FromBytes(const uint8_t in[kSize]) {
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in[at + i]) << (8 * i);
    return v;
  };
  type = in[0];
  std::memcpy(unused1, in + 1, 3);
  packet_threshold = static_cast<int32_t>(get32(4));
  octet_threshold = static_cast<int32_t>(get32(8));
  flags = static_cast<uint16_t>(in[12] | (in[13] << 8));
  unused2 = static_cast<uint16_t>(in[14] | (in[15] << 8));
  interval = get32(16);
}

std::array<HistoryRecord, kHistoryItems> DefaultHistory() {
  std::array<HistoryRecord, kHistoryItems> h{};  // every byte 0xFF
  for (auto& r : h) {
    r.flags = 1;
    r.interval = 15;
  }
  auto set = [&](int from, int to, uint8_t type, int32_t pkt, int32_t oct, uint16_t flags) {
    for (int i = from; i <= to; ++i) {
      h[i].type = type;
      h[i].packet_threshold = pkt;
      h[i].octet_threshold = oct;
      h[i].flags = flags;
    }
  };
  set(0, 2, 0, -1, -1, 0x0301);
  set(3, 3, 2, -1, -1, 0x0301);
  set(4, 5, 0, -1, -1, 0x0002);
  set(6, 6, 2, -1, -1, 0x0002);
  set(7, 7, 0xFF, 50, -1, 0x0201);
  set(8, 8, 0, 5000, 640000, 0x0001);
  set(11, 11, 0, 5000, 640000, 0x0001);
  set(9, 10, 0, 1000, 128000, 0x0001);
  set(12, 17, 2, 2000, 256000, 0x0001);
  set(18, 18, 0xFF, 1, -1, 0x0201);
  set(19, 20, 2, 2000, -1, 0x0001);
  set(21, 25, 2, 10, -1, 0x0001);
  return h;
}

Settings::Settings() : History(DefaultHistory()) {}

namespace {

struct KeyDesc {
  const char* section;
  const char* key;
  int width;  // 8, 16, 32, 64 bits; 0 text
  size_t text_size;
  void* (*field)(Settings&);
  // Values the program can work with; outside them the default is read.
  // Keys without a range keep whatever fits their field.
  bool ranged = false;
  uint32_t lo = 0, hi = 0;
};

#define NV_FIELD(expr) [](Settings& s) -> void* { return &s.expr; }

const std::vector<KeyDesc>& Keys() {
  static const std::vector<KeyDesc> keys = {
      {"Preference", "PromiscuousMode", 32, 0, NV_FIELD(PromiscuousMode)},
      {"Preference", "DNSLookup", 32, 0, NV_FIELD(DNSLookup)},
      {"Preference", "PasswordAlarm", 32, 0, NV_FIELD(PasswordAlarm)},
      {"Preference", "DhcpNames", 32, 0, NV_FIELD(DhcpNames)},
      {"Preference", "MdnsNames", 32, 0, NV_FIELD(MdnsNames)},
      {"Preference", "LlmnrNames", 32, 0, NV_FIELD(LlmnrNames)},
      {"Preference", "DnsAnswerNames", 32, 0, NV_FIELD(DnsAnswerNames)},
      {"Preference", "StationAlarm", 32, 0, NV_FIELD(StationAlarm)},
      {"Preference", "Applications", 32, 0, NV_FIELD(Applications)},
      {"Preference", "RiskAlarms", 32, 0, NV_FIELD(RiskAlarms), true, 0, 63},
      {"Preference", "MaxLogLookup", 32, 0, NV_FIELD(MaxLogLookup), true, kMinTrafficLookup, kMaxTrafficLookup},
      {"Preference", "MaxServiceLookup", 32, 0, NV_FIELD(MaxServiceLookup), true, 0, kMaxServiceLookup},
      {"Preference", "LookupBudget", 32, 0, NV_FIELD(LookupBudget), true, kMinLookupBudget, kMaxLookupBudget},
      {"Preference", "StatPoll", 32, 0, NV_FIELD(StatPoll), true, kMinPollSeconds, kMaxPollSeconds},
      {"Preference", "MatrixPoll", 32, 0, NV_FIELD(MatrixPoll), true, kMinTablePollSeconds, kMaxPollSeconds},
      {"Preference", "LogPoll", 32, 0, NV_FIELD(LogPoll), true, kMinTablePollSeconds, kMaxPollSeconds},
      {"Preference", "ServicePoll", 32, 0, NV_FIELD(ServicePoll), true, kMinTablePollSeconds, kMaxPollSeconds},
      {"Preference", "ChartBar", 32, 0, NV_FIELD(ChartBar)},
      {"Preference", "SaveSettings", 32, 0, NV_FIELD(SaveSettings)},
      {"Preference", "FitSize", 32, 0, NV_FIELD(FitSize)},
      {"Preference", "WrapText", 32, 0, NV_FIELD(WrapText)},
      {"Preference", "MacColons", 32, 0, NV_FIELD(MacColons)},
      {"Preference", "DateForm", 32, 0, NV_FIELD(DateForm), true, 0, 1},
      {"Preference", "HistoryPeriod", 32, 0, NV_FIELD(HistoryPeriod), true, kMinHistoryPeriod, kMaxHistoryPeriod},
      {"Preference", "HistoryPeriodUnit", 8, 0, NV_FIELD(HistoryPeriodUnit), true, 0, kHistoryUnits - 1},
      {"Preference", "HistorySound", 8, 0, NV_FIELD(HistorySound), true, 0, kHistorySounds - 1},
      {"Preference", "HistoryScroll", 32, 0, NV_FIELD(HistoryScroll), true, 0, 1},
      {"Preference", "AutoAlarm", 32, 0, NV_FIELD(AutoAlarm)},
      {"Preference", "AlarmFocus", 32, 0, NV_FIELD(AlarmFocus)},
      {"Preference", "NotifySeverity", 32, 0, NV_FIELD(NotifySeverity), true, 0, 5},
      {"Preference", "InitialDir", 0, 260, NV_FIELD(InitialDir)},
      {"Preference", "ExportIpfix", 32, 0, NV_FIELD(ExportIpfix), true, 0, 1},
      {"Preference", "ExportTarget", 0, 256, NV_FIELD(ExportTarget)},
      {"Records", "Enabled", 32, 0, NV_FIELD(RecordsEnabled), true, 0, 1},
      {"Records", "Period", 32, 0, NV_FIELD(RecordPeriod), true, kMinRecordPeriod, kMaxRecordPeriod},
      {"Records", "KeepPeriodHours", 32, 0, NV_FIELD(RecordKeepPeriodHours), true, 1, 24 * 366},
      {"Records", "KeepHourDays", 32, 0, NV_FIELD(RecordKeepHourDays), true, 1, 3660},
      {"Records", "KeepDayYears", 32, 0, NV_FIELD(RecordKeepDayYears), true, 1, 100},
      {"Records", "MaxSizeMiB", 32, 0, NV_FIELD(RecordMaxSizeMiB), true, 0, 1u << 20},
      {"Margin", "Left", 32, 0, NV_FIELD(MarginLeft)},
      {"Margin", "Top", 32, 0, NV_FIELD(MarginTop)},
      {"Margin", "Right", 32, 0, NV_FIELD(MarginRight)},
      {"Margin", "Bottom", 32, 0, NV_FIELD(MarginBottom)},
      {"View", "WorkBook", 32, 0, NV_FIELD(WorkBook)},
      {"Tool", "BindNIC", 16, 0, NV_FIELD(BindNIC)},
      {"Tool", "NICSpeed", 64, 0, NV_FIELD(NICSpeed)},
      {"Tool", "FlowAdapter", 0, 64, NV_FIELD(FlowAdapter)},
      {"Tool", "ProbeAdapter", 0, 256, NV_FIELD(ProbeAdapter)},
      {"View", "Console", 32, 0, NV_FIELD(Console)},
      {"View", "Task", 32, 0, NV_FIELD(Task)},
      {"View", "Grid", 32, 0, NV_FIELD(Grid)},
      {"Matrix", "AddrMode", 16, 0, NV_FIELD(Matrix.AddrMode)},
      {"Matrix", "TwoWay", 32, 0, NV_FIELD(Matrix.TwoWay)},
      {"Matrix", "NoCast", 32, 0, NV_FIELD(Matrix.NoCast)},
      {"Matrix", "ProtocolLayer", 16, 0, NV_FIELD(Matrix.ProtocolLayer)},
      {"Matrix", "Filter", 16, 0, NV_FIELD(Matrix.Filter)},
      {"Matrix", "SortBy", 16, 0, NV_FIELD(Matrix.SortBy)},
      {"Matrix", "Segments", 32, 0, NV_FIELD(Matrix.Segments)},
      {"MatrixChart", "TwoWay", 32, 0, NV_FIELD(MatrixChart.TwoWay)},
      {"MatrixChart", "NoCast", 32, 0, NV_FIELD(MatrixChart.NoCast)},
      {"MatrixChart", "ProtocolLayer", 16, 0, NV_FIELD(MatrixChart.ProtocolLayer)},
      {"MatrixChart", "Filter", 16, 0, NV_FIELD(MatrixChart.Filter)},
      {"MatrixChart", "SortBy", 16, 0, NV_FIELD(MatrixChart.SortBy)},
      {"MatrixChart", "Segments", 32, 0, NV_FIELD(MatrixChart.Segments)},
      {"Log", "AddrMode", 16, 0, NV_FIELD(Log.AddrMode)},
      {"Log", "NoCast", 32, 0, NV_FIELD(Log.NoCast)},
      {"Log", "ProtocolLayer", 16, 0, NV_FIELD(Log.ProtocolLayer)},
      {"Log", "Filter", 16, 0, NV_FIELD(Log.Filter)},
      {"Log", "SortBy", 16, 0, NV_FIELD(Log.SortBy)},
      {"Log", "Segments", 32, 0, NV_FIELD(Log.Segments)},
      {"LogChart", "NoCast", 32, 0, NV_FIELD(LogChart.NoCast)},
      {"LogChart", "ProtocolLayer", 16, 0, NV_FIELD(LogChart.ProtocolLayer)},
      {"LogChart", "Filter", 16, 0, NV_FIELD(LogChart.Filter)},
      {"LogChart", "SortBy", 16, 0, NV_FIELD(LogChart.SortBy)},
      {"LogChart", "Segments", 32, 0, NV_FIELD(LogChart.Segments)},
      {"Service", "SortBy", 16, 0, NV_FIELD(Service.SortBy)},
      {"Service", "Segments", 32, 0, NV_FIELD(Service.Segments)},
      {"Service", "ClientPorts", 32, 0, NV_FIELD(Service.ClientPorts)},
      {"ServiceChart", "SortBy", 16, 0, NV_FIELD(ServiceChart.SortBy)},
      {"ServiceChart", "Segments", 32, 0, NV_FIELD(ServiceChart.Segments)},
      {"ServiceChart", "ClientPorts", 32, 0, NV_FIELD(ServiceChart.ClientPorts)},
      {"Block", "AddrMode", 16, 0, NV_FIELD(BlockAddrMode)},
      {"Block", "CurSel", 32, 0, NV_FIELD(BlockCurSel)},
      {"Block", "Name", 0, 128, NV_FIELD(BlockName)},
  };
  return keys;
}
#undef NV_FIELD

uint64_t ReadField(Settings& s, const KeyDesc& k) {
  void* p = k.field(s);
  switch (k.width) {
    case 8: return *static_cast<uint8_t*>(p);
    case 16: return *static_cast<uint16_t*>(p);
    case 64: return *static_cast<uint64_t*>(p);
    default: return *static_cast<uint32_t*>(p);
  }
}

// A wider value is truncated to the field, as storing it into the field would.
void WriteField(Settings& s, const KeyDesc& k, uint64_t v) {
  void* p = k.field(s);
  switch (k.width) {
    case 8: *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v); break;
    case 16: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v); break;
    case 64: *static_cast<uint64_t*>(p) = v; break;
    default: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v); break;
  }
}

constexpr const char* kNicSpeed64 = "NICSpeed64";

void WriteLineSpeed(IniFile& ini, uint64_t speed) {
  if (speed <= UINT32_MAX) {
    ini.SetInt64("Tool", "NICSpeed", speed);
    ini.DeleteKey("Tool", kNicSpeed64);
  } else {
    ini.SetInt64("Tool", "NICSpeed", 1);
    ini.SetInt64("Tool", kNicSpeed64, speed);
  }
}

std::string SettingsPath(const std::string& home) { return home.empty() ? "settings.ini" : home + "/settings.ini"; }
std::string HistoryPath(const std::string& home) { return home.empty() ? "history.ini" : home + "/history.ini"; }

}  // namespace

const std::vector<SettingKey>& SettingKeys() {
  static const std::vector<SettingKey> list = [] {
    std::vector<SettingKey> v;
    for (const KeyDesc& k : Keys()) v.push_back({k.section, k.key, k.width});
    return v;
  }();
  return list;
}

void SetAsideDamagedIniFiles(const std::string& home, std::vector<std::string>* messages) {
  for (const char* name : {"settings.ini", "history.ini", "weektime.ini", "block.ini", "blocklog.ini", "filter.ini"})
    SetAsideDamagedIni(home.empty() ? std::string(name) : home + "/" + name, messages);
}

void LoadSettings(Settings& s, const std::string& home) {
  Settings defaults;
  s = defaults;
  IniFile ini(SettingsPath(home));
  ini.Load();
  for (const KeyDesc& k : Keys()) {
    if (k.width == 0) {
      if (std::strcmp(k.key, "Name") == 0) continue;  // the Block Name rule below
      auto* text = static_cast<std::string*>(k.field(s));
      *text = ini.GetString(k.section, k.key, *text, k.text_size);
    } else {
      const uint64_t def = ReadField(defaults, k);
      if (k.width == 64)
        WriteField(s, k, ini.GetInt64(k.section, k.key, def));
      else
        WriteField(s, k, k.ranged ? ini.GetIntInRange(k.section, k.key, static_cast<uint32_t>(def), k.lo, k.hi)
                                  : ini.GetInt(k.section, k.key, static_cast<uint32_t>(def)));
    }
  }
  // A line speed past 32 bits: NICSpeed says automatic (what the original,
  // whose field is 32 bits, can use) and NICSpeed64 holds the speed. A
  // NICSpeed changed since (by the original) wins over a stale NICSpeed64.
  if (s.NICSpeed == 1) {
    const uint64_t wide = ini.GetInt64("Tool", kNicSpeed64, 0);
    if (wide > UINT32_MAX) s.NICSpeed = wide;
  }
  // The policy name is read only for a selected policy; no name means none.
  if (s.BlockCurSel != 0) s.BlockName = ini.GetString("Block", "Name", "", 128);
  if (s.BlockCurSel == 0 || s.BlockName.empty()) {
    s.BlockName = HasStr(64093) ? Str(64093) : std::string("None");
    s.BlockCurSel = 0;
  }
  s.LaunchTask = ini.GetString("Startup", "LaunchTask", "", 256);
  s.LaunchHistory = ini.GetString("Startup", "LaunchHistory", "", 256);
  s.warnings = ini.Warnings();
  for (auto& w : s.warnings) w = "settings.ini: " + w;
  // Something other than a small text in its place (the program moves it
  // aside first; a report, which changes nothing in the home, says so).
  if (const std::string why = HomeFileProblem(SettingsPath(home)); !why.empty())
    s.warnings.push_back("settings.ini: " + why + "; using the defaults");

  IniFile hist(HistoryPath(home));
  hist.Load();
  if (const std::string why = HomeFileProblem(HistoryPath(home)); !why.empty())
    s.warnings.push_back("history.ini: " + why + "; using the defaults");
  for (int i = 0; i < kHistoryItems; ++i) {
    std::string key = "History" + std::to_string(i);
    uint8_t bytes[HistoryRecord::kSize];
    if (hist.GetStruct("General", key, bytes, sizeof bytes)) {
      s.History[i].FromBytes(bytes);
    } else if (hist.Get("General", key)) {
      s.warnings.push_back("history.ini: [General] " + key + ": bad length or checksum; using the default");
    }
  }
}

bool SaveSettings(const Settings& src, const std::string& home) {
  Settings s = src;  // field accessors need a mutable object
  IniFile ini(SettingsPath(home));
  ini.Load();
  for (const KeyDesc& k : Keys()) {
    if (k.width == 0)
      ini.Set(k.section, k.key, *static_cast<std::string*>(k.field(s)));
    else if (std::strcmp(k.key, "NICSpeed") == 0)
      WriteLineSpeed(ini, s.NICSpeed);
    else if (k.width == 64)
      ini.SetInt64(k.section, k.key, ReadField(s, k));
    else
      ini.SetInt(k.section, k.key, static_cast<uint32_t>(ReadField(s, k)));
  }
  bool ok = ini.Save();

  IniFile hist(HistoryPath(home));
  hist.Load();
  for (int i = 0; i < kHistoryItems; ++i) {
    uint8_t bytes[HistoryRecord::kSize];
    s.History[i].ToBytes(bytes);
    hist.SetStruct("General", "History" + std::to_string(i), bytes, sizeof bytes);
  }
  return hist.Save() && ok;
}

bool LoadColOrder(const std::string& home, const char* section, void* buf, size_t size) {
  if (!section) return false;
  return ProfileGetStruct(SettingsPath(home), section, "ColOrder", buf, size);
}

bool SaveColOrder(const std::string& home, const char* section, const void* buf, size_t size) {
  if (!section) return false;
  return ProfileWriteStruct(SettingsPath(home), section, "ColOrder", buf, size);
}

bool SaveStartupList(const std::string& home, const char* key, const std::string& value) {
  return ProfileWriteString(SettingsPath(home), "Startup", key, value);
}

}  // namespace nv
