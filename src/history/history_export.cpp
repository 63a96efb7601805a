// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/history_export.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "base/strings.h"
#include "capture/remote/probe_link.h"
#include "history/sqlite_store.h"

extern char** environ;

namespace nv::history {

namespace {

namespace fs = std::filesystem;

// A folder only this user can enter, removed with everything in it (the
// database, its journal) when the holder goes.
class PrivateDir {
 public:
  bool Make(std::string* why) {
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/netvane-history-XXXXXX";
    if (!::mkdtemp(t.data())) {
      *why = Format(Str(63860).c_str(), std::strerror(errno));
      return false;
    }
    path_ = t;
    return true;
  }
  ~PrivateDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Db {
  sqlite3* db = nullptr;
  ~Db() { sqlite3_close_v2(db); }
  bool Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  std::string Error() const { return db ? sqlite3_errmsg(db) : "out of memory"; }
};

// The schema's statements by name ("table NAME: SQL"), of a file's main or
// attached database.
bool SchemaOf(sqlite3* db, const std::string& schema, std::set<std::string>* out) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT type, name, coalesce(sql, '') FROM " + schema + ".sqlite_master";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return false;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW)
    out->insert(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + " " +
                reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) + ": " +
                reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// The layout this program writes: the statements of a store made afresh.
bool ReferenceSchema(std::set<std::string>* out, std::string* why) {
  PrivateDir dir;
  if (!dir.Make(why)) return false;
  const std::string path = dir.file("layout.db");
  std::string notice;
  if (!SqliteHistoryStore::Open(path, SqliteStoreOptions{}, &notice, why)) return false;
  Db d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK || !SchemaOf(d.db, "main", out)) {
    *why = path + ": " + d.Error();
    return false;
  }
  return true;
}

// file: URI of a path, every byte but the plainest percent-encoded.
std::string FileUri(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
        c == '_' || c == '-')
      out += static_cast<char>(c);
    else
      out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out + "?mode=ro";
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The read-only store of a fetched file, which goes with it.
class FetchedStore : public HistoryStore {
 public:
  FetchedStore(std::unique_ptr<PrivateDir> dir, std::unique_ptr<SqliteHistoryStore> store)
      : dir_(std::move(dir)), s_(std::move(store)) {}
  ~FetchedStore() override { s_.reset(); }
  bool Write(const HistoryPeriod&, std::string* why) override {
    *why = Str(63861);
    return false;
  }
  bool ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) override {
    return s_->ReadMatrix(r, rows, why);
  }
  bool ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows, std::string* why) override {
    return s_->ReadHosts(r, limit, rows, why);
  }
  bool ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) override {
    return s_->ReadServices(r, rows, why);
  }
  bool ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium, std::string* why) override {
    return s_->ReadConsole(r, totals, medium, why);
  }
  bool ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) override {
    return s_->ReadAlarms(r, rows, why);
  }
  bool ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                    std::string* why) override {
    return s_->ReadTimeline(r, step, points, why);
  }
  bool ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family, int64_t step,
                        std::vector<TimelinePoint>* points, std::string* why) override {
    return s_->ReadHostTimeline(r, addr, family, step, points, why);
  }

 private:
  std::unique_ptr<PrivateDir> dir_;  // declared first: removed after the store closes
  std::unique_ptr<SqliteHistoryStore> s_;
};

