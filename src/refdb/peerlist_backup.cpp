// SPDX-License-Identifier: GPL-3.0-or-later
// The home's book at start and exit: restored from its backup when it
// cannot be read, backed up when the program ends.
#include "refdb/peerlist.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/home.h"
#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"
#include "refdb/peerlist_detail.h"

namespace nv {
using namespace peerlist_detail;

// ---- restore and backup ----

namespace {

bool Exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// Homes whose book this run could not load (see HostBookUnloaded).
std::mutex g_unloaded_mu;
std::set<std::string> g_unloaded;

}  // namespace

void MarkHostBookUnloaded(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  g_unloaded.insert(HostDatabasePath(home));
}

void ClearHostBookMark(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  g_unloaded.erase(HostDatabasePath(home));
}

bool HostBookUnloaded(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  return g_unloaded.count(HostDatabasePath(home)) != 0;
}

bool RestoreHostDatabase(const std::string& home, std::vector<std::string>* messages) {
  const std::string db = HostDatabasePath(home), sav = HostDatabaseBackupPath(home);
  ClearHostBookMark(home);  // a new run
  MakePrivateFolders(std::filesystem::path(db).parent_path().string());
  MakePrivateFolders(std::filesystem::path(sav).parent_path().string());

  // The working copy, when it holds the book, is the newest there is (after
  // a crash it has the changes since the last exit): it stays. Only damage
  // is moved aside; a file that cannot be read now (an I/O error, a full
  // disk) is left whole, and this run keeps its book in memory.
  bool db_bad = false, db_unreadable = false;
  rdm::SetAsideIfBad(db, "host", messages, &db_bad, kHostColumns, false, &db_unreadable);
  if (db_unreadable) {
    MarkHostBookUnloaded(home);
    return false;
  }
  if (!db_bad && Exists(db)) {
    const rdm::FileCheck holds = rdm::CheckDatabase(db, "host", kHostColumns, true);
    if (holds.usable()) return true;
    if (holds.kind == rdm::FileCheck::kUnreadable) {
      if (messages) messages->push_back(Format(Str(65420).c_str(), db.c_str(), holds.why.c_str()));
      MarkHostBookUnloaded(home);
      return false;
    }
  }

  // No book in the working copy (missing, empty, just moved aside): from the backup.
  if (!Exists(sav)) {
    // First start (no orderly exit yet), or nothing left to start from.
    if (db_bad && messages) messages->push_back(Str(64162));
    return !db_bad;
  }
  // Only a backup that holds the book may replace the working copy: an empty
  // one (a torn write) or one of another shape is moved aside instead.
  bool sav_bad = false, sav_unreadable = false;
  const bool sav_usable =
      rdm::SetAsideIfBad(sav, "host", messages, &sav_bad, kHostColumns, true, &sav_unreadable) && !sav_bad;
  std::string err;
  if (sav_usable) {
    if (rdm::BackupDatabase(sav, db, &err)) {
      if (db_bad && messages) messages->push_back(Msg(64161, sav));
      return !db_bad;
    }
    if (messages) messages->push_back(Msg(64169, sav, err));
  }
  // The backup could not be copied (a full disk) or read: it stays as it is,
  // and this run's book (empty) must not replace it at the exit.
  if (sav_usable || sav_unreadable) MarkHostBookUnloaded(home);
  if (messages) messages->push_back(Str(64162));
  return false;
}

bool BackupHostDatabase(const std::string& home, std::vector<std::string>* messages) {
  std::string db = HostDatabasePath(home), sav = HostDatabaseBackupPath(home);
  if (!Exists(db)) return true;
  if (HostBookUnloaded(home)) {
    // The book of this run started empty or in memory: the backup is the
    // last good copy there is.
    if (Exists(sav) && messages) messages->push_back(Msg(65421, db, sav));
    return false;
  }
  bool bad = false, unreadable = false;
  rdm::SetAsideIfBad(db, "host", messages, &bad, kHostColumns, false, &unreadable);
  if (bad || unreadable) return false;  // a damaged or unreadable working copy never replaces the backup
  MakePrivateFolders(std::filesystem::path(sav).parent_path().string());
  if (!rdm::SetAsideIfBad(sav, "host", messages, &bad, kHostColumns, true, &unreadable)) return false;
  // The copy is made under a temporary name and renamed over the backup, so
  // a power loss leaves the old backup or the new one, never a torn file.
  // Leftovers of an interrupted copy go first: SQLite would take a stale
  // journal for its own and play it back into the new copy.
  const std::string tmp = sav + ".new";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + suffix).c_str());
  std::string err;
  bool ok = rdm::BackupDatabase(db, tmp, &err);
  if (ok && std::rename(tmp.c_str(), sav.c_str()) != 0) {
    err = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    for (const char* suffix : {"", "-journal"}) ::unlink((tmp + suffix).c_str());
    if (messages) messages->push_back(Msg(64165, sav, err));
    return false;
  }
  // The rename itself reaches the disk with the folder.
  if (int dir = ::open(std::filesystem::path(sav).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return !bad;
}

}  // namespace nv
