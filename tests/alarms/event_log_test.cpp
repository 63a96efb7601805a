// SPDX-License-Identifier: GPL-3.0-or-later
// event.log as a file: the layout, appends, the rewrite at close, damaged
// files, and the alarm that cannot be written.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "../base/hex_fixture.h"
#include "../base/test_home.h"
#include "base/home.h"
#include "alarms/alarm_record.h"
#include "alarms/event_log.h"

namespace {

using nv::AlarmLog;
using nv::AlarmRecord;
using nv::MakeAlarmRecord;

std::string Count(uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); }
std::string Bytes(const AlarmRecord& r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); }

AlarmRecord Rec(int i) { return MakeAlarmRecord(static_cast<uint8_t>(1 + i % 5), 1000 + i, "alarm " + std::to_string(i), i % 2); }

bool Same(const AlarmRecord& a, const AlarmRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(AlarmRecordLayout, BuiltZeroFilledWithTheFieldsInPlace) {
  AlarmRecord r = MakeAlarmRecord(3, 0x01020304, "abc", true);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&r);
  std::vector<uint8_t> want(140, 0);
  want[0] = 3;
  want[4] = 4, want[5] = 3, want[6] = 2, want[7] = 1;
  want[8] = 'a', want[9] = 'b', want[10] = 'c';
  want[136] = 1;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 140), want);
}

TEST(AlarmRecordLayout, DescriptionIsCutTo127BytesOnACharacterBoundary) {
  AlarmRecord r = MakeAlarmRecord(5, 0, std::string(126, 'x') + "\xc3\xa9" + "more", false);
  EXPECT_EQ(nv::DescriptionText(r), std::string(126, 'x'));
  AlarmRecord s = MakeAlarmRecord(5, 0, std::string(300, 'y'), false);
  EXPECT_EQ(nv::DescriptionText(s).size(), 127u);
  EXPECT_EQ(s.Description[127], '\0');
}

TEST(AlarmRecordLayout, DescriptionWithoutNulIsAll128Bytes) {
  AlarmRecord r = MakeAlarmRecord(5, 0, "", false);
  std::memset(r.Description, 'z', sizeof r.Description);
  EXPECT_EQ(nv::DescriptionText(r), std::string(128, 'z'));
}

TEST(EventLogFile, FirstAlarmCreatesA144ByteFile) {
  nv::testing::TempHome home;
  std::string path = home.file("event.log");
  auto n = nv::AppendEventLog(path, std::vector<AlarmRecord>{Rec(1)});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(home.Read("event.log"), Count(1) + Bytes(Rec(1)));
}

