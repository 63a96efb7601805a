// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the program and its capture helper (netvane-capture) say to each
// other. The helper is the only process that may hold capture rights, so
// everything it reads from its parent is checked strictly here, and nothing
// the parent sends is ever put on the wire: a reset or an unreachable names a
// frame the helper captured itself, by its number in the frame stream.
//
// Two channels, both made by the parent and inherited by the helper:
//   fd 3  requests and replies, one datagram each (AF_UNIX SOCK_SEQPACKET)
//   fd 4  the frame stream, helper to parent (a pipe)
//
// Request: byte 0 the protocol version, byte 1 the operation, then exactly:
//   start        flags (kStartPromiscuous | kStartImmediate, no other bit),
//                capture sockets (1..kMaxCaptureSockets), name length (1..15),
//                the adapter name
//   stop         nothing
//   promiscuous  on (0|1)
//   statistics   nothing
//   reset        frame number, 8 bytes little-endian
//   unreachable  frame number, 8 bytes little-endian
//   immediate    on (0|1): every frame to the parent at once (while blocking),
//                or in the kernel's blocks (cheaper at high rates)
// Reset and unreachable have no reply (they are sent from the capture thread
// and must not wait); every other request gets exactly one reply:
//   byte 0 version, byte 1 operation | 0x80, byte 2 status, then
//   start ok     promiscuous granted (0|1), link type (4 bytes LE), answers
//                allowed (0|1: resets and unreachables, as the system's
//                administrator decided), and when they are not, why (text)
//   statistics   received, kernel drops, interface drops (4 bytes LE each),
//                frames streamed (8 bytes LE)
//   any failure  the reason as text (at most kMaxReasonText bytes)
//
// Frame stream: records of a 16-byte header (caplen, wirelen: 4 bytes LE
// each; time stamp in microseconds: 8 bytes LE) and caplen bytes. A record
// whose wirelen is kNoticeRecord carries a text instead of a frame (a capture
// error the parent should show).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::helper {

inline constexpr uint8_t kProtocolVersion = 3;
inline constexpr int kRequestFd = 3;
inline constexpr int kStreamFd = 4;
inline constexpr size_t kMaxAdapterName = 15;  // IFNAMSIZ - 1
inline constexpr size_t kMaxDatagram = 1024;
inline constexpr size_t kMaxReasonText = kMaxDatagram - 3;
inline constexpr uint32_t kSnapLen = 262144;
inline constexpr size_t kStreamHeader = 16;
inline constexpr uint32_t kNoticeRecord = 0xFFFFFFFFu;
inline constexpr uint32_t kMaxNoticeText = 4096;
// Capture sockets in one PACKET_FANOUT group, each with a reading thread.
inline constexpr unsigned kMaxCaptureSockets = 16;
inline constexpr uint8_t kStartPromiscuous = 0x01;
inline constexpr uint8_t kStartImmediate = 0x02;

enum class Op : uint8_t {
  kStart = 1,
  kStop = 2,
  kPromiscuous = 3,
  kStatistics = 4,
  kReset = 5,
  kUnreachable = 6,
  kImmediate = 7,
};

enum class Status : uint8_t {
  kOk = 0,
  kFailed = 1,         // the operation was tried and failed (reason follows)
  kPermission = 2,     // the adapter could not be opened for want of rights
  kRefused = 3,        // not allowed in the helper's present state
};

struct Request {
  Op op = Op::kStop;
  bool on = false;       // start: promiscuous; promiscuous, immediate: the new mode
  bool immediate = false;  // start: deliver every frame at once from the first
  uint8_t sockets = 1;     // start: capture sockets (1..kMaxCaptureSockets)
  std::string adapter;   // start only
  uint64_t frame = 0;    // reset, unreachable
};

// True when the name could be a Linux interface name: 1..15 printable ASCII
// characters, none of them '/', ':' or a space, and not "." or "..".
bool ValidAdapterName(const std::string& name);

// Parses one request datagram. False, with the reason, unless it is exactly
// one well-formed request of this protocol version.
bool ParseRequest(const uint8_t* data, size_t len, Request* out, std::string* why);
std::vector<uint8_t> EncodeRequest(const Request& r);

struct Reply {
  Op op = Op::kStop;
  Status status = Status::kOk;
  std::string reason;         // on failure; start: why answers are refused
  bool promiscuous = false;   // start
  int32_t link_type = 0;      // start
  bool answers = false;       // start: resets and unreachables are sent
  uint32_t received = 0, kernel_drops = 0, if_drops = 0;  // statistics
  uint64_t streamed = 0;                                  // statistics
};

// Parses the reply to a request of operation `expect`. False, with the
// reason, when it is anything else.
bool ParseReply(const uint8_t* data, size_t len, Op expect, Reply* out, std::string* why);
std::vector<uint8_t> EncodeReply(const Reply& r);

// Frame stream record header.
struct StreamHeader {
  uint32_t caplen = 0;
  uint32_t wirelen = 0;
  int64_t ts_usec = 0;
};
void PutStreamHeader(uint8_t* out, const StreamHeader& h);
StreamHeader GetStreamHeader(const uint8_t* in);
// True when a header can start a valid record (a frame of at most kSnapLen
// bytes captured and no more than its wire length, or a notice of at most
// kMaxNoticeText bytes).
bool ValidStreamHeader(const StreamHeader& h);

}  // namespace nv::helper
