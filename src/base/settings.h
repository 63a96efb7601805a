// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Every user setting, held in memory for the whole run: read once from
// settings.ini and history.ini at start-up and written back at exit.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/host_name_source.h"

namespace nv {

// Per-item settings of the rate and distribution histories (history.ini),
// stored as a 20-byte record:
//   0 type (0 packets, 1 octets, 2 packets only, 0xFF none); 1-3 unused;
//   4 packet threshold (i32); 8 octet threshold (i32); 12 flags (u16);
//   14 unused; 16 interval in seconds (u32). Little-endian.
struct HistoryRecord {
  uint8_t type = 0xFF;
  uint8_t unused1[3] = {0xFF, 0xFF, 0xFF};
  int32_t packet_threshold = -1;
  int32_t octet_threshold = -1;
  uint16_t flags = 0xFFFF;
  uint16_t unused2 = 0xFFFF;
  uint32_t interval = 0xFFFFFFFF;

  static constexpr size_t kSize = 20;
  void ToBytes(uint8_t out[kSize]) const;
  void FromBytes(const uint8_t in[kSize]);
};

constexpr int kHistoryItems = 26;

// The ranges the Preferences pages allow; a stored value outside them reads
// as the default (an interval of 0 would poll without pause).
constexpr uint32_t kMinPollSeconds = 10;
// The table windows' passes may run every few seconds (5 for a new home).
constexpr uint32_t kMinTablePollSeconds = 1;
constexpr uint32_t kMaxPollSeconds = 32767;
constexpr uint32_t kMinTrafficLookup = 256;
constexpr uint32_t kMaxTrafficLookup = 1048576;
constexpr uint32_t kMaxServiceLookup = 1048576;
// The smallest service lookup the Preferences page and netvane-report take
// (settings.ini may say less).
constexpr uint32_t kMinServiceLookup = 256;
// The lookups' memory budget in MiB (LookupBudget). 256 MiB holds about two
// million pairs: a day of a 5,000-host office. 0: the lookups hold their
// minimum sizes and no more.
constexpr uint32_t kMinLookupBudget = 0;
constexpr uint32_t kMaxLookupBudget = 16384;
constexpr uint32_t kDefaultLookupBudget = 256;
inline uint64_t LookupBudgetBytes(uint32_t mib) { return uint64_t{mib} << 20; }
// [Records]: the traffic history kept in history.db. Period: seconds, a
// divisor of an hour from 10 to 600; the tiers' keeping times; MaxSizeMiB 0
// leaves the file's size to the keeping times alone.
constexpr uint32_t kDefaultRecordPeriod = 60;
constexpr uint32_t kMinRecordPeriod = 10;
constexpr uint32_t kMaxRecordPeriod = 600;
constexpr uint32_t kMinHistoryPeriod = 1;
constexpr uint32_t kMaxHistoryPeriod = 32767;
constexpr uint32_t kHistoryUnits = 4;   // HistoryPeriodUnit 0 to 3
constexpr uint32_t kHistorySounds = 3;  // HistorySound 0 to 2

// Options of one table or chart window kind (sections Matrix, MatrixChart,
// Log, LogChart, Service, ServiceChart); kinds use only their own keys.
struct TableOptions {
  uint16_t AddrMode = 7;
  uint32_t TwoWay = 0;
  uint32_t NoCast = 0;
  uint16_t ProtocolLayer = 1;
  uint16_t Filter = 0;
  uint16_t SortBy = 0;
  uint32_t Segments = 0;  // 1: a row per segment, with the Segment column
  // Service windows: ports neither in the service-port book nor below 1024
  // added up in one "Client ports" row (1).
  uint32_t ClientPorts = 0;
};

struct Settings {
  // [Preference]
  uint32_t PromiscuousMode = 1;
  uint32_t DNSLookup = 1;
  uint32_t PasswordAlarm = 1;
  // Name collectors that run with the NetBIOS lookup, and the alarm of new
  // stations and moved addresses.
  uint32_t DhcpNames = 1;
  uint32_t MdnsNames = 1;
  uint32_t LlmnrNames = 1;
  uint32_t DnsAnswerNames = 1;
  uint32_t StationAlarm = 0;
  // Applications and server names through nDPI on every bound adapter; off
  // spares the capture the cost of a flow table (fast links).
  uint32_t Applications = 1;
  // Which of nDPI's flow risks raise alarms (a bit each, applications/
  // flow_risk.h's RiskKind); none by default: each kind is chosen.
  uint32_t RiskAlarms = 0;
  uint32_t MaxLogLookup = 1024;
  uint32_t MaxServiceLookup = 512;
  // The lookups hold MaxLogLookup and MaxServiceLookup records whatever
  // happens and grow beyond them within this many MiB together.
  uint32_t LookupBudget = kDefaultLookupBudget;
  uint32_t StatPoll = 10;
  uint32_t MatrixPoll = 5;  // seconds; 5 for a new home (an hour-old table helps no one)
  uint32_t LogPoll = 5;
  uint32_t ServicePoll = 5;
  uint32_t ChartBar = 0;
  uint32_t SaveSettings = 1;
  uint32_t FitSize = 1;
  uint32_t MacColons = 1;  // MAC addresses shown as 00:0c:29:0a:00:99 (0: twelve digits)
  uint32_t DateForm = 0;   // times shown in the desktop's locale (1: 01/03/27 05:36:20 AM)
  uint32_t WrapText = 0;
  uint32_t HistoryPeriod = 6;
  uint8_t HistoryPeriodUnit = 1;
  uint8_t HistorySound = 1;
  uint32_t HistoryScroll = 1;
  uint32_t AutoAlarm = 1;
  // With AutoAlarm: the Alarm Log also takes the keyboard focus (else it
  // comes to the top and the user's window keeps the focus).
  uint32_t AlarmFocus = 0;
  // A desktop notification for alarms of this severity and above (1-5; 0: none).
  uint32_t NotifySeverity = 4;
  std::string InitialDir;  // at most 259 characters
  // Our own view sent on as IPFIX to ExportTarget ("HOST:PORT") while set.
  uint32_t ExportIpfix = 0;
  std::string ExportTarget;  // at most 255 characters
  // [Records] (traffic history; the desktop program writes it while Enabled is 1)
  uint32_t RecordsEnabled = 0;
  uint32_t RecordPeriod = kDefaultRecordPeriod;
  uint32_t RecordKeepPeriodHours = 48;
  uint32_t RecordKeepHourDays = 90;
  uint32_t RecordKeepDayYears = 5;
  uint32_t RecordMaxSizeMiB = 0;
  // [Margin]
  // Thousandths of an inch; 394 is just over 10 mm, so a chart printed before
  // any Page Setup keeps clear of the edge a printer cannot reach.
  uint32_t MarginLeft = 394, MarginTop = 394, MarginRight = 394, MarginBottom = 394;
  // [View]
  uint32_t WorkBook = 1;
  uint32_t Console = 1;
  uint32_t Task = 1;
  uint32_t Grid = 1;
  // [Tool]
  uint16_t BindNIC = 0;
  // Line speed in bit/s; 1 = automatic. 64 bits wide, so 25, 40 and 100
  // Gbit/s fit. The file keeps NICSpeed within 32 bits, as the original's
  // field is: a faster speed is written as NICSpeed=1 (automatic) and
  // NICSpeed64=<bit/s>.
  uint64_t NICSpeed = 1;
  // The collector port added in Adapter Bindings ("udp:PORT[@ADDRESS]"),
  // offered as an adapter at every start; --flows takes its place for a run.
  std::string FlowAdapter;  // at most 63 characters
  std::string ProbeAdapter;  // ssh://[USER@]HOST[:PORT] of Adapter Bindings, at most 255 characters
  // Window kinds
  TableOptions Matrix{7, 0, 0, 1, 0, 0};
  TableOptions MatrixChart{7, 0, 0, 1, 0, 0};
  TableOptions Log{7, 0, 0, 1, 0, 0};
  TableOptions LogChart{7, 0, 0, 1, 0, 0};
  TableOptions Service{7, 0, 0, 1, 0, 0};
  TableOptions ServiceChart{7, 0, 0, 1, 0, 0};
  // [Block]
  uint16_t BlockAddrMode = 5;
  uint32_t BlockCurSel = 0;
  std::string BlockName = "None";  // at most 127 characters
  // [Startup] (written by the main frame at close, not by SaveSettings)
  std::string LaunchTask;
  std::string LaunchHistory;
  // history.ini
  std::array<HistoryRecord, kHistoryItems> History{};

