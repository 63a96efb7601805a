// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/sqlite_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>
#include <unordered_map>

#include "base/home.h"
#include "history/history_rows.h"
#include "base/strings.h"
#include "refdb/sqlite_util.h"

namespace nv::history {
namespace {

constexpr int kTiers = 3;
const char* const kTierSuffix[kTiers] = {"p", "h", "d"};
constexpr int64_t kSchemaVersion = 2;

// The console columns c0 .. c57, in ConsoleTotals order.
std::string ConsoleColumns(const char* prefix) {
  std::string s;
  for (int i = 0; i < kConsoleWords; ++i) s += std::string(i ? ", " : "") + prefix + "c" + std::to_string(i);
  return s;
}

std::string Schema() {
  std::string s =
      "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS probes(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
      "CREATE TABLE IF NOT EXISTS alarms(time INTEGER NOT NULL, probe INTEGER NOT NULL, severity INTEGER NOT NULL,"
      " text TEXT NOT NULL);"
      "CREATE INDEX IF NOT EXISTS alarms_time ON alarms(time);";
  for (int t = 0; t < kTiers; ++t) {
    const std::string x = kTierSuffix[t];
    s += "CREATE TABLE IF NOT EXISTS console_" + x +
         "(start INTEGER NOT NULL, probe INTEGER NOT NULL, seconds INTEGER NOT NULL, medium INTEGER NOT NULL, ";
    for (int i = 0; i < kConsoleWords; ++i) s += "c" + std::to_string(i) + " INTEGER NOT NULL, ";
    s += "PRIMARY KEY(start, probe)) WITHOUT ROWID;";
    // The key: the IP pair (4 + 4 or 16 + 16 bytes), or the MAC pair of a
    // record without one (family 0).
    s += "CREATE TABLE IF NOT EXISTS matrix_" + x +
         "(start INTEGER NOT NULL, probe INTEGER NOT NULL, segment INTEGER NOT NULL, family INTEGER NOT NULL,"
         " pair BLOB NOT NULL, dst_mac BLOB NOT NULL, src_mac BLOB NOT NULL, flags INTEGER NOT NULL,"
         " packets INTEGER NOT NULL, octets INTEGER NOT NULL, activity INTEGER NOT NULL,"
         " first INTEGER NOT NULL, last INTEGER NOT NULL, ord INTEGER NOT NULL,"
         " PRIMARY KEY(start, probe, segment, family, pair)) WITHOUT ROWID;";
    // A period's hosts are its Matrix records counted again: only the
    // hours and days keep them, for the questions about hosts over days.
    if (t > 0)
      s += "CREATE TABLE IF NOT EXISTS hosts_" + x +
         "(start INTEGER NOT NULL, probe INTEGER NOT NULL, segment INTEGER NOT NULL, family INTEGER NOT NULL,"
         " addr BLOB NOT NULL, packets_in INTEGER NOT NULL, packets_out INTEGER NOT NULL,"
         " octets_in INTEGER NOT NULL, octets_out INTEGER NOT NULL, broadcast INTEGER NOT NULL,"
         " multicast INTEGER NOT NULL, PRIMARY KEY(start, probe, segment, family, addr)) WITHOUT ROWID;";
    s += "CREATE TABLE IF NOT EXISTS services_" + x +
         "(start INTEGER NOT NULL, probe INTEGER NOT NULL, segment INTEGER NOT NULL, dst_port INTEGER NOT NULL,"
         " src_port INTEGER NOT NULL, packets INTEGER NOT NULL, octets INTEGER NOT NULL,"
         " activity INTEGER NOT NULL, first INTEGER NOT NULL, last INTEGER NOT NULL, ord INTEGER NOT NULL,"
         " PRIMARY KEY(start, probe, segment, dst_port, src_port)) WITHOUT ROWID;";
  }
  // One host's hours and days ("this host's week") without a scan of every host.
  s += "CREATE INDEX IF NOT EXISTS hosts_h_addr ON hosts_h(addr, start);";
  s += "CREATE INDEX IF NOT EXISTS hosts_d_addr ON hosts_d(addr, start);";
  return s;
}

std::string Upserts(const std::string& x, int which) {
  switch (which) {
    case 0: {
      std::string cols = ConsoleColumns("");
      std::string vals, upd;
      for (int i = 0; i < kConsoleWords; ++i) {
        vals += ", ?" + std::to_string(i + 5);
        upd += ", c" + std::to_string(i) + " = c" + std::to_string(i) + " + excluded.c" + std::to_string(i);
      }
      return "INSERT INTO console_" + x + "(start, probe, seconds, medium, " + cols + ") VALUES(?1, ?2, ?3, ?4" + vals +
             ") ON CONFLICT(start, probe) DO UPDATE SET seconds = seconds + excluded.seconds, medium = excluded.medium" +
             upd;
    }
    case 1:
      return "INSERT INTO matrix_" + x +
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
             " ON CONFLICT(start, probe, segment, family, pair) DO UPDATE SET flags = flags | excluded.flags,"
             " ord = CASE WHEN excluded.first < first THEN excluded.ord ELSE ord END,"
             " packets = packets + excluded.packets, octets = octets + excluded.octets,"
             " activity = activity + excluded.activity, first = min(first, excluded.first),"
             " last = max(last, excluded.last)";
    case 2:
      return "INSERT INTO hosts_" + x +
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
             " ON CONFLICT(start, probe, segment, family, addr) DO UPDATE SET"
             " packets_in = packets_in + excluded.packets_in, packets_out = packets_out + excluded.packets_out,"
             " octets_in = octets_in + excluded.octets_in, octets_out = octets_out + excluded.octets_out,"
             " broadcast = broadcast + excluded.broadcast, multicast = multicast + excluded.multicast";
    default:
      return "INSERT INTO services_" + x +
             " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
             " ON CONFLICT(start, probe, segment, dst_port, src_port) DO UPDATE SET"
             " ord = CASE WHEN excluded.first < first THEN excluded.ord ELSE ord END,"
             " packets = packets + excluded.packets, octets = octets + excluded.octets,"
             " activity = activity + excluded.activity, first = min(first, excluded.first),"
             " last = max(last, excluded.last)";
  }
}

const char* const kKinds[] = {"console", "matrix", "hosts", "services"};

// SQLite keeps integers signed: counts go in and come out as the same 64 bits.
int64_t S(uint64_t v) { return static_cast<int64_t>(v); }
uint64_t U(int64_t v) { return static_cast<uint64_t>(v); }

size_t IpSize(uint8_t family) { return family == 6 ? 16 : 4; }

class Statement {
 public:
  Statement() = default;
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(st_);
    st_ = nullptr;
    return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* get() const { return st_; }
  void Int(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  void Blob(int i, const void* p, size_t n) { sqlite3_bind_blob(st_, i, n ? p : "", static_cast<int>(n), SQLITE_STATIC); }
  void Text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(st_); }
  void Reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  int64_t Col(int i) const { return sqlite3_column_int64(st_, i); }
  // Copies a blob column of at most `max` bytes; its length.
  size_t ColBlob(int i, void* out, size_t max) const {
    const int n = sqlite3_column_bytes(st_, i);
    const void* p = sqlite3_column_blob(st_, i);
    const size_t k = std::min<size_t>(static_cast<size_t>(n), max);
    if (p && k) std::memcpy(out, p, k);
    return k;
  }
  std::string ColText(int i) const {
    const unsigned char* p = sqlite3_column_text(st_, i);
    return p ? reinterpret_cast<const char*>(p) : "";
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// The pieces a range is read from: whole local days from the day tier,
// whole hours from the hour tier, the edges from the periods.
struct Piece {
  int tier;
  int64_t from, to;
};

int64_t FloorTo(int64_t t, int64_t step) {
  int64_t q = t / step;
  if (t % step < 0) --q;
  return q * step;
}

void SplitHours(int64_t a, int64_t b, int max_tier, std::vector<Piece>* out) {
  if (a >= b) return;
  const int64_t h0 = FloorTo(a + 3599, 3600), h1 = FloorTo(b, 3600);
  if (max_tier < 1 || h0 >= h1) {
    out->push_back({0, a, b});
    return;
  }
  if (a < h0) out->push_back({0, a, h0});
  out->push_back({1, h0, h1});
  if (h1 < b) out->push_back({0, h1, b});
}

std::vector<Piece> Plan(int64_t from, int64_t to, int max_tier) {
  std::vector<Piece> out;
  if (from >= to) return out;
  if (max_tier >= 2) {
    int64_t d0 = SqliteHistoryStore::DayStart(from);
    if (d0 < from) d0 = SqliteHistoryStore::DayStart(d0 + 30 * 3600);
    const int64_t d1 = SqliteHistoryStore::DayStart(to);
    if (d0 < d1) {
      SplitHours(from, d0, max_tier, &out);
      out.push_back({2, d0, d1});
      SplitHours(d1, to, max_tier, &out);
      return out;
    }
  }
  SplitHours(from, to, max_tier, &out);
  return out;
}

using PairKey = std::tuple<uint16_t, uint8_t, std::array<uint8_t, 32>>;
using HostKey = std::tuple<uint16_t, uint8_t, std::array<uint8_t, 16>>;
using PortKey = std::tuple<uint16_t, uint16_t, uint16_t>;

void AddMatrix(MatrixRow& sum, const MatrixRow& r, bool fresh) {
  if (fresh) {
    sum = r;
    return;
  }
  sum.flags |= r.flags;
  sum.packets += r.packets;
  sum.octets += r.octets;
  sum.activity += r.activity;
  if (r.first < sum.first) sum.order = r.order;
  sum.first = std::min(sum.first, r.first);
  sum.last = std::max(sum.last, r.last);
}

void AddService(ServiceRow& sum, const ServiceRow& r, bool fresh) {
  if (fresh) {
    sum = r;
    return;
  }
  sum.packets += r.packets;
  sum.octets += r.octets;
  sum.activity += r.activity;
  if (r.first < sum.first) sum.order = r.order;
  sum.first = std::min(sum.first, r.first);
  sum.last = std::max(sum.last, r.last);
}

template <class Row>
void InMadeOrder(std::vector<Row>* rows) {
  std::sort(rows->begin(), rows->end(), [](const Row& a, const Row& b) {
    return a.first != b.first ? a.first < b.first : a.order < b.order;
  });
}

void AddHost(HostRow& sum, const HostRow& r, bool fresh) {
  if (fresh) {
    sum = r;
    return;
  }
  sum.packets_in += r.packets_in;
  sum.packets_out += r.packets_out;
  sum.octets_in += r.octets_in;
  sum.octets_out += r.octets_out;
  sum.broadcast += r.broadcast;
  sum.multicast += r.multicast;
}

// A Matrix row with its key as stored: the IP pair (4 + 4 or 16 + 16
// bytes), or the MAC pair of a record without one.
struct KeyedPair {
  const MatrixRow* row;
  uint8_t key[32];
  size_t size;
  static KeyedPair Of(const MatrixRow& r) {
    KeyedPair k{&r, {}, 0};
    if (r.family == 4 || r.family == 6) {
      const size_t n = IpSize(r.family);
      std::memcpy(k.key, r.dst_ip, n);
      std::memcpy(k.key + n, r.src_ip, n);
      k.size = 2 * n;
    } else {
      std::memcpy(k.key, r.dst_mac, 6);
      std::memcpy(k.key + 6, r.src_mac, 6);
      k.size = 12;
    }
    return k;
  }
  // SQLite's order of the primary key after start and probe.
  bool operator<(const KeyedPair& o) const {
    if (row->segment != o.row->segment) return row->segment < o.row->segment;
    if (row->family != o.row->family) return row->family < o.row->family;
    const int c = std::memcmp(key, o.key, std::min(size, o.size));
    return c != 0 ? c < 0 : size < o.size;
  }
};

std::string Failure(sqlite3* db, const std::string& path) {
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xFF) == SQLITE_FULL) return Format(Str(63400).c_str(), path.c_str());
  return Format(Str(63401).c_str(), path.c_str(), sqlite3_errmsg(db));
}

}  // namespace

struct SqliteHistoryStore::Impl {
  sqlite3* db = nullptr;
  // [tier][kind] upserts
  Statement upsert[kTiers][4];
  Statement alarm;
  Statement probe_add, probe_get;
  Statement begin, commit, rollback;
  std::map<std::string, int64_t> probe_ids;
  // close_v2 waits for the statements, finalised after this body.
  ~Impl() {
    if (db) sqlite3_close_v2(db);
  }
  bool Exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The probe's number; -1 when it has none (nothing written by it). With
  // `add`, one is made.
  int64_t ProbeId(const std::string& name, bool add) {
    auto it = probe_ids.find(name);
    if (it != probe_ids.end()) return it->second;
    if (add) {
      probe_add.Text(1, name);
      const int rc = probe_add.Step();
      probe_add.Reset();
      if (rc != SQLITE_DONE) return -2;
    }
    probe_get.Text(1, name);
    int64_t id = -1;
    if (probe_get.Step() == SQLITE_ROW) id = probe_get.Col(0);
    probe_get.Reset();
    if (id >= 0 && !add) probe_ids[name] = id;
    return id;
  }
};

int64_t SqliteHistoryStore::DayStart(int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

SqliteHistoryStore::SqliteHistoryStore(std::string path, const SqliteStoreOptions& options)
    : path_(std::move(path)), options_(options), impl_(std::make_unique<Impl>()) {}

SqliteHistoryStore::~SqliteHistoryStore() = default;

std::unique_ptr<SqliteHistoryStore> SqliteHistoryStore::Open(const std::string& path,
                                                              const SqliteStoreOptions& options, std::string* notice,
                                                              std::string* why) {
  if (options.read_only) {
    std::unique_ptr<SqliteHistoryStore> s(new SqliteHistoryStore(path, options));
    if (!s->Init(why)) return nullptr;
    return s;
  }
  std::vector<std::string> messages;
  bool was_bad = false, unreadable = false;
  if (!rdm::SetAsideIfBad(path, "meta", &messages, &was_bad, {}, false, &unreadable)) {
    *why = messages.empty() ? path + ": cannot be used" : messages.front();
    return nullptr;
  }
  if (notice && !messages.empty()) *notice = messages.front();
  // A file of another layout is kept as it is, beside the new one.
  if (!was_bad && ::access(path.c_str(), F_OK) == 0) {
    sqlite3* db = nullptr;
    int64_t version = kSchemaVersion;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      Statement v;
      if (v.Prepare(db, "SELECT value FROM meta WHERE key = 'version'") && v.Step() == SQLITE_ROW) version = v.Col(0);
    }
    sqlite3_close_v2(db);
    if (version != kSchemaVersion) {
      std::string err;
      const std::string moved = rdm::MoveAside(path, &err);
      if (moved.empty()) {
        *why = path + ": " + err;
        return nullptr;
      }
      if (notice) *notice = Format(Str(63411).c_str(), path.c_str(), moved.c_str());
    }
  }
  std::unique_ptr<SqliteHistoryStore> s(new SqliteHistoryStore(path, options));
  if (!s->Init(why)) return nullptr;
  s->ready_ = true;
  return s;
}

bool SqliteHistoryStore::Init(std::string* why) {
  Impl& m = *impl_;
  if (options_.read_only) {
    if (::access(path_.c_str(), F_OK) != 0) {
      *why = path_ + ": no history is kept here (" + std::strerror(errno) + ")";
      return false;
    }
    const int rc = sqlite3_open_v2(path_.c_str(), &m.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      *why = path_ + ": " + (m.db ? sqlite3_errmsg(m.db) : sqlite3_errstr(rc));
      return false;
    }
    sqlite3_extended_result_codes(m.db, 1);
    sqlite3_busy_timeout(m.db, 5000);
    Statement check;
    if (!check.Prepare(m.db, "SELECT value FROM meta WHERE key = 'version'") || check.Step() != SQLITE_ROW) {
      *why = path_ + ": " + (sqlite3_errcode(m.db) == SQLITE_OK || sqlite3_errcode(m.db) == SQLITE_DONE
                                 ? std::string("holds no history")
                                 : std::string(sqlite3_errmsg(m.db)));
      return false;
    }
    return true;
  }
  PrecreatePrivateFile(path_);
  int rc = sqlite3_open_v2(path_.c_str(), &m.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    *why = path_ + ": " + (m.db ? sqlite3_errmsg(m.db) : sqlite3_errstr(rc));
    return false;
  }
  sqlite3_extended_result_codes(m.db, 1);
  // Readers (a report, a window) may hold the file for a moment.
  sqlite3_busy_timeout(m.db, 5000);
  // WAL: readers never block the writer. NORMAL: a commit is in the WAL
  // before the call returns, so a killed process loses nothing committed.
  // Incremental vacuum gives pages of pruned rows back a few at a time.
  if (!m.Exec("PRAGMA auto_vacuum=INCREMENTAL") || !m.Exec("PRAGMA journal_mode=WAL") ||
      !m.Exec("PRAGMA synchronous=NORMAL") || !m.Exec("PRAGMA cache_size=-65536") ||
      !m.Exec("BEGIN IMMEDIATE")) {
    *why = Failure(m.db, path_);
    return false;
  }
  if (!m.Exec(Schema()) ||
      !m.Exec("INSERT OR IGNORE INTO meta VALUES('version', " + std::to_string(kSchemaVersion) + ")") ||
      !m.Exec("COMMIT")) {
    *why = Failure(m.db, path_);
    m.Exec("ROLLBACK");
    return false;
  }
  bool ok = true;
  for (int t = 0; t < kTiers; ++t)
    for (int k = 0; k < 4; ++k)
      if (t > 0 || k != 2) ok = ok && m.upsert[t][k].Prepare(m.db, Upserts(kTierSuffix[t], k));
  ok = ok && m.alarm.Prepare(m.db, "INSERT INTO alarms VALUES(?1, ?2, ?3, ?4)");
  ok = ok && m.probe_add.Prepare(m.db, "INSERT OR IGNORE INTO probes(name) VALUES(?1)");
  ok = ok && m.probe_get.Prepare(m.db, "SELECT id FROM probes WHERE name = ?1");
  ok = ok && m.begin.Prepare(m.db, "BEGIN IMMEDIATE") && m.commit.Prepare(m.db, "COMMIT") &&
       m.rollback.Prepare(m.db, "ROLLBACK");
  if (!ok) {
    *why = Failure(m.db, path_);
    return false;
  }
  return true;
}

bool SqliteHistoryStore::Write(const HistoryPeriod& p, std::string* why) {
  if (options_.read_only) {
    *why = path_ + ": opened for reading only";
    return false;
  }
  if (!ready_ && !Restart(false, why)) return false;
  if (WriteOnce(p, why)) return true;
  // A file found damaged under the writer (a disk fault, another program
  // writing into it) is moved aside whole and the periods go on into a new
  // one, rather than every later period failing on the same bad pages.
  if (!damaged_ || !Restart(true, why)) return false;
  return WriteOnce(p, why);
}

bool SqliteHistoryStore::Restart(bool move_aside, std::string* why) {
  std::string moved, err;
  if (impl_->db) {
    // Closed without a checkpoint, so the file set aside is the damaged one
    // as it was found, its WAL beside it.
    sqlite3_db_config(impl_->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  }
  impl_ = std::make_unique<Impl>();  // the old connection is closed here
  ready_ = false;
  if (move_aside) {
    moved = rdm::MoveAside(path_, &err);
    if (moved.empty()) {
      *why = Format(Str(64163).c_str(), path_.c_str(), damage_.c_str(), err.c_str());
      return false;
    }
    notice_ = Format(Str(63450).c_str(), path_.c_str(), damage_.c_str(), moved.c_str());
  }
  if (!Init(why)) return false;
  ready_ = true;
  return true;
}

std::string SqliteHistoryStore::TakeNotice() {
  std::string n;
  n.swap(notice_);
  return n;
}

bool SqliteHistoryStore::WriteOnce(const HistoryPeriod& p, std::string* why) {
  Impl& m = *impl_;
  damaged_ = false;
  auto fail = [&] {
    *why = Failure(m.db, path_);
    const int code = sqlite3_extended_errcode(m.db) & 0xFF;
    if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
      damaged_ = true;
      damage_ = sqlite3_errmsg(m.db);
    }
    if (!sqlite3_get_autocommit(m.db)) {
      m.rollback.Step();
      m.rollback.Reset();
    }
    return false;
  };
  const int brc = m.begin.Step();
  m.begin.Reset();
  if (brc != SQLITE_DONE) return fail();
  const int64_t probe = m.ProbeId(p.probe, true);
  if (probe < 0) return fail();
  const int64_t starts[kTiers] = {p.start, FloorTo(p.start, 3600), DayStart(p.start)};
  // In key order, so each tier's B-tree is walked front to back, not at random.
  std::vector<KeyedPair> pairs;
  pairs.reserve(p.matrix.size());
  for (const MatrixRow& r : p.matrix) pairs.push_back(KeyedPair::Of(r));
  std::sort(pairs.begin(), pairs.end());
  std::vector<const HostRow*> hosts;
  hosts.reserve(p.hosts.size());
  for (const HostRow& h : p.hosts) hosts.push_back(&h);
  std::sort(hosts.begin(), hosts.end(), [](const HostRow* a, const HostRow* b) {
    if (a->segment != b->segment) return a->segment < b->segment;
    if (a->family != b->family) return a->family < b->family;
    return std::memcmp(a->addr, b->addr, 16) < 0;
  });
  for (int t = 0; t < kTiers; ++t) {
    Statement& c = m.upsert[t][0];
    c.Int(1, starts[t]);
    c.Int(2, probe);
    c.Int(3, p.seconds);
    c.Int(4, p.medium);
    const auto* words = reinterpret_cast<const uint64_t*>(&p.console);
    for (int i = 0; i < kConsoleWords; ++i) c.Int(i + 5, S(words[i]));
    const int rc = c.Step();
    c.Reset();
    if (rc != SQLITE_DONE) return fail();
    Statement& mx = m.upsert[t][1];
    for (const KeyedPair& kp : pairs) {
      const MatrixRow& r = *kp.row;
      const uint8_t* pair = kp.key;
      const size_t n = kp.size;
      mx.Int(1, starts[t]);
      mx.Int(2, probe);
      mx.Int(3, r.segment);
      mx.Int(4, r.family);
      mx.Blob(5, pair, n);
      mx.Blob(6, r.dst_mac, 6);
      mx.Blob(7, r.src_mac, 6);
      mx.Int(8, r.flags);
      mx.Int(9, S(r.packets));
      mx.Int(10, S(r.octets));
      mx.Int(11, r.activity);
      // Times as seconds from the record's start: a byte or three, not four.
      mx.Int(12, r.first - starts[t]);
      mx.Int(13, r.last - starts[t]);
      mx.Int(14, r.order);
      const int rc2 = mx.Step();
      mx.Reset();
      if (rc2 != SQLITE_DONE) return fail();
    }
    Statement& hs = m.upsert[t][2];
    for (const HostRow* h : t > 0 ? hosts : std::vector<const HostRow*>{}) {
      const HostRow& r = *h;
      hs.Int(1, starts[t]);
      hs.Int(2, probe);
      hs.Int(3, r.segment);
      hs.Int(4, r.family);
      hs.Blob(5, r.addr, r.family == 4 ? 4 : r.family == 6 ? 16 : 6);
      hs.Int(6, S(r.packets_in));
      hs.Int(7, S(r.packets_out));
      hs.Int(8, S(r.octets_in));
      hs.Int(9, S(r.octets_out));
      hs.Int(10, S(r.broadcast));
      hs.Int(11, S(r.multicast));
      const int rc2 = hs.Step();
      hs.Reset();
      if (rc2 != SQLITE_DONE) return fail();
    }
    Statement& sv = m.upsert[t][3];
    for (const ServiceRow& r : p.services) {
      sv.Int(1, starts[t]);
      sv.Int(2, probe);
      sv.Int(3, r.segment);
      sv.Int(4, r.dst_port);
      sv.Int(5, r.src_port);
      sv.Int(6, S(r.packets));
      sv.Int(7, S(r.octets));
      sv.Int(8, r.activity);
      sv.Int(9, r.first - starts[t]);
      sv.Int(10, r.last - starts[t]);
      sv.Int(11, r.order);
      const int rc2 = sv.Step();
      sv.Reset();
      if (rc2 != SQLITE_DONE) return fail();
    }
  }
  for (const AlarmRow& a : p.alarms) {
    m.alarm.Int(1, a.time);
    m.alarm.Int(2, probe);
    m.alarm.Int(3, a.severity);
    m.alarm.Text(4, a.text);
    const int rc = m.alarm.Step();
    m.alarm.Reset();
    if (rc != SQLITE_DONE) return fail();
  }
  const int crc = m.commit.Step();
  m.commit.Reset();
  if (crc != SQLITE_DONE) return fail();
  // Probe ids are cached only once their row is committed.
  m.ProbeId(p.probe, false);
  // Upkeep after the period is safe: a failure here costs no traffic.
  Prune();
  Cap();
  return true;
}

uint64_t SqliteHistoryStore::UsedBytes() {
  Impl& m = *impl_;
  auto pragma = [&](const char* sql) {
    Statement s;
    if (!s.Prepare(m.db, sql) || s.Step() != SQLITE_ROW) return int64_t{0};
    return s.Col(0);
  };
  const int64_t pages = pragma("PRAGMA page_count"), free_pages = pragma("PRAGMA freelist_count");
  return U(std::max<int64_t>(0, pages - free_pages) * pragma("PRAGMA page_size"));
}

namespace {

// Deletes the rows of the oldest starts of one tier below `cutoff`, at most
// about `budget` rows (whole starts, at least one); the rows deleted.
uint64_t DeleteOldest(sqlite3* db, int tier, int64_t cutoff, uint64_t budget) {
  const std::string x = kTierSuffix[tier];
  uint64_t deleted = 0;
  Statement oldest;
  if (!oldest.Prepare(db, "SELECT min(start) FROM console_" + x)) return 0;
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  while (deleted < budget) {
    oldest.Reset();
    if (oldest.Step() != SQLITE_ROW || sqlite3_column_type(oldest.get(), 0) == SQLITE_NULL) break;
    const int64_t start = oldest.Col(0);
    if (start >= cutoff) break;
    bool ok = true;
    for (const char* kind : kKinds) {
      if (tier == 0 && std::strcmp(kind, "hosts") == 0) continue;
      Statement del;
      ok = ok && del.Prepare(db, std::string("DELETE FROM ") + kind + "_" + x + " WHERE start = ?1");
      if (!ok) break;
      del.Int(1, start);
      ok = del.Step() == SQLITE_DONE;
      deleted += U(sqlite3_changes(db));
    }
    if (!ok) break;
    // What starts at or before this is gone from the tier: reads of that
    // time go to the next coarser one.
    Statement mark;
    if (mark.Prepare(db, std::string("INSERT INTO meta VALUES('pruned_") + x +
                             "', ?1) ON CONFLICT(key) DO UPDATE SET value = max(value, excluded.value)")) {
      mark.Int(1, start + 1);
      mark.Step();
    }
  }
  oldest.Reset();
  if (tier == 1) {
    // Alarms are kept as long as the hours.
    Statement del;
    if (del.Prepare(db, "DELETE FROM alarms WHERE time < ?1")) {
      del.Int(1, cutoff);
      del.Step();
    }
  }
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return deleted;
}

int64_t NewestStart(sqlite3* db, int tier) {
  Statement s;
  if (!s.Prepare(db, std::string("SELECT max(start) FROM console_") + kTierSuffix[tier]) || s.Step() != SQLITE_ROW)
    return INT64_MIN;
  if (sqlite3_column_type(s.get(), 0) == SQLITE_NULL) return INT64_MIN;
  return s.Col(0);
}

}  // namespace

void SqliteHistoryStore::Prune() {
  Impl& m = *impl_;
  const int64_t keep[kTiers] = {options_.keep_periods, options_.keep_hours, options_.keep_days};
  uint64_t budget = options_.prune_rows;
  for (int t = 0; t < kTiers && budget > 0; ++t) {
    const int64_t newest = NewestStart(m.db, t);
    if (newest == INT64_MIN) continue;
    const uint64_t n = DeleteOldest(m.db, t, newest - keep[t], budget);
    expired_rows_ += n;
    budget -= std::min(budget, n);
  }
  // A few pages back to the file system each time.
  m.Exec("PRAGMA incremental_vacuum(256)");
}

void SqliteHistoryStore::Cap() {
  if (options_.max_bytes == 0) return;
  Impl& m = *impl_;
  // The finest tier goes first, down to what the coarser cannot replace;
  // the newest record of each tier always stays.
  const int64_t floor_keep[kTiers] = {3600, 2 * 86400, 1};
  for (int round = 0; round < 64 && UsedBytes() > options_.max_bytes; ++round) {
    bool any = false;
    for (int t = 0; t < kTiers && !any; ++t) {
      const int64_t newest = NewestStart(m.db, t);
      if (newest == INT64_MIN) continue;
      const uint64_t n = DeleteOldest(m.db, t, newest - floor_keep[t] + 1, options_.prune_rows);
      capped_rows_ += n;
      any = n > 0;
    }
    if (!any) break;
  }
}

// ------------------------------------------------------------------- reads

namespace {

struct Reader {
  sqlite3* db;
  const std::string& path;
  int64_t probe;  // 0: every probe
  std::string* why;
  bool Prepare(Statement& s, const std::string& sql) {
    if (s.Prepare(db, sql)) return true;
    *why = Failure(db, path);
    return false;
  }
  void Bind(Statement& s, const Piece& p) {
    s.Int(1, p.from);
    s.Int(2, p.to);
    s.Int(3, probe);
  }
  bool Done(Statement& s, int rc) {
    if (rc == SQLITE_DONE) return true;
    *why = Failure(db, path);
    s.Reset();
    return false;
  }
};

const char* kProbeClause = " AND (?3 = 0 OR probe = ?3)";

}  // namespace

// Where the records of a tier start: the hour or the local day holding t.
static int64_t TierFloor(int tier, int64_t t) { return tier == 1 ? FloorTo(t, 3600) : SqliteHistoryStore::DayStart(t); }

// A piece that reaches back into time its tier no longer keeps (pruned
// before `pruned[t]`): the part before is read from the next coarser tier,
// cut where that tier's record holding the pruned edge ends, so nothing is
// counted twice. When that coarser record starts before the piece, the
// piece keeps its tier (what was pruned there is no longer known).
static void Resolve(const Piece& p, const int64_t* pruned, std::vector<Piece>* out) {
  const int t = p.tier;
  if (t >= kTiers - 1 || p.from >= pruned[t]) {
    out->push_back(p);
    return;
  }
  const int64_t lo = TierFloor(t + 1, pruned[t] - 1);
  if (lo < p.from) {
    out->push_back(p);
    return;
  }
  const int64_t hi = t + 1 == 1 ? lo + 3600 : SqliteHistoryStore::DayStart(lo + 30 * 3600);
  if (hi >= p.to) {
    Resolve(Piece{t + 1, p.from, p.to}, pruned, out);
    return;
  }
  Resolve(Piece{t + 1, p.from, hi}, pruned, out);
  out->push_back(Piece{t, hi, p.to});
}

// The pieces of a range and the tier that answers each.
static std::vector<Piece> PlanFor(sqlite3* db, const HistoryRange& r, int max_tier) {
  int64_t pruned[kTiers];
  for (int t = 0; t < kTiers; ++t) {
    Statement s;
    pruned[t] = INT64_MIN;
    if (s.Prepare(db, std::string("SELECT value FROM meta WHERE key = 'pruned_") + kTierSuffix[t] + "'") &&
        s.Step() == SQLITE_ROW)
      pruned[t] = s.Col(0);
  }
  std::vector<Piece> out;
  for (const Piece& p : Plan(r.from, r.to, max_tier)) Resolve(p, pruned, &out);
  return out;
}

// -1: the probe has written nothing here (the range is then empty).
static int64_t ProbeFilter(sqlite3* db, const std::string& name) {
  if (name.empty()) return 0;
  Statement s;
  if (!s.Prepare(db, "SELECT id FROM probes WHERE name = ?1")) return -1;
  s.Text(1, name);
  return s.Step() == SQLITE_ROW ? s.Col(0) : -1;
}

// The Matrix records of the pieces, summed by key, or by start and key
// (by_start) for the hosts of each period.
static bool SumMatrix(Reader& rd, const std::vector<Piece>& pieces, std::map<PairKey, MatrixRow>* sums,
                      std::map<int64_t, std::map<PairKey, MatrixRow>>* by_start = nullptr) {
  for (const Piece& p : pieces) {
    Statement s;
    if (!rd.Prepare(s, std::string("SELECT segment, family, pair, dst_mac, src_mac, flags, packets, octets,"
                                   " activity, first, last, ord, start FROM matrix_") +
                           kTierSuffix[p.tier] + " WHERE start >= ?1 AND start < ?2" + kProbeClause))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      MatrixRow m;
      m.segment = static_cast<uint16_t>(s.Col(0));
      m.family = static_cast<uint8_t>(s.Col(1));
      uint8_t pair[32] = {};
      const size_t n = s.ColBlob(2, pair, sizeof pair);
      if (m.family == 4 || m.family == 6) {
        std::memcpy(m.dst_ip, pair, n / 2);
        std::memcpy(m.src_ip, pair + n / 2, n / 2);
      }
      s.ColBlob(3, m.dst_mac, 6);
      s.ColBlob(4, m.src_mac, 6);
      m.flags = static_cast<uint16_t>(s.Col(5));
      m.packets = U(s.Col(6));
      m.octets = U(s.Col(7));
      m.activity = static_cast<uint32_t>(s.Col(8));
      const int64_t start = s.Col(12);
      m.first = start + s.Col(9);
      m.last = start + s.Col(10);
      m.order = static_cast<uint32_t>(s.Col(11));
      PairKey k{m.segment, m.family, {}};
      std::memcpy(std::get<2>(k).data(), pair, n);
      auto& into = by_start ? (*by_start)[start] : *sums;
      auto [it, fresh] = into.try_emplace(k);
      AddMatrix(it->second, m, fresh);
    }
    if (!rd.Done(s, rc)) return false;
  }
  return true;
}

