// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/helper/helper_protocol.h"

#include <algorithm>
#include <cstring>

namespace nv::helper {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool IsOp(uint8_t b) { return b >= static_cast<uint8_t>(Op::kStart) && b <= static_cast<uint8_t>(Op::kImmediate); }

bool HasReply(Op op) { return op != Op::kReset && op != Op::kUnreachable; }

}  // namespace

bool ValidAdapterName(const std::string& name) {
  if (name.empty() || name.size() > kMaxAdapterName || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == ':') return false;
  return true;
}

bool ParseRequest(const uint8_t* data, size_t len, Request* out, std::string* why) {
  if (!data || len < 2) return Fail(why, "request shorter than its header");
  if (data[0] != kProtocolVersion) return Fail(why, "request of another protocol version");
  if (!IsOp(data[1])) return Fail(why, "unknown operation");
  Request r;
  r.op = static_cast<Op>(data[1]);
  switch (r.op) {
    case Op::kStart: {
      if (len < 5) return Fail(why, "start request too short");
      if (data[2] & ~(kStartPromiscuous | kStartImmediate)) return Fail(why, "start flags carry an unknown bit");
      if (data[3] == 0 || data[3] > kMaxCaptureSockets) return Fail(why, "capture socket count out of range");
      size_t n = data[4];
      if (n == 0 || n > kMaxAdapterName) return Fail(why, "adapter name length out of range");
      if (len != 5 + n) return Fail(why, "start request length does not match its name");
      r.on = (data[2] & kStartPromiscuous) != 0;
      r.immediate = (data[2] & kStartImmediate) != 0;
      r.sockets = data[3];
      r.adapter.assign(reinterpret_cast<const char*>(data + 5), n);
      if (!ValidAdapterName(r.adapter)) return Fail(why, "not an interface name");
      break;
    }
    case Op::kPromiscuous:
      if (len != 3) return Fail(why, "promiscuous request of the wrong length");
      if (data[2] > 1) return Fail(why, "promiscuous mode is neither 0 nor 1");
      r.on = data[2] == 1;
      break;
    case Op::kImmediate:
      if (len != 3) return Fail(why, "immediate request of the wrong length");
      if (data[2] > 1) return Fail(why, "immediate mode is neither 0 nor 1");
      r.on = data[2] == 1;
      break;
    case Op::kReset:
    case Op::kUnreachable:
      if (len != 10) return Fail(why, "frame request of the wrong length");
      r.frame = Get64(data + 2);
      break;
    case Op::kStop:
    case Op::kStatistics:
      if (len != 2) return Fail(why, "request carries bytes it should not");
      break;
  }
  if (out) *out = std::move(r);
  return true;
}

std::vector<uint8_t> EncodeRequest(const Request& r) {
  std::vector<uint8_t> out{kProtocolVersion, static_cast<uint8_t>(r.op)};
  switch (r.op) {
    case Op::kStart:
      out.push_back(static_cast<uint8_t>((r.on ? kStartPromiscuous : 0) | (r.immediate ? kStartImmediate : 0)));
      out.push_back(r.sockets);
      out.push_back(static_cast<uint8_t>(r.adapter.size()));
      out.insert(out.end(), r.adapter.begin(), r.adapter.end());
      break;
    case Op::kPromiscuous:
    case Op::kImmediate:
      out.push_back(r.on ? 1 : 0);
      break;
    case Op::kReset:
    case Op::kUnreachable:
      out.resize(10);
      Put64(out.data() + 2, r.frame);
      break;
    case Op::kStop:
    case Op::kStatistics:
      break;
  }
  return out;
}

bool ParseReply(const uint8_t* data, size_t len, Op expect, Reply* out, std::string* why) {
  if (!data || len < 3) return Fail(why, "reply shorter than its header");
  if (data[0] != kProtocolVersion) return Fail(why, "reply of another protocol version");
  if (!HasReply(expect) || data[1] != (static_cast<uint8_t>(expect) | 0x80)) return Fail(why, "reply to another request");
  if (data[2] > static_cast<uint8_t>(Status::kRefused)) return Fail(why, "unknown reply status");
  if (len > kMaxDatagram) return Fail(why, "reply too long");
  Reply r;
  r.op = expect;
  r.status = static_cast<Status>(data[2]);
  if (r.status != Status::kOk) {
    r.reason.assign(reinterpret_cast<const char*>(data + 3), len - 3);
    for (char& c : r.reason)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  } else if (expect == Op::kStart) {
    if (len < 9) return Fail(why, "start reply of the wrong length");
    if (data[3] > 1) return Fail(why, "promiscuous mode is neither 0 nor 1");
    if (data[8] > 1) return Fail(why, "answers are neither allowed nor refused");
    if (data[8] == 1 && len != 9) return Fail(why, "start reply of the wrong length");
    r.promiscuous = data[3] == 1;
    r.link_type = static_cast<int32_t>(Get32(data + 4));
    r.answers = data[8] == 1;
    r.reason.assign(reinterpret_cast<const char*>(data + 9), len - 9);
    for (char& c : r.reason)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  } else if (expect == Op::kStatistics) {
    if (len != 23) return Fail(why, "statistics reply of the wrong length");
    r.received = Get32(data + 3);
    r.kernel_drops = Get32(data + 7);
    r.if_drops = Get32(data + 11);
    r.streamed = Get64(data + 15);
  } else if (len != 3) {
    return Fail(why, "reply carries bytes it should not");
  }
  if (out) *out = std::move(r);
  return true;
}

std::vector<uint8_t> EncodeReply(const Reply& r) {
  std::vector<uint8_t> out{kProtocolVersion, static_cast<uint8_t>(static_cast<uint8_t>(r.op) | 0x80),
                           static_cast<uint8_t>(r.status)};
  if (r.status != Status::kOk) {
    out.insert(out.end(), r.reason.begin(), r.reason.begin() + std::min(r.reason.size(), kMaxReasonText));
  } else if (r.op == Op::kStart) {
    out.resize(9);
    out[3] = r.promiscuous ? 1 : 0;
    Put32(out.data() + 4, static_cast<uint32_t>(r.link_type));
    out[8] = r.answers ? 1 : 0;
    if (!r.answers)
      out.insert(out.end(), r.reason.begin(), r.reason.begin() + std::min(r.reason.size(), kMaxDatagram - 9));
  } else if (r.op == Op::kStatistics) {
    out.resize(23);
    Put32(out.data() + 3, r.received);
    Put32(out.data() + 7, r.kernel_drops);
    Put32(out.data() + 11, r.if_drops);
    Put64(out.data() + 15, r.streamed);
  }
  return out;
}

void PutStreamHeader(uint8_t* out, const StreamHeader& h) {
  Put32(out, h.caplen);
  Put32(out + 4, h.wirelen);
  Put64(out + 8, static_cast<uint64_t>(h.ts_usec));
}

StreamHeader GetStreamHeader(const uint8_t* in) {
  StreamHeader h;
  h.caplen = Get32(in);
  h.wirelen = Get32(in + 4);
  h.ts_usec = static_cast<int64_t>(Get64(in + 8));
  return h;
}

bool ValidStreamHeader(const StreamHeader& h) {
  if (h.wirelen == kNoticeRecord) return h.caplen <= kMaxNoticeText;
  return h.caplen <= kSnapLen && h.caplen <= h.wirelen;
}

}  // namespace nv::helper
