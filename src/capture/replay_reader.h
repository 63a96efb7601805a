// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the frames of a capture file in order, optionally over and over.
// Classic pcap (microsecond and nanosecond, either byte order) and pcapng
// are read here, in large blocks, and frames are handed out in place;
// anything else goes to libpcap. "-" is the standard input; a pipe or FIFO
// is read as it comes (there is no read-ahead pass), and cannot loop.
//
// pcapng: the file's link type is that of its first interface with a LAN
// link type (Ethernet, Token Ring), else of its first interface; frames of
// interfaces with another link type are skipped and counted (a capture on
// "any" beside an Ethernet one, say), not taken as damage.
//
// Time stamps are microseconds since 1970. A time stamp the program cannot
// hold (before 1970, after the unsigned 32-bit seconds of pcap end in 2106,
// or a pcapng value that overflows on conversion) ends the reading as
// damage, like a bad length.
// In a loop every pass is shifted past the previous one by the file's span
// plus one mean frame gap, so they keep increasing.
#include <pcap/pcap.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace nv {

struct ReplayFrame {
  int64_t ts_usec = 0;
  const uint8_t* data = nullptr;  // valid until the next call of Next
  uint32_t caplen = 0;
  uint32_t wirelen = 0;
};

// The last time stamp a frame may carry: the end of pcap's unsigned 32-bit
// seconds (2106-02-07 06:28:15 UTC). The program's 32-bit stamps hold them
// modulo 2^32, and FormatTime reads them back past 2038.
constexpr int64_t kMaxReplayUsec = 4294967295LL * 1000000 + 999999;

// Ends every read of a pipe or FIFO that waits for input, now and later,
// until ResetReplayReads: such a read ends as damage ("interrupted"), so a
// silent writer cannot hold the reading up. Async-signal-safe: for SIGINT
// and SIGTERM handlers.
void CancelReplayReads() noexcept;
// Makes reads wait again; creates what CancelReplayReads signals through,
// so call it before installing a handler that cancels.
void ResetReplayReads();
bool ReplayReadsCancelled() noexcept;

// Ethernet or Token Ring: the link types the programs read.
bool IsLanLinkType(int link_type);

class ReplayReader {
 public:
  ReplayReader() = default;
  ~ReplayReader() { Close(); }
  ReplayReader(const ReplayReader&) = delete;
  ReplayReader& operator=(const ReplayReader&) = delete;

  bool Open(const std::string& path, bool loop, std::string* reason);
  void Close();
  bool is_open() const { return kind_ != Kind::kClosed; }
  int link_type() const { return link_type_; }
  // "pcap" or "pcapng".
  const std::string& format() const { return format_; }

  // The next frame; false at the end (for good when not looping, or when a
  // pass held no frame). error() then tells whether a damaged record ended it.
  bool Next(ReplayFrame* f);
  // Gives the frame last returned by Next back, to be returned again.
  void Unread() { pending_ = true; }
  // From another thread: ends a wait of this reader on a pipe or FIFO, now
  // or later (its Next then ends as interrupted), so the thread that reads
  // can be stopped whatever the writer does.
  void Cancel();
  bool finished() const { return finished_; }
  // Why the reading stopped early, naming the record; empty after a clean end.
  const std::string& error() const { return error_; }
  uint64_t frames_read() const { return frames_; }
  // pcapng frames of interfaces whose link type is not the file's.
  uint64_t frames_skipped() const { return skipped_; }
  // How far into the file the reading is (bytes of the current pass) and
  // the file's size when it was opened: the replay's progress.
  uint64_t position() const;
  uint64_t file_size() const { return file_size_; }

  // Benchmarks compare the built-in readers with libpcap's: true sends every
  // file opened afterwards through libpcap.
  static void UseLibpcapOnly(bool on);

 private:
  enum class Kind { kClosed, kPcap, kPcapNg, kLibpcap };
  struct Interface {
    int link_type = 0;
    bool wanted = true;      // its link type is the file's: its frames are read
    bool pow2 = false;       // resolution 2^-exp instead of 10^-exp
    int exp = 6;
    int64_t offset_sec = 0;  // if_tsoffset
  };

  bool Start(std::string* reason);   // reads the file header (or hands over to libpcap)
  bool Rewind(std::string* reason);  // to the start of the file, for the next pass
  // Makes at least `need` bytes available from pos_; false at the end of the
  // input (with error_ set when the read itself failed).
  bool Fill(size_t need);
  size_t Avail() const { return end_ - pos_; }
  bool NextPcap(ReplayFrame* f);
  bool NextPcapNg(ReplayFrame* f);
  bool NextLibpcap(ReplayFrame* f);
  bool ReadInterface(const uint8_t* body, uint32_t len, std::string* why);
  bool NgTime(const Interface& ifc, uint64_t units, int64_t* usec) const;
  // Sets error_ for the record after the last frame read.
  void Damage(const std::string& what);
  bool Deliver(int64_t raw_usec, const uint8_t* data, uint32_t caplen, uint32_t wirelen, ReplayFrame* f);
  void BadTime(int64_t raw_usec);  // the damage text for a time stamp Deliver refused

  Kind kind_ = Kind::kClosed;
  std::string path_;
  std::string format_;
  std::string error_;
  int link_type_ = 0;
  bool loop_ = false;
  bool finished_ = false;
  bool pending_ = false;
  ReplayFrame last_;

  // The input.
  int fd_ = -1;
  int cancel_fd_ = -1;  // an eventfd Cancel writes to (pipes only)
  std::atomic<bool> cancelled_{false};
  bool seekable_ = false;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  uint64_t consumed_ = 0;  // file offset of buf_[0]

  // Classic pcap.
  bool swapped_ = false;
  bool nano_ = false;
  uint32_t snaplen_ = 0;
  // pcapng: the current section's byte order and interfaces.
  std::vector<Interface> ifaces_;
  bool have_link_ = false;
  // libpcap.
  pcap_t* p_ = nullptr;

  int64_t shift_ = 0;         // added to every time stamp of this pass
  int64_t pass_first_ = 0;    // raw first and last time stamps of the pass
  int64_t pass_last_ = 0;
  uint64_t pass_frames_ = 0;
  uint64_t frames_ = 0;
  uint64_t skipped_ = 0;
  uint64_t file_size_ = 0;
};

}  // namespace nv
