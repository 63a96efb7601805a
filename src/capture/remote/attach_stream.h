// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The attach stream between a probe (its attach hub, through the relay that
// ssh runs on the probe's machine) and a desktop that watches it. One byte
// stream each way, little-endian throughout:
//
//   greeting  "NVATTACH", version (2 bytes), role (1: desktop, 2: probe),
//             5 zero bytes; both sides send it first and refuse another
//             magic, version or role with a message
//   record    length of the payload (4 bytes, at most kMaxPayload), type
//             (2 bytes), 2 zero bytes, the payload
//
// Every record's length is checked against its type before it is used: a
// fixed size, or a header and a count of fixed-size entries that must fill
// the payload exactly. An unknown type, a wrong length or a stream that ends
// inside a record is refused; nothing is read past what was checked.
//
// The desktop sends one kResume after its greeting: the probe instance it
// watched before (0: none), the next log sequence number and the next alarm
// number it wants. The probe answers with kAdapter, then the records as they
// come. Log entries are numbered from the probe's start (a batch carries its
// first number), so a desktop that comes back skips what it already has and
// counts what it missed; the probe keeps a bounded backlog of recent alarms
// and sends again those from the number asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_records.h"
#include "capture/neighbor_sink.h"
#include "capture/password/password_record.h"

namespace nv::attach {

inline constexpr char kMagic[8] = {'N', 'V', 'A', 'T', 'T', 'A', 'C', 'H'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kGreetingSize = 16;
inline constexpr size_t kRecordHeader = 8;
inline constexpr size_t kMaxLogBatch = kMaxLogEntries;  // 8192 entries, one poll
inline constexpr size_t kMaxNameBatch = 1024;
inline constexpr size_t kMaxText = 4096;
// The largest payload of any record: a full log batch and its header.
inline constexpr size_t kMaxPayload = 20 + kMaxLogBatch * sizeof(LogEntry);

enum class Role : uint8_t { kDesktop = 1, kProbe = 2 };

enum class Type : uint16_t {
  kResume = 1,     // desktop: instance, next log number, next alarm number (8 bytes each)
  kAdapter = 16,   // probe: instance (8), medium (2), mac (6), IPv4 (4), name and description (texts)
  kLog = 17,       // first number (8), second (8), count (4), count LogEntry
  kStat = 18,      // log entries made so far (8), tagStat
  kAlarm = 19,     // alarm number (8), PasswordRecord
  kBiosName = 20,  // count (4), count BiosNameRecord
  kHostName = 21,  // count (4), count HostNameRecord
  kNeighbor = 22,  // count (4), count NeighborRecord
  kDropped = 23,   // log entries and other records this desktop's queue dropped (8 each, totals)
  kNotice = 24,    // a text (2-byte length, the bytes) the other side should show: a refusal
};

struct Resume {
  uint64_t instance = 0;
  uint64_t next_log = 0;
  uint64_t next_alarm = 0;
};

struct Adapter {
  uint64_t instance = 0;
  MediumType medium = kMediumEthernet;
  uint8_t mac[6] = {};
  uint32_t ip = 0;  // network order as stored in memory
  std::string name;
  std::string description;
};

// A record as it arrived; the views point into the decoder's buffer and stay
// valid until the next Feed or Next.
struct Record {
  Type type = Type::kNotice;
  std::string_view payload;
};

// --- writing: each appends one greeting or record to `out` ---
void PutGreeting(std::string* out, Role role);
void PutResume(std::string* out, const Resume& r);
void PutAdapter(std::string* out, const Adapter& a);
void PutLog(std::string* out, uint64_t first, int64_t second, const LogEntry* entries, size_t n);
void PutStat(std::string* out, uint64_t log_made, const tagStat& stat);
void PutAlarm(std::string* out, uint64_t number, const PasswordRecord& rec);
void PutBiosNames(std::string* out, const BiosNameRecord* recs, size_t n);
void PutHostNames(std::string* out, const HostNameRecord* recs, size_t n);
void PutNeighbors(std::string* out, const NeighborRecord* recs, size_t n);
void PutDropped(std::string* out, uint64_t log_entries, uint64_t records);
void PutNotice(std::string* out, std::string_view text);

// --- reading ---
// Takes the peer's bytes as they come and hands out whole, checked records.
// Once it has refused the stream it stays refused.
class Decoder {
 public:
  // `peer`: the role the other side must announce.
  explicit Decoder(Role peer) : peer_(peer) {}

  enum class Result { kRecord, kNeedMore, kRefused };
  void Feed(const uint8_t* data, size_t n);
  // The next record, or kNeedMore until one is whole; kRefused with the
  // reason in error() on a bad greeting or record.
  Result Next(Record* out);
  const std::string& error() const { return error_; }
  bool greeted() const { return greeted_; }
  uint16_t peer_version() const { return peer_version_; }
  // Bytes received and not yet handed out: a stream that ends with some is truncated.
  size_t pending() const { return buf_.size() - pos_; }

 private:
  Result Refuse(std::string why);
  Role peer_;
  std::string buf_;
  size_t pos_ = 0;
  bool greeted_ = false;
  bool refused_ = false;
  uint16_t peer_version_ = 0;
  std::string error_;
};

// What a stream that stopped holds back: empty when it ended between
// records, else the message for a truncated stream.
std::string TruncationText(const Decoder& d);

// Typed views of checked records (Next has checked every length; these only
// read the fields). Pointers point into the payload and may be unaligned.
Resume ReadResume(const Record& r);
Adapter ReadAdapter(const Record& r);
struct LogBatch {
  uint64_t first = 0;
  int64_t second = 0;
  uint32_t count = 0;
  const uint8_t* entries = nullptr;  // count LogEntry
};
LogBatch ReadLog(const Record& r);
void ReadStat(const Record& r, uint64_t* log_made, tagStat* stat);
void ReadAlarm(const Record& r, uint64_t* number, PasswordRecord* rec);
// kBiosName, kHostName, kNeighbor: the count and the first record.
uint32_t ReadNames(const Record& r, const uint8_t** records);
void ReadDropped(const Record& r, uint64_t* log_entries, uint64_t* records);
std::string ReadNotice(const Record& r);

}  // namespace nv::attach
