// SPDX-License-Identifier: GPL-3.0-or-later
// The capture file reader: classic pcap and pcapng read in place, checked
// against libpcap's own reading of the same files; damage and time stamps
// that cannot be represented; pipes; and the driver's offline replay, which
// waits for its consumer instead of dropping log entries.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/base/wait_until.h"
#include "capture/capture_driver.h"
#include "capture/replay_reader.h"
#include "pcap_writer.h"

using namespace nvtest;

namespace {

constexpr int64_t kT0 = 1700000000LL * 1000000;

// This program's folder goes when the program ends (each test is a run of its own).
const struct RemoveTempDir {
  ~RemoveTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("nv_reader_test_" + std::to_string(::getpid())), ec);
  }
} kRemoveTempDir;

std::string TempPath(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("nv_reader_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return (d / name).string();
}

// Little- or big-endian byte builder.
struct Out {
  bool be = false;
  Bytes b;
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) {
    if (be) {
      U8(uint8_t(v >> 8)), U8(uint8_t(v));
    } else {
      U8(uint8_t(v)), U8(uint8_t(v >> 8));
    }
  }
  void U32(uint32_t v) {
    if (be) {
      U16(uint16_t(v >> 16)), U16(uint16_t(v));
    } else {
      U16(uint16_t(v)), U16(uint16_t(v >> 16));
    }
  }
  void Raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
  void Pad4() {
    while (b.size() % 4) b.push_back(0);
  }
};

Bytes Frame(int i, size_t size = 60) {
  return Pad(Cat(EthHeader(kMacB, kMacA, 0x0800),
                 Ipv4(Ip4{{10, 0, 0, 1}}, Ip4{{10, 0, 0, 2}}, 17, Udp(40000, static_cast<uint16_t>(1000 + i)))),
             size + static_cast<size_t>(i % 7));
}

// A classic pcap file: microseconds or nanoseconds, either byte order.
Bytes ClassicFile(bool be, bool nano, uint32_t link, int frames, int64_t step_ns) {
  Out o{be, {}};
  o.U32(nano ? 0xA1B23C4D : 0xA1B2C3D4);
  o.U16(2), o.U16(4), o.U32(0), o.U32(0), o.U32(262144), o.U32(link);
  for (int i = 0; i < frames; ++i) {
    int64_t ns = kT0 * 1000 + i * step_ns;
    Bytes f = Frame(i);
    o.U32(uint32_t(ns / 1000000000)), o.U32(uint32_t(nano ? ns % 1000000000 : ns % 1000000000 / 1000));
    o.U32(uint32_t(f.size())), o.U32(uint32_t(f.size() + (i % 3 == 0 ? 100 : 0)));
    o.Raw(f);
  }
  return o.b;
}

// pcapng blocks.
void Block(Out& o, uint32_t type, const Bytes& body) {
  Out inner{o.be, body};
  inner.Pad4();
  uint32_t len = static_cast<uint32_t>(12 + inner.b.size());
  o.U32(type), o.U32(len), o.Raw(inner.b), o.U32(len);
}
void Shb(Out& o) {
  Out b{o.be, {}};
  b.U32(0x1A2B3C4D), b.U16(1), b.U16(0), b.U32(0xFFFFFFFF), b.U32(0xFFFFFFFF);
  Block(o, 0x0A0D0D0A, b.b);
}
// tsresol < 0: none given (microseconds).
void Idb(Out& o, uint16_t link, int tsresol = -1, int64_t tsoffset = 0) {
  Out b{o.be, {}};
  b.U16(link), b.U16(0), b.U32(262144);
  if (tsresol >= 0) {
    b.U16(9), b.U16(1), b.U8(uint8_t(tsresol)), b.Pad4();
  }
  if (tsoffset) {
    b.U16(14), b.U16(8);
    uint64_t v = static_cast<uint64_t>(tsoffset);
    if (o.be) {
      b.U32(uint32_t(v >> 32)), b.U32(uint32_t(v));
    } else {
      b.U32(uint32_t(v)), b.U32(uint32_t(v >> 32));
    }
  }
  b.U16(0), b.U16(0);
  Block(o, 1, b.b);
}
void Epb(Out& o, uint32_t ifid, uint64_t units, const Bytes& data, uint32_t wirelen = 0) {
  Out b{o.be, {}};
  b.U32(ifid), b.U32(uint32_t(units >> 32)), b.U32(uint32_t(units));
  b.U32(uint32_t(data.size())), b.U32(wirelen ? wirelen : uint32_t(data.size()));
  b.Raw(data);
  Block(o, 6, b.b);
}

