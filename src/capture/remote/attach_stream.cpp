// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/remote/attach_stream.h"

#include <cstddef>
#include <cstring>

namespace nv::attach {
namespace {

void Put16(std::string* out, uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  out->append(b, 2);
}
void Put32(std::string* out, uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out->append(b, 4);
}
void Put64(std::string* out, uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out->append(b, 8);
}
void PutBytes(std::string* out, const void* p, size_t n) { out->append(static_cast<const char*>(p), n); }

template <typename T>
T Get(const char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Opens a record of `payload` bytes.
void Head(std::string* out, Type type, size_t payload) {
  Put32(out, static_cast<uint32_t>(payload));
  Put16(out, static_cast<uint16_t>(type));
  Put16(out, 0);
}

void PutText(std::string* out, std::string_view text) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  Put16(out, static_cast<uint16_t>(text.size()));
  out->append(text);
}

template <typename R>
void PutCounted(std::string* out, Type type, const R* recs, size_t n) {
  if (n > kMaxNameBatch) n = kMaxNameBatch;
  Head(out, type, 4 + n * sizeof(R));
  Put32(out, static_cast<uint32_t>(n));
  PutBytes(out, recs, n * sizeof(R));
}

const char* TypeName(Type t) {
  switch (t) {
    case Type::kResume: return "resume";
    case Type::kAdapter: return "adapter";
    case Type::kLog: return "log";
    case Type::kStat: return "statistics";
    case Type::kAlarm: return "alarm";
    case Type::kBiosName: return "NetBIOS names";
    case Type::kHostName: return "host names";
    case Type::kNeighbor: return "neighbours";
    case Type::kDropped: return "dropped";
    case Type::kNotice: return "notice";
  }
  return "?";
}

// Whether a payload of `n` bytes fits its type; the reason when not.
bool LengthFits(Type t, const char* p, size_t n, std::string* why) {
  auto exact = [&](size_t want) {
    if (n == want) return true;
    *why = std::string(TypeName(t)) + " record of " + std::to_string(n) + " bytes, not " + std::to_string(want);
    return false;
  };
  auto counted = [&](size_t head, size_t each, size_t max) {
    if (n < head) return exact(head);
    const uint32_t count = Get<uint32_t>(p + head - 4);
    if (count > max) {
      *why = std::string(TypeName(t)) + " record of " + std::to_string(count) + " entries, more than " +
             std::to_string(max);
      return false;
    }
    return exact(head + size_t{count} * each);
  };
  auto texts = [&](size_t head, int count) {
    size_t at = head;
    for (int i = 0; i < count; ++i) {
      if (n < at + 2) return exact(at + 2);
      const uint16_t len = Get<uint16_t>(p + at);
      if (len > kMaxText) {
        *why = std::string(TypeName(t)) + " record with a text of " + std::to_string(len) + " bytes";
        return false;
      }
      at += 2 + len;
    }
    return exact(at);
  };
  // Address families the readers of these records rely on.
  auto families = [&](size_t head, size_t each, size_t at, const char* what) {
    const uint32_t count = Get<uint32_t>(p + head - 4);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t f = static_cast<uint8_t>(p[head + size_t{i} * each + at]);
      if (f != kFamilyNone && f != kFamilyIPv4 && f != kFamilyIPv6) {
        *why = std::string(what) + " of address family " + std::to_string(f);
        return false;
      }
    }
    return true;
  };
  switch (t) {
    case Type::kResume: return exact(24);
    case Type::kAdapter: return texts(20, 2);
    case Type::kLog:
      return counted(20, sizeof(LogEntry), kMaxLogBatch) &&
             families(20, sizeof(LogEntry), offsetof(LogEntry, family), "log entry");
    case Type::kStat: return exact(8 + sizeof(tagStat));
    case Type::kAlarm: {
      if (!exact(8 + sizeof(PasswordRecord))) return false;
      const uint8_t f = static_cast<uint8_t>(p[8 + offsetof(PasswordRecord, family)]);
      if (f == kFamilyNone || f == kFamilyIPv4 || f == kFamilyIPv6) return true;
      *why = "alarm of address family " + std::to_string(f);
      return false;
    }
    case Type::kBiosName: return counted(4, sizeof(BiosNameRecord), kMaxNameBatch);
    case Type::kHostName:
      return counted(4, sizeof(HostNameRecord), kMaxNameBatch) &&
             families(4, sizeof(HostNameRecord), offsetof(HostNameRecord, family), "host name");
    case Type::kNeighbor:
      return counted(4, sizeof(NeighborRecord), kMaxNameBatch) &&
             families(4, sizeof(NeighborRecord), offsetof(NeighborRecord, family), "neighbour record");
    case Type::kDropped: return exact(16);
    case Type::kNotice: return texts(0, 1);
  }
  *why = "unknown record type " + std::to_string(static_cast<unsigned>(t));
  return false;
}

bool KnownType(uint16_t t) {
  switch (static_cast<Type>(t)) {
    case Type::kResume:
    case Type::kAdapter:
    case Type::kLog:
    case Type::kStat:
    case Type::kAlarm:
    case Type::kBiosName:
    case Type::kHostName:
    case Type::kNeighbor:
    case Type::kDropped:
    case Type::kNotice: return true;
  }
  return false;
}

std::string ReadText(const char* p, size_t* at) {
  const uint16_t len = Get<uint16_t>(p + *at);
  std::string s(p + *at + 2, len);
  *at += 2 + len;
  return s;
}

}  // namespace

