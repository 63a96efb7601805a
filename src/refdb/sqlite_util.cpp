// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdb/sqlite_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "base/home.h"
#include "base/strings.h"

namespace nv::rdm {

bool Db::Open(const std::string& path, int flags, std::string* error, int* code) {
  Close();
  // SQLite makes a new database 0644 (its journals then copy that mode);
  // made here first, the file is the owner's alone.
  if ((flags & SQLITE_OPEN_CREATE) && !path.empty() && path != ":memory:" && path.compare(0, 5, "file:") != 0)
    PrecreatePrivateFile(path);
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (code) *code = rc;
  if (rc != SQLITE_OK) {
    if (error) *error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    Close();
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  // A second connection (the exit backup, a check) may hold the file briefly.
  sqlite3_busy_timeout(db_, 2000);
  return true;
}

void Db::Close() {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Db::Exec(const char* sql, std::string* error) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    if (error) *error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return false;
  }
  return true;
}

bool Stmt::Prepare(const Db& db, const char* sql) {
  Finalize();
  return sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) == SQLITE_OK;
}

void Stmt::Finalize() {
  if (st_) sqlite3_finalize(st_);
  st_ = nullptr;
}

Stmt& Stmt::Bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}

Stmt& Stmt::Bind(int i, std::string_view v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::BindBlob(int i, const void* data, int size) {
  // A zero-length blob, not NULL: the column is NOT NULL.
  sqlite3_bind_blob(st_, i, size ? data : "", size, SQLITE_TRANSIENT);
  return *this;
}

bool Stmt::Blob(int col, void* out, int size) const {
  if (sqlite3_column_type(st_, col) != SQLITE_BLOB) return false;
  const void* b = sqlite3_column_blob(st_, col);
  if (!b || sqlite3_column_bytes(st_, col) != size) return false;
  std::memcpy(out, b, static_cast<size_t>(size));
  return true;
}

int Stmt::Step() { return sqlite3_step(st_); }

bool Stmt::Run() {
  int rc = sqlite3_step(st_);
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

void Stmt::Reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::string Stmt::Text(int col) const {
  const unsigned char* t = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}

bool IsDamageCode(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
      return true;
    default:
      // I/O errors, a full disk, no access, a lock held elsewhere, memory:
      // the system's trouble, not the file's.
      return false;
  }
}

FileCheck CheckDatabase(const std::string& path, const char* table, std::span<const char* const> columns,
                        bool must_hold) {
  auto damaged = [](std::string why) { return FileCheck{FileCheck::kDamaged, std::move(why)}; };
  auto unreadable = [](std::string why) { return FileCheck{FileCheck::kUnreadable, std::move(why)}; };
  // A failed statement: its code decides which kind of failure it is.
  auto failed = [&](const Db& db) {
    return IsDamageCode(db.ErrCode()) ? damaged(db.ErrMsg()) : unreadable(db.ErrMsg());
  };
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    if (errno == ENOENT) return {};  // missing: a new database
    return unreadable(std::strerror(errno));
  }
  if (!S_ISREG(sb.st_mode)) return damaged(std::strerror(EISDIR));
  // An empty file is a new database; a copy to restore from must hold the
  // book, and an empty one is what a torn write leaves.
  if (sb.st_size == 0) return must_hold ? damaged(Str(64176)) : FileCheck{};
  {
    // SQLite would open a file of another kind lazily and fail only at the
    // first statement; the header tells at once.
    char head[16] = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unreadable(std::strerror(errno));
    ssize_t n;
    do n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    const int e = errno;
    ::close(fd);
    if (n < 0) return unreadable(std::strerror(e));
    if (n != static_cast<ssize_t>(sizeof head) || std::memcmp(head, "SQLite format 3", 16) != 0)
      return damaged(sqlite3_errstr(SQLITE_NOTADB));
  }
  Db db;
  std::string err;
  int code = SQLITE_OK;
  if (!db.Open(path, SQLITE_OPEN_READWRITE, &err, &code) && !db.Open(path, SQLITE_OPEN_READONLY, &err, &code))
    return IsDamageCode(code) ? damaged(err) : unreadable(err);
  Stmt q;
  if (!q.Prepare(db, "PRAGMA quick_check")) return failed(db);
  int rc = q.Step();
  if (rc != SQLITE_ROW) return failed(db);
  std::string first = q.Text(0);
  if (first != "ok") return damaged("integrity check: " + first);
  q.Finalize();

  Stmt t;
  if (!t.Prepare(db, "SELECT name FROM sqlite_master WHERE type='table'")) return failed(db);
  bool any = false, ours = false;
  while ((rc = t.Step()) == SQLITE_ROW) {
    any = true;
    if (t.Text(0) == table) ours = true;
  }
  if (rc != SQLITE_DONE) return failed(db);
  if (!ours) return any ? damaged(Str(64166)) : must_hold ? damaged(Str(64176)) : FileCheck{};
  t.Finalize();

  // Columns added by later versions are fine; one the program reads must be there.
  if (!columns.empty()) {
    Stmt c;
    if (!c.Prepare(db, "SELECT name FROM pragma_table_info(?1)")) return failed(db);
    c.Bind(1, std::string_view(table));
    std::vector<std::string> have;
    while ((rc = c.Step()) == SQLITE_ROW) have.push_back(c.Text(0));
    if (rc != SQLITE_DONE) return failed(db);
    for (const char* col : columns) {
      bool found = false;
      for (const std::string& h : have) found = found || sqlite3_stricmp(h.c_str(), col) == 0;
      if (!found) return damaged(nv::Format(Str(64177).c_str(), table, col));
    }
  }
  return {};
}