bool WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

struct Got {
  int64_t ts;
  uint32_t caplen, wirelen;
  Bytes data;
  bool operator==(const Got&) const = default;
};

struct ReadAll {
  std::vector<Got> frames;
  std::string error, format;
  int link = 0;
  bool opened = false;
};

ReadAll Read(const std::string& path, bool libpcap) {
  nv::ReplayReader::UseLibpcapOnly(libpcap);
  ReadAll r;
  nv::ReplayReader reader;
  std::string why;
  r.opened = reader.Open(path, false, &why);
  nv::ReplayReader::UseLibpcapOnly(false);
  if (!r.opened) {
    r.error = why;
    return r;
  }
  r.link = reader.link_type();
  r.format = reader.format();
  nv::ReplayFrame f;
  while (reader.Next(&f)) r.frames.push_back({f.ts_usec, f.caplen, f.wirelen, Bytes(f.data, f.data + f.caplen)});
  r.error = reader.error();
  return r;
}

}  // namespace

// Every layout the reader handles itself, frame for frame as libpcap reads it.
TEST(ReplayReader, ReadsWhatLibpcapReads) {
  struct Case {
    const char* name;
    Bytes file;
    size_t frames;
    const char* format;
  };
  std::vector<Case> cases;
  cases.push_back({"micro-le.pcap", ClassicFile(false, false, 1, 50, 1500), 50, "pcap"});
  cases.push_back({"micro-be.pcap", ClassicFile(true, false, 1, 50, 1500), 50, "pcap"});
  cases.push_back({"nano-le.pcap", ClassicFile(false, true, 6, 50, 123), 50, "pcap"});
  cases.push_back({"nano-be.pcap", ClassicFile(true, true, 1, 50, 123), 50, "pcap"});
  for (bool be : {false, true}) {
    // Two interfaces with their own resolutions and offsets, blocks that
    // carry no frames, and a second section.
    Out o{be, {}};
    Shb(o);
    Idb(o, 1);
    Idb(o, 1, 9, 0);           // nanoseconds
    Block(o, 4, Bytes(12, 0));  // a name resolution block: skipped
    for (int i = 0; i < 20; ++i) {
      Epb(o, 0, static_cast<uint64_t>(kT0 + i * 1000), Frame(i), i % 2 ? 1514 : 0);
      Epb(o, 1, static_cast<uint64_t>(kT0 + i * 1000) * 1000 + 999, Frame(i + 20));
    }
    Block(o, 5, Bytes(20, 0));  // interface statistics: skipped
    Shb(o);
    Idb(o, 1, 0x80 | 20, 1000);  // 2^-20 s units, one thousand seconds later
    for (int i = 0; i < 10; ++i) Epb(o, 0, (static_cast<uint64_t>(1700000000) << 20) + uint64_t(i) * 77777, Frame(i));
    // A simple packet block (no time stamp) and an obsolete packet block.
    Out spb{be, {}};
    spb.U32(60), spb.Raw(Frame(3));
    Block(o, 3, spb.b);
    Out opb{be, {}};
    opb.U16(0), opb.U16(0), opb.U32(uint32_t(uint64_t(1700000000) << 20 >> 32)), opb.U32(0), opb.U32(60), opb.U32(60);
    opb.Raw(Frame(4, 60));
    Block(o, 2, opb.b);
    cases.push_back({be ? "ng-be.pcapng" : "ng-le.pcapng", o.b, 52, "pcapng"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    ASSERT_TRUE(WriteBytes(path, c.file));
    ReadAll mine = Read(path, false), theirs = Read(path, true);
    ASSERT_TRUE(mine.opened) << mine.error;
    ASSERT_TRUE(theirs.opened) << theirs.error;
    EXPECT_EQ(mine.error, "");
    EXPECT_EQ(theirs.error, "");
    EXPECT_EQ(mine.format, c.format);
    EXPECT_EQ(mine.link, theirs.link);
    ASSERT_EQ(mine.frames.size(), c.frames);
    ASSERT_EQ(theirs.frames.size(), c.frames);
    for (size_t i = 0; i < c.frames; ++i) EXPECT_EQ(mine.frames[i], theirs.frames[i]) << "frame " << i;
  }
}

// One flipped bit in the high time-stamp word puts a frame near 2^63 us: the
// frames before it are read, that one is damage, and nothing overflows.
TEST(ReplayReader, FarFutureTimeStampIsDamage) {
  struct Case {
    const char* name;
    uint64_t units;  // of the third frame
    int tsresol;
  } cases[] = {
      {"flip-high-bit.pcapng", static_cast<uint64_t>(kT0) | (1ull << 62), -1},
      {"all-ones.pcapng", ~0ull, -1},
      {"beyond-2106.pcapng", 4294967296ull * 1000000, -1},
      {"millis-overflow.pcapng", 1ull << 60, 3},  // milliseconds: times 1000 overflows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out o;
    Shb(o);
    Idb(o, 1, c.tsresol);
    const uint64_t unit_us = c.tsresol == 3 ? 1000 : 1;
    Epb(o, 0, static_cast<uint64_t>(kT0) / unit_us, Frame(0));
    Epb(o, 0, static_cast<uint64_t>(kT0 + 1000000) / unit_us, Frame(1));
    Epb(o, 0, c.units, Frame(2));
    Epb(o, 0, static_cast<uint64_t>(kT0 + 2000000) / unit_us, Frame(3));
    const std::string path = TempPath(c.name);
    ASSERT_TRUE(WriteBytes(path, o.b));
    ReadAll r = Read(path, false);
    ASSERT_TRUE(r.opened) << r.error;
    EXPECT_EQ(r.frames.size(), 2u);
    EXPECT_NE(r.error.find("frame 3"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("time stamp"), std::string::npos) << r.error;
  }
}

// pcap's seconds are unsigned 32 bits: stamps after 2038, up to the last
// second of 2106, are frames like any other.
TEST(ReplayReader, StampsUpTo2106AreRead) {
  const uint32_t secs[] = {2147483647u, 2147483648u, 4102444800u /* 2100-01-01 */, 4294967295u};
  Out o;
  o.U32(0xA1B2C3D4);
  o.U16(2), o.U16(4), o.U32(0), o.U32(0), o.U32(262144), o.U32(1);
  for (int i = 0; i < 4; ++i) {
    const Bytes f = Frame(i);
    o.U32(secs[i]), o.U32(999999), o.U32(uint32_t(f.size())), o.U32(uint32_t(f.size()));
    o.Raw(f);
  }
  const std::string path = TempPath("until-2106.pcap");
  ASSERT_TRUE(WriteBytes(path, o.b));
  ReadAll r = Read(path, false);
  ASSERT_TRUE(r.opened) << r.error;
  EXPECT_EQ(r.error, "");
  ASSERT_EQ(r.frames.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.frames[i].ts, int64_t{secs[i]} * 1000000 + 999999) << i;
  // (libpcap 1.10 reads the seconds as signed and puts these frames in 1901:
  // the format's description says unsigned.)
}

TEST(ReplayReader, DamageNamesTheRecord) {
  struct Case {
    const char* name;
    Bytes file;
    size_t frames;
    const char* reason;
    bool libpcap_checks = true;  // libpcap does not compare a block's two lengths
  };
  std::vector<Case> cases;
  {
    Bytes f = ClassicFile(false, false, 1, 5, 1000);
    f.resize(f.size() - 10);
    cases.push_back({"cut.pcap", f, 4, "frame 5 at byte"});
    Bytes h = ClassicFile(false, false, 1, 1, 1000);
    h.resize(h.size() + 7, 0);  // 7 bytes of a next record header
    cases.push_back({"cut-header.pcap", h, 1, "7 bytes of 16"});
    Bytes big = ClassicFile(false, false, 1, 2, 1000);
    const size_t second = 24 + 16 + Frame(0).size();
    big[second + 8] = 0xFF, big[second + 9] = 0xFF, big[second + 10] = 0xFF, big[second + 11] = 0x0F;
    cases.push_back({"huge-record.pcap", big, 1, "more than the largest frame"});
  }
  {
    Out o;
    Shb(o);
    Idb(o, 1);
    Epb(o, 0, static_cast<uint64_t>(kT0), Frame(0));
    Epb(o, 3, static_cast<uint64_t>(kT0), Frame(1));
    cases.push_back({"no-such-interface.pcapng", o.b, 1, "names interface 3"});
    Out t = o;
    t.b.resize(t.b.size() - 5);
    cases.push_back({"cut.pcapng", t.b, 1, "is cut short"});
    Out l = o;
    l.b[l.b.size() - 1] ^= 0x40;  // the trailing length differs
    cases.push_back({"lengths.pcapng", l.b, 1, "different lengths", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    ASSERT_TRUE(WriteBytes(path, c.file));
    ReadAll r = Read(path, false);
    ASSERT_TRUE(r.opened) << r.error;
    EXPECT_EQ(r.frames.size(), c.frames);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    // libpcap also stops there (or earlier, never later).
    ReadAll l = Read(path, true);
    if (l.opened && c.libpcap_checks) {
      EXPECT_LE(l.frames.size(), c.frames) << l.error;
    }
  }
}

TEST(ReplayReader, FilesThatCannotBeOpened) {
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"empty.pcap", {}, "empty"},
      {"short.pcap", {0xD4, 0xC3}, "too short"},
      {"header.pcap", {0xD4, 0xC3, 0xB2, 0xA1, 2, 0}, "pcap header"},
      {"words.pcap", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath(c.name);
    ASSERT_TRUE(WriteBytes(path, c.file));
    ReadAll r = Read(path, false);
    EXPECT_FALSE(r.opened);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find(path), 0u) << r.error;
  }
  Out o;
  Shb(o);
  Epb(o, 0, 1, Frame(0));
  const std::string early = TempPath("early.pcapng");
  ASSERT_TRUE(WriteBytes(early, o.b));
  ReadAll r = Read(early, false);
  EXPECT_FALSE(r.opened);
  EXPECT_NE(r.error.find("before any interface"), std::string::npos) << r.error;
}

// Interfaces of several link types (a capture on "any" beside an Ethernet
// one): the file is read as its first LAN interface's, the frames of the
// others are skipped and counted, whether their interfaces come first,
// between the frames or in a later section.
TEST(ReplayReader, SeveralLinkTypesAreReadPerInterface) {
  struct Case {
    const char* name;
    std::vector<uint16_t> links;  // interfaces described before the first frame
    int link;                     // the file's link type
  } cases[] = {
      {"cooked-then-ethernet.pcapng", {113, 1}, 1},
      {"ethernet-then-cooked.pcapng", {1, 113}, 1},
      {"token-ring-then-ethernet.pcapng", {6, 1}, 6},
      {"only-cooked.pcapng", {113, 276}, 113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Out o;
    Shb(o);
    for (uint16_t l : c.links) Idb(o, l);
    size_t wanted = 0, others = 0;
    for (int i = 0; i < 12; ++i) {
      const uint32_t ifid = static_cast<uint32_t>(i % c.links.size());
      Epb(o, ifid, static_cast<uint64_t>(kT0 + i * 1000), Frame(i));
      (c.links[ifid] == c.link ? wanted : others)++;
    }
    Idb(o, 1);  // described after frames: an Ethernet interface 2
    Epb(o, 2, static_cast<uint64_t>(kT0 + 20000), Frame(20));
    (c.link == 1 ? wanted : others)++;
    const std::string path = TempPath(c.name);
    ASSERT_TRUE(WriteBytes(path, o.b));
    nv::ReplayReader reader;
    std::string why;
    ASSERT_TRUE(reader.Open(path, false, &why)) << why;
    EXPECT_EQ(reader.link_type(), c.link);
    nv::ReplayFrame f;
    size_t n = 0;
    while (reader.Next(&f)) ++n;
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(n, wanted);
    EXPECT_EQ(reader.frames_read(), wanted);
    EXPECT_EQ(reader.frames_skipped(), others);
  }
  // A second section with its own Token Ring interface: its frames are
  // skipped, the Ethernet ones of the first section read.
  Out o;
  Shb(o);
  Idb(o, 1);
  for (int i = 0; i < 4; ++i) Epb(o, 0, static_cast<uint64_t>(kT0 + i * 1000), Frame(i));
  Shb(o);
  Idb(o, 6);
  Epb(o, 0, static_cast<uint64_t>(kT0 + 9000), Frame(9));
  ASSERT_TRUE(WriteBytes(TempPath("two-sections.pcapng"), o.b));
  ReadAll r = Read(TempPath("two-sections.pcapng"), false);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.link, 1);
  EXPECT_EQ(r.frames.size(), 4u);
}

// A pipe whose writer sends nothing: a cancel (a signal handler's) ends
// the wait in the header and in the frames, with the frames before it read.
TEST(ReplayReader, ACancelEndsTheWaitOnASilentPipe) {
  nv::ResetReplayReads();
  struct Reset {
    ~Reset() { nv::ResetReplayReads(); }  // the next test reads pipes again
  } reset;
  const Bytes content = ClassicFile(false, false, 1, 5, 1000);
  for (bool header_first : {false, true}) {
    SCOPED_TRACE(header_first ? "after the header and five frames" : "before the header");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    if (header_first) ASSERT_EQ(::write(p[1], content.data(), content.size()), ssize_t(content.size()));
    const std::string path = "/dev/fd/" + std::to_string(p[0]);
    std::atomic<bool> reading{false};
    std::string why, error;
    bool opened = false;
    size_t frames = 0;
    std::thread reader_thread([&] {
      nv::ReplayReader reader;
      reading = true;
      opened = reader.Open(path, false, &why);
      if (opened) {
        nv::ReplayFrame f;
        while (reader.Next(&f)) ++frames;
        error = reader.error();
      }
    });
    while (!reading) std::this_thread::yield();
    // The reader waits on the pipe (the writer end stays open); the cancel
    // must end that wait whenever it comes.
    nv::CancelReplayReads();
    reader_thread.join();
    EXPECT_TRUE(nv::ReplayReadsCancelled());
    if (header_first) {
      ASSERT_TRUE(opened) << why;
      EXPECT_EQ(frames, 5u);
      EXPECT_NE(error.find("interrupted"), std::string::npos) << error;
    } else {
      EXPECT_FALSE(opened);
      EXPECT_NE(why.find("interrupted"), std::string::npos) << why;
    }
    ::close(p[0]);
    ::close(p[1]);
    nv::ResetReplayReads();
    EXPECT_FALSE(nv::ReplayReadsCancelled());
  }
}

// A FIFO is read as it comes: no pass ahead of the replay, no seeking.
TEST(ReplayReader, ReadsFromAFifo) {
  const std::string file = TempPath("for-fifo.pcap");
  const Bytes content = ClassicFile(false, false, 1, 3000, 1000);
  ASSERT_TRUE(WriteBytes(file, content));
  const std::string fifo = TempPath("capture.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream f(fifo, std::ios::binary);
    // In small pieces, so records straddle the reads.
    for (size_t at = 0; at < content.size(); at += 777) {
      f.write(reinterpret_cast<const char*>(content.data() + at),
              static_cast<std::streamsize>(std::min<size_t>(777, content.size() - at)));
      f.flush();
    }
  });
  nv::ReplayReader reader;
  std::string why;
  // A loop cannot be repeated from a pipe: one pass, then the end.
  ASSERT_TRUE(reader.Open(fifo, true, &why)) << why;
  nv::ReplayFrame f;
  std::vector<Got> got;
  while (reader.Next(&f)) got.push_back({f.ts_usec, f.caplen, f.wirelen, Bytes(f.data, f.data + f.caplen)});
  writer.join();
  EXPECT_EQ(reader.error(), "");
  ReadAll direct = Read(file, false);
  ASSERT_EQ(got.size(), 3000u);
  EXPECT_TRUE(got == direct.frames);
}

namespace {

struct Bound {
  nv::DriverHandle h;
  nv::MediumType medium = 0;
  std::string reason;
  bool ok = false;
};

void Bind(Bound& b, const std::string& path, double speed, bool manual, bool held = false) {
  nv::SetReplayFile(b.h, path, speed, false);
  nv::SetReplayManual(b.h, manual);
  nv::SetReplayHeld(b.h, held);
  ASSERT_TRUE(nv::OpenDevice(b.h, &b.reason)) << b.reason;
  nv::GetAdapterList(b.h);
  int promisc = 1;
  b.ok = nv::OpenDriver(b.h, b.medium, 0, promisc, path, &b.reason) != 0;
  if (b.ok) nv::ClearStatistics(b.h);
}

uint64_t DrainAll(nv::DriverHandle& h, std::vector<uint8_t>& buf) {
  uint64_t total = 0;
  for (;;) {
    if (!nv::PollLog(h, buf.data(), static_cast<uint32_t>(buf.size()))) return total;
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    total += n;
    if (n == 0) return total;
  }
}

// A 10 GbE burst: frames 0.1 us apart, all inside one poll of capture time.
std::string DenseFile(const char* name, int frames) {
  const std::string path = TempPath(name);
  EXPECT_TRUE(WriteBytes(path, ClassicFile(false, true, 1, frames, 100)));
  return path;
}

}  // namespace

// The manual replay stops at a full traffic log and resumes after the poll.
TEST(OfflineReplay, ManualReplayWaitsForTheLog) {
  const std::string path = DenseFile("dense-manual.pcap", 100000);
  Bound b;
  Bind(b, path, 0, true);
  ASSERT_TRUE(b.ok) << b.reason;
  ASSERT_TRUE(nv::StartLog(b.h));
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  uint64_t logged = 0;
  int rounds = 0;
  for (bool eof = false; !eof;) {
    bool full = false;
    ASSERT_TRUE(nv::ReplayAdvance(b.h, INT64_MAX, &eof, &full));
    logged += DrainAll(b.h, buf);
    if (full) ++rounds;
    ASSERT_LT(rounds, 1000);
  }
  EXPECT_GT(rounds, 0) << "the log is smaller than the burst, so the replay must have waited";
  EXPECT_EQ(logged, 100000u);
  EXPECT_EQ(nv::GetLogDropCount(b.h), 0u);
  nv::tagStat s{};
  ASSERT_TRUE(nv::GetStatistics(b.h, &s));
  EXPECT_EQ(s.TotalPackets, 100000u);
}

// The threaded replay (the program's, at any speed) waits for a slow consumer.
TEST(OfflineReplay, ThreadedReplayWaitsForASlowConsumer) {
  const int kFrames = 400000;  // more than the replay's log holds
  const std::string path = DenseFile("dense-threaded.pcap", kFrames);
  Bound b;
  // Held until the log is on: a replay that starts at the binding may pass
  // its first frames before StartLog (on a busy machine it did).
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  ASSERT_TRUE(nv::StartLog(b.h));
  nv::ReleaseReplay(b.h);
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  uint64_t logged = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool done = nv::ReplayFinished(b.h);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a consumer slower than the file
    logged += DrainAll(b.h, buf);
    if (done) break;  // everything was logged before the end was flagged
  }
  EXPECT_EQ(logged, static_cast<uint64_t>(kFrames));
  EXPECT_EQ(nv::GetLogDropCount(b.h), 0u);
}

// The program replaying a FIFO whose writer has gone silent (but keeps it
// open): closing the adapter ends the replay thread's wait instead of
// waiting with it for ever.
TEST(OfflineReplay, ClosingASilentFifoReplayReturns) {
  const std::string fifo = TempPath("silent.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes content = ClassicFile(false, false, 1, 3, 1000);
  std::atomic<bool> release{false};
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    (void)!::write(fd, content.data(), content.size());
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(fd);
  });
  auto closed = std::make_shared<std::atomic<bool>>(false);
  {
    Bound b;
    Bind(b, fifo, 0, false);
    ASSERT_TRUE(b.ok) << b.reason;
    // The three frames go through, then the thread waits on the FIFO.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (nv::GetReplayFramesRead(b.h) < 3 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(nv::GetReplayFramesRead(b.h), 3u);
    std::thread closer([h = &b.h, closed] {
      nv::CloseDriver(*h);
      closed->store(true);
    });
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool ended = closed->load();
    release = true;  // lets a hung close (the fault) end too, so the test can finish
    closer.join();
    EXPECT_TRUE(ended) << "CloseDriver still waited on the silent FIFO";
  }
  writer.join();
}

