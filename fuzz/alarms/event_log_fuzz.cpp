// SPDX-License-Identifier: GPL-3.0-or-later
// Reads event.log files made from the input, reads single records, appends
// to them and reads them again; the reader must never trust the count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "alarms/alarm_rules.h"
#include "alarms/event_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/nv_fuzz_event_log." + std::to_string(getpid());
  }();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) fwrite(data, 1, size, f);
  fclose(f);

  nv::EventLogContents c = nv::ReadEventLog(path);
  size_t whole = size >= 4 ? (size - 4) / sizeof(nv::AlarmRecord) : 0;
  if (!c.opened || c.records.size() > whole || c.records.size() > c.claimed) abort();
  for (const nv::AlarmRecord& r : c.records) {
    std::string d = nv::DescriptionText(r);
    if (d.size() > 128) abort();
    if (nv::SeverityFromCellText(nv::SeverityCellText(r.Severity)) != nv::ShownSeverity(r.Severity)) abort();
    (void)nv::TimeStampText(r.TimeStamp, r.MinuteOnly);
  }
  if (size >= 4) {
    uint32_t k;
    std::memcpy(&k, data, 4);
    auto one = nv::ReadEventLogRecord(path, k);
    if (one && (k == 0 || k > whole)) abort();
  }

  nv::AlarmRecord add = nv::MakeAlarmRecord(5, 1, "fuzz", true);
  auto n = nv::AppendEventLog(path, std::span<const nv::AlarmRecord>(&add, 1));
  if (!n) abort();
  nv::EventLogContents after = nv::ReadEventLog(path);
  if (after.claimed != *n || after.records.size() != *n || *n != std::min<size_t>(c.claimed, whole) + 1) abort();
  if (std::memcmp(&after.records.back(), &add, sizeof add) != 0) abort();
  return 0;
}
