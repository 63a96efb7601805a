// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/clickhouse_store.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>

#include "base/secret_file.h"
#include "base/segments.h"
#include "base/strings.h"

namespace nv::history {
namespace {

constexpr unsigned kStrAway = 63300;
constexpr unsigned kStrBack = 63301;
constexpr unsigned kStrPushedOut = 63302;
constexpr unsigned kStrDamaged = 63303;

constexpr const char* kTables[] = {"matrix", "hosts", "hosts_hourly", "services", "console", "alarms"};

// The console words as columns, in ConsoleTotals's order.
struct ConsoleField {
  const char* name;
  int words;
};
constexpr ConsoleField kConsoleFields[] = {
    {"total_packets", 1},      {"broadcast_packets", 1}, {"multicast_packets", 1}, {"unicast_packets", 1},
    {"total_octets", 1},       {"broadcast_octets", 1},  {"multicast_octets", 1},  {"unicast_octets", 1},
    {"frame_type_packets", 4}, {"frame_type_octets", 4}, {"size_packets", 6},      {"protocol_packets", 10},
    {"protocol_octets", 10},   {"service_packets", 8},   {"service_octets", 8},    {"ipv6_packets", 1},
    {"ipv6_octets", 1},        {"untyped_packets", 1},   {"malformed", 1},         {"log_dropped", 1},
    {"kernel_dropped", 1},     {"if_dropped", 1},
};
constexpr int ConsoleFieldWords() {
  int n = 0;
  for (const ConsoleField& f : kConsoleFields) n += f.words;
  return n;
}
static_assert(ConsoleFieldWords() == kConsoleWords, "a console word without its column");

std::vector<std::string> ConsoleColumns() {
  std::vector<std::string> c;
  for (const ConsoleField& f : kConsoleFields) {
    if (f.words == 1) c.push_back(f.name);
    else
      for (int i = 0; i < f.words; ++i) c.push_back(std::string(f.name) + "_" + std::to_string(i));
  }
  return c;
}

std::string DayText(int64_t day) {
  // Days since 1970 to a civil date (proleptic Gregorian).
  int64_t z = day + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

int64_t DayOf(int64_t t) { return t >= 0 ? t / 86400 : (t - 86399) / 86400; }

uint32_t Stamp(int64_t t) { return static_cast<uint32_t>(std::clamp<int64_t>(t, 0, 0xFFFFFFFFll)); }

std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

uint16_t SegmentFromText(const std::string& text) {
  if (text.empty()) return kNoSegment;
  SegmentKey key;
  if (!ParseSegmentText(text, &key)) return kSegmentOverflow;
  return SegmentNumber(key.exporter, key.ifindex);
}

uint64_t RandomId() {
  uint64_t id = 0;
  while (id == 0)
    if (getrandom(&id, sizeof id, 0) != sizeof id) id = 0;
  return id;
}

const char* kCommon = "day Date, start DateTime, seconds UInt32, probe String, ";

std::mutex g_status_mu;
std::optional<ClickHouseStatus> g_status;

}  // namespace

bool LoadClickHousePassword(const std::string& path, std::string* password, std::string* why) {
  auto secret = ReadPasswordFile(path, why);
  if (!secret) return false;
  *password = std::move(*secret);
  return true;
}

ClickHouseStore::ClickHouseStore(ClickHouseConfig config)
    : config_(std::move(config)),
      db_(QuoteName(config_.database)),
      http_(config_.login),
      spool_(config_.spool_dir, config_.spool_limit_bytes) {}

ClickHouseStore::~ClickHouseStore() {
  if (!opened_ || spool_.Waiting().empty()) return;
  // A program that ends waits a little for an answer, not a request's full
  // time per batch: what is not sent now is in the spool for the next run.
  http_.SetTimeout(std::min<long>(config_.login.timeout_seconds, 5));
  std::string why;
  if (!Drain(true, &why))
    Log(Format(Str(kStrAway).c_str(), config_.login.url.c_str(), why.c_str(), spool_.Dir().c_str()));
}

std::unique_ptr<HistoryStore> OpenClickHouseStore(const std::string& url, const ClickHouseKeys& keys,
                                                  std::string* why) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    *why = "clickhouse:" + url + ": the URL must start with http:// or https://";
    return nullptr;
  }
  if (url.find('@') != std::string::npos) {
    *why = "clickhouse:" + url + ": a user or password goes in the configuration, never in the URL";
    return nullptr;
  }
  ClickHouseConfig c;
  c.login.url = url;
  c.login.user = keys.user;
  if (!keys.password_file.empty() && !LoadClickHousePassword(keys.password_file, &c.login.password, why))
    return nullptr;
  c.spool_dir = keys.spool_dir;
  c.spool_limit_bytes = keys.spool_mib << 20;
  c.keep_days = keys.keep_days;
  auto store = std::make_unique<ClickHouseStore>(std::move(c));
  store->SetLog(keys.log);
  if (!store->Open(why)) return nullptr;
  return store;
}

