// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/replay_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>


namespace nv {
namespace {

std::atomic<bool> g_libpcap_only{false};

// CancelReplayReads: the flag, and a pipe whose read end a waiting read
// polls beside its input (written once, never drained until the reset).
std::atomic<bool> g_cancelled{false};
std::atomic<int> g_cancel_read{-1}, g_cancel_write{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr size_t kBlockSize = 1 << 20;          // one read of the input
constexpr uint32_t kMaxPcapFrame = 262144;      // libpcap's largest snapshot
constexpr uint32_t kMaxRecord = 16u << 20;      // no frame or pcapng block is larger
constexpr uint32_t kPcapHeader = 24, kPcapRecordHeader = 16;

constexpr uint32_t kMagicMicro = 0xA1B2C3D4, kMagicNano = 0xA1B23C4D, kMagicNg = 0x0A0D0D0A;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint32_t kBlockInterface = 1, kBlockObsoletePacket = 2, kBlockSimplePacket = 3, kBlockEnhancedPacket = 6;

inline uint32_t Load32(const uint8_t* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}
inline uint16_t Load16(const uint8_t* p, bool swap) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return swap ? __builtin_bswap16(v) : v;
}
inline uint64_t Load64(const uint8_t* p, bool swap) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return swap ? __builtin_bswap64(v) : v;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void ReplayReader::UseLibpcapOnly(bool on) { g_libpcap_only.store(on); }

void CancelReplayReads() noexcept {
  g_cancelled.store(true);
  const int fd = g_cancel_write.load();
  if (fd >= 0) {
    const int saved = errno;  // a signal handler must leave errno as it found it
    [[maybe_unused]] ssize_t n = ::write(fd, "x", 1);
    errno = saved;
  }
}

void ResetReplayReads() {
  if (g_cancel_read.load() < 0) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      g_cancel_read.store(p[0]);
      g_cancel_write.store(p[1]);
    }
  }
  char drain[64];
  if (const int fd = g_cancel_read.load(); fd >= 0)
    while (::read(fd, drain, sizeof drain) > 0) {
    }
  g_cancelled.store(false);
}

bool ReplayReadsCancelled() noexcept { return g_cancelled.load(std::memory_order_relaxed); }

bool IsLanLinkType(int link_type) { return link_type == DLT_EN10MB || link_type == DLT_IEEE802; }

