// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/history_service.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "accounting/lookup_tables.h"
#include "history/history_export.h"
#include "probe/probe_config.h"
#include "history/history_range.h"
#include "history/history_writer.h"
#include "history/period_collector.h"
#include "history/store_location.h"

namespace nv {
namespace {

struct HistorySettings {
  std::string store;
  history::ClickHouseKeys clickhouse;
  uint32_t period = history::kDefaultPeriodSeconds;
  Settings keeping;  // the [Records] keys of a home's settings, from [History] here
  bool operator==(const HistorySettings& o) const {
    const auto& a = clickhouse;
    const auto& b = o.clickhouse;
    if (a.user != b.user || a.password_file != b.password_file || a.spool_mib != b.spool_mib ||
        a.keep_days != b.keep_days)
      return false;
    return store == o.store && period == o.period && keeping.RecordKeepPeriodHours == o.keeping.RecordKeepPeriodHours &&
           keeping.RecordKeepHourDays == o.keeping.RecordKeepHourDays &&
           keeping.RecordKeepDayYears == o.keeping.RecordKeepDayYears &&
           keeping.RecordMaxSizeMiB == o.keeping.RecordMaxSizeMiB;
  }
};

bool ReadSettings(const ProbeConfig& c, HistorySettings* s, std::string* why) {
  s->store = c.GetString("History", "Store");
  // "sqlite" alone: history.db in the probe's home.
  if (s->store == "sqlite" || s->store == "sqlite:") s->store = history::DefaultStoreLocation(c.home);
  // [History] ClickHouse=URL says the same as Store=clickhouse:URL.
  if (const std::string url = c.GetString("History", "ClickHouse"); !url.empty()) {
    if (!s->store.empty() && s->store != "clickhouse:" + url) {
      *why = "[History] Store and ClickHouse name two stores; give one";
      return false;
    }
    s->store = "clickhouse:" + url;
  }
  history::ClickHouseKeys& ch = s->clickhouse;
  ch.user = c.GetString("History", "ClickHouseUser");
  ch.password_file = c.GetString("History", "ClickHousePasswordFile");
  ch.spool_dir = c.home + "/clickhouse-spool";
  ch.spool_mib = c.GetUint("History", "ClickHouseSpoolMiB", ch.spool_mib);
  ch.keep_days = static_cast<uint32_t>(std::min<uint64_t>(c.GetUint("History", "ClickHouseKeepDays", 0), 100000));
  if (ch.spool_mib == 0 || ch.spool_mib > (1u << 20)) {
    *why = "[History] ClickHouseSpoolMiB: 1 to 1048576";
    return false;
  }
  ch.log = [](const std::string& m) { std::cerr << "netvane-probe: history: " << m << "\n"; };
  const uint64_t period = c.GetUint("History", "Period", history::kDefaultPeriodSeconds);
  if (period > 0xFFFF || !history::ValidPeriod(static_cast<uint32_t>(period))) {
    *why = "[History] Period: seconds from 10 to 600 that divide an hour (10, 15, 20, 30, 60, ... 600)";
    return false;
  }
  s->period = static_cast<uint32_t>(period);
  Settings& k = s->keeping;
  k.RecordKeepPeriodHours = static_cast<uint32_t>(c.GetUint("History", "KeepPeriodHours", k.RecordKeepPeriodHours));
  k.RecordKeepHourDays = static_cast<uint32_t>(c.GetUint("History", "KeepHourDays", k.RecordKeepHourDays));
  k.RecordKeepDayYears = static_cast<uint32_t>(c.GetUint("History", "KeepDayYears", k.RecordKeepDayYears));
  k.RecordMaxSizeMiB = static_cast<uint32_t>(c.GetUint("History", "MaxSizeMiB", k.RecordMaxSizeMiB));
  if (!k.RecordKeepPeriodHours || !k.RecordKeepHourDays || !k.RecordKeepDayYears) {
    *why = "[History] KeepPeriodHours, KeepHourDays and KeepDayYears must be at least 1";
    return false;
  }
  return true;
}

void Say(const std::string& text) { std::cerr << "netvane-probe: history: " << text << "\n"; }

class HistoryService : public ProbeService {
 public:
  HistoryService(HistorySettings s, std::string name) : settings_(std::move(s)), name_(std::move(name)) {}

  bool Start(std::string* why) {
    std::string notice;
    auto store = history::OpenHistoryStore(settings_.store, settings_.keeping, &notice, why, history::StoreUse::kWrite,
                                           &settings_.clickhouse);
    if (!store) return false;
    if (!notice.empty()) Say(notice);
    writer_ = std::make_unique<history::HistoryWriter>(std::move(store), [](const std::string& m) { Say(m); });
    collector_ = std::make_unique<history::PeriodCollector>(name_, settings_.period);
    return true;
  }

  void OnAlarm(const AlarmRecord& a) override {
    if (!collector_) return;
    history::AlarmRow row;
    row.time = a.TimeStamp;
    row.severity = a.Severity;
    row.text.assign(a.Description, strnlen(a.Description, sizeof a.Description));
    pending_alarms_.push_back(std::move(row));
  }