std::unique_ptr<HistoryStore> OpenClickHouseFromEnvironment(const std::string& url, const std::string& home,
                                                            std::string* why) {
  ClickHouseKeys keys;
  if (const char* user = std::getenv("NETVANE_CLICKHOUSE_USER")) keys.user = user;
  if (const char* file = std::getenv("NETVANE_CLICKHOUSE_PASSWORD_FILE")) keys.password_file = file;
  const char* spool = std::getenv("NETVANE_CLICKHOUSE_SPOOL");
  keys.spool_dir = spool && *spool ? spool : home + "/clickhouse-spool";
  keys.log = [](const std::string& m) { std::cerr << "netvane: history: " << m << "\n"; };
  return OpenClickHouseStore(url, keys, why);
}

std::string ClickHouseStore::Table(const char* name) const { return db_ + "." + name; }

std::vector<ClickHouseStore::TableDef> ClickHouseStore::TableDefs() const {
  std::string console = std::string(kCommon) + "batch UInt64, medium UInt8";
  for (const std::string& c : ConsoleColumns()) console += ", " + c + " UInt64";
  const std::string host_sums =
      "packets_in UInt64, packets_out UInt64, octets_in UInt64, octets_out UInt64, broadcast UInt64, multicast UInt64";
  return {
      {"matrix",
       std::string(kCommon) +
           "segment String, batch UInt64, family UInt8, src_ip FixedString(16), dst_ip FixedString(16), "
           "src_mac FixedString(6), dst_mac FixedString(6), flags UInt16, packets UInt64, octets UInt64, "
           "activity UInt32, first DateTime, last DateTime",
       "MergeTree() PARTITION BY day ORDER BY (start, probe, segment, family, src_ip, dst_ip)"},
      // One host's hours read a short stretch of the key; a day's top hosts read a day's partition.
      {"hosts", std::string(kCommon) + "segment String, batch UInt64, family UInt8, addr FixedString(16), " + host_sums,
       "MergeTree() PARTITION BY day ORDER BY (family, addr, start, probe, segment)"},
      {"hosts_hourly",
       "day Date, hour DateTime, probe String, segment String, family UInt8, addr FixedString(16), " + host_sums,
       "SummingMergeTree((packets_in, packets_out, octets_in, octets_out, broadcast, multicast)) "
       "PARTITION BY day ORDER BY (family, addr, hour, probe, segment)"},
      {"services",
       std::string(kCommon) +
           "segment String, batch UInt64, dst_port UInt16, src_port UInt16, packets UInt64, octets UInt64, "
           "activity UInt32, first DateTime, last DateTime",
       "MergeTree() PARTITION BY day ORDER BY (start, probe, segment, dst_port, src_port)"},
      {"console", console, "MergeTree() PARTITION BY day ORDER BY (start, probe)"},
      {"alarms", std::string(kCommon) + "batch UInt64, seq UInt32, time DateTime, severity UInt8, text String",
       "MergeTree() PARTITION BY day ORDER BY (time, probe, seq)"},
  };
}

std::vector<std::pair<std::string, std::string>> ClickHouseStore::Columns(const TableDef& t) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos < t.columns.size()) {
    size_t comma = t.columns.find(", ", pos);
    if (comma == std::string::npos) comma = t.columns.size();
    const std::string col = t.columns.substr(pos, comma - pos);
    const size_t sp = col.find(' ');
    out.emplace_back(col.substr(0, sp), col.substr(sp + 1));
    pos = comma + 2;
  }
  return out;
}

std::string ClickHouseStore::ColumnNames(const char* table) const {
  for (const TableDef& t : TableDefs()) {
    if (t.name != table) continue;
    std::string names;
    for (const auto& [name, type] : Columns(t)) names += (names.empty() ? "" : ",") + name;
    return names;
  }
  return "";
}