// The medium of a range's latest period (what tells broadcasts from
// others when hosts are counted from the Matrix records).
static uint8_t MediumOf(sqlite3* db, const HistoryRange& r, int64_t probe) {
  Statement s;
  if (!s.Prepare(db, "SELECT medium FROM console_p WHERE start >= ?1 AND start < ?2 AND (?3 = 0 OR probe = ?3)"
                     " ORDER BY start DESC LIMIT 1"))
    return 0;
  s.Int(1, r.from);
  s.Int(2, r.to);
  s.Int(3, probe);
  return s.Step() == SQLITE_ROW ? static_cast<uint8_t>(s.Col(0)) : 0;
}

static std::vector<MatrixRow> Rows(const std::map<PairKey, MatrixRow>& sums) {
  std::vector<MatrixRow> rows;
  rows.reserve(sums.size());
  for (auto& [k, v] : sums) rows.push_back(v);
  return rows;
}

bool SqliteHistoryStore::ReadMatrix(const HistoryRange& r, std::vector<MatrixRow>* rows, std::string* why) {
  rows->clear();
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  std::map<PairKey, MatrixRow> sums;
  if (!SumMatrix(rd, PlanFor(db, r, 2), &sums)) return false;
  *rows = Rows(sums);
  InMadeOrder(rows);
  return true;
}

