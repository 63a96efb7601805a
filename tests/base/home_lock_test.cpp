// SPDX-License-Identifier: GPL-3.0-or-later
// The home's lock: each thing a lock file can be, and each state of the home,
// either starts or says what is wrong.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/home_lock.h"
#include "base/strings.h"
#include "small_tmpfs.h"
#include "test_home.h"

namespace {

using nv::HomeLock;
using nv::HomeLockResult;
using nv::testing::TempHome;

// Left in the home before the start, and what the start must do.
struct LockCase {
  const char* what;
  std::string contents;  // written as the lock file; "-" for no file at all
  HomeLockResult result;
  std::string said;  // in took_over() after kHeld, in the message otherwise
};

TEST(HomeLock, EachLockFileStartsOrSaysWhy) {
  const std::string here = HomeLock::HostName();
  ASSERT_FALSE(here.empty());
  const LockCase cases[] = {
      {"no lock", "-", HomeLockResult::kHeld, ""},
      {"a dead copy's lock", "999999999\nnetvane\n" + here + "\n", HomeLockResult::kHeld, "999999999"},
      // Our own pid is alive, but nobody holds the lock: a reused number.
      {"a live number nobody holds", std::to_string(::getpid()) + "\nnetvane\n" + here + "\n", HomeLockResult::kHeld,
       std::to_string(::getpid())},
      {"an empty lock", "", HomeLockResult::kHeld, "empty"},
      {"garbage", std::string("\x7f" "ELF\x01\x02 junk\n", 12), HomeLockResult::kHeld, "no process number"},
      {"an older lock without a host", "4242\n", HomeLockResult::kHeld, "4242"},
      {"another computer's lock", "4242\nnetvane\nfar-away-box\n", HomeLockResult::kOtherHost, "far-away-box"},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const std::string path = home.file("netvane.lock");
    if (c.contents != "-") home.Write("netvane.lock", c.contents);
    HomeLock lock(path);
    const HomeLockResult r = lock.Acquire();
    ASSERT_EQ(static_cast<int>(r), static_cast<int>(c.result)) << nv::HomeLockMessage(lock, r, home.str());
    if (r == HomeLockResult::kHeld) {
      EXPECT_TRUE(lock.held());
      EXPECT_EQ(home.Read("netvane.lock"), HomeLock::Contents());
      struct stat sb {};
      ASSERT_EQ(::stat(path.c_str(), &sb), 0);
      EXPECT_EQ(sb.st_mode & 07777, 0600u);
      if (!c.said.empty()) EXPECT_NE(lock.took_over().find(c.said), std::string::npos) << lock.took_over();
      else EXPECT_EQ(lock.took_over(), "");
      // A second copy meanwhile is refused as a running one.
      HomeLock second(path);
      const HomeLockResult r2 = second.Acquire();
      EXPECT_EQ(static_cast<int>(r2), static_cast<int>(HomeLockResult::kRunning));
      EXPECT_EQ(nv::HomeLockMessage(second, r2, home.str()), nv::Str(64078));
      EXPECT_EQ(second.holder_pid(), std::to_string(::getpid()));
      lock.Release();
      EXPECT_FALSE(std::filesystem::exists(path)) << "an orderly end removes the lock";
    } else {
      const std::string msg = nv::HomeLockMessage(lock, r, home.str());
      EXPECT_NE(msg, nv::Str(64078));
      EXPECT_NE(msg.find(c.said), std::string::npos) << msg;
      EXPECT_NE(msg.find("4242"), std::string::npos) << msg;
      EXPECT_NE(msg.find(path), std::string::npos) << "says which file to delete: " << msg;
      EXPECT_EQ(home.Read("netvane.lock"), c.contents) << "a refused copy changes nothing";
    }
  }
}

// A copy that runs in another process holds the lock until it dies; SIGKILL
// leaves its file behind, and the next start takes it over.
TEST(HomeLock, ALiveCopyIsRunningAndAKilledOneIsTakenOver) {
  TempHome home;
  const std::string path = home.file("netvane.lock");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    HomeLock lock(path);
    char ok = lock.Acquire() == HomeLockResult::kHeld ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  HomeLock mine(path);
  EXPECT_EQ(static_cast<int>(mine.Acquire()), static_cast<int>(HomeLockResult::kRunning));
  EXPECT_EQ(mine.holder_pid(), std::to_string(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(static_cast<int>(mine.Acquire()), static_cast<int>(HomeLockResult::kHeld));
  EXPECT_NE(mine.took_over().find(std::to_string(child)), std::string::npos) << mine.took_over();
  ::close(ready[0]);
  ::close(ready[1]);
}

// Twenty copies started at once on one home, twice (the first round's
// holder ends in between, the second round's in an orderly way): exactly one
// of each round holds the lock, the others are told one is running.
TEST(HomeLock, OfTwentySimultaneousStartsExactlyOneRuns) {
  TempHome home;
  const std::string path = home.file("netvane.lock");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int results[2], go[2], end[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(end), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < 20; ++i) {
      pid_t k = ::fork();
      if (k == 0) {
        ::close(go[1]);
        ::close(end[1]);
        char c;
        (void)!::read(go[0], &c, 1);  // all start together
        HomeLock lock(path);
        const HomeLockResult r = lock.Acquire();
        char out = r == HomeLockResult::kHeld ? 'H' : r == HomeLockResult::kRunning ? 'R' : 'X';
        (void)!::write(results[1], &out, 1);
        // Hold on until the parent has heard everyone, then end as told:
        // the first round by a kill, the second by an orderly exit.
        (void)!::read(end[0], &c, 1);
        lock.Release();  // what the destructor does at an orderly end (_exit runs none)
        _exit(0);
      }
      ASSERT_GT(k, 0);
      kids.push_back(k);
    }
    ::close(go[0]);
    ::close(end[0]);
    const std::string start(20, 's');
    ASSERT_EQ(::write(go[1], start.data(), start.size()), 20);
    std::string got;
    while (got.size() < 20) {
      char c;
      if (::read(results[0], &c, 1) != 1) break;
      got += c;
    }
    EXPECT_EQ(std::count(got.begin(), got.end(), 'H'), 1) << got;
    EXPECT_EQ(std::count(got.begin(), got.end(), 'R'), 19) << got;
    if (round == 0)
      for (pid_t k : kids) ::kill(k, SIGKILL);
    ::close(go[1]);
    ::close(end[1]);  // the rest read EOF and exit
    for (pid_t k : kids) ::waitpid(k, nullptr, 0);
    ::close(results[0]);
    ::close(results[1]);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "the last holder ended in order";
}

// Without root, a home folder without write access is a read-only home.
TEST(HomeLock, AFolderWithoutWriteAccessIsReadOnly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere; the tmpfs test covers a read-only home";
  TempHome home;
  ::chmod(home.str().c_str(), 0500);
  HomeLock lock(home.file("netvane.lock"));
  const HomeLockResult r = lock.Acquire();
  ::chmod(home.str().c_str(), 0700);
  EXPECT_EQ(static_cast<int>(r), static_cast<int>(HomeLockResult::kReadOnly));
  EXPECT_NE(nv::HomeLockMessage(lock, r, home.str()).find(home.str()), std::string::npos);
}

// A read-only or full home: its own message, not "currently running", and
// nothing left behind.
TEST(HomeLock, AReadOnlyOrFullHomeSaysSo) {
  nv::testing::SmallTmpfs fs;
  if (std::string why = fs.Mount(256); !why.empty()) GTEST_SKIP() << why;
  const std::string lock_path = fs.str() + "/netvane.lock";
  ASSERT_TRUE(nv::testing::FillUp(fs.str()));
  {
    HomeLock lock(lock_path);
    const HomeLockResult r = lock.Acquire();
    ASSERT_EQ(static_cast<int>(r), static_cast<int>(HomeLockResult::kFull));
    const std::string msg = nv::HomeLockMessage(lock, r, fs.str());
    EXPECT_NE(msg.find(fs.str()), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::strerror(ENOSPC)), std::string::npos) << msg;
    EXPECT_FALSE(std::filesystem::exists(lock_path));
  }
  std::filesystem::remove(fs.str() + "/filler");
  ASSERT_TRUE(fs.RemountReadOnly());
  {
    HomeLock lock(lock_path);
    const HomeLockResult r = lock.Acquire();
    ASSERT_EQ(static_cast<int>(r), static_cast<int>(HomeLockResult::kReadOnly));
    const std::string msg = nv::HomeLockMessage(lock, r, fs.str());
    EXPECT_NE(msg.find(std::strerror(EROFS)), std::string::npos) << msg;
    EXPECT_NE(msg, nv::Str(64078));
  }
  ASSERT_TRUE(fs.RemountReadWrite());
  {
    HomeLock lock(lock_path);
    EXPECT_EQ(static_cast<int>(lock.Acquire()), static_cast<int>(HomeLockResult::kHeld)) << "space is back";
  }
}

}  // namespace
