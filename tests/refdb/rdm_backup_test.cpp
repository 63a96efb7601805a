// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up restore and exit backup of the address book, and what happens to
// damaged database files: moved aside (never deleted), the user told which
// file and why, the book started from the good copy or empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "../base/small_tmpfs.h"
#include "../base/test_home.h"
#include "base/strings.h"
#include "rdm_test_util.h"
#include "refdb/peerlist.h"
#include "refdb/sqlite_util.h"

namespace nv {
namespace {

namespace fs = std::filesystem;
using nvtest::IpN;
using nvtest::MacN;

std::vector<std::string> Names(const std::string& home) {
  CPeerlist book(home);
  EXPECT_NE(book.Open(nullptr, 0), 0);
  unsigned n = 0;
  book.GetHost(nullptr, n, nullptr);
  std::vector<Host> v(n);
  book.GetHost(v.data(), n, nullptr);
  std::vector<std::string> names;
  for (unsigned i = 0; i < n; ++i) names.push_back(v[i].name);
  return names;
}

void AddNamed(const std::string& home, uint32_t from, uint32_t to) {
  CPeerlist book(home);
  ASSERT_NE(book.Open(nullptr, 0), 0);
  for (uint32_t i = from; i <= to; ++i) ASSERT_EQ(book.AddHost(MacN(i).data(), IpN(i), "h" + std::to_string(i)), kRdmOk);
}

// The database files set aside from `path` (their -wal/-shm companions not counted).
std::vector<std::string> SetAside(const std::string& path) {
  std::vector<std::string> out;
  fs::path p(path);
  for (const auto& e : fs::directory_iterator(p.parent_path())) {
    std::string f = e.path().filename().string();
    bool companion = f.ends_with("-wal") || f.ends_with("-shm") || f.ends_with("-journal");
    if (f.rfind(p.filename().string() + ".damaged-", 0) == 0 && !companion) out.push_back(e.path().string());
  }
  return out;
}

std::string ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Mentions(const std::vector<std::string>& msgs, const std::string& what) {
  for (const auto& m : msgs)
    if (m.find(what) != std::string::npos) return true;
  return false;
}

// A run that ends without an orderly exit (a crash, SIGKILL, a power cut):
// its changes are in the working copy, and the next start keeps them.
TEST(HostBackup, ARunWithoutOrderlyExitKeepsItsChanges) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 3);
  std::vector<std::string> msgs;
  ASSERT_TRUE(BackupHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty());
  ASSERT_TRUE(fs::exists(HostDatabaseBackupPath(home.str())));

  AddNamed(home.str(), 4, 5);  // a run that ends without an orderly exit
  ASSERT_EQ(Names(home.str()).size(), 5u);
  ASSERT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(Names(home.str()), (std::vector<std::string>{"h1", "h2", "h3", "h4", "h5"}));
  // The backup is a single self-contained file (no WAL companions needed).
  EXPECT_FALSE(fs::exists(HostDatabaseBackupPath(home.str()) + "-wal"));
  // Without a working copy the backup is what the book starts from.
  fs::remove(HostDatabasePath(home.str()));
  ASSERT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_EQ(Names(home.str()), (std::vector<std::string>{"h1", "h2", "h3"}));
}

TEST(HostBackup, BackupOfAnOpenBookHoldsEverythingWritten) {
  testing::TempHome home;
  CPeerlist book(home.str());
  ASSERT_NE(book.Open(nullptr, 0), 0);
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_EQ(book.AddHost(MacN(i).data(), IpN(i), "n" + std::to_string(i)), kRdmOk);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  book.Close();
  fs::remove(HostDatabasePath(home.str()));
  ASSERT_TRUE(RestoreHostDatabase(home.str(), nullptr));
  EXPECT_EQ(Names(home.str()).size(), 50u);
}

TEST(HostBackup, FirstStartWithoutBackupKeepsTheWorkingCopy) {
  testing::TempHome home;
  std::vector<std::string> msgs;
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));  // nothing at all yet
  AddNamed(home.str(), 1, 2);
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(Names(home.str()).size(), 2u);
}

// Ways a database file goes bad.
struct Damage {
  const char* what;
  void (*apply)(const std::string& path);
};