// SQL functions for building days of this machine's zone from the hours:
// local_day(t), bit_or(x), and arg_min/arg_max(key, value): the value of
// the row with the least (greatest) key.
void LocalDay(sqlite3_context* c, int, sqlite3_value** v) {
  sqlite3_result_int64(c, SqliteHistoryStore::DayStart(sqlite3_value_int64(v[0])));
}
void BitOrStep(sqlite3_context* c, int, sqlite3_value** v) {
  auto* acc = static_cast<int64_t*>(sqlite3_aggregate_context(c, sizeof(int64_t)));
  if (acc) *acc |= sqlite3_value_int64(v[0]);
}
void BitOrFinal(sqlite3_context* c) {
  auto* acc = static_cast<int64_t*>(sqlite3_aggregate_context(c, 0));
  sqlite3_result_int64(c, acc ? *acc : 0);
}
struct ArgAcc {
  bool any;
  int64_t key, value;
};
template <bool kMin>
void ArgStep(sqlite3_context* c, int, sqlite3_value** v) {
  auto* acc = static_cast<ArgAcc*>(sqlite3_aggregate_context(c, sizeof(ArgAcc)));
  if (!acc) return;
  const int64_t key = sqlite3_value_int64(v[0]);
  // Strictly less (more): of equal keys the first row read stays.
  if (!acc->any || (kMin ? key < acc->key : key > acc->key)) {
    acc->any = true;
    acc->key = key;
    acc->value = sqlite3_value_int64(v[1]);
  }
}
void ArgFinal(sqlite3_context* c) {
  auto* acc = static_cast<ArgAcc*>(sqlite3_aggregate_context(c, 0));
  sqlite3_result_int64(c, acc ? acc->value : 0);
}

// The probe's days are local days of its zone. Reads here split a range at
// this machine's midnights, so where the two differ the day records are
// made again from the hours of the range (which the fetched file holds).
// False with *why when the hours the days need are no longer kept.
bool RealignDays(const std::string& path, const HistoryRange& range, std::string* why) {
  Db d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    *why = path + ": " + d.Error();
    return false;
  }
  sqlite3_create_function(d.db, "local_day", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LocalDay, nullptr,
                          nullptr);
  bool aligned = true;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, "SELECT count(*) FROM console_d WHERE local_day(start) != start", -1, &st,
                           nullptr) != SQLITE_OK ||
        sqlite3_step(st) != SQLITE_ROW) {
      sqlite3_finalize(st);
      *why = path + ": " + d.Error();
      return false;
    }
    aligned = sqlite3_column_int64(st, 0) == 0;
    sqlite3_finalize(st);
  }
  if (aligned) return true;
  int64_t pruned_hours = INT64_MIN;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, "SELECT value FROM meta WHERE key = 'pruned_h'", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      pruned_hours = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  if (pruned_hours > range.from) {
    *why = Str(63871);
    return false;
  }
  sqlite3_create_function(d.db, "bit_or", 1, SQLITE_UTF8, nullptr, nullptr, BitOrStep, BitOrFinal);
  sqlite3_create_function(d.db, "arg_min", 2, SQLITE_UTF8, nullptr, nullptr, ArgStep<true>, ArgFinal);
  sqlite3_create_function(d.db, "arg_max", 2, SQLITE_UTF8, nullptr, nullptr, ArgStep<false>, ArgFinal);
  std::string console = "INSERT INTO console_d SELECT local_day(start) AS day, probe, sum(seconds), arg_max(start, medium)";
  for (int i = 0; i < kConsoleWords; ++i) console += ", sum(c" + std::to_string(i) + ")";
  console += " FROM console_h GROUP BY day, probe";
  const std::string sql =
      "BEGIN;"
      "DELETE FROM console_d; DELETE FROM matrix_d; DELETE FROM hosts_d; DELETE FROM services_d;" +
      console +
      ";INSERT INTO matrix_d SELECT local_day(start) AS day, probe, segment, family, pair, min(dst_mac), min(src_mac),"
      " bit_or(flags), sum(packets), sum(octets), sum(activity), min(first), max(last), arg_min(first, ord)"
      " FROM matrix_h GROUP BY day, probe, segment, family, pair;"
      "INSERT INTO hosts_d SELECT local_day(start) AS day, probe, segment, family, addr, sum(packets_in),"
      " sum(packets_out), sum(octets_in), sum(octets_out), sum(broadcast), sum(multicast)"
      " FROM hosts_h GROUP BY day, probe, segment, family, addr;"
      "INSERT INTO services_d SELECT local_day(start) AS day, probe, segment, dst_port, src_port, sum(packets),"
      " sum(octets), sum(activity), min(first), max(last), arg_min(first, ord)"
      " FROM services_h GROUP BY day, probe, segment, dst_port, src_port;"
      "COMMIT;";
  if (!d.Exec(sql)) {
    *why = path + ": " + d.Error();
    return false;
  }
  return true;
}

}  // namespace

