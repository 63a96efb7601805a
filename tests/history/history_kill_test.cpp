// SPDX-License-Identifier: GPL-3.0-or-later
// history.db killed (SIGKILL) in the middle of writes, twenty times: every
// time it opens as it is, passes SQLite's integrity check, holds every
// period the writer had reported written and at most the one it was
// writing, each whole, with its hour and day equal to its periods.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/base/test_home.h"
#include "tests/history/kill_periods.h"

namespace {

const std::string kWriter = std::string(NV_BINARY_DIR) + "/tests/history/history_kill_writer";

int64_t One(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  int64_t v = -1;
  if (st && sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::string Text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string v;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return v;
}

TEST(HistoryKill, AKilledWriterLosesAtMostThePeriodItWasWriting) {
  nv::testing::TempHome home;
  const std::string db_path = home.file("history.db");
  std::mt19937 rng(7);
  int next = 0;  // the first period the next writer writes
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execl(kWriter.c_str(), kWriter.c_str(), db_path.c_str(), std::to_string(next).c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    // Killed right after the k-th period is reported written, while the
    // next one is on its way into the file.
    const int k = 1 + static_cast<int>(rng() % 3);
    int last = -1, seen = 0;
    char line[64];
    while (seen < k && std::fgets(line, sizeof line, lines)) {
      ASSERT_EQ(std::sscanf(line, "written %d", &last), 1) << line;
      ++seen;
    }
    ASSERT_EQ(seen, k) << "the writer ended before it was killed";
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(lines);
    ASSERT_TRUE(WIFSIGNALED(status));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(Text(db, "PRAGMA integrity_check"), "ok");
    const int64_t periods = One(db, "SELECT count(*) FROM console_p");
    // Every reported period is there, and at most the one in flight besides.
    EXPECT_GE(periods, last + 1);
    EXPECT_LE(periods, last + 2);
    // Each period whole: its rows and its counts.
    EXPECT_EQ(One(db, "SELECT count(*) FROM (SELECT start FROM matrix_p GROUP BY start HAVING count(*) != " +
                          std::to_string(nv::history::testing::kKillRows) + ")"),
              0);
    EXPECT_EQ(One(db, "SELECT count(*) FROM matrix_p WHERE packets * 60 != start - " +
                          std::to_string(nv::history::testing::kKillT0 - 60)),
              0);
    EXPECT_EQ(One(db, "SELECT count(DISTINCT start) FROM matrix_p"), periods);
    EXPECT_EQ(One(db, "SELECT (SELECT sum(octets) FROM matrix_p) - (SELECT sum(octets) FROM matrix_h)"), 0);
    EXPECT_EQ(One(db, "SELECT (SELECT sum(octets) FROM matrix_p) - (SELECT sum(octets) FROM matrix_d)"), 0);
    EXPECT_EQ(One(db, "SELECT (SELECT sum(c0) FROM console_p) - (SELECT sum(c0) FROM console_h)"), 0);
    sqlite3_close(db);
    next = static_cast<int>(periods);
  }
  EXPECT_GE(next, 20);
}

}  // namespace
