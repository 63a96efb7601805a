// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/event_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/home.h"
#include "base/ini_store.h"
#include "base/strings.h"

namespace nv {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The file is held exclusively for one operation; a holder that does not
// let go within a moment makes the operation fail rather than hang.
bool LockExclusive(int fd, int op) {
  for (int i = 0; i < 40; ++i) {
    if (flock(fd, op | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    struct timespec ts = {0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

bool ReadAt(int fd, void* buf, size_t n, off_t at) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = pread(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

bool WriteAt(int fd, const void* buf, size_t n, off_t at) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = pwrite(fd, p, n, at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
    at += r;
  }
  return true;
}

uint32_t RecordsInFile(off_t size) {
  if (size < static_cast<off_t>(kEventLogHeader)) return 0;
  uint64_t n = static_cast<uint64_t>(size - kEventLogHeader) / sizeof(AlarmRecord);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

EventLogContents ReadEventLog(const std::string& path) {
  EventLogContents c;
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a FIFO must not hold us up
  if (!fd.ok() || !LockExclusive(fd.get(), LOCK_SH)) return c;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return c;
  c.opened = true;
  uint32_t count = 0;
  if (!ReadAt(fd.get(), &count, 4, 0)) return c;  // new or empty file: 0 records
  c.claimed = count;
  uint32_t n = std::min(count, RecordsInFile(st.st_size));
  c.records.resize(n);
  if (n && !ReadAt(fd.get(), c.records.data(), size_t{n} * sizeof(AlarmRecord), kEventLogHeader)) {
    // Shrunk while reading: keep what is certain.
    c.records.clear();
    for (uint32_t i = 0; i < n; ++i) {
      AlarmRecord r;
      if (!ReadAt(fd.get(), &r, sizeof r, static_cast<off_t>(kEventLogHeader + size_t{i} * sizeof r))) break;
      c.records.push_back(r);
    }
  }
  return c;
}

namespace {

// Only what no writer of the log could have put there: a severity outside
// 1 to 5 or a time before 1970. Reserved bytes, a minute flag other than 0
// or 1, a text without its NUL or with control bytes (a Telnet user name
// keeps its backspaces) are an odd record, not a foreign file.
bool PlausibleAlarm(const AlarmRecord& r) { return r.Severity >= 1 && r.Severity <= 5 && r.TimeStamp >= 0; }

}  // namespace

std::string EventLogProblem(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a FIFO must not hold us up
  if (!fd.ok()) return "";  // missing (or unreadable: the window says so by showing nothing)
  if (!LockExclusive(fd.get(), LOCK_SH)) return "";
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return "";
  if (!S_ISREG(st.st_mode)) return Str(65400);
  if (st.st_size == 0) return "";
  // The count is written after the records it covers, so even a torn write
  // leaves a whole count.
  uint32_t count = 0;
  if (!ReadAt(fd.get(), &count, 4, 0)) return Str(64193);
  const uint32_t n = std::min(count, RecordsInFile(st.st_size));
  constexpr uint32_t kChunk = 4096;
  std::vector<AlarmRecord> buf;
  uint32_t bad = 0, first_bad = 0;
  for (uint32_t at = 0; at < n; at += kChunk) {
    const uint32_t k = std::min(kChunk, n - at);
    buf.resize(k);
    if (!ReadAt(fd.get(), buf.data(), size_t{k} * sizeof(AlarmRecord),
                static_cast<off_t>(kEventLogHeader + uint64_t{at} * sizeof(AlarmRecord))))
      return "";  // shrunk while reading: a writer is at work, not damage
    for (uint32_t i = 0; i < k; ++i) {
      if (PlausibleAlarm(buf[i])) continue;
      if (bad++ == 0) first_bad = at + i + 1;
    }
  }
  // A flipped bit spoils a record or two, which the window still shows; a
  // file that is not an alarm log at all fails nearly every record.
  if (bad > 0 && uint64_t{bad} * 2 > n) return Format(Str(64192).c_str(), first_bad);
  return "";
}

bool SetAsideDamagedEventLog(const std::string& path, std::vector<std::string>* messages) {
  const std::string why = EventLogProblem(path);
  if (why.empty()) return true;
  return SetAsideDamagedFile(path, why, Str(64195), messages);
}

std::optional<AlarmRecord> ReadEventLogRecord(const std::string& path, uint32_t k) {
  if (k == 0) return std::nullopt;
  Fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));  // a FIFO must not hold us up
  if (!fd.ok() || !LockExclusive(fd.get(), LOCK_SH)) return std::nullopt;
  AlarmRecord r;
  off_t at = static_cast<off_t>(kEventLogHeader + (uint64_t{k} - 1) * sizeof(AlarmRecord));
  if (!ReadAt(fd.get(), &r, sizeof r, at)) return std::nullopt;
  return r;
}

std::optional<uint32_t> AppendEventLog(const std::string& path, std::span<const AlarmRecord> records,
                                       int* error) {
  int dummy;
  int& err = error ? *error : dummy;
  err = 0;
  auto fail = [&]() -> std::optional<uint32_t> {
    err = errno ? errno : EIO;
    return std::nullopt;
  };
  errno = 0;
  Fd fd(OpenPrivateFile(path, O_RDWR));
  if (!fd.ok() || !LockExclusive(fd.get(), LOCK_EX)) return fail();
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return fail();
  uint32_t count = 0;
  if (!ReadAt(fd.get(), &count, 4, 0)) count = 0;
  // A count beyond the end of the file (a torn write, a damaged file) would
  // put the new records behind a hole of zeros: they go after the last
  // whole record instead.
  uint32_t n = std::min(count, RecordsInFile(st.st_size));
  if (records.size() > UINT32_MAX - n) {
    errno = EFBIG;
    return fail();
  }
  // Records first, then the count: a failure halfway leaves the old count
  // describing a whole file.
  if (!records.empty() &&
      !WriteAt(fd.get(), records.data(), records.size() * sizeof(AlarmRecord),
               static_cast<off_t>(kEventLogHeader + uint64_t{n} * sizeof(AlarmRecord))))
    return fail();
  uint32_t new_count = n + static_cast<uint32_t>(records.size());
  if (!WriteAt(fd.get(), &new_count, 4, 0)) return fail();
  return new_count;
}

bool RewriteEventLog(const std::string& path, std::span<const AlarmRecord> records) {
  if (records.size() > UINT32_MAX) return false;
  std::string data(kEventLogHeader + records.size() * sizeof(AlarmRecord), '\0');
  uint32_t n = static_cast<uint32_t>(records.size());
  std::memcpy(data.data(), &n, 4);
  if (!records.empty()) std::memcpy(data.data() + kEventLogHeader, records.data(), records.size() * sizeof(AlarmRecord));
  return WriteFileAtomically(path, data);
}

std::string AlarmWriteFailureText(const std::string& path, int error) {
  return Format(Str(64180).c_str(), path.c_str(), std::strerror(error));
}

AlarmLog::AddResult AlarmLog::Add(const AlarmRecord& record) {
  AddResult res;
  std::vector<AlarmRecord> batch(kept_.begin(), kept_.end());
  batch.push_back(record);
  if (auto count = AppendEventLog(path_, batch, &res.error)) {
    res.written = true;
    res.index = *count;
    res.flushed = kept_.size();
    kept_.clear();
    failing_ = false;
    return res;
  }
  if (kept_.size() < kMaxKept) kept_.push_back(record);
  res.tell_user = !failing_;
  failing_ = true;
  return res;
}

bool AlarmLog::Rewrite(std::span<const AlarmRecord> rows) {
  if (!RewriteEventLog(path_, rows)) return false;
  kept_.clear();
  failing_ = false;
  return true;
}

bool AlarmLog::FlushKept() {
  if (kept_.empty()) return true;
  std::vector<AlarmRecord> batch(kept_.begin(), kept_.end());
  if (!AppendEventLog(path_, batch)) return false;
  kept_.clear();
  failing_ = false;
  return true;
}

}  // namespace nv