// A host row from columns segment, family, addr, packets in and out,
// octets in and out, broadcast, multicast (summed or not).
static HostRow HostRowAt(Statement& s) {
  HostRow h;
  h.segment = static_cast<uint16_t>(s.Col(0));
  h.family = static_cast<uint8_t>(s.Col(1));
  s.ColBlob(2, h.addr, 16);
  h.packets_in = U(s.Col(3));
  h.packets_out = U(s.Col(4));
  h.octets_in = U(s.Col(5));
  h.octets_out = U(s.Col(6));
  h.broadcast = U(s.Col(7));
  h.multicast = U(s.Col(8));
  return h;
}

bool SqliteHistoryStore::ReadHosts(const HistoryRange& r, uint32_t limit, std::vector<HostRow>* rows,
                                   std::string* why) {
  rows->clear();
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  std::map<HostKey, HostRow> sums;
  auto add = [&](const HostRow& h) {
    HostKey k{h.segment, h.family, {}};
    std::memcpy(std::get<2>(k).data(), h.addr, 16);
    auto [it, fresh] = sums.try_emplace(k);
    AddHost(it->second, h, fresh);
  };
  std::vector<Piece> periods;
  for (const Piece& p : PlanFor(db, r, 2)) {
    if (p.tier == 0) {
      periods.push_back(p);
      continue;
    }
    Statement s;
    if (!rd.Prepare(s, std::string("SELECT segment, family, addr, packets_in, packets_out, octets_in, octets_out,"
                                   " broadcast, multicast FROM hosts_") +
                           kTierSuffix[p.tier] + " WHERE start >= ?1 AND start < ?2" + kProbeClause))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) add(HostRowAt(s));
    if (!rd.Done(s, rc)) return false;
  }
  if (!periods.empty()) {
    std::map<PairKey, MatrixRow> matrix;
    if (!SumMatrix(rd, periods, &matrix)) return false;
    for (const HostRow& h : HostsOfMatrix(Rows(matrix), MediumOf(db, r, probe))) add(h);
  }
  rows->reserve(sums.size());
  for (auto& [k, v] : sums) rows->push_back(v);
  auto busier = [](const HostRow& a, const HostRow& b) {
    const uint64_t x = a.octets_in + a.octets_out, y = b.octets_in + b.octets_out;
    if (x != y) return x > y;
    return std::memcmp(a.addr, b.addr, 16) < 0;
  };
  if (limit && limit < rows->size()) {
    std::partial_sort(rows->begin(), rows->begin() + limit, rows->end(), busier);
    rows->resize(limit);
  } else {
    std::sort(rows->begin(), rows->end(), busier);
  }
  return true;
}