void Garbage(const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc) << "this is not a database\n"; }
void Truncated(const std::string& p) {
  // Big enough to span many pages, then cut in the middle.
  {
    sqlite3* db;
    sqlite3_open(p.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; CREATE TABLE host(id INTEGER PRIMARY KEY, mac, ip, name, flag, source);"
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<3000)"
                     " INSERT INTO host(mac, ip, name) SELECT x, x, printf('%040d', x) FROM c;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  fs::resize_file(p, fs::file_size(p) / 2);
}
void ScribbledPage(const std::string& p) {
  Truncated(p);  // builds the file; then restore its length and scribble over page 3
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(4096 * 2);
  std::string junk(4096, '\x5A');
  f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}
void ForeignDatabase(const std::string& p) {
  sqlite3* db;
  sqlite3_open(p.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE invoices(id, amount); INSERT INTO invoices VALUES(1, 2);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A host table without the address columns (what "no such column: mac" came from).
void OtherHostTable(const std::string& p) {
  sqlite3* db;
  sqlite3_open(p.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE host(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO host(name) VALUES('x');",
               nullptr, nullptr, nullptr);
  sqlite3_close(db);
}
// What a torn write after a power loss leaves.
void Empty(const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }
void NoTables(const std::string& p) {
  sqlite3* db;
  sqlite3_open(p.c_str(), &db);
  sqlite3_exec(db, "PRAGMA user_version=1;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

const Damage kDamages[] = {
    {"garbage", Garbage},
    {"truncated", Truncated},
    {"scribbled page", ScribbledPage},
    {"another program's database", ForeignDatabase},
    {"host table of another shape", OtherHostTable},
};

// Fine as a working copy (a new book), but no copy to restore from.
const Damage kEmptyBackups[] = {
    {"0-byte file", Empty},
    {"database without tables", NoTables},
};

// A damaged backup beside a good working copy: the start uses the working
// copy and leaves the backup alone; the exit moves the backup aside (never
// rewritten, the message naming it and its new place) and writes a good one.
// Without a working copy, the start itself moves it aside and starts empty.
TEST(HostBackup, DamagedBackupIsMovedAsideAndTheWorkingCopyUsed) {
  std::vector<Damage> all(std::begin(kDamages), std::end(kDamages));
  all.insert(all.end(), std::begin(kEmptyBackups), std::end(kEmptyBackups));
  for (bool working_copy : {true, false}) {
    for (const auto& d : all) {
      SCOPED_TRACE(std::string(d.what) + (working_copy ? ", with a working copy" : ", without a working copy"));
      testing::TempHome home;
      AddNamed(home.str(), 1, 2);
      if (!working_copy) fs::remove(HostDatabasePath(home.str()));
      std::string sav = HostDatabaseBackupPath(home.str());
      fs::create_directories(fs::path(sav).parent_path());
      d.apply(sav);
      std::string bad = ReadAll(sav);

      std::vector<std::string> msgs;
      EXPECT_EQ(RestoreHostDatabase(home.str(), &msgs), working_copy);
      if (working_copy) {
        EXPECT_TRUE(msgs.empty());
        EXPECT_TRUE(SetAside(sav).empty());
        EXPECT_EQ(Names(home.str()).size(), 2u);
        EXPECT_FALSE(BackupHostDatabase(home.str(), &msgs));
      } else {
        EXPECT_TRUE(Mentions(msgs, Str(64162))) << "the book starts empty";
        EXPECT_TRUE(Names(home.str()).empty());
      }
      auto aside = SetAside(sav);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(ReadAll(aside[0]), bad) << "moved, not rewritten";
      EXPECT_TRUE(Mentions(msgs, sav)) << "the message names the file";
      EXPECT_TRUE(Mentions(msgs, aside[0])) << "and where it went";
      if (working_copy) {
        // A good backup again, which a start without a working copy uses.
        EXPECT_EQ(rdm::CheckDatabaseFile(sav, "host", {}, true), "");
        fs::remove(HostDatabasePath(home.str()));
        EXPECT_TRUE(RestoreHostDatabase(home.str(), nullptr));
        EXPECT_EQ(Names(home.str()).size(), 2u);
      }
    }
  }
}

TEST(HostBackup, EmptyBackupLeavesANamedBookAsItIs) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 37);
  std::string sav = HostDatabaseBackupPath(home.str());
  fs::create_directories(fs::path(sav).parent_path());
  Empty(sav);
  std::vector<std::string> msgs;
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_EQ(Names(home.str()).size(), 37u);
  EXPECT_FALSE(BackupHostDatabase(home.str(), &msgs));
  ASSERT_EQ(SetAside(sav).size(), 1u);
  EXPECT_EQ(fs::file_size(SetAside(sav)[0]), 0u);
  EXPECT_TRUE(Mentions(msgs, Str(64176))) << "the message says why";
}

TEST(HostBackup, BackupWithAddedColumnsIsRestored) {
  // A later version's book keeps every column this one reads.
  testing::TempHome home;
  AddNamed(home.str(), 1, 3);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  std::string sav = HostDatabaseBackupPath(home.str());
  sqlite3* db;
  ASSERT_EQ(sqlite3_open(sav.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE host ADD COLUMN vlan INTEGER", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  fs::remove(HostDatabasePath(home.str()));
  std::vector<std::string> msgs;
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(Names(home.str()), (std::vector<std::string>{"h1", "h2", "h3"}));
}

TEST(HostBackup, LeftoversOfAnInterruptedBackupDoNotReachTheNextOne) {
  // A copy cut off mid-way leaves its temporary file and journal behind; the
  // next backup starts its copy afresh instead of writing into them.
  testing::TempHome home;
  AddNamed(home.str(), 1, 30);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  std::string sav = HostDatabaseBackupPath(home.str());
  Garbage(sav + ".new");
  Garbage(sav + ".new-journal");
  AddNamed(home.str(), 31, 32);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  EXPECT_FALSE(fs::exists(sav + ".new"));
  EXPECT_FALSE(fs::exists(sav + ".new-journal"));
  EXPECT_EQ(rdm::CheckDatabaseFile(sav, "host"), "");
  fs::remove(HostDatabasePath(home.str()));
  ASSERT_TRUE(RestoreHostDatabase(home.str(), nullptr));
  EXPECT_EQ(Names(home.str()).size(), 32u);
}

TEST(HostBackup, DamagedWorkingCopyIsReplacedFromTheBackup) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 4);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  std::string db = HostDatabasePath(home.str());
  Garbage(db);
  std::vector<std::string> msgs;
  EXPECT_FALSE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_EQ(SetAside(db).size(), 1u);
  EXPECT_TRUE(Mentions(msgs, db));
  EXPECT_EQ(Names(home.str()).size(), 4u);
}

TEST(HostBackup, BothCopiesDamagedStartsAnEmptyBook) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 1);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  Garbage(HostDatabasePath(home.str()));
  Garbage(HostDatabaseBackupPath(home.str()));
  std::vector<std::string> msgs;
  EXPECT_FALSE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_EQ(SetAside(HostDatabasePath(home.str())).size(), 1u);
  EXPECT_EQ(SetAside(HostDatabaseBackupPath(home.str())).size(), 1u);
  EXPECT_TRUE(Mentions(msgs, Str(64162)));
  EXPECT_TRUE(Names(home.str()).empty());
}

TEST(HostBackup, DamagedWorkingCopyNeverOverwritesTheBackup) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 3);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));
  std::string good = ReadAll(HostDatabaseBackupPath(home.str()));
  Garbage(HostDatabasePath(home.str()));
  std::vector<std::string> msgs;
  EXPECT_FALSE(BackupHostDatabase(home.str(), &msgs));
  EXPECT_EQ(ReadAll(HostDatabaseBackupPath(home.str())), good);
  EXPECT_EQ(SetAside(HostDatabasePath(home.str())).size(), 1u);
  EXPECT_TRUE(Mentions(msgs, HostDatabasePath(home.str())));
}