std::vector<std::string> ClickHouseStore::SchemaStatements() const {
  std::vector<std::string> out = {"CREATE DATABASE IF NOT EXISTS " + db_};
  for (const TableDef& t : TableDefs()) {
    out.push_back("CREATE TABLE IF NOT EXISTS " + Table(t.name.c_str()) + " (" + t.columns + ") ENGINE = " + t.engine);
    if (t.name == "hosts_hourly")
      // Hours in UTC whatever the server's time zone.
      out.push_back("CREATE MATERIALIZED VIEW IF NOT EXISTS " + Table("hosts_hourly_feed") + " TO " +
                    Table("hosts_hourly") +
                    " AS SELECT day, toDateTime(intDiv(toUInt32(start), 3600) * 3600) AS hour, probe, segment, "
                    "family, addr, packets_in, packets_out, octets_in, octets_out, broadcast, multicast FROM " +
                    Table("hosts"));
  }
  return out;
}

bool ClickHouseStore::Open(std::string* why) {
  if (db_.empty()) {
    *why = "ClickHouse database name \"" + config_.database + "\" is not a plain name (letters, digits, _)";
    return false;
  }
  if (config_.spool_dir.empty()) {
    *why = "no spool folder for ClickHouse";
    return false;
  }
  if (!spool_.Open(why)) return false;
  opened_ = true;
  status_.dropped = spool_.Dropped();
  status_.waiting = spool_.Waiting().size();
  std::string ignored;
  Drain(true, &ignored);
  PublishStatus();
  return true;
}

bool ClickHouseStore::EnsureSchema(std::string* why) {
  if (schema_ready_) return true;
  for (const std::string& sql : SchemaStatements()) {
    std::string body;
    if (http_.Query(sql, &body, why) != ClickHouseOutcome::kOk) return false;
  }
  // Tables an older version made lack the columns added since: they get
  // them (zero for the rows already there), so its rows stay and new ones fit.
  std::string body;
  if (http_.Query("SELECT table, name FROM system.columns WHERE database = " + QuoteString(config_.database) +
                      " FORMAT TabSeparated",
                  &body, why) != ClickHouseOutcome::kOk)
    return false;
  std::set<std::pair<std::string, std::string>> have;
  std::istringstream in(body);
  for (std::string table, name; in >> table >> name;) have.emplace(table, name);
  for (const TableDef& t : TableDefs())
    for (const auto& [name, type] : Columns(t)) {
      if (have.count({t.name, name})) continue;
      std::string ignored;
      if (http_.Query("ALTER TABLE " + Table(t.name.c_str()) + " ADD COLUMN " + name + " " + type, &ignored, why) !=
          ClickHouseOutcome::kOk)
        return false;
    }
  schema_ready_ = true;
  return true;
}