  // Problems met while reading (bad numbers, bad records), for the caller to show.
  std::vector<std::string> warnings;

  Settings();  // every default, history defaults included
};

// The history defaults: every byte 0xFF, then flags 1 and interval 15, then
// the per-item table.
std::array<HistoryRecord, kHistoryItems> DefaultHistory();

// Start-up: each ini file of the home that is not an ini file at all
// (garbage, binary) is moved aside with a message (SetAsideDamagedIni), so
// the program starts from that file's defaults instead of reading around the
// garbage and writing its sections after it.
void SetAsideDamagedIniFiles(const std::string& home, std::vector<std::string>* messages);

// Reads settings.ini and history.ini from `home` (missing files: defaults).
void LoadSettings(Settings& s, const std::string& home);
// Writes every settings.ini key except ColOrder, LaunchTask and
// LaunchHistory, and all history records. Returns false when a file could
// not be written (the caller may ignore it).
bool SaveSettings(const Settings& s, const std::string& home);

// Column orders of the table views, section Alarm, Block, Log, Matrix or
// Service, key ColOrder. A null section reads or writes nothing.
bool LoadColOrder(const std::string& home, const char* section, void* buf, size_t size);
bool SaveColOrder(const std::string& home, const char* section, const void* buf, size_t size);

// [Startup] LaunchTask / LaunchHistory, written when the main frame closes.
bool SaveStartupList(const std::string& home, const char* key, const std::string& value);

// Description of every settings.ini key (section, key, default as text),
// in file order, for tests and for the preferences.
struct SettingKey {
  const char* section;
  const char* key;
  int width;  // 8, 16, 32, 64, or 0 for text
};
const std::vector<SettingKey>& SettingKeys();

// The driver's host-name collectors the preferences switch on
// (HostNameSourceBit of each; 0 when none is).
inline uint32_t NameCollectorMask(const Settings& s) {
  return (s.DhcpNames ? HostNameSourceBit(kNameDhcp) : 0) | (s.MdnsNames ? HostNameSourceBit(kNameMdns) : 0) |
         (s.LlmnrNames ? HostNameSourceBit(kNameLlmnr) : 0) |
         (s.DnsAnswerNames ? HostNameSourceBit(kNameDnsAnswer) : 0);
}

}  // namespace nv