TEST(HostBackup, OpenMovesADamagedBookAsideAndStartsEmpty) {
  for (const auto& d : kDamages) {
    SCOPED_TRACE(d.what);
    testing::TempHome home;
    std::string db = HostDatabasePath(home.str());
    fs::create_directories(fs::path(db).parent_path());
    d.apply(db);
    CPeerlist book(home.str());
    ASSERT_NE(book.Open(nullptr, 0), 0);
    EXPECT_EQ(SetAside(db).size(), 1u);
    EXPECT_TRUE(Mentions(book.Messages(), db));
    EXPECT_TRUE(Mentions(book.Messages(), Str(64162)));
    EXPECT_EQ(book.Size(), 0u);
    ASSERT_EQ(book.AddHost(MacN(1).data(), IpN(1), "fresh"), kRdmOk);
    book.Close();
    EXPECT_EQ(Names(home.str()), std::vector<std::string>{"fresh"});
  }
}

TEST(HostBackup, TwoDamagedFilesInOneSecondGetDistinctNames) {
  testing::TempHome home;
  std::string db = HostDatabasePath(home.str());
  fs::create_directories(fs::path(db).parent_path());
  for (int i = 0; i < 2; ++i) {
    Garbage(db);
    CPeerlist book(home.str());
    ASSERT_NE(book.Open(nullptr, 0), 0);
  }
  EXPECT_EQ(SetAside(db).size(), 2u);
}

