// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History in ClickHouse, for many probes writing to one server: one table
// per kind with probe and segment columns, partitioned by day so that
// retention drops whole partitions, created on first use. SQL that the
// 18.16 servers of Debian 12 and today's both take (no TTL, no
// LowCardinality).
//
// Every period becomes one batch, written to the spool folder before it is
// sent and deleted only once the server has taken every part of it; the
// spool is sent in order when the server is back, after a restart too.
// Each row carries its batch's id, so a batch whose answer was lost (the
// server took it, the connection broke) is found on the server before it is
// sent again: nothing is kept twice.
//
// Segments are kept as their text ("192.0.2.1 if 3"), not as this run's
// numbers, so rows of different probes and runs mean the same thing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "history/clickhouse_http.h"
#include "history/clickhouse_spool.h"
#include "history/history_store.h"

namespace nv::history {

struct ClickHouseConfig {
  ClickHouseLogin login;
  std::string database = "netvane";
  std::string spool_dir;                      // required
  uint64_t spool_limit_bytes = 256ull << 20;  // [History] ClickHouseSpoolMiB
  uint32_t keep_days = 0;                     // [History] ClickHouseDays; 0: keep everything
  // Back-off between attempts while the server is away.
  std::chrono::milliseconds retry_first{500};
  std::chrono::milliseconds retry_max{30000};
};

// Reads [History] ClickHouse=URL, ClickHouseUser=, ClickHousePasswordFile=
// values into a login. The password file must be a regular file that only
// its owner may read (a group or world bit refuses it, with the reason).
bool LoadClickHousePassword(const std::string& path, std::string* password, std::string* why);

struct ClickHouseStatus {
  uint64_t sent = 0;      // batches the server has taken
  uint64_t waiting = 0;   // batches in the spool
  uint64_t dropped = 0;   // batches pushed out of a full spool, ever
  uint64_t already = 0;   // resent batches found on the server already (not sent again)
  std::string last_error; // empty while the server answers
};

// What a configuration says of a ClickHouse store besides its URL
// (netvane-probe's [History] ClickHouseUser=, ClickHousePasswordFile=,
// ClickHouseSpoolMiB=, ClickHouseKeepDays=).
struct ClickHouseKeys {
  std::string user;
  std::string password_file;  // readable by its owner only
  std::string spool_dir;
  uint64_t spool_mib = 256;
  uint32_t keep_days = 0;  // 0: keep every day
  std::function<void(const std::string&)> log;  // the store's messages (see SetLog)
};

// An open store of `url`; null with *why.
std::unique_ptr<HistoryStore> OpenClickHouseStore(const std::string& url, const ClickHouseKeys& keys,
                                                  std::string* why);

// The store of "clickhouse:URL" for a program run by hand (netvane-report):
// the user from $NETVANE_CLICKHOUSE_USER, the password from the file
// $NETVANE_CLICKHOUSE_PASSWORD_FILE names (never from the URL or the
// command line, where others could read it), the spool in
// $NETVANE_CLICKHOUSE_SPOOL or the home's clickhouse-spool folder. Its
// messages go to standard error. Null with *why when it cannot be used.
std::unique_ptr<HistoryStore> OpenClickHouseFromEnvironment(const std::string& url, const std::string& home,
                                                            std::string* why);

// The status of the ClickHouse store this process writes to (the one used
// last), for its metrics; nullopt while it has none.
std::optional<ClickHouseStatus> ProcessClickHouseStatus();

class ClickHouseStore : public HistoryStore {
 public:
  explicit ClickHouseStore(ClickHouseConfig config);
  // Tries once more to send what waits (bounded by the login's timeouts);
  // what the server still cannot take stays in the spool for the next run.
  ~ClickHouseStore() override;

  // Opens the spool (and sends what an earlier run left in it, when the
  // server answers). False when the spool folder cannot be used or the
  // database name is not a plain identifier.
  bool Open(std::string* why);

  // Spools the period and sends what waits. True once the period is safe in
  // the spool, whether or not the server could take it now (Status says).
  bool Write(const HistoryPeriod& period, std::string* why) override;
  // Sends what waits now, ignoring the back-off. True when the spool is empty.
  bool Flush(std::string* why);
  ClickHouseStatus Status() const;
  // Called with a message whenever batches are pushed out of a full spool,
  // the server goes away or comes back, or a spooled batch is damaged.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // Drops the partitions of days before `day` (days since 1970).
  bool DropDaysBefore(int64_t day, std::string* why);

  bool ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) override;
  bool ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows, std::string* why) override;
  bool ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) override;
  bool ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium, std::string* why) override;
  bool ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) override;
  bool ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                    std::string* why) override;
  bool ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family, int64_t step,
                        std::vector<TimelinePoint>* points, std::string* why) override;

  // The statements that create the tables (for the tests and the manual).
  std::vector<std::string> SchemaStatements() const;

 private:
  struct TableDef {
    std::string name;
    std::string columns;  // "name Type, name Type, ..."
    std::string engine;
  };
  std::vector<TableDef> TableDefs() const;
  static std::vector<std::pair<std::string, std::string>> Columns(const TableDef& t);
  // A table's column names, comma-separated, in the order rows are written.
  std::string ColumnNames(const char* table) const;
  bool EnsureSchema(std::string* why);
  bool Drain(bool force, std::string* why);
  bool SendBatch(const SpoolBatch& b, bool maybe_sent, std::string* why);
  bool Select(const std::string& sql, std::string* body, std::string* why);
  std::string Table(const char* name) const;
  std::string Where(const HistoryRange& r) const;
  void PublishStatus() const;
  void Log(const std::string& m) {
    if (log_) log_(m);
  }

  ClickHouseConfig config_;
  std::string db_;  // quoted
  ClickHouseHttp http_;
  ClickHouseSpool spool_;
  bool schema_ready_ = false;
  bool opened_ = false;
  // The batch whose send failed last (0: none): the server may hold it.
  uint64_t uncertain_ = 0;
  // The oldest waiting batch at opening: an earlier run may have sent it.
  bool unknown_first_ = true;
  std::chrono::steady_clock::time_point next_try_{};
  std::chrono::milliseconds backoff_{0};
  int64_t last_prune_day_ = -1;
  ClickHouseStatus status_;
  std::function<void(const std::string&)> log_;
};

}  // namespace nv::history