// The log holds user names of clear-text logins: the owner's alone, whatever
// the umask, and an old log that others could read is tightened at the next alarm.
TEST(EventLogFile, IsTheOwnersAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{000}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    nv::testing::TempHome base;
    const std::string home = base.file("netvane");
    const mode_t old = ::umask(mask);
    std::string err;
    const bool made = nv::EnsureHome(home, &err);
    const auto n = nv::AppendEventLog(home + "/event.log", std::vector<AlarmRecord>{Rec(1)});
    const bool rewritten = nv::RewriteEventLog(home + "/rewritten.log", std::vector<AlarmRecord>{Rec(2)});
    ::umask(old);
    ASSERT_TRUE(made) << err;
    ASSERT_TRUE(n);
    ASSERT_TRUE(rewritten);
    struct stat sb {};
    ASSERT_EQ(::stat(home.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat((home + "/event.log").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((home + "/rewritten.log").c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
  }
  nv::testing::TempHome home;
  home.Write("event.log", "");
  ::chmod(home.file("event.log").c_str(), 0644);
  ASSERT_TRUE(nv::AppendEventLog(home.file("event.log"), std::vector<AlarmRecord>{Rec(3)}));
  struct stat sb {};
  ASSERT_EQ(::stat(home.file("event.log").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
}

TEST(EventLogFile, AFifoInItsPlaceIsSetAsideNotWaitedFor) {
  nv::testing::TempHome home;
  ASSERT_EQ(::mkfifo(home.file("event.log").c_str(), 0600), 0);
  EXPECT_FALSE(nv::ReadEventLog(home.file("event.log")).records.size());
  std::vector<std::string> msgs;
  EXPECT_TRUE(nv::SetAsideDamagedEventLog(home.file("event.log"), &msgs));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(home.file("event.log"))));
  ASSERT_FALSE(msgs.empty());
  EXPECT_NE(msgs[0].find(home.file("event.log") + ".damaged-"), std::string::npos) << msgs[0];
}

TEST(EventLogFile, AppendsAndReadsBackInOrder) {
  nv::testing::TempHome home;
  std::string path = home.file("event.log");
  home.Write("event.log", "");  // an empty file counts as 0 records
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*nv::AppendEventLog(path, std::vector<AlarmRecord>{Rec(i)}), uint32_t(i + 1));
  nv::EventLogContents c = nv::ReadEventLog(path);
  EXPECT_TRUE(c.opened);
  EXPECT_EQ(c.claimed, 5u);
  ASSERT_EQ(c.records.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Same(c.records[i], Rec(i)));
  auto third = nv::ReadEventLogRecord(path, 3);
  ASSERT_TRUE(third);
  EXPECT_TRUE(Same(*third, Rec(2)));
  EXPECT_FALSE(nv::ReadEventLogRecord(path, 6));
  EXPECT_FALSE(nv::ReadEventLogRecord(path, 0));
}

struct BadFile {
  const char* name;
  std::string content;
  bool opened;
  uint32_t claimed;
  size_t present;
};

void PrintTo(const BadFile& b, std::ostream* os) { *os << b.name; }

class DamagedEventLog : public ::testing::TestWithParam<BadFile> {};

TEST_P(DamagedEventLog, ShowsTheRecordsPresent) {
  nv::testing::TempHome home;
  const BadFile& b = GetParam();
  if (b.opened) home.Write("event.log", b.content);
  nv::EventLogContents c = nv::ReadEventLog(home.file("event.log"));
  EXPECT_EQ(c.opened, b.opened);
  EXPECT_EQ(c.claimed, b.claimed);
  ASSERT_EQ(c.records.size(), b.present);
  for (size_t i = 0; i < b.present; ++i) EXPECT_TRUE(Same(c.records[i], Rec(static_cast<int>(i))));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedEventLog,
    ::testing::Values(BadFile{"Missing", "", false, 0, 0}, BadFile{"Empty", "", true, 0, 0},
                      BadFile{"ShorterThanTheCount", std::string("\x02\x00", 2), true, 0, 0},
                      BadFile{"CountBeyondTheRecords", Count(5) + Bytes(Rec(0)) + Bytes(Rec(1)), true, 5, 2},
                      BadFile{"HugeCount", Count(0xFFFFFFFFu) + Bytes(Rec(0)), true, 0xFFFFFFFFu, 1},
                      BadFile{"TornLastRecord", Count(2) + Bytes(Rec(0)) + Bytes(Rec(1)).substr(0, 70), true, 2, 1},
                      BadFile{"TrailingBytesBeyondTheCount", Count(1) + Bytes(Rec(0)) + Bytes(Rec(1)), true, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Which files the start-up takes for this program's alarm log.
TEST(EventLogCheck, PlausibleRecordsOnly) {
  std::string many = Count(40);
  for (int i = 0; i < 40; ++i) many += Bytes(Rec(i));
  auto spoil = [](AlarmRecord r, size_t at, uint8_t v) {
    reinterpret_cast<uint8_t*>(&r)[at] = v;
    return Bytes(r);
  };

  auto spoil_time = [](AlarmRecord r, int32_t t) {
    r.TimeStamp = t;
    return r;
  };
  auto good = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Bytes(Rec(i));
    return s;
  };
  auto bad = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += spoil(Rec(i), 0, 0x41);
    return s;
  };
  std::string one_spoilt = many;
  one_spoilt.replace(4 + 140 * 7, 140, spoil(Rec(7), 0, 0));  // one severity 0 among forty
  AlarmRecord endless = Rec(0);
  std::memset(endless.Description, 'x', sizeof endless.Description);
  std::string random(1 << 20, '\0');
  uint32_t x = 12345;
  for (char& c : random) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  struct Case {
    const char* what;
    std::string content;
    bool damaged;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"count of zero", Count(0), false},
      {"forty alarms", many, false},
      {"one spoilt record among forty", one_spoilt, false},
      {"a torn record after the count", Count(2) + Bytes(Rec(0)) + Bytes(Rec(1)) + Bytes(Rec(2)).substr(0, 50), false},
      {"a random megabyte", random, true},
      {"text", Count(3) + std::string(3 * 140, 'A'), true},
      {"shorter than its count", std::string("\x02\x00", 2), true},
      {"severity 9", Count(1) + spoil(Rec(0), 0, 9), true},
      {"severity 0", Count(1) + spoil(Rec(0), 0, 0), true},
      {"severity 5, the highest", Count(1) + spoil(Rec(0), 0, 5), false},
      {"severity 6", Count(1) + spoil(Rec(0), 0, 6), true},
      {"time before 1970", Count(1) + spoil(Rec(0), 7, 0x80), true},
      {"time 0, 1970 itself", Count(1) + spoil(spoil_time(Rec(0), 0), 0, 1), false},
      // What a writer could have put there: an odd record, not a foreign file.
      {"reserved byte set", Count(1) + spoil(Rec(0), 2, 1), false},
      {"text without an end", Count(1) + Bytes(endless), false},
      {"control character in the text", Count(1) + spoil(Rec(0), 9, 0x07), false},
      {"8-bit text", Count(1) + spoil(Rec(0), 9, 0xFC), false},
      {"minute flag 2", Count(1) + spoil(Rec(0), 136, 2), false},
      // Set aside only when most records are not alarms.
      {"two of four records not alarms", Count(4) + bad(2) + good(2), false},
      {"three of five records not alarms", Count(5) + good(2) + bad(3), true},
      {"one of three records not alarms", Count(3) + good(1) + bad(1) + good(1), false},
      {"two of three records not alarms", Count(3) + bad(1) + good(1) + bad(1), true},
      {"the original's log of three, a backspace in a user name",
       nv::testing::ReadHexFixture("alarms/data/event_log_backspace.hex"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nv::testing::TempHome home;
    home.Write("event.log", c.content);
    const std::string why = nv::EventLogProblem(home.file("event.log"));
    EXPECT_EQ(!why.empty(), c.damaged) << why;
    std::vector<std::string> msgs;
    EXPECT_TRUE(nv::SetAsideDamagedEventLog(home.file("event.log"), &msgs));
    EXPECT_EQ(std::filesystem::exists(home.file("event.log")), !c.damaged);
    if (!c.damaged) {
      EXPECT_TRUE(msgs.empty());
      continue;
    }
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(home.str())) aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].rfind(home.file("event.log.damaged-"), 0), 0u) << aside[0];
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_NE(msgs[0].find(aside[0]), std::string::npos);
    EXPECT_NE(msgs[0].find(why), std::string::npos);
  }
  // Missing: nothing to say.
  nv::testing::TempHome home;
  std::vector<std::string> msgs;
  EXPECT_TRUE(nv::SetAsideDamagedEventLog(home.file("event.log"), &msgs));
  EXPECT_TRUE(msgs.empty());
}

// The original's 8-bit texts: read as their bytes, shown decoded, written
// back unchanged.
TEST(EventLogFile, EightBitTextsOfTheOriginalAreKeptByteForByte) {
  const std::string original = nv::testing::ReadHexFixture("alarms/data/event_log_8bit_text.hex");
  ASSERT_EQ(original.size(), 4u + 2 * 140);
  nv::testing::TempHome home;
  home.Write("event.log", original);
  EXPECT_EQ(nv::EventLogProblem(home.file("event.log")), "");
  nv::EventLogContents c = nv::ReadEventLog(home.file("event.log"));
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(nv::DescriptionText(c.records[0]), "FTP password: J\xfcrgen 192.168.1.20 -> 192.168.1.5");
  EXPECT_EQ(nv::DescriptionDisplayText(c.records[0]), "FTP password: J\u00fcrgen 192.168.1.20 -> 192.168.1.5");
  EXPECT_EQ(nv::DescriptionDisplayText(c.records[1]), "Telnet login failed: Ma\u00eflys \u20ac 192.168.1.21");
  ASSERT_TRUE(nv::RewriteEventLog(home.file("event.log"), c.records));
  EXPECT_EQ(home.Read("event.log"), original);
}

// Appending to a file whose count claims more than it holds puts the record
// after the last whole one and makes the count true again.
TEST(EventLogFile, AppendAfterADamagedCountLeavesNoHole) {
  nv::testing::TempHome home;
  home.Write("event.log", Count(1000) + Bytes(Rec(0)) + Bytes(Rec(1)).substr(0, 30));
  auto n = nv::AppendEventLog(home.file("event.log"), std::vector<AlarmRecord>{Rec(7)});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  nv::EventLogContents c = nv::ReadEventLog(home.file("event.log"));
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.claimed, 2u);
  EXPECT_TRUE(Same(c.records[1], Rec(7)));
}