bool SqliteHistoryStore::ReadServices(const HistoryRange& r, std::vector<ServiceRow>* rows, std::string* why) {
  rows->clear();
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  std::map<PortKey, ServiceRow> sums;
  for (const Piece& p : PlanFor(db, r, 2)) {
    Statement s;
    if (!rd.Prepare(s, std::string("SELECT segment, dst_port, src_port, packets, octets, activity, first, last,"
                                   " ord, start FROM services_") +
                           kTierSuffix[p.tier] + " WHERE start >= ?1 AND start < ?2" + kProbeClause))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      ServiceRow v;
      v.segment = static_cast<uint16_t>(s.Col(0));
      v.dst_port = static_cast<uint16_t>(s.Col(1));
      v.src_port = static_cast<uint16_t>(s.Col(2));
      v.packets = U(s.Col(3));
      v.octets = U(s.Col(4));
      v.activity = static_cast<uint32_t>(s.Col(5));
      v.first = s.Col(9) + s.Col(6);
      v.last = s.Col(9) + s.Col(7);
      v.order = static_cast<uint32_t>(s.Col(8));
      auto [it, fresh] = sums.try_emplace(PortKey{v.segment, v.dst_port, v.src_port});
      AddService(it->second, v, fresh);
    }
    if (!rd.Done(s, rc)) return false;
  }
  rows->reserve(sums.size());
  for (auto& [k, v] : sums) rows->push_back(v);
  InMadeOrder(rows);
  return true;
}

