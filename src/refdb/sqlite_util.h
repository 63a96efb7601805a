// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Thin RAII wrappers over SQLite for the reference databases: a connection,
// a prepared statement with bound parameters, and the file checks shared by
// the address book and the service-port book.
#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

namespace nv::rdm {

class Db {
 public:
  Db() = default;
  ~Db() { Close(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // flags: SQLITE_OPEN_* (SQLITE_OPEN_NOMUTEX is added: callers serialise).
  // *code (may be null) receives SQLite's result code.
  bool Open(const std::string& path, int flags, std::string* error, int* code = nullptr);
  // The extended code of the last failed call on this connection.
  int ErrCode() const { return db_ ? sqlite3_extended_errcode(db_) : SQLITE_MISUSE; }
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  sqlite3* get() const { return db_; }

  // Runs statements without parameters (schema, pragmas).
  bool Exec(const char* sql, std::string* error = nullptr);
  std::string ErrMsg() const { return db_ ? sqlite3_errmsg(db_) : "database not open"; }

 private:
  sqlite3* db_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt() { Finalize(); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Prepare(const Db& db, const char* sql);
  void Finalize();
  bool ok() const { return st_ != nullptr; }

  // Parameters are 1-based, as in SQLite.
  Stmt& Bind(int i, int64_t v);
  Stmt& Bind(int i, std::string_view v);
  Stmt& BindBlob(int i, const void* data, int size);
  // Returns SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  // Step to completion of a write; resets the statement either way.
  bool Run();
  void Reset();

  int64_t Int(int col) const { return sqlite3_column_int64(st_, col); }
  std::string Text(int col) const;
  // The column's bytes when it is a blob of exactly `size` bytes (copied to out).
  bool Blob(int col, void* out, int size) const;

 private:
  sqlite3_stmt* st_ = nullptr;
};

// What is wrong with a database file, or "" when it can be used. A missing or
// empty file is fine (it becomes a new database). `table` names the table the
// file must hold when it holds any table at all, so that some other SQLite
// file put in its place is refused instead of being written into; when it is
// there it must have every one of `columns` (it may have more). With
// `must_hold` (a copy to restore from) an empty file, or one without the
// table, is refused too.
std::string CheckDatabaseFile(const std::string& path, const char* table,
                              std::span<const char* const> columns = {}, bool must_hold = false);
// The same, telling damage from a file that could not be read just now (an
// I/O error, a full disk, no access, busy): only damage is moved aside, the
// other kind stays where it is for a later run.
struct FileCheck {
  enum Kind { kUsable, kDamaged, kUnreadable } kind = kUsable;
  std::string why;
  bool usable() const { return kind == kUsable; }
};
FileCheck CheckDatabase(const std::string& path, const char* table, std::span<const char* const> columns = {},
                        bool must_hold = false);
// Whether an SQLite result code says the file itself is bad (corrupt, not a
// database, of another shape), as opposed to the system failing to read it.
bool IsDamageCode(int rc);

// Moves a bad database file (and its -wal/-shm/-journal companions) aside as
// "<path>.damaged-YYYYMMDD-HHMMSS[-N]". Returns the new name, or "" with
// *error set when it could not be moved.
std::string MoveAside(const std::string& path, std::string* error);

// Checks `path` as CheckDatabase does; a damaged file is moved aside with
// message 64160 (naming its new place), or reported with 64163 when it
// cannot be moved. A file that cannot be read is left alone with message
// 65420 and *unreadable set. True when the file is usable or absent
// afterwards; *was_bad tells whether it was damaged.
bool SetAsideIfBad(const std::string& path, const char* table, std::vector<std::string>* messages,
                   bool* was_bad, std::span<const char* const> columns = {}, bool must_hold = false,
                   bool* unreadable = nullptr);

// Copies the database `from` into `to` with SQLite's online backup, so `to`
// is replaced whole or not at all. `to` is left in rollback-journal mode.
bool BackupDatabase(const std::string& from, const std::string& to, std::string* error);

}  // namespace nv::rdm