// The reviewer's full disk: a home on a small file system with 0 or 24 KiB
// left, a 40-entry book and its 40-entry backup. The start cannot read the
// book (SQLite cannot make its shared-memory file): that is no damage, so
// nothing is moved aside, the run keeps a book in memory, and once space is
// back the exit leaves the backup as it is. Both copies keep their 40 entries.
TEST(HostBackup, AFullDiskLosesNeitherTheBookNorItsBackup) {
  for (size_t left_kib : {size_t{0}, size_t{24}}) {
    SCOPED_TRACE(std::to_string(left_kib) + " KiB left");
    testing::SmallTmpfs fs;
    if (std::string why = fs.Mount(2048); !why.empty()) GTEST_SKIP() << why;
    const std::string home = fs.str() + "/netvane";
    ASSERT_TRUE(fs::create_directories(home));
    AddNamed(home, 1, 40);
    ASSERT_TRUE(BackupHostDatabase(home, nullptr));
    const std::string db = HostDatabasePath(home), sav = HostDatabaseBackupPath(home);
    ASSERT_FALSE(fs::exists(db + "-shm")) << "closed books leave no shared-memory file";
    ASSERT_TRUE(testing::FillUp(fs.str()));
    if (left_kib) fs::resize_file(fs.str() + "/filler", fs::file_size(fs.str() + "/filler") - left_kib * 1024);

    std::vector<std::string> msgs;
    EXPECT_FALSE(RestoreHostDatabase(home, &msgs));
    {
      CPeerlist book(home);
      ASSERT_NE(book.Open(nullptr, 0), 0);
      for (const std::string& m : book.Messages()) msgs.push_back(m);
      // The run goes on naming hosts, in memory: those of the book, read as
      // it stands, and those it learns.
      EXPECT_EQ(book.Size(), 40u);
      EXPECT_EQ(book.AddHost(MacN(99).data(), IpN(99), "seen today"), kRdmOk);
    }
    EXPECT_TRUE(SetAside(db).empty()) << "an I/O error is not damage";
    EXPECT_TRUE(SetAside(sav).empty());
    EXPECT_TRUE(Mentions(msgs, db)) << "the message names the file";
    EXPECT_TRUE(Mentions(msgs, Format(Str(65420).c_str(), db.c_str(), "").substr(0, 20)));
    EXPECT_TRUE(Mentions(msgs, Str(64164))) << "and that the book is in memory";

    fs::remove(fs.str() + "/filler");  // space is back before the exit
    msgs.clear();
    EXPECT_FALSE(BackupHostDatabase(home, &msgs));
    EXPECT_TRUE(Mentions(msgs, sav)) << "says the backup was left alone";
    EXPECT_EQ(Names(home).size(), 40u) << "the working copy";
    fs::remove(db);
    fs::remove(db + "-wal");
    fs::remove(db + "-shm");
    EXPECT_TRUE(RestoreHostDatabase(home, nullptr));
    EXPECT_EQ(Names(home).size(), 40u) << "the backup";
  }
}

// SIGKILL after the day's edits: a child process edits the book and is
// killed before any orderly exit; the next start keeps every edit.
TEST(HostBackup, SigkillAfterEditsKeepsTheEdits) {
  testing::TempHome home;
  AddNamed(home.str(), 1, 3);
  ASSERT_TRUE(BackupHostDatabase(home.str(), nullptr));  // the last orderly exit
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // As a run does it: the start-up restore, the book opened, entries
    // added and one renamed.
    bool ok = RestoreHostDatabase(home.str(), nullptr);
    CPeerlist book(home.str());
    ok = ok && book.Open(nullptr, 0) != 0;
    for (uint32_t i = 4; i <= 8; ++i) ok = ok && book.AddHost(MacN(i).data(), IpN(i), "h" + std::to_string(i)) == kRdmOk;
    ok = ok && book.AddHost(MacN(2).data(), IpN(2), "renamed") == kRdmOk;
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(c, 'y') << "the child's edits failed";
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(ready[0]);
  ::close(ready[1]);

  std::vector<std::string> msgs;
  EXPECT_TRUE(RestoreHostDatabase(home.str(), &msgs));
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  EXPECT_EQ(Names(home.str()), (std::vector<std::string>{"h1", "renamed", "h3", "h4", "h5", "h6", "h7", "h8"}));
}

}  // namespace
}  // namespace nv