bool SqliteHistoryStore::ReadConsole(const HistoryRange& r, ConsoleTotals* totals, uint8_t* medium,
                                     std::string* why) {
  *totals = ConsoleTotals{};
  *medium = 0;
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  int64_t latest = INT64_MIN;
  for (const Piece& p : PlanFor(db, r, 2)) {
    Statement s;
    if (!rd.Prepare(s, "SELECT start, medium, " + ConsoleColumns("") + " FROM console_" + kTierSuffix[p.tier] +
                           " WHERE start >= ?1 AND start < ?2" + kProbeClause))
      return false;
    rd.Bind(s, p);
    int rc;
    auto* words = reinterpret_cast<uint64_t*>(totals);
    while ((rc = s.Step()) == SQLITE_ROW) {
      if (s.Col(0) >= latest) {
        latest = s.Col(0);
        *medium = static_cast<uint8_t>(s.Col(1));
      }
      for (int i = 0; i < kConsoleWords; ++i) words[i] += U(s.Col(i + 2));
    }
    if (!rd.Done(s, rc)) return false;
  }
  return true;
}

bool SqliteHistoryStore::ReadAlarms(const HistoryRange& r, std::vector<AlarmRow>* rows, std::string* why) {
  rows->clear();
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  Statement s;
  if (!rd.Prepare(s, std::string("SELECT time, severity, text FROM alarms WHERE time >= ?1 AND time < ?2") +
                         kProbeClause + " ORDER BY time, rowid"))
    return false;
  rd.Bind(s, Piece{0, r.from, r.to});
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) rows->push_back(AlarmRow{s.Col(0), static_cast<uint8_t>(s.Col(1)), s.ColText(2)});
  return rd.Done(s, rc);
}