bool ClickHouseStore::Write(const HistoryPeriod& p, std::string* why) {
  if (!opened_) {
    *why = "the ClickHouse store is not open";
    return false;
  }
  SpoolBatch b;
  b.id = RandomId();
  const int64_t day = DayOf(p.start);
  b.day = static_cast<uint16_t>(std::clamp<int64_t>(day, 0, 0xFFFF));
  const auto common = [&](RowBinaryWriter& w) {
    w.U16(b.day);
    w.U32(Stamp(p.start));
    w.U32(p.seconds);
    w.String(p.probe);
  };
  if (!p.matrix.empty()) {
    RowBinaryWriter w;
    for (const MatrixRow& m : p.matrix) {
      common(w);
      w.String(SegmentText(m.segment));
      w.U64(b.id);
      w.U8(m.family);
      w.Fixed(m.src_ip, 16);
      w.Fixed(m.dst_ip, 16);
      w.Fixed(m.src_mac, 6);
      w.Fixed(m.dst_mac, 6);
      w.U16(m.flags);
      w.U64(m.packets);
      w.U64(m.octets);
      w.U32(m.activity);
      w.U32(Stamp(m.first));
      w.U32(Stamp(m.last));
    }
    b.parts.push_back({"matrix", ColumnNames("matrix"), static_cast<uint32_t>(p.matrix.size()), std::move(w.Data())});
  }
  if (!p.hosts.empty()) {
    RowBinaryWriter w;
    for (const HostRow& h : p.hosts) {
      common(w);
      w.String(SegmentText(h.segment));
      w.U64(b.id);
      w.U8(h.family);
      w.Fixed(h.addr, 16);
      for (uint64_t v : {h.packets_in, h.packets_out, h.octets_in, h.octets_out, h.broadcast, h.multicast}) w.U64(v);
    }
    b.parts.push_back({"hosts", ColumnNames("hosts"), static_cast<uint32_t>(p.hosts.size()), std::move(w.Data())});
  }
  if (!p.services.empty()) {
    RowBinaryWriter w;
    for (const ServiceRow& s : p.services) {
      common(w);
      w.String(SegmentText(s.segment));
      w.U64(b.id);
      w.U16(s.dst_port);
      w.U16(s.src_port);
      w.U64(s.packets);
      w.U64(s.octets);
      w.U32(s.activity);
      w.U32(Stamp(s.first));
      w.U32(Stamp(s.last));
    }
    b.parts.push_back(
        {"services", ColumnNames("services"), static_cast<uint32_t>(p.services.size()), std::move(w.Data())});
  }
  {
    RowBinaryWriter w;
    common(w);
    w.U64(b.id);
    w.U8(p.medium);
    uint64_t words[kConsoleWords];
    std::memcpy(words, &p.console, sizeof words);
    for (uint64_t v : words) w.U64(v);
    b.parts.push_back({"console", ColumnNames("console"), 1, std::move(w.Data())});
  }
  if (!p.alarms.empty()) {
    RowBinaryWriter w;
    uint32_t seq = 0;
    for (const AlarmRow& a : p.alarms) {
      common(w);
      w.U64(b.id);
      w.U32(seq++);
      w.U32(Stamp(a.time));
      w.U8(a.severity);
      w.String(a.text);
    }
    b.parts.push_back({"alarms", ColumnNames("alarms"), static_cast<uint32_t>(p.alarms.size()), std::move(w.Data())});
  }

  uint64_t pushed_out = 0;
  const bool kept = spool_.Add(b, &pushed_out, why);
  if (pushed_out) {
    status_.dropped = spool_.Dropped();
    Log(Format(Str(kStrPushedOut).c_str(), spool_.Dir().c_str(), static_cast<unsigned long long>(pushed_out),
               static_cast<unsigned long long>(status_.dropped)));
  }
  status_.waiting = spool_.Waiting().size();
  PublishStatus();
  if (!kept) return false;
  std::string send_why;
  Drain(false, &send_why);
  if (config_.keep_days > 0 && day != last_prune_day_ && status_.last_error.empty()) {
    last_prune_day_ = day;
    std::string prune_why;
    DropDaysBefore(day - config_.keep_days + 1, &prune_why);
  }
  return true;
}

bool ClickHouseStore::Flush(std::string* why) { return Drain(true, why); }

void ClickHouseStore::PublishStatus() const {
  std::lock_guard<std::mutex> lock(g_status_mu);
  g_status = status_;
}

std::optional<ClickHouseStatus> ProcessClickHouseStatus() {
  std::lock_guard<std::mutex> lock(g_status_mu);
  return g_status;
}

ClickHouseStatus ClickHouseStore::Status() const { return status_; }

bool ClickHouseStore::Drain(bool force, std::string* why) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && now < next_try_) {
    *why = status_.last_error;
    return false;
  }
  bool ok = EnsureSchema(why);
  uint64_t sent_now = 0;
  if (ok) {
    for (const std::string& name : spool_.Waiting()) {
      std::string read_why;
      const auto b = spool_.Read(name, &read_why);
      if (!b) {
        Log(Format(Str(kStrDamaged).c_str(), read_why.c_str()));
        continue;
      }
      // Batches go in order and each is removed once taken, so only the
      // oldest can have reached the server: the one whose send failed
      // last, or, after a restart, the one an earlier run may have sent
      // just before it ended.
      const bool maybe_sent = b->id == uncertain_ || unknown_first_;
      unknown_first_ = false;
      if (!SendBatch(*b, maybe_sent, why)) {
        uncertain_ = b->id;
        ok = false;
        break;
      }
      uncertain_ = 0;
      ++sent_now;
      spool_.Remove(name, why);
    }
  }
  status_.waiting = spool_.Waiting().size();
  status_.sent += sent_now;
  PublishStatus();
  if (ok) {
    if (!status_.last_error.empty()) Log(Format(Str(kStrBack).c_str(), config_.login.url.c_str()));
    status_.last_error.clear();
    backoff_ = std::chrono::milliseconds(0);
    next_try_ = now;
    return true;
  }
  if (status_.last_error.empty())
    Log(Format(Str(kStrAway).c_str(), config_.login.url.c_str(), why->c_str(), spool_.Dir().c_str()));
  status_.last_error = *why;
  backoff_ = backoff_.count() == 0 ? config_.retry_first : std::min(backoff_ * 2, config_.retry_max);
  next_try_ = std::chrono::steady_clock::now() + backoff_;
  return false;
}

