// A whole capture file of arbitrary bytes replayed through the driver: libpcap
// reads it, the driver parses what it gets, logs and counts it. A file that is
// not a capture must fail to bind; nothing may crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memfd_create("nv_fuzz_capture", 0);
  if (fd < 0) return 0;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    nv::DriverHandle h;
    nv::SetReplayFile(h, path, 0, false);
    nv::SetReplayManual(h, true);
    std::string why;
    nv::MediumType medium;
    int promisc = 0;
    if (nv::OpenDevice(h, &why) && nv::OpenDriver(h, medium, 0, promisc, path, &why)) {
      nv::StartLog(h);
      bool eof = false;
      std::vector<uint8_t> buf(4 + 32 * 64);
      for (int steps = 0; !eof && steps < 64; ++steps) {
        nv::ReplayAdvance(h, INT64_MAX, &eof);
        nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()));
      }
      nv::tagStat s;
      nv::GetStatistics(h, &s);
    }
  }
  close(fd);
  return 0;
}