// Sums per step over the pieces a step that long can use.
static int MaxTierForStep(int64_t step) { return step >= 86400 ? 2 : step >= 3600 ? 1 : 0; }

static void AddPoint(std::map<int64_t, TimelinePoint>& points, int64_t from, int64_t step, int64_t start,
                     uint64_t packets, uint64_t octets) {
  const int64_t bucket = from + FloorTo(start - from, step);
  TimelinePoint& p = points[bucket];
  p.start = bucket;
  p.packets += packets;
  p.octets += octets;
}

bool SqliteHistoryStore::ReadTimeline(const HistoryRange& r, int64_t step, std::vector<TimelinePoint>* points,
                                      std::string* why) {
  points->clear();
  if (step <= 0) {
    *why = "the timeline's step must be positive";
    return false;
  }
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  std::map<int64_t, TimelinePoint> sums;
  for (const Piece& p : PlanFor(db, r, MaxTierForStep(step))) {
    Statement s;
    if (!rd.Prepare(s, std::string("SELECT start, sum(c0), sum(c4) FROM console_") + kTierSuffix[p.tier] +
                           " WHERE start >= ?1 AND start < ?2" + kProbeClause + " GROUP BY start"))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) AddPoint(sums, r.from, step, s.Col(0), U(s.Col(1)), U(s.Col(2)));
    if (!rd.Done(s, rc)) return false;
  }
  for (auto& [k, v] : sums) points->push_back(v);
  return true;
}