// Held: nothing flows, whatever the set-up calls, until ReleaseReplay; the
// consumers attached meanwhile see every frame.
TEST(OfflineReplay, HeldReplayStartsAtRelease) {
  const std::string path = DenseFile("held.pcap", 5000);
  Bound b;
  Bind(b, path, 0, false, true);
  ASSERT_TRUE(b.ok) << b.reason;
  ASSERT_TRUE(nv::StartLog(b.h));
  ASSERT_TRUE(nv::StartAlarm(b.h));
  // Nothing is to happen while held, so there is no event to wait for: the
  // pause only gives a replay that flows too early the time to show it (it
  // can miss one on a slow machine, never fail a right one).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  nv::tagStat s{};
  ASSERT_TRUE(nv::GetStatistics(b.h, &s));
  EXPECT_EQ(s.TotalPackets, 0u);
  nv::ReleaseReplay(b.h);
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); }));
  ASSERT_TRUE(nv::GetStatistics(b.h, &s));
  EXPECT_EQ(s.TotalPackets, 5000u);
  std::vector<uint8_t> buf(nv::kLogBufferSize);
  EXPECT_EQ(DrainAll(b.h, buf), 5000u);
  // A later binding of the same file is not held.
  nv::CloseDriver(b.h);
  int promisc = 1;
  ASSERT_TRUE(nv::OpenDriver(b.h, b.medium, 0, promisc, path, &b.reason));
  nv::ClearStatistics(b.h);
  EXPECT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); }));
}

