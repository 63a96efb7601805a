// SPDX-License-Identifier: GPL-3.0-or-later
// The attach stream's reader on arbitrary bytes, as either side reads them
// and cut into pieces where the input says: nothing may crash or read past
// a record, and every record handed out must read back within its payload.
#include <cstdint>
#include <cstring>
#include <string>

#include "capture/remote/attach_stream.h"

using namespace nv::attach;

static void Read(const Record& r) {
  switch (r.type) {
    case Type::kResume: (void)ReadResume(r); break;
    case Type::kAdapter: {
      Adapter a = ReadAdapter(r);
      if (a.name.size() > kMaxText || a.description.size() > kMaxText) __builtin_trap();
      break;
    }
    case Type::kLog: {
      LogBatch b = ReadLog(r);
      if (20 + size_t{b.count} * sizeof(nv::LogEntry) != r.payload.size()) __builtin_trap();
      volatile uint8_t sink = 0;
      for (size_t i = 0; i < size_t{b.count} * sizeof(nv::LogEntry); ++i) sink = sink ^ b.entries[i];
      break;
    }
    case Type::kStat: {
      uint64_t made;
      nv::tagStat s;
      ReadStat(r, &made, &s);
      break;
    }
    case Type::kAlarm: {
      uint64_t n;
      nv::PasswordRecord p;
      ReadAlarm(r, &n, &p);
      break;
    }
    case Type::kBiosName:
    case Type::kHostName:
    case Type::kNeighbor: {
      const uint8_t* recs;
      if (ReadNames(r, &recs) > kMaxNameBatch) __builtin_trap();
      break;
    }
    case Type::kDropped: {
      uint64_t a, b;
      ReadDropped(r, &a, &b);
      break;
    }
    case Type::kNotice:
      if (ReadNotice(r).size() > kMaxText) __builtin_trap();
      break;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte: which side reads, and how long the pieces are.
  const Role peer = data[0] & 1 ? Role::kProbe : Role::kDesktop;
  const size_t piece = 1 + (data[0] >> 1);
  ++data;
  --size;
  std::string greeted;
  PutGreeting(&greeted, peer);
  for (int pass = 0; pass < 2; ++pass) {
    // Once as it is, once behind a good greeting, so the records are reached.
    Decoder d(peer);
    if (pass == 1) d.Feed(reinterpret_cast<const uint8_t*>(greeted.data()), greeted.size());
    for (size_t at = 0; at < size; at += piece) {
      d.Feed(data + at, size - at < piece ? size - at : piece);
      Record r;
      Decoder::Result res;
      while ((res = d.Next(&r)) == Decoder::Result::kRecord) Read(r);
      if (res == Decoder::Result::kRefused && d.error().empty()) __builtin_trap();
    }
    (void)TruncationText(d);
  }
  return 0;
}