bool SqliteHistoryStore::ReadHostTimeline(const HistoryRange& r, const uint8_t addr[16], uint8_t family,
                                          int64_t step, std::vector<TimelinePoint>* points, std::string* why) {
  points->clear();
  if (step <= 0) {
    *why = "the timeline's step must be positive";
    return false;
  }
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  const size_t n = family == 4 ? 4 : family == 6 ? 16 : 6;
  std::map<int64_t, TimelinePoint> sums;
  std::vector<Piece> periods;
  for (const Piece& p : PlanFor(db, r, MaxTierForStep(step))) {
    if (p.tier == 0) {
      periods.push_back(p);
      continue;
    }
    Statement s;
    if (!rd.Prepare(s, std::string("SELECT start, sum(packets_in + packets_out), sum(octets_in + octets_out)"
                                   " FROM hosts_") +
                           kTierSuffix[p.tier] +
                           " WHERE addr = ?4 AND family = ?5 AND start >= ?1 AND start < ?2" + kProbeClause +
                           " GROUP BY start"))
      return false;
    rd.Bind(s, p);
    s.Blob(4, addr, n);
    s.Int(5, family);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) AddPoint(sums, r.from, step, s.Col(0), U(s.Col(1)), U(s.Col(2)));
    if (!rd.Done(s, rc)) return false;
  }
  if (!periods.empty()) {
    // Each period's hosts counted from its Matrix records.
    std::map<int64_t, std::map<PairKey, MatrixRow>> by_start;
    if (!SumMatrix(rd, periods, nullptr, &by_start)) return false;
    const uint8_t medium = MediumOf(db, r, probe);
    for (const auto& [start, matrix] : by_start)
      for (const HostRow& h : HostsOfMatrix(Rows(matrix), medium))
        if (h.family == family && std::memcmp(h.addr, addr, n) == 0)
          AddPoint(sums, r.from, step, start, h.packets_in + h.packets_out, h.octets_in + h.octets_out);
  }
  for (auto& [k, v] : sums) points->push_back(v);
  return true;
}