std::string CheckDatabaseFile(const std::string& path, const char* table, std::span<const char* const> columns,
                              bool must_hold) {
  return CheckDatabase(path, table, columns, must_hold).why;
}

std::string MoveAside(const std::string& path, std::string* error) {
  std::string target = MoveAsideDamaged(path, error);
  if (target.empty()) return "";
  struct stat sb {};
  // The companions belong to the bad file; left behind they would be applied
  // to whatever database takes its name next.
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::string c = path + suffix;
    if (::lstat(c.c_str(), &sb) == 0) std::rename(c.c_str(), (target + suffix).c_str());
  }
  return target;
}

bool BackupDatabase(const std::string& from, const std::string& to, std::string* error) {
  Db src, dst;
  // Read-write (never created) when possible: a read-only connection to a WAL
  // database cannot clean up its -wal and -shm files when it closes.
  if (!src.Open(from, SQLITE_OPEN_READWRITE, nullptr) && !src.Open(from, SQLITE_OPEN_READONLY, error)) return false;
  if (!dst.Open(to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error)) return false;
  // Rollback journal in the copy: it is a plain file that a later open (or
  // the next start's restore) reads with no companions needed.
  dst.Exec("PRAGMA journal_mode=DELETE");
  sqlite3_backup* b = sqlite3_backup_init(dst.get(), "main", src.get(), "main");
  if (!b) {
    if (error) *error = dst.ErrMsg();
    return false;
  }
  int rc;
  int waits = 0;
  do {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
  } while (rc == SQLITE_OK || ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++waits < 250));
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE || fin != SQLITE_OK) {
    if (error) *error = sqlite3_errstr(rc != SQLITE_DONE ? rc : fin);
    return false;
  }
  // The copy takes the source's header, WAL marker included; a backup copy
  // should stay one self-contained file.
  dst.Exec("PRAGMA journal_mode=DELETE");
  return true;
}

bool SetAsideIfBad(const std::string& path, const char* table, std::vector<std::string>* messages,
                   bool* was_bad, std::span<const char* const> columns, bool must_hold, bool* unreadable) {
  *was_bad = false;
  if (unreadable) *unreadable = false;
  const FileCheck check = CheckDatabase(path, table, columns, must_hold);
  if (check.usable()) return true;
  const std::string& why = check.why;
  if (check.kind == FileCheck::kUnreadable) {
    // Not damage: the file stays where it is, whole, for a run that can read it.
    if (unreadable) *unreadable = true;
    if (messages) messages->push_back(nv::Format(Str(65420).c_str(), path.c_str(), why.c_str()));
    return false;
  }
  *was_bad = true;
  std::string err;
  std::string moved = MoveAside(path, &err);
  auto say = [&](unsigned id, const std::string& last) {
    if (messages) messages->push_back(nv::Format(Str(id).c_str(), path.c_str(), why.c_str(), last.c_str()));
  };
  if (moved.empty()) {
    say(64163, err);
    return false;
  }
  say(64160, moved);
  return true;
}

}  // namespace nv::rdm