TEST(EventLogFile, RewriteReplacesTheWholeFile) {
  nv::testing::TempHome home;
  std::string path = home.file("event.log");
  for (int i = 0; i < 3; ++i) nv::AppendEventLog(path, std::vector<AlarmRecord>{Rec(i)});
  std::vector<AlarmRecord> rows = {Rec(2), Rec(9)};
  ASSERT_TRUE(nv::RewriteEventLog(path, rows));
  EXPECT_EQ(home.Read("event.log"), Count(2) + Bytes(Rec(2)) + Bytes(Rec(9)));
  // Clear All, then close: the count alone.
  ASSERT_TRUE(nv::RewriteEventLog(path, {}));
  EXPECT_EQ(home.Read("event.log"), Count(0));
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(home.str())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(EventLogFile, FailedRewriteKeepsTheOldFile) {
  nv::testing::TempHome home;
  std::filesystem::create_directory(home.file("event.log"));  // a folder where the file should be
  EXPECT_FALSE(nv::RewriteEventLog(home.file("event.log"), std::vector<AlarmRecord>{Rec(0)}));
  EXPECT_TRUE(std::filesystem::is_directory(home.file("event.log")));
  EXPECT_FALSE(nv::AppendEventLog(home.file("event.log"), std::vector<AlarmRecord>{Rec(0)}));
}

// An unwritable home: the alarm is kept, the user is told once, and the
// next append that works writes the kept alarms first, in order.
TEST(AlarmLogMend, KeptAlarmsAreWrittenAtTheNextSuccessfulAppend) {
  nv::testing::TempHome home;
  std::string dir = home.file("later");
  AlarmLog log(dir + "/event.log");

  AlarmLog::AddResult a = log.Add(Rec(0));
  EXPECT_FALSE(a.written);
  EXPECT_TRUE(a.tell_user);
  EXPECT_EQ(a.error, ENOENT);
  EXPECT_EQ(nv::AlarmWriteFailureText(log.path(), a.error),
            "The alarm could not be written to " + dir + "/event.log (No such file or directory).\n"
            "It stays in the Alarm Log window and is written with the next alarm.");
  AlarmLog::AddResult b = log.Add(Rec(1));
  EXPECT_FALSE(b.written);
  EXPECT_FALSE(b.tell_user);
  ASSERT_EQ(log.kept().size(), 2u);
  EXPECT_TRUE(Same(log.kept()[0], Rec(0)));

  std::filesystem::create_directory(dir);
  AlarmLog::AddResult c = log.Add(Rec(2));
  EXPECT_TRUE(c.written);
  EXPECT_EQ(c.index, 3u);
  EXPECT_EQ(c.flushed, 2u);
  EXPECT_FALSE(c.tell_user);
  EXPECT_TRUE(log.kept().empty());
  nv::EventLogContents f = nv::ReadEventLog(dir + "/event.log");
  ASSERT_EQ(f.records.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Same(f.records[i], Rec(i)));

  // A new run of failures is told again.
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(log.Add(Rec(3)).tell_user);
}

TEST(AlarmLogMend, RewriteAtCloseTakesTheKeptAlarmsWithIt) {
  nv::testing::TempHome home;
  std::string dir = home.file("later");
  AlarmLog log(dir + "/event.log");
  log.Add(Rec(0));
  EXPECT_FALSE(log.Rewrite(std::vector<AlarmRecord>{Rec(0)}));
  EXPECT_EQ(log.kept().size(), 1u);
  std::filesystem::create_directory(dir);
  ASSERT_TRUE(log.Rewrite(std::vector<AlarmRecord>{Rec(0)}));  // the window's rows hold the kept alarm
  EXPECT_TRUE(log.kept().empty());
  EXPECT_EQ(log.Add(Rec(1)).index, 2u);
}

TEST(AlarmLogMend, FlushKeptAtExit) {
  nv::testing::TempHome home;
  std::string dir = home.file("later");
  AlarmLog log(dir + "/event.log");
  log.Add(Rec(0));
  EXPECT_FALSE(log.FlushKept());
  std::filesystem::create_directory(dir);
  EXPECT_TRUE(log.FlushKept());
  EXPECT_EQ(nv::ReadEventLog(dir + "/event.log").records.size(), 1u);
}

}  // namespace
