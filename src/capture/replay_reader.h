#pragma once
// Reads the frames of a capture file (pcap or pcapng, through libpcap) in
// order, optionally over and over. Time stamps are microseconds; in a loop
// every pass is shifted past the previous one by the file's span plus one
// mean frame gap, so they keep increasing.
#include <pcap/pcap.h>

#include <cstdint>
#include <string>

namespace nv {

struct ReplayFrame {
  int64_t ts_usec = 0;
  const uint8_t* data = nullptr;  // valid until the next call of Next
  uint32_t caplen = 0;
  uint32_t wirelen = 0;
};

class ReplayReader {
 public:
  ReplayReader() = default;
  ~ReplayReader() { Close(); }
  ReplayReader(const ReplayReader&) = delete;
  ReplayReader& operator=(const ReplayReader&) = delete;

  bool Open(const std::string& path, bool loop, std::string* reason);
  void Close();
  bool is_open() const { return p_ != nullptr; }
  int link_type() const { return link_type_; }
  // "pcap" or "pcapng".
  const std::string& format() const { return format_; }

  // The next frame; false at the end (for good when not looping, or when a
  // pass held no frame). error() then tells whether a damaged record ended it.
  bool Next(ReplayFrame* f);
  // Gives the frame last returned by Next back, to be returned again.
  void Unread() { pending_ = true; }
  bool finished() const { return finished_; }
  const std::string& error() const { return error_; }
  uint64_t frames_read() const { return frames_; }

 private:
  bool Reopen(std::string* reason);

  pcap_t* p_ = nullptr;
  std::string path_;
  std::string format_;
  std::string error_;
  int link_type_ = 0;
  bool loop_ = false;
  bool finished_ = false;
  bool pending_ = false;
  ReplayFrame last_;
  int64_t shift_ = 0;         // added to every time stamp of this pass
  int64_t pass_first_ = 0;    // raw first and last time stamps of the pass
  int64_t pass_last_ = 0;
  uint64_t pass_frames_ = 0;
  uint64_t frames_ = 0;
};

}  // namespace nv