  // Periods end at the first second of capture time at or past their end;
  // a finished replay ends the one it was in.
  void OnSecond(const ProbeSnapshot& now) override {
    if (!collector_) return;
    const TrafficLookup* traffic = now.traffic ? now.traffic->Traffic().get() : nullptr;
    const ServiceLookup* service = now.traffic ? now.traffic->Service().get() : nullptr;
    const history::ConsoleTotals console = now.stat ? history::ConsoleOf(*now.stat) : history::ConsoleTotals{};
    // The lookups start empty with a binding: what they hold at the first
    // second is already this period's, so nothing is taken as the base.
    if (!collector_->started())
      collector_->Start(now.stamp, nullptr, nullptr, history::ConsoleTotals{}, static_cast<uint8_t>(now.medium));
    collector_->SetMedium(static_cast<uint8_t>(now.medium));
    if (now.stamp >= collector_->end()) writer_->Submit(collector_->Roll(now.stamp, traffic, service, console));
    for (history::AlarmRow& a : pending_alarms_) collector_->AddAlarm(std::move(a));
    pending_alarms_.clear();
    // The end of a replayed file, or of the probe: the open period as it is.
    if ((now.replay_done || now.ending) && !finished_) {
      finished_ = true;
      writer_->Submit(collector_->Finish(traffic, service, console));
    }
    if (!now.replay_done && !now.ending) finished_ = false;
  }

  void Reload(const ProbeConfig& config) override {
    HistorySettings next;
    std::string why;
    if (!ReadSettings(config, &next, &why)) {
      Say("SIGHUP: " + why + "; the history in use is kept");
      return;
    }
    if (next == settings_ && config.name == name_) return;
    Stop();
    settings_ = next;
    name_ = config.name;
    if (!Start(&why)) Say("SIGHUP: " + why + "; no history is kept");
  }

  // The last second (now.ending) gave the open period; what is queued is
  // written before the probe ends.
  void Stop() override {
    if (!writer_) return;
    writer_->Flush();
    if (const size_t left = writer_->queued())
      Say(std::to_string(left) + (left == 1 ? " period" : " periods") + " could not be written");
    writer_.reset();
    collector_.reset();
    finished_ = false;
  }

 private:
  HistorySettings settings_;
  std::string name_;
  std::unique_ptr<history::HistoryWriter> writer_;
  std::unique_ptr<history::PeriodCollector> collector_;
  std::vector<history::AlarmRow> pending_alarms_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<ProbeService> MakeHistoryService(const ProbeConfig& config, std::string* why) {
  if (config.GetString("History", "Store").empty() && config.GetString("History", "ClickHouse").empty()) return nullptr;
  HistorySettings s;
  if (!ReadSettings(config, &s, why)) return nullptr;
  auto service = std::make_unique<HistoryService>(std::move(s), config.name);
  if (!service->Start(why)) return nullptr;
  return service;
}

}  // namespace nv

namespace nv {

namespace {

// "SECONDS,SECONDS" as the desktop sends it (no zone to agree on), else
// ISO 8601 local times as a person writes them.
bool ParseExportRange(const std::string& text, int64_t* from, int64_t* to, std::string* why) {
  const size_t comma = text.find(',');
  auto seconds = [](const std::string& s, int64_t* v) {
    if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    *v = std::stoll(s);
    return true;
  };
  if (comma != std::string::npos && seconds(text.substr(0, comma), from) && seconds(text.substr(comma + 1), to)) {
    if (*to <= *from) {
      *why = "TO must come after FROM";
      return false;
    }
    return true;
  }
  return history::ParseHistoryRange(text, from, to, why);
}

}  // namespace

int RunHistoryExport(const std::vector<std::string>& args) {
  std::vector<std::string> rest = {args.empty() ? std::string("netvane-probe") : args[0]};
  std::string range;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--history-export" && i + 1 < args.size()) {
      range = args[++i];
      continue;
    }
    if (args[i].rfind("--history-export=", 0) == 0) {
      range = args[i].substr(17);
      continue;
    }
    if (args[i] == "--config" || args[i] == "--home" || args[i] == "--store") {
      rest.push_back(args[i]);
      if (i + 1 < args.size()) rest.push_back(args[++i]);
      continue;
    }
    std::cerr << "netvane-probe --history-export: unknown option " << args[i]
              << " (only --config FILE, --home DIR and --store sqlite:PATH go with --history-export)\n";
    return 2;
  }
  int64_t from = 0, to = 0;
  std::string why;
  if (range.empty() || !ParseExportRange(range, &from, &to, &why)) {
    std::cerr << "netvane-probe --history-export: FROM,TO: " << (range.empty() ? "missing" : why) << "\n";
    return 2;
  }
  ProbeArgs pa;
  if (!ParseProbeArgs(rest, &pa, &why)) {
    std::cerr << "netvane-probe --history-export: " << why << "\n";
    return 2;
  }
  ProbeConfig config;
  std::vector<std::string> warnings;
  // Warnings about the configuration are the running probe's to give.
  if (!LoadProbeConfig(pa, &config, &why, &warnings)) {
    std::cerr << "netvane-probe --history-export: " << why << "\n";
    return 1;
  }
  std::string store = config.GetString("History", "Store");
  if (store.empty() || store == "sqlite" || store == "sqlite:") store = history::DefaultStoreLocation(config.home);
  if (store.rfind("sqlite:", 0) != 0 || !config.GetString("History", "ClickHouse").empty()) {
    std::cerr << "netvane-probe --history-export: this probe keeps its history in ClickHouse: read it there\n";
    return 1;
  }
  if (!history::ExportHistoryRange(store.substr(7), from, to, 1, &why)) {
    std::cerr << "netvane-probe --history-export: " << why << "\n";
    return 1;
  }
  return 0;
}

}  // namespace nv
