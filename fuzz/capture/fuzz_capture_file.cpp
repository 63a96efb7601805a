// SPDX-License-Identifier: GPL-3.0-or-later
// A whole capture file of arbitrary bytes replayed through the driver: the
// replay reader (or libpcap) reads it, the driver parses what it gets, logs
// and counts it, ticking through capture time as netvane-report does. A file
// that is not a capture must fail to bind; nothing may crash or overflow.
//
// Time stamps: when the input is long enough, its last 9 bytes choose a value
// and a way to write it into every time-stamp field the file's layout shows
// (classic pcap records; pcapng packet blocks and the interfaces' resolution
// and offset options), so far-future, decreasing and overflowing stamps are
// reached without the fuzzer having to find the fields itself.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/capture_driver.h"

namespace {

uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
  uint32_t v;
  std::memcpy(&v, f.data() + at, 4);
  return v;
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// mode: bits 0-1 which part of a stamp (0 none, 1 high/seconds, 2 low/fraction,
// 3 both); bit 2 adds the record number times the value's high word (a run of
// stamps that climbs or wraps); bit 3 rewrites the pcapng interfaces' time
// stamp options; bits 4-7 pick every n-th record (0: every one).
void MutateTimeStamps(std::vector<uint8_t>& f, uint8_t mode, uint64_t value) {
  const unsigned part = mode & 3, every = (mode >> 4) + 1;
  if ((part == 0 && !(mode & 8)) || f.size() < 24) return;
  auto stamp = [&](size_t hi_at, size_t lo_at, uint64_t n) {
    if (n % every) return;
    uint64_t v = value + ((mode & 4) ? n * (value >> 32) : 0);
    if (part & 1) Put32(f, hi_at, static_cast<uint32_t>(v >> 32 ? v >> 32 : v));
    if (part & 2) Put32(f, lo_at, static_cast<uint32_t>(v));
  };
  const uint32_t magic = Get32(f, 0);
  if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) {
    uint64_t n = 0;
    for (size_t at = 24; at + 16 <= f.size(); ++n) {
      stamp(at, at + 4, n);
      at += 16 + static_cast<size_t>(Get32(f, at + 8));
    }
    return;
  }
  if (magic != 0x0A0D0D0A) return;
  uint64_t n = 0;
  for (size_t at = 0; at + 12 <= f.size(); ++n) {
    const uint32_t type = Get32(f, at), len = Get32(f, at + 4);
    if (len < 12 || len % 4 || at + len > f.size()) return;
    if (type == 6 && len >= 32) stamp(at + 12, at + 16, n);
    if (type == 1 && (mode & 8)) {
      for (size_t o = at + 16; o + 4 <= at + len - 4;) {
        uint16_t code, olen;
        std::memcpy(&code, f.data() + o, 2);
        std::memcpy(&olen, f.data() + o + 2, 2);
        if (code == 0 || o + 4 + olen > at + len - 4) break;
        if (code == 9 && olen >= 1) f[o + 4] = static_cast<uint8_t>(value);
        if (code == 14 && olen >= 8) std::memcpy(f.data() + o + 4, &value, 8);
        o += 4 + ((olen + 3u) & ~3u);
      }
    }
    at += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  uint8_t mode = 0;
  if (size > 9 + 24) {
    mode = data[size - 9];
    uint64_t value;
    std::memcpy(&value, data + size - 8, 8);
    file.resize(size - 9);
    MutateTimeStamps(file, mode, value);
  }
  int fd = memfd_create("nv_fuzz_capture", 0);
  if (fd < 0) return 0;
  if (!file.empty() && write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    nv::DriverHandle h;
    nv::SetReplayFile(h, path, 0, (mode & 0x40) != 0);
    nv::SetReplayManual(h, true);
    std::string why;
    nv::MediumType medium;
    int promisc = 0;
    if (nv::OpenDevice(h, &why) && nv::OpenDriver(h, medium, 0, promisc, path, &why)) {
      nv::StartLog(h);
      static std::vector<uint8_t> buf(4 + 32 * 8192);
      int64_t t = 0;
      if (nv::ReplayFirstTimestamp(h, &t)) {
        // The report's ticks: 300 ms, a jump over empty time, the same time
        // again while the log is full.
        bool eof = false;
        // A looping file never ends: a bounded number of frames is enough.
        for (int steps = 0; !eof && steps < 2000 && nv::GetReplayFramesRead(h) < 50000; ++steps) {
          bool full = false;
          nv::ReplayAdvance(h, t, &eof, &full);
          nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()));
          if (full) continue;
          int64_t next;
          if (nv::ReplayNextTimestamp(h, &next) && next > t + 300000)
            t += (next - t + 299999) / 300000 * 300000;
          else
            t += 300000;
        }
      }
      nv::tagStat s;
      nv::GetStatistics(h, &s);
      (void)nv::GetReplayDamage(h);
    }
  }
  close(fd);
  return 0;
}