bool SqliteHistoryStore::ReadTier(Tier tier, const HistoryRange& r, HistoryPeriod* out, std::string* why) {
  *out = HistoryPeriod{};
  sqlite3* db = impl_->db;
  const int64_t probe = ProbeFilter(db, r.probe);
  if (probe < 0) return true;
  Reader rd{db, path_, probe, why};
  const Piece p{tier, r.from, r.to};
  const std::string x = kTierSuffix[tier];
  {
    Statement s;
    if (!rd.Prepare(s, "SELECT " + ConsoleColumns("") + " FROM console_" + x + " WHERE start >= ?1 AND start < ?2" +
                           kProbeClause))
      return false;
    rd.Bind(s, p);
    int rc;
    auto* words = reinterpret_cast<uint64_t*>(&out->console);
    while ((rc = s.Step()) == SQLITE_ROW)
      for (int i = 0; i < kConsoleWords; ++i) words[i] += U(s.Col(i));
    if (!rd.Done(s, rc)) return false;
  }
  {
    Statement s;
    if (!rd.Prepare(s, "SELECT segment, family, pair, sum(packets), sum(octets), sum(activity) FROM matrix_" + x +
                           " WHERE start >= ?1 AND start < ?2" + kProbeClause +
                           " GROUP BY segment, family, pair ORDER BY segment, family, pair"))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      MatrixRow m;
      m.segment = static_cast<uint16_t>(s.Col(0));
      m.family = static_cast<uint8_t>(s.Col(1));
      uint8_t pair[32] = {};
      const size_t n = s.ColBlob(2, pair, sizeof pair);
      if (m.family == 4 || m.family == 6) {
        std::memcpy(m.dst_ip, pair, n / 2);
        std::memcpy(m.src_ip, pair + n / 2, n / 2);
      } else {
        std::memcpy(m.dst_mac, pair, 6);
        std::memcpy(m.src_mac, pair + 6, 6);
      }
      m.packets = U(s.Col(3));
      m.octets = U(s.Col(4));
      m.activity = static_cast<uint32_t>(s.Col(5));
      out->matrix.push_back(m);
    }
    if (!rd.Done(s, rc)) return false;
  }
  if (tier == kPeriods) {
    std::map<PairKey, MatrixRow> matrix;
    if (!SumMatrix(rd, {p}, &matrix)) return false;
    out->hosts = HostsOfMatrix(Rows(matrix), MediumOf(db, r, probe));
    std::sort(out->hosts.begin(), out->hosts.end(), [](const HostRow& a, const HostRow& b) {
      if (a.segment != b.segment) return a.segment < b.segment;
      if (a.family != b.family) return a.family < b.family;
      return std::memcmp(a.addr, b.addr, 16) < 0;
    });
  } else {
    Statement s;
    if (!rd.Prepare(s, "SELECT segment, family, addr, sum(packets_in), sum(packets_out), sum(octets_in),"
                       " sum(octets_out), sum(broadcast), sum(multicast) FROM hosts_" +
                           x + " WHERE start >= ?1 AND start < ?2" + kProbeClause +
                           " GROUP BY segment, family, addr ORDER BY segment, family, addr"))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) out->hosts.push_back(HostRowAt(s));
    if (!rd.Done(s, rc)) return false;
  }
  {
    Statement s;
    if (!rd.Prepare(s, "SELECT segment, dst_port, src_port, sum(packets), sum(octets), sum(activity) FROM services_" +
                           x + " WHERE start >= ?1 AND start < ?2" + kProbeClause +
                           " GROUP BY segment, dst_port, src_port ORDER BY segment, dst_port, src_port"))
      return false;
    rd.Bind(s, p);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      ServiceRow v;
      v.segment = static_cast<uint16_t>(s.Col(0));
      v.dst_port = static_cast<uint16_t>(s.Col(1));
      v.src_port = static_cast<uint16_t>(s.Col(2));
      v.packets = U(s.Col(3));
      v.octets = U(s.Col(4));
      v.activity = static_cast<uint32_t>(s.Col(5));
      out->services.push_back(v);
    }
    if (!rd.Done(s, rc)) return false;
  }
  return true;
}

}  // namespace nv::history