bool ReplayReader::Open(const std::string& path, bool loop, std::string* reason) {
  Close();
  path_ = path;
  loop_ = loop;
  finished_ = false;
  pending_ = false;
  error_.clear();
  shift_ = 0;
  pass_frames_ = 0;
  frames_ = 0;
  skipped_ = 0;
  if (path == "-") {
    fd_ = fcntl(0, F_DUPFD_CLOEXEC, 0);
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd_ < 0) {
    if (reason) *reason = (path == "-" ? "standard input" : path) + ": " + std::strerror(errno);
    return false;
  }
  struct stat sb {};
  seekable_ = fstat(fd_, &sb) == 0 && S_ISREG(sb.st_mode);
  file_size_ = seekable_ && sb.st_size > 0 ? static_cast<uint64_t>(sb.st_size) : 0;
  if (seekable_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  cancelled_.store(false);
  if (!seekable_) cancel_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // A small file needs no more than its size (plus room to learn it ended).
  size_t first = kBlockSize;
  if (seekable_ && sb.st_size >= 0 && static_cast<uint64_t>(sb.st_size) + 64 < first)
    first = static_cast<size_t>(sb.st_size) + 64;
  buf_.resize(first);
  if (!Start(reason)) {
    Close();
    return false;
  }
  return true;
}

uint64_t ReplayReader::position() const {
  if (p_) {
    FILE* f = pcap_file(p_);
    const long at = f ? std::ftell(f) : -1;
    return at > 0 ? static_cast<uint64_t>(at) : 0;
  }
  return consumed_ + pos_;
}

void ReplayReader::Close() {
  if (p_) pcap_close(p_);
  p_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
  cancel_fd_ = -1;
  kind_ = Kind::kClosed;
  buf_.clear();
  buf_.shrink_to_fit();
  pos_ = end_ = 0;
  eof_ = false;
  consumed_ = 0;
}

void ReplayReader::Cancel() {
  cancelled_.store(true);
  if (cancel_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(cancel_fd_, &one, sizeof one);
  }
}

bool ReplayReader::Fill(size_t need) {
  if (Avail() >= need) return true;
  if (eof_) return false;
  if (pos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + pos_, Avail());
    end_ -= pos_;
    consumed_ += pos_;
    pos_ = 0;
  }
  if (need > buf_.size()) buf_.resize(need < 2 * buf_.size() ? 2 * buf_.size() : need);
  while (end_ < need) {
    if (!seekable_) {
      // A pipe may stay silent for ever: wait for it and for a cancel
      // together. What has arrived is still read; only the wait is cut short.
      // (A negative descriptor is left out by poll.)
      pollfd w[3] = {{fd_, POLLIN, 0}, {g_cancel_read.load(), POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
      const int r = ::poll(w, 3, g_cancelled.load() || cancelled_.load() ? 0 : -1);
      if (r < 0 && errno == EINTR) continue;
      if (r >= 0 && !(w[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        Damage("reading was interrupted");
        eof_ = true;
        return false;
      }
    }
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (n < 0) Damage(std::string("reading failed: ") + std::strerror(errno));
      eof_ = true;
      return false;
    }
    end_ += static_cast<size_t>(n);
  }
  return true;
}

void ReplayReader::Damage(const std::string& what) {
  if (error_.empty()) error_ = what;
}

bool ReplayReader::Start(std::string* reason) {
  const std::string name = path_ == "-" ? "standard input" : path_;
  auto fail = [&](const std::string& why) {
    if (reason) *reason = name + ": " + why;
    return false;
  };
  have_link_ = false;
  ifaces_.clear();
  if (!Fill(4)) {
    if (!error_.empty()) return fail(error_);
    return fail(Avail() == 0 ? "the file is empty" : "the file is too short to be a capture file");
  }
  const uint32_t magic = Load32(buf_.data() + pos_, false);
  const bool libpcap = g_libpcap_only.load();
  if (!libpcap && (magic == kMagicMicro || magic == kMagicNano || magic == __builtin_bswap32(kMagicMicro) ||
                   magic == __builtin_bswap32(kMagicNano))) {
    swapped_ = magic != kMagicMicro && magic != kMagicNano;
    nano_ = magic == kMagicNano || magic == __builtin_bswap32(kMagicNano);
    if (!Fill(kPcapHeader)) return fail("the file ends inside its pcap header");
    const uint8_t* h = buf_.data() + pos_;
    uint16_t major = Load16(h + 4, swapped_), minor = Load16(h + 6, swapped_);
    if (major != 2) return fail("unsupported pcap version " + std::to_string(major) + "." + std::to_string(minor));
    snaplen_ = Load32(h + 16, swapped_);
    // The upper bits carry the FCS length and flags, not the link type.
    link_type_ = static_cast<int>(Load32(h + 20, swapped_) & 0x03FFFFFF);
    pos_ += kPcapHeader;
    kind_ = Kind::kPcap;
    format_ = "pcap";
    return true;
  }
  if (!libpcap && magic == kMagicNg) {
    kind_ = Kind::kPcapNg;
    format_ = "pcapng";
    // The link type: the first LAN interface's among those described before
    // the first packet, else the first interface's. The walk reads ahead in
    // the buffer only; Next reads these blocks again from the start.
    std::string why;
    size_t at = pos_;
    bool section = false;
    int first_link = -1, lan_link = -1;
    auto choose = [&] {
      link_type_ = lan_link >= 0 ? lan_link : first_link;
      have_link_ = true;
      ifaces_.clear();
      return true;
    };
    // Once an interface is known, a pipe is only looked at as far as it has
    // arrived: a live writer may send its first frame much later.
    auto need = [&](size_t n) { return first_link >= 0 && !seekable_ ? Avail() >= n : Fill(n); };
    for (unsigned blocks = 0;; ++blocks) {
      // Enough look-ahead (a capture has a handful of interfaces): decide
      // with what was seen. Past the first interface, whatever stops the
      // walk (the end, damage) is for Next to meet in its turn.
      if (first_link >= 0 && (blocks >= 1024 || at - pos_ >= (4u << 20))) return choose();
      if (!need(at - pos_ + 12)) {
        if (first_link >= 0) return choose();
        if (!error_.empty()) return fail(error_);
        return fail(section ? "the capture has no interface description block" : "the file ends inside its section header");
      }
      const uint8_t* b = buf_.data() + at;
      uint32_t type = Load32(b, swapped_);
      if (type == kMagicNg) {
        // A second section describes its interfaces afresh: the first one's decide.
        if (first_link >= 0) return choose();
        uint32_t bom = Load32(b + 8, false);
        if (bom != kByteOrderMagic && bom != __builtin_bswap32(kByteOrderMagic))
          return fail("the section header has no valid byte-order magic");
        swapped_ = bom != kByteOrderMagic;
        section = true;
      } else if (!section) {
        return fail("the file does not start with a section header");
      }
      uint32_t len = Load32(b + 4, swapped_);
      if (len < 12 || len % 4 != 0 || len > kMaxRecord) {
        if (first_link >= 0) return choose();  // Next reports the damage after the frames before it
        return fail("a block at byte " + std::to_string(consumed_ + at) + " has an impossible length of " +
                    std::to_string(len));
      }
      if (!need(at - pos_ + len)) {
        if (first_link >= 0) return choose();
        return fail("the file ends inside a block at byte " + std::to_string(consumed_ + at));
      }
      b = buf_.data() + at;
      if (Load32(b + len - 4, swapped_) != len) {
        if (first_link >= 0) return choose();
        return fail("a block at byte " + std::to_string(consumed_ + at) + " has different lengths at its two ends");
      }
      if (type == kMagicNg) {
        if (len < 28 || Load16(b + 12, swapped_) != 1) return fail("the section header is not pcapng version 1");
      } else if (type == kBlockInterface) {
        if (!ReadInterface(b + 8, len - 12, &why)) {
          if (first_link >= 0) return choose();
          return fail(why);
        }
        const int link = ifaces_.back().link_type;
        if (first_link < 0) first_link = link;
        if (lan_link < 0 && IsLanLinkType(link)) lan_link = link;
      } else if (type == kBlockEnhancedPacket || type == kBlockSimplePacket || type == kBlockObsoletePacket) {
        if (first_link >= 0) return choose();
        return fail("a packet block comes before any interface description block");
      }
      at += len;
    }
  }
  // Anything else: libpcap reads it, or says why not.
  if (!seekable_) return fail("unknown file format (only pcap and pcapng can be read from a pipe)");
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  p_ = pcap_open_offline_with_tstamp_precision(path_.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
  if (!p_) {
    // libpcap names the file itself when the system refused to open it.
    const std::string e = errbuf;
    if (reason) *reason = e.compare(0, path_.size() + 1, path_ + ":") == 0 ? e : path_ + ": " + e;
    return false;
  }
  link_type_ = pcap_datalink(p_);
  kind_ = Kind::kLibpcap;
  format_ = magic == kMagicNg ? "pcapng" : "pcap";
  return true;
}

bool ReplayReader::ReadInterface(const uint8_t* body, uint32_t len, std::string* why) {
  if (len < 8) {
    *why = "an interface description block is too short";
    return false;
  }
  Interface ifc;
  ifc.link_type = Load16(body, swapped_);
  // Options: code, length, value padded to 4 octets.
  for (uint32_t o = 8; o + 4 <= len;) {
    uint16_t code = Load16(body + o, swapped_), olen = Load16(body + o + 2, swapped_);
    if (code == 0) break;
    if (o + 4 + olen > len) break;  // a stray option length: the rest is ignored, as libpcap does
    const uint8_t* v = body + o + 4;
    if (code == 9 && olen >= 1) {  // if_tsresol
      ifc.pow2 = (v[0] & 0x80) != 0;
      ifc.exp = v[0] & 0x7F;
      if ((ifc.pow2 && ifc.exp > 63) || (!ifc.pow2 && ifc.exp > 24)) {
        *why = "interface " + std::to_string(ifaces_.size()) + " has an unusable time stamp resolution";
        return false;
      }
    } else if (code == 14 && olen >= 8) {  // if_tsoffset, seconds
      ifc.offset_sec = static_cast<int64_t>(Load64(v, swapped_));
    }
    o += 4 + ((olen + 3u) & ~3u);
  }
  // Before the link type is chosen (the walk of Start) every interface counts.
  ifc.wanted = !have_link_ || ifc.link_type == link_type_;
  ifaces_.push_back(ifc);
  return true;
}

bool ReplayReader::NgTime(const Interface& ifc, uint64_t units, int64_t* usec) const {
  uint64_t us;
  if (ifc.pow2) {
    unsigned __int128 v = (static_cast<unsigned __int128>(units) * 1000000u) >> ifc.exp;
    if (v > static_cast<unsigned __int128>(INT64_MAX)) return false;
    us = static_cast<uint64_t>(v);
  } else if (ifc.exp <= 6) {
    uint64_t mul = 1;
    for (int i = ifc.exp; i < 6; ++i) mul *= 10;
    if (__builtin_mul_overflow(units, mul, &us)) return false;
  } else {
    uint64_t div = 1;
    for (int i = 6; i < ifc.exp; ++i) div *= 10;
    us = units / div;
  }
  if (us > static_cast<uint64_t>(INT64_MAX)) return false;
  int64_t off, out;
  if (__builtin_mul_overflow(ifc.offset_sec, int64_t{1000000}, &off)) return false;
  if (__builtin_add_overflow(static_cast<int64_t>(us), off, &out)) return false;
  *usec = out;
  return true;
}

void ReplayReader::BadTime(int64_t raw) {
  if (raw < 0 || raw > kMaxReplayUsec)
    Damage("frame " + std::to_string(pass_frames_ + 1) + " has a time stamp out of range (" +
           std::to_string(raw / 1000000) + " s since 1970)");
  else
    Damage("the loop has run past the last time stamp the program can hold");
}

inline bool ReplayReader::Deliver(int64_t raw, const uint8_t* data, uint32_t caplen, uint32_t wirelen,
                                  ReplayFrame* f) {
  int64_t ts;
  if (raw < 0 || raw > kMaxReplayUsec || __builtin_add_overflow(raw, shift_, &ts) || ts > kMaxReplayUsec)
      [[unlikely]] {
    BadTime(raw);
    return false;
  }
  if (pass_frames_ == 0) pass_first_ = raw;
  if (raw > pass_last_ || pass_frames_ == 0) pass_last_ = raw;
  ++pass_frames_;
  ++frames_;
  last_.ts_usec = ts;
  last_.data = data;
  last_.caplen = caplen;
  last_.wirelen = wirelen;
  *f = last_;
  return true;
}

bool ReplayReader::NextPcap(ReplayFrame* f) {
  const uint64_t n = pass_frames_ + 1;
  if (Avail() < kPcapRecordHeader && !Fill(kPcapRecordHeader)) {
    if (Avail() > 0)
      Damage("frame " + std::to_string(n) + " is cut short in its record header (" + Plural(Avail(), "byte", "bytes") +
             " of 16)");
    return false;
  }
  const uint8_t* h = buf_.data() + pos_;
  uint32_t sec = Load32(h, swapped_), frac = Load32(h + 4, swapped_);
  uint32_t caplen = Load32(h + 8, swapped_), wirelen = Load32(h + 12, swapped_);
  uint32_t limit = snaplen_ > kMaxPcapFrame ? snaplen_ : kMaxPcapFrame;
  if (limit > kMaxRecord) limit = kMaxRecord;
  if (caplen > limit) {
    Damage("frame " + std::to_string(n) + " at byte " + std::to_string(consumed_ + pos_) + " claims " +
           std::to_string(caplen) + " captured bytes, more than the largest frame (" + std::to_string(limit) + ")");
    return false;
  }
  if (Avail() < kPcapRecordHeader + caplen && !Fill(kPcapRecordHeader + caplen)) {
    if (error_.empty())
      Damage("frame " + std::to_string(n) + " at byte " + std::to_string(consumed_ + pos_) + " is cut short (" +
             Plural(Avail() - kPcapRecordHeader, "byte", "bytes") + " of " + std::to_string(caplen) + ")");
    return false;
  }
  h = buf_.data() + pos_;
  int64_t raw = static_cast<int64_t>(sec) * 1000000 + (nano_ ? frac / 1000 : frac);
  if (!Deliver(raw, h + kPcapRecordHeader, caplen, wirelen, f)) return false;
  pos_ += kPcapRecordHeader + caplen;
  return true;
}

bool ReplayReader::NextPcapNg(ReplayFrame* f) {
  for (;;) {
    const uint64_t n = pass_frames_ + 1;
    const uint64_t at = consumed_ + pos_;
    if (!Fill(12)) {
      if (Avail() > 0) Damage("the file ends inside a block header at byte " + std::to_string(at));
      return false;
    }
    const uint8_t* b = buf_.data() + pos_;
    uint32_t type = Load32(b, swapped_);
    if (type == kMagicNg) {
      uint32_t bom = Load32(b + 8, false);
      if (bom != kByteOrderMagic && bom != __builtin_bswap32(kByteOrderMagic)) {
        Damage("the section header at byte " + std::to_string(at) + " has no valid byte-order magic");
        return false;
      }
      swapped_ = bom != kByteOrderMagic;
      // A new section describes its interfaces afresh.
      ifaces_.clear();
    }
    uint32_t len = Load32(b + 4, swapped_);
    if (len < 12 || len % 4 != 0 || len > kMaxRecord) {
      Damage("the block at byte " + std::to_string(at) + " has an impossible length of " + std::to_string(len));
      return false;
    }
    if (!Fill(len)) {
      if (error_.empty())
        Damage("the block at byte " + std::to_string(at) + " is cut short (" + Plural(Avail(), "byte", "bytes") +
               " of " + std::to_string(len) + ")");
      return false;
    }
    b = buf_.data() + pos_;
    if (Load32(b + len - 4, swapped_) != len) {
      Damage("the block at byte " + std::to_string(at) + " has different lengths at its two ends");
      return false;
    }
    const uint8_t* body = b + 8;
    const uint32_t blen = len - 12;
    std::string why;
    switch (type) {
      case kMagicNg:
        if (blen < 16 || Load16(body + 4, swapped_) != 1) {
          Damage("the section header at byte " + std::to_string(at) + " is not pcapng version 1");
          return false;
        }
        break;
      case kBlockInterface:
        if (!ReadInterface(body, blen, &why)) {
          Damage(why);
          return false;
        }
        break;
      case kBlockEnhancedPacket:
      case kBlockObsoletePacket:
      case kBlockSimplePacket: {
        const bool simple = type == kBlockSimplePacket;
        const uint32_t head = simple ? 4 : 20;
        if (blen < head) {
          Damage("the packet block at byte " + std::to_string(at) + " is too short");
          return false;
        }
        uint32_t ifid = simple ? 0 : (type == kBlockEnhancedPacket ? Load32(body, swapped_) : Load16(body, swapped_));
        if (ifid >= ifaces_.size()) {
          Damage("frame " + std::to_string(n) + " at byte " + std::to_string(at) + " names interface " +
                 std::to_string(ifid) + ", which is not described");
          return false;
        }
        if (!ifaces_[ifid].wanted) {
          // Another link type than the file's: not ours to read, but counted.
          ++skipped_;
          pos_ += len;
          continue;
        }
        uint32_t caplen, wirelen;
        int64_t raw = 0;
        if (simple) {
          // No time stamp: the interface's offset alone, as libpcap gives it.
          wirelen = Load32(body, swapped_);
          caplen = wirelen < blen - head ? wirelen : blen - head;
          if (!NgTime(ifaces_[ifid], 0, &raw)) {
            Damage("frame " + std::to_string(n) + " at byte " + std::to_string(at) +
                   " has a time stamp that cannot be represented");
            return false;
          }
        } else {
          uint64_t units = (static_cast<uint64_t>(Load32(body + 4, swapped_)) << 32) | Load32(body + 8, swapped_);
          caplen = Load32(body + 12, swapped_);
          wirelen = Load32(body + 16, swapped_);
          if (caplen > blen - head) {
            Damage("frame " + std::to_string(n) + " at byte " + std::to_string(at) + " claims " +
                   std::to_string(caplen) + " captured bytes in a block with room for " +
                   std::to_string(blen - head));
            return false;
          }
          if (!NgTime(ifaces_[ifid], units, &raw)) {
            Damage("frame " + std::to_string(n) + " at byte " + std::to_string(at) +
                   " has a time stamp that cannot be represented");
            return false;
          }
        }
        if (!Deliver(raw, body + head, caplen, wirelen, f)) return false;
        pos_ += len;
        return true;
      }
      default:
        break;  // statistics, names, custom blocks: nothing to replay
    }
    pos_ += len;
  }
}

bool ReplayReader::NextLibpcap(ReplayFrame* f) {
  struct pcap_pkthdr* h = nullptr;
  const u_char* d = nullptr;
  int rc = pcap_next_ex(p_, &h, &d);
  if (rc == 1) {
    int64_t raw;
    if (__builtin_mul_overflow(static_cast<int64_t>(h->ts.tv_sec), int64_t{1000000}, &raw) ||
        __builtin_add_overflow(raw, static_cast<int64_t>(h->ts.tv_usec), &raw)) {
      Damage("frame " + std::to_string(pass_frames_ + 1) + " has a time stamp that cannot be represented");
      return false;
    }
    return Deliver(raw, d, h->caplen, h->len, f);
  }
  if (rc == PCAP_ERROR) Damage(pcap_geterr(p_));
  return false;
}

bool ReplayReader::Rewind(std::string* reason) {
  if (kind_ == Kind::kLibpcap) {
    pcap_close(p_);
    p_ = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    p_ = pcap_open_offline_with_tstamp_precision(path_.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
    if (!p_) {
      *reason = path_ + ": " + errbuf;
      return false;
    }
    return true;
  }
  if (lseek(fd_, 0, SEEK_SET) != 0) {
    *reason = path_ + ": " + std::strerror(errno);
    return false;
  }
  pos_ = end_ = 0;
  consumed_ = 0;
  eof_ = false;
  const int link = link_type_;
  if (!Start(reason)) return false;
  if (link_type_ != link) {
    *reason = path_ + ": the file changed while it was replayed";
    return false;
  }
  return true;
}

bool ReplayReader::Next(ReplayFrame* f) {
  if (pending_) {
    pending_ = false;
    *f = last_;
    return true;
  }
  while (kind_ != Kind::kClosed && !finished_) {
    bool got = false;
    switch (kind_) {
      case Kind::kPcap: got = NextPcap(f); break;
      case Kind::kPcapNg: got = NextPcapNg(f); break;
      case Kind::kLibpcap: got = NextLibpcap(f); break;
      default: break;
    }
    if (got) return true;
    // Damage ends the replay, in a loop too: the readable part is not
    // repeated as if it were the whole file.
    if (!error_.empty() || !loop_ || pass_frames_ == 0 || (kind_ != Kind::kLibpcap && !seekable_)) {
      finished_ = true;
      break;
    }
    int64_t span = pass_last_ - pass_first_;
    if (span < 0) span = 0;
    int64_t gap = pass_frames_ > 1 ? span / static_cast<int64_t>(pass_frames_ - 1) : 1000000;
    if (gap < 1) gap = 1;
    // The next pass starts one mean gap after this one's last frame.
    shift_ += span + gap;
    pass_frames_ = 0;
    std::string why;
    if (!Rewind(&why)) {
      Damage(why);
      finished_ = true;
    }
  }
  return false;
}

}  // namespace nv
