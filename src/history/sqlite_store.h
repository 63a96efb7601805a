// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History in one SQLite file (history.db in the home), in WAL mode so the
// reports and windows read while the writer writes.
//
// Three tiers of the same rows: the periods as written (kept 48 hours by
// default), hours (90 days) and local days (5 years). Every write adds its
// period to its hour and its day in the same transaction, so an hour or a
// day always equals the sum of its periods, and a kill at any moment loses
// at most the period being written. A read splits its range into whole
// local days, whole hours and periods at the edges, each from its own
// tier; where a tier no longer keeps a part of the range, the next coarser
// one answers for it with its records that start inside that part.
//
// Pruning: each write deletes a bounded number of expired rows (oldest
// first), so no write takes long however much has expired. A size cap
// deletes the oldest rows of the finest tier first (down to its last hour,
// then the hours down to their last two days, then days): the coarser
// tiers keep the totals of what the finer lose.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace nv::history {

struct SqliteStoreOptions {
  int64_t keep_periods = 48 * 3600;   // seconds
  int64_t keep_hours = 90 * 86400;
  int64_t keep_days = 5 * 365 * 86400;
  uint64_t max_bytes = 0;             // 0: no cap
  uint32_t prune_rows = 50000;        // rows deleted per write at most
  // Reads only (a report, a window): the file is neither created, checked
  // nor moved; a missing one is an error. It can be read while the disk is
  // full and while the writer writes.
  bool read_only = false;
};

class SqliteHistoryStore : public HistoryStore {
 public:
  // Opens or creates the file. A damaged file is moved aside (never deleted)
  // and a new one started, with a message saying so in *notice. Null with
  // *why when the file cannot be used at all.
  static std::unique_ptr<SqliteHistoryStore> Open(const std::string& path, const SqliteStoreOptions& options,
                                                  std::string* notice, std::string* why);
  ~SqliteHistoryStore() override;

  // A write that finds the file damaged (SQLITE_CORRUPT, SQLITE_NOTADB)
  // moves it aside (never deleted, named by the time) with its WAL, starts
  // a new one and writes the period there; TakeNotice says so once.
  bool Write(const HistoryPeriod& period, std::string* why) override;
  std::string TakeNotice() override;
  bool ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) override;
  bool ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows, std::string* why) override;
  bool ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) override;
  bool ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium, std::string* why) override;
  bool ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) override;
  bool ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                    std::string* why) override;
  bool ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family, int64_t step,
                        std::vector<TimelinePoint>* points, std::string* why) override;

  // The tiers, finest first.
  enum Tier { kPeriods = 0, kHours = 1, kDays = 2 };
  // Sums of one tier over [from, to) by the start of its records (tests).
  bool ReadTier(Tier tier, const HistoryRange& r, HistoryPeriod* sums, std::string* why);
  // Rows deleted by expiry and by the size cap since opening.
  uint64_t expired_rows() const { return expired_rows_; }
  uint64_t capped_rows() const { return capped_rows_; }
  // The bytes the file's live pages take.
  uint64_t UsedBytes();
  const std::string& path() const { return path_; }

  // The start of the local day holding `t`.
  static int64_t DayStart(int64_t t);

 private:
  struct Impl;
  SqliteHistoryStore(std::string path, const SqliteStoreOptions& options);
  bool Init(std::string* why);
  bool WriteOnce(const HistoryPeriod& period, std::string* why);
  // Closes the file and opens it anew, first moving it aside when asked.
  bool Restart(bool move_aside, std::string* why);
  void Prune();
  void Cap();

  std::string path_;
  SqliteStoreOptions options_;
  std::unique_ptr<Impl> impl_;
  uint64_t expired_rows_ = 0;
  uint64_t capped_rows_ = 0;
  bool ready_ = false;    // open for writing
  bool damaged_ = false;  // the last write found the file damaged
  std::string damage_;    // SQLite's words for it
  std::string notice_;
};

}  // namespace nv::history