// Damage is handed to the program once, after the frames before it.
TEST(OfflineReplay, DamageIsReportedOnceAtTheEnd) {
  Bytes f = ClassicFile(false, false, 1, 10, 1000);
  f.resize(f.size() - 3);
  const std::string path = TempPath("damaged-threaded.pcap");
  ASSERT_TRUE(WriteBytes(path, f));
  Bound b;
  Bind(b, path, 0, false);
  ASSERT_TRUE(b.ok) << b.reason;
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); }));
  const std::string w = nv::TakeReplayWarning(b.h);
  EXPECT_EQ(w.find(path + ": frame 10"), 0u) << w;
  EXPECT_EQ(nv::TakeReplayWarning(b.h), "");
  nv::tagStat s{};
  ASSERT_TRUE(nv::GetStatistics(b.h, &s));
  EXPECT_EQ(s.TotalPackets, 9u);
}

// A pcapng of two link types through the program's threaded replay: the
// Ethernet frames are counted, the others named once at the end.
TEST(OfflineReplay, FramesOfAnotherLinkTypeAreNamedAtTheEnd) {
  Out o;
  Shb(o);
  Idb(o, 113);  // LINUX_SLL
  Idb(o, 1);
  for (int i = 0; i < 7; ++i) Epb(o, i % 2 ? 0 : 1, static_cast<uint64_t>(kT0 + i * 1000), Frame(i));
  const std::string path = TempPath("two-links-threaded.pcapng");
  ASSERT_TRUE(WriteBytes(path, o.b));
  Bound b;
  Bind(b, path, 0, false);
  ASSERT_TRUE(b.ok) << b.reason;
  EXPECT_EQ(b.medium, nv::kMediumEthernet);
  ASSERT_TRUE(nv::testing::WaitUntil([&] { return nv::ReplayFinished(b.h); }));
  EXPECT_EQ(nv::GetReplayDamage(b.h), "");
  EXPECT_EQ(nv::GetReplayFramesSkipped(b.h), 3u);
  const std::string w = nv::TakeReplayWarning(b.h);
  EXPECT_EQ(w, path + ": 3 frames of interfaces with another link type skipped");
  EXPECT_EQ(nv::TakeReplayWarning(b.h), "");
  nv::tagStat s{};
  ASSERT_TRUE(nv::GetStatistics(b.h, &s));
  EXPECT_EQ(s.TotalPackets, 4u);
}
