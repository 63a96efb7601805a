// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// event.log: a 4-byte record count N, then N AlarmRecords, oldest first.
// Appends never read the earlier records; the alarm window replaces the
// whole file when it closes, through a temporary file and a rename.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "alarms/alarm_record.h"

namespace nv {

constexpr const char* kEventLogName = "event.log";
constexpr size_t kEventLogHeader = 4;

struct EventLogContents {
  bool opened = false;      // false: no file, or it cannot be read (the window shows 0 rows)
  uint32_t claimed = 0;     // the count the file gives
  std::vector<AlarmRecord> records;  // the records present, at most `claimed`
};

// Reads the whole file. A file shorter than its count gives the records it
// holds; memory follows the file's size, never the claimed count.
EventLogContents ReadEventLog(const std::string& path);

// Why the file cannot be this program's alarm log, or "" when it can (a
// missing or empty file is fine). A record is not an alarm only when no
// writer could have made it: a severity outside 1 to 5 or a time stamp
// before 1970. The file is set aside only when most of the records its
// count covers are not alarms; the window shows the odd few.
std::string EventLogProblem(const std::string& path);
// A damaged file is moved aside as "<path>.damaged-<time>" with messages
// saying why and that the log starts empty. True when the file is usable or
// absent afterwards.
bool SetAsideDamagedEventLog(const std::string& path, std::vector<std::string>* messages);

// Record k (1-based), as the window reads it on "DataChange".
std::optional<AlarmRecord> ReadEventLogRecord(const std::string& path, uint32_t k);

// Appends records under an exclusive lock: they go after the records the
// file really holds (a count beyond the file's end is not trusted), then the
// count is raised. Returns the new count, or nothing when the file cannot be
// opened or written.
// *error gets the system's error number on failure.
std::optional<uint32_t> AppendEventLog(const std::string& path, std::span<const AlarmRecord> records,
                                       int* error = nullptr);

// Replaces the file with exactly these records (temporary file and rename;
// on failure the old file stays as it was).
bool RewriteEventLog(const std::string& path, std::span<const AlarmRecord> records);

// The file side of AddAlarm. An alarm that cannot be written is not lost:
// it is kept here (the open window gets it from the caller) and written
// before the next alarm that can be; the caller learns of the failure once
// per run of failures, to tell the user.
// Message 64180 for a failed append: the path and the system's reason.
std::string AlarmWriteFailureText(const std::string& path, int error);

class AlarmLog {
 public:
  static constexpr size_t kMaxKept = 10000;

  explicit AlarmLog(std::string path) : path_(std::move(path)) {}

  struct AddResult {
    bool written = false;    // the record, and every kept one, is in the file
    uint32_t index = 0;      // written: its 1-based place in the file (the new count)
    size_t flushed = 0;      // kept records written before it
    bool tell_user = false;  // the first failure since the last success
    int error = 0;           // not written: the system's error number
  };
  AddResult Add(const AlarmRecord& record);

  // The window's rows at close replace the file; the rows include whatever
  // was kept, so on success nothing is kept any more.
  bool Rewrite(std::span<const AlarmRecord> rows);
  // Tries to write the kept records (at exit).
  bool FlushKept();

  // Records not yet in the file, oldest first: a window opened now shows
  // them after the file's rows.
  const std::deque<AlarmRecord>& kept() const { return kept_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::deque<AlarmRecord> kept_;
  bool failing_ = false;
};

}  // namespace nv