bool ExportHistoryRange(const std::string& db_path, int64_t from, int64_t to, int out_fd, std::string* why) {
  if (::access(db_path.c_str(), R_OK) != 0) {
    *why = db_path + ": " + std::strerror(errno);
    return false;
  }
  PrivateDir dir;
  if (!dir.Make(why)) return false;
  const std::string out = dir.file("range.db");
  {
    // The store's own layout, made by the store.
    std::string notice;
    if (!SqliteHistoryStore::Open(out, SqliteStoreOptions{}, &notice, why)) return false;
  }
  Db d;
  if (sqlite3_open_v2(out.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    *why = out + ": " + d.Error();
    return false;
  }
  sqlite3_busy_timeout(d.db, 5000);
  // One file that stands alone: no write-ahead log beside it.
  if (!d.Exec("PRAGMA journal_mode=DELETE")) {
    *why = out + ": " + d.Error();
    return false;
  }
  sqlite3_stmt* at = nullptr;
  sqlite3_prepare_v2(d.db, "ATTACH DATABASE ?1 AS src", -1, &at, nullptr);
  const std::string uri = FileUri(db_path);
  sqlite3_bind_text(at, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(at);
  sqlite3_finalize(at);
  std::set<std::string> mine, theirs;
  if (rc != SQLITE_DONE || !SchemaOf(d.db, "src", &theirs) || !SchemaOf(d.db, "main", &mine)) {
    *why = db_path + ": " + d.Error();
    return false;
  }
  if (mine != theirs) {
    *why = Format(Str(63862).c_str(), db_path.c_str());
    return false;
  }
  std::vector<std::string> copies = {"DELETE FROM main.meta", "INSERT INTO main.meta SELECT * FROM src.meta",
                                     "INSERT INTO main.probes SELECT * FROM src.probes",
                                     "INSERT INTO main.alarms SELECT * FROM src.alarms WHERE time >= ?1 AND time < ?2"};
  for (const std::string& s : mine) {
    // "table NAME: ..." of the tiers' tables, which all have a start.
    if (s.rfind("table ", 0) != 0) continue;
    const std::string name = s.substr(6, s.find(':') - 6);
    if (name == "meta" || name == "probes" || name == "alarms") continue;
    copies.push_back("INSERT INTO main." + name + " SELECT * FROM src." + name + " WHERE start >= ?1 AND start < ?2");
  }
  // One read transaction: the tiers agree although the probe writes meanwhile.
  if (!d.Exec("BEGIN")) {
    *why = out + ": " + d.Error();
    return false;
  }
  for (const std::string& sql : copies) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(d.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      *why = db_path + ": " + d.Error();
      return false;
    }
    if (sqlite3_bind_parameter_count(st) == 2) {
      sqlite3_bind_int64(st, 1, from);
      sqlite3_bind_int64(st, 2, to);
    }
    const int step = sqlite3_step(st);
    sqlite3_finalize(st);
    if (step != SQLITE_DONE) {
      *why = db_path + ": " + d.Error();
      return false;
    }
  }
  if (!d.Exec("COMMIT") || !d.Exec("DETACH DATABASE src")) {
    *why = out + ": " + d.Error();
    return false;
  }
  sqlite3_close_v2(d.db);
  d.db = nullptr;
  const int fd = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = out + ": " + std::strerror(errno);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) ok = false;
    if (k <= 0) break;
    if (!WriteAll(out_fd, buf, static_cast<size_t>(k))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) *why = Format(Str(63863).c_str(), std::strerror(errno));
  return ok;
}