bool ClickHouseStore::SendBatch(const SpoolBatch& b, bool maybe_sent, std::string* why) {
  std::map<std::string, uint64_t> present;
  if (maybe_sent) {
    // The batch may have reached the server before its answer was lost:
    // ask which of its parts are there (an insert of one block into one
    // partition is all or nothing).
    std::string sql;
    for (const SpoolPart& p : b.parts) {
      if (std::find(std::begin(kTables), std::end(kTables), p.table) == std::end(kTables)) continue;
      if (!sql.empty()) sql += " UNION ALL ";
      sql += "SELECT " + QuoteString(p.table) + ", count() FROM " + Table(p.table.c_str()) +
             " WHERE day = " + QuoteString(DayText(b.day)) + " AND batch = " + std::to_string(b.id);
    }
    std::string body;
    if (!sql.empty()) {
      if (http_.Query(sql + " FORMAT TabSeparated", &body, why) != ClickHouseOutcome::kOk) return false;
      std::istringstream in(body);
      std::string table;
      uint64_t n;
      while (in >> table >> n) present[table] = n;
    }
  }
  bool all_there = maybe_sent;
  for (const SpoolPart& p : b.parts) {
    if (std::find(std::begin(kTables), std::end(kTables), p.table) == std::end(kTables)) continue;
    if (present[p.table] > 0) continue;
    all_there = false;
    // The columns as the batch was written, so a batch spooled by an
    // older version goes in as it was made.
    std::string columns;
    for (size_t pos = 0; pos <= p.columns.size();) {
      size_t comma = p.columns.find(',', pos);
      if (comma == std::string::npos) comma = p.columns.size();
      const std::string quoted = QuoteName(p.columns.substr(pos, comma - pos));
      if (quoted.empty()) {
        *why = "a spooled batch names a column that cannot be: " + p.columns.substr(pos, comma - pos);
        return false;
      }
      columns += (columns.empty() ? "" : ", ") + quoted;
      pos = comma + 1;
    }
    if (http_.Insert("INSERT INTO " + Table(p.table.c_str()) + " (" + columns + ") FORMAT RowBinary", p.data, why) !=
        ClickHouseOutcome::kOk)
      return false;
  }
  if (all_there) ++status_.already;
  return true;
}

bool ClickHouseStore::DropDaysBefore(int64_t day, std::string* why) {
  if (!EnsureSchema(why)) return false;
  std::string tables;
  for (const char* t : kTables) tables += std::string(tables.empty() ? "" : ", ") + QuoteString(t);
  std::string body;
  if (http_.Query("SELECT DISTINCT table, partition_id FROM system.parts WHERE active AND database = " +
                      QuoteString(config_.database) + " AND table IN (" + tables + ") FORMAT TabSeparated",
                  &body, why) != ClickHouseOutcome::kOk)
    return false;
  std::string limit = DayText(day);
  limit.erase(std::remove(limit.begin(), limit.end(), '-'), limit.end());
  std::istringstream in(body);
  std::string table, id;
  while (in >> table >> id) {
    // Only our tables and day partitions (YYYYMMDD) are ever dropped.
    if (id.size() != 8 || id.find_first_not_of("0123456789") != std::string::npos || id >= limit) continue;
    if (std::find(std::begin(kTables), std::end(kTables), table) == std::end(kTables)) continue;
    std::string ignored;
    if (http_.Query("ALTER TABLE " + Table(table.c_str()) + " DROP PARTITION ID " + QuoteString(id), &ignored,
                    why) != ClickHouseOutcome::kOk)
      return false;
  }
  return true;
}