void PutGreeting(std::string* out, Role role) {
  PutBytes(out, kMagic, sizeof kMagic);
  Put16(out, kVersion);
  out->push_back(static_cast<char>(role));
  out->append(5, '\0');
}

void PutResume(std::string* out, const Resume& r) {
  Head(out, Type::kResume, 24);
  Put64(out, r.instance);
  Put64(out, r.next_log);
  Put64(out, r.next_alarm);
}

void PutAdapter(std::string* out, const Adapter& a) {
  const size_t name = std::min(a.name.size(), kMaxText), desc = std::min(a.description.size(), kMaxText);
  Head(out, Type::kAdapter, 20 + 2 + name + 2 + desc);
  Put64(out, a.instance);
  Put16(out, a.medium);
  PutBytes(out, a.mac, 6);
  PutBytes(out, &a.ip, 4);
  PutText(out, a.name);
  PutText(out, a.description);
}

void PutLog(std::string* out, uint64_t first, int64_t second, const LogEntry* entries, size_t n) {
  // A longer poll goes out as several batches, numbered on.
  do {
    const size_t k = n < kMaxLogBatch ? n : kMaxLogBatch;
    Head(out, Type::kLog, 20 + k * sizeof(LogEntry));
    Put64(out, first);
    Put64(out, static_cast<uint64_t>(second));
    Put32(out, static_cast<uint32_t>(k));
    if (k) PutBytes(out, entries, k * sizeof(LogEntry));
    first += k;
    entries += k;
    n -= k;
  } while (n > 0);
}

void PutStat(std::string* out, uint64_t log_made, const tagStat& stat) {
  Head(out, Type::kStat, 8 + sizeof(tagStat));
  Put64(out, log_made);
  PutBytes(out, &stat, sizeof stat);
}

void PutAlarm(std::string* out, uint64_t number, const PasswordRecord& rec) {
  Head(out, Type::kAlarm, 8 + sizeof rec);
  Put64(out, number);
  PutBytes(out, &rec, sizeof rec);
}

void PutBiosNames(std::string* out, const BiosNameRecord* r, size_t n) { PutCounted(out, Type::kBiosName, r, n); }
void PutHostNames(std::string* out, const HostNameRecord* r, size_t n) { PutCounted(out, Type::kHostName, r, n); }
void PutNeighbors(std::string* out, const NeighborRecord* r, size_t n) { PutCounted(out, Type::kNeighbor, r, n); }

void PutDropped(std::string* out, uint64_t log_entries, uint64_t records) {
  Head(out, Type::kDropped, 16);
  Put64(out, log_entries);
  Put64(out, records);
}

void PutNotice(std::string* out, std::string_view text) {
  if (text.size() > kMaxText) text = text.substr(0, kMaxText);
  Head(out, Type::kNotice, 2 + text.size());
  PutText(out, text);
}

void Decoder::Feed(const uint8_t* data, size_t n) {
  if (refused_) return;
  // What was handed out is dropped before the buffer grows.
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > (1u << 16))) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(reinterpret_cast<const char*>(data), n);
}

Decoder::Result Decoder::Refuse(std::string why) {
  refused_ = true;
  error_ = std::move(why);
  return Result::kRefused;
}