bool CheckHistoryFile(const std::string& path, std::string* why) {
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char head[16] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t n = fd < 0 ? -1 : ::read(fd, head, sizeof head);
  if (fd >= 0) ::close(fd);
  if (n != 16 || std::memcmp(head, kMagic, 16) != 0) {
    *why = Str(63864);
    return false;
  }
  std::set<std::string> want, got;
  if (!ReferenceSchema(&want, why)) return false;
  Db d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    *why = Format(Str(63865).c_str(), d.Error().c_str());
    return false;
  }
  // Nothing of the file's own runs while it is looked at.
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(d.db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  if (!SchemaOf(d.db, "main", &got)) {
    *why = Format(Str(63865).c_str(), d.Error().c_str());
    return false;
  }
  if (got != want) {
    *why = Str(63866);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  std::string verdict;
  if (sqlite3_prepare_v2(d.db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  if (verdict != "ok") {
    *why = Format(Str(63865).c_str(), verdict.empty() ? d.Error().c_str() : verdict.c_str());
    return false;
  }
  return true;
}

bool IsSshStoreLocation(const std::string& location) { return IsProbeAdapterName(location); }

std::unique_ptr<HistoryStore> FetchSshHistory(const std::string& url, const HistoryRange& range,
                                              const SshHistoryOptions& options, std::string* why) {
  ProbeUrl u;
  if (!ParseProbeUrl(url, &u, why)) return nullptr;
  std::vector<std::string> argv;
  if (!ProbeCommand(u, options.ssh_env, &argv, why)) return nullptr;
  // The attach command's words up to the probe's program, then ours.
  argv.pop_back();
  argv.push_back("--history-export");
  argv.push_back(std::to_string(range.from) + "," + std::to_string(range.to));

  auto dir = std::make_unique<PrivateDir>();
  if (!dir->Make(why)) return nullptr;
  const std::string path = dir->file("history.db");
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (file < 0) {
    *why = path + ": " + std::strerror(errno);
    return nullptr;
  }
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(file);
    *why = std::strerror(errno);
    return nullptr;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(file), ::close(out[0]), ::close(out[1]);
    *why = std::strerror(errno);
    return nullptr;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: ssh finds no terminal to ask a password on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, def;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &def);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(file), ::close(out[0]), ::close(err[0]);
    *why = "cannot run " + argv[0] + ": " + std::strerror(rc);
    return nullptr;
  }
  uint64_t size = 0;
  bool too_big = false, write_failed = false;
  int write_errno = 0;
  std::string said;
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  char buf[1 << 16];
  while (p[0].fd >= 0 || p[1].fd >= 0) {
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !p[i].revents) continue;
      const ssize_t k = ::read(p[i].fd, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        ::close(p[i].fd);
        p[i].fd = -1;
        continue;
      }
      if (i == 1) {
        said.append(buf, static_cast<size_t>(k));
        if (said.size() > 4096) said.erase(0, said.size() - 4096);
        continue;
      }
      size += static_cast<uint64_t>(k);
      if (size > options.max_bytes) {
        too_big = true;
      } else if (!write_failed && !WriteAll(file, buf, static_cast<size_t>(k))) {
        write_failed = true;
        write_errno = errno;
      }
      if (too_big || write_failed) {
        // Nothing more is wanted: ssh is ended and its output let go.
        ::kill(pid, SIGTERM);
        ::close(p[0].fd);
        p[0].fd = -1;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(file);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  if (const size_t nl = said.rfind('\n'); nl != std::string::npos) said.erase(0, nl + 1);
  if (too_big) {
    *why = url + ": " + Format(Str(63867).c_str(), static_cast<unsigned long long>(options.max_bytes >> 20));
    return nullptr;
  }
  if (write_failed) {
    *why = path + ": " + std::strerror(write_errno);
    return nullptr;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *why = url + ": " + (said.empty() ? Str(63868) : said);
    return nullptr;
  }
  if (!CheckHistoryFile(path, why)) {
    *why = url + ": " + *why;
    return nullptr;
  }
  if (!RealignDays(path, range, why)) {
    *why = url + ": " + *why;
    return nullptr;
  }
  SqliteStoreOptions o;
  o.read_only = true;
  std::string notice;
  auto store = SqliteHistoryStore::Open(path, o, &notice, why);
  if (!store) return nullptr;
  return std::make_unique<FetchedStore>(std::move(dir), std::move(store));
}

}  // namespace nv::history