bool ClickHouseStore::Select(const std::string& sql, std::string* body, std::string* why) {
  if (!EnsureSchema(why)) return false;
  return http_.Query(sql + " FORMAT RowBinary", body, why) == ClickHouseOutcome::kOk;
}

std::string ClickHouseStore::Where(const HistoryRange& r) const {
  std::string w = " WHERE start >= " + std::to_string(Stamp(r.from)) + " AND start < " + std::to_string(Stamp(r.to));
  if (r.to > r.from)
    w += " AND day >= " + QuoteString(DayText(DayOf(r.from))) + " AND day <= " + QuoteString(DayText(DayOf(r.to - 1)));
  if (!r.probe.empty()) w += " AND probe = " + QuoteString(r.probe);
  return w;
}

namespace {

// The range in whole hours, so the hourly sums answer it.
bool HourAligned(const HistoryRange& r) { return r.from % 3600 == 0 && r.to % 3600 == 0; }

std::string HourlyWhere(const HistoryRange& r, const std::string& probe_quoted) {
  std::string w = " WHERE hour >= " + std::to_string(Stamp(r.from)) + " AND hour < " + std::to_string(Stamp(r.to));
  if (r.to > r.from)
    w += " AND day >= " + QuoteString(DayText(DayOf(r.from))) + " AND day <= " + QuoteString(DayText(DayOf(r.to - 1)));
  if (!probe_quoted.empty()) w += " AND probe = " + probe_quoted;
  return w;
}

bool Malformed(const RowBinaryReader& in, std::string* why) {
  if (in.Ok()) return false;
  *why = "ClickHouse's answer is shorter than its rows";
  return true;
}

}  // namespace

bool ClickHouseStore::ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) {
  rows->clear();
  std::string body;
  if (!Select("SELECT family, src_ip, dst_ip, segment, any(src_mac), any(dst_mac), groupBitOr(flags), sum(packets), "
              "sum(octets), sum(activity), toUInt32(min(first)), toUInt32(max(last)) FROM " +
                  Table("matrix") + Where(r) +
                  " GROUP BY family, src_ip, dst_ip, segment, if(family = 0, hex(src_mac), ''), "
                  "if(family = 0, hex(dst_mac), '')",
              &body, why))
    return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    MatrixRow m;
    m.family = in.U8();
    in.Fixed(m.src_ip, 16);
    in.Fixed(m.dst_ip, 16);
    m.segment = SegmentFromText(in.String());
    in.Fixed(m.src_mac, 6);
    in.Fixed(m.dst_mac, 6);
    m.flags = in.U16();
    m.packets = in.U64();
    m.octets = in.U64();
    m.activity = static_cast<uint32_t>(in.U64());
    m.first = in.U32();
    m.last = in.U32();
    if (in.Ok()) rows->push_back(m);
  }
  return !Malformed(in, why);
}

bool ClickHouseStore::ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows, std::string* why) {
  rows->clear();
  const std::string from = HourAligned(r) ? Table("hosts_hourly") + HourlyWhere(r, r.probe.empty() ? "" : QuoteString(r.probe))
                                          : Table("hosts") + Where(r);
  std::string sql =
      "SELECT family, addr, segment, sum(packets_in) AS pi, sum(packets_out), sum(octets_in) AS oi, "
      "sum(octets_out) AS oo, sum(broadcast), sum(multicast) FROM " +
      from + " GROUP BY family, addr, segment ORDER BY oi + oo DESC, family, addr, segment";
  if (limit) sql += " LIMIT " + std::to_string(limit);
  std::string body;
  if (!Select(sql, &body, why)) return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    HostRow h;
    h.family = in.U8();
    in.Fixed(h.addr, 16);
    h.segment = SegmentFromText(in.String());
    h.packets_in = in.U64();
    h.packets_out = in.U64();
    h.octets_in = in.U64();
    h.octets_out = in.U64();
    h.broadcast = in.U64();
    h.multicast = in.U64();
    if (in.Ok()) rows->push_back(h);
  }
  return !Malformed(in, why);
}