Decoder::Result Decoder::Next(Record* out) {
  if (refused_) return Result::kRefused;
  const char* p = buf_.data() + pos_;
  const size_t have = buf_.size() - pos_;
  const char* peer = peer_ == Role::kProbe ? "the probe" : "the desktop";
  if (!greeted_) {
    // A wrong magic is told as soon as its bytes are in.
    const size_t m = have < sizeof kMagic ? have : sizeof kMagic;
    if (std::memcmp(p, kMagic, m) != 0)
      return Refuse(std::string(peer) + " does not speak the attach protocol (its first bytes are not \"NVATTACH\")");
    if (have < kGreetingSize) return Result::kNeedMore;
    peer_version_ = Get<uint16_t>(p + 8);
    if (peer_version_ != kVersion)
      return Refuse(std::string(peer) + " speaks attach version " + std::to_string(peer_version_) +
                    ", this program version " + std::to_string(kVersion) +
                    ": install the same Netvane version on both");
    if (static_cast<uint8_t>(p[10]) != static_cast<uint8_t>(peer_))
      return Refuse(std::string(peer) + " greets as role " + std::to_string(static_cast<uint8_t>(p[10])) +
                    ", not " + std::to_string(static_cast<uint8_t>(peer_)));
    for (int i = 11; i < 16; ++i)
      if (p[i] != 0) return Refuse(std::string(peer) + " sent a damaged greeting");
    greeted_ = true;
    pos_ += kGreetingSize;
    return Next(out);
  }
  if (have < kRecordHeader) return Result::kNeedMore;
  const uint32_t len = Get<uint32_t>(p);
  const uint16_t type = Get<uint16_t>(p + 4);
  if (!KnownType(type)) return Refuse(std::string(peer) + " sent an unknown record type " + std::to_string(type));
  if (Get<uint16_t>(p + 6) != 0) return Refuse(std::string(peer) + " sent a damaged record header");
  if (len > kMaxPayload)
    return Refuse(std::string(peer) + " sent a record of " + std::to_string(len) + " bytes, more than " +
                  std::to_string(kMaxPayload));
  if (have < kRecordHeader + len) return Result::kNeedMore;
  std::string why;
  if (!LengthFits(static_cast<Type>(type), p + kRecordHeader, len, &why))
    return Refuse(std::string(peer) + " sent a " + why);
  out->type = static_cast<Type>(type);
  out->payload = std::string_view(p + kRecordHeader, len);
  pos_ += kRecordHeader + len;
  return Result::kRecord;
}

std::string TruncationText(const Decoder& d) {
  if (d.pending() == 0) return std::string();
  return "the stream ended inside a " + std::string(d.greeted() ? "record" : "greeting") + " (" +
         std::to_string(d.pending()) + " bytes left over)";
}

Resume ReadResume(const Record& r) {
  const char* p = r.payload.data();
  return Resume{Get<uint64_t>(p), Get<uint64_t>(p + 8), Get<uint64_t>(p + 16)};
}

Adapter ReadAdapter(const Record& r) {
  const char* p = r.payload.data();
  Adapter a;
  a.instance = Get<uint64_t>(p);
  a.medium = Get<uint16_t>(p + 8);
  std::memcpy(a.mac, p + 10, 6);
  std::memcpy(&a.ip, p + 16, 4);
  size_t at = 20;
  a.name = ReadText(p, &at);
  a.description = ReadText(p, &at);
  return a;
}

LogBatch ReadLog(const Record& r) {
  const char* p = r.payload.data();
  LogBatch b;
  b.first = Get<uint64_t>(p);
  b.second = static_cast<int64_t>(Get<uint64_t>(p + 8));
  b.count = Get<uint32_t>(p + 16);
  b.entries = reinterpret_cast<const uint8_t*>(p + 20);
  return b;
}

void ReadStat(const Record& r, uint64_t* log_made, tagStat* stat) {
  *log_made = Get<uint64_t>(r.payload.data());
  std::memcpy(static_cast<void*>(stat), r.payload.data() + 8, sizeof *stat);
}

void ReadAlarm(const Record& r, uint64_t* number, PasswordRecord* rec) {
  *number = Get<uint64_t>(r.payload.data());
  std::memcpy(rec, r.payload.data() + 8, sizeof *rec);
}

uint32_t ReadNames(const Record& r, const uint8_t** records) {
  *records = reinterpret_cast<const uint8_t*>(r.payload.data() + 4);
  return Get<uint32_t>(r.payload.data());
}

void ReadDropped(const Record& r, uint64_t* log_entries, uint64_t* records) {
  *log_entries = Get<uint64_t>(r.payload.data());
  *records = Get<uint64_t>(r.payload.data() + 8);
}

std::string ReadNotice(const Record& r) {
  size_t at = 0;
  return ReadText(r.payload.data(), &at);
}

}  // namespace nv::attach