bool ClickHouseStore::ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) {
  rows->clear();
  std::string body;
  if (!Select("SELECT dst_port, src_port, segment, sum(packets), sum(octets), sum(activity), toUInt32(min(first)), "
              "toUInt32(max(last)) FROM " +
                  Table("services") + Where(r) + " GROUP BY dst_port, src_port, segment",
              &body, why))
    return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    ServiceRow s;
    s.dst_port = in.U16();
    s.src_port = in.U16();
    s.segment = SegmentFromText(in.String());
    s.packets = in.U64();
    s.octets = in.U64();
    s.activity = static_cast<uint32_t>(in.U64());
    s.first = in.U32();
    s.last = in.U32();
    if (in.Ok()) rows->push_back(s);
  }
  return !Malformed(in, why);
}

bool ClickHouseStore::ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium, std::string* why) {
  *totals = {};
  *medium = 0;
  std::string sql = "SELECT count(), argMax(medium, start)";
  for (const std::string& c : ConsoleColumns()) sql += ", sum(" + c + ")";
  std::string body;
  if (!Select(sql + " FROM " + Table("console") + Where(r), &body, why)) return false;
  RowBinaryReader in(body);
  const uint64_t periods = in.U64();
  const uint8_t m = in.U8();
  uint64_t words[kConsoleWords];
  for (uint64_t& w : words) w = in.U64();
  if (Malformed(in, why)) return false;
  std::memcpy(totals, words, sizeof words);
  *medium = periods ? m : 0;
  return true;
}

bool ClickHouseStore::ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) {
  rows->clear();
  std::string body;
  // By the alarm's own time, as the SQLite store reads them: a range that
  // starts inside a period holds only that period's alarms from then on.
  std::string where = " WHERE toUInt32(time) >= " + std::to_string(Stamp(r.from)) +
                      " AND toUInt32(time) < " + std::to_string(Stamp(r.to));
  if (!r.probe.empty()) where += " AND probe = " + QuoteString(r.probe);
  if (!Select("SELECT toUInt32(time), severity, text FROM " + Table("alarms") + where +
                  " ORDER BY time, start, probe, seq",
              &body, why))
    return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    AlarmRow a;
    a.time = in.U32();
    a.severity = in.U8();
    a.text = in.String();
    if (in.Ok()) rows->push_back(std::move(a));
  }
  return !Malformed(in, why);
}

bool ClickHouseStore::ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                                   std::string* why) {
  points->clear();
  if (step <= 0) {
    *why = "the timeline's step must be positive";
    return false;
  }
  const std::string from = std::to_string(Stamp(r.from));
  std::string body;
  if (!Select("SELECT toUInt64(intDiv(toUInt32(start) - " + from + ", " + std::to_string(step) +
                  ")) AS k, sum(total_packets), sum(total_octets) FROM " + Table("console") + Where(r) +
                  " GROUP BY k ORDER BY k",
              &body, why))
    return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    TimelinePoint p;
    p.start = r.from + static_cast<int64_t>(in.U64()) * step;
    p.packets = in.U64();
    p.octets = in.U64();
    if (in.Ok()) points->push_back(p);
  }
  return !Malformed(in, why);
}

bool ClickHouseStore::ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family, int64_t step,
                                       std::vector<TimelinePoint>* points, std::string* why) {
  points->clear();
  if (step <= 0) {
    *why = "the timeline's step must be positive";
    return false;
  }
  const bool hourly = HourAligned(r) && step % 3600 == 0;
  const std::string t = hourly ? "hour" : "start";
  const std::string from = std::to_string(Stamp(r.from));
  std::string body;
  if (!Select("SELECT toUInt64(intDiv(toUInt32(" + t + ") - " + from + ", " + std::to_string(step) +
                  ")) AS k, sum(packets_in + packets_out), sum(octets_in + octets_out) FROM " +
                  (hourly ? Table("hosts_hourly") + HourlyWhere(r, r.probe.empty() ? "" : QuoteString(r.probe))
                          : Table("hosts") + Where(r)) +
                  " AND family = " + std::to_string(family) + " AND addr = toFixedString(unhex('" + Hex(addr, 16) +
                  "'), 16) GROUP BY k ORDER BY k",
              &body, why))
    return false;
  RowBinaryReader in(body);
  while (!in.AtEnd() && in.Ok()) {
    TimelinePoint p;
    p.start = r.from + static_cast<int64_t>(in.U64()) * step;
    p.packets = in.U64();
    p.octets = in.U64();
    if (in.Ok()) points->push_back(p);
  }
  return !Malformed(in, why);
}

}  // namespace nv::history
