// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tiny builder of TCP conversations for the detector tests: it keeps the
// sequence numbers of both sides, so a test can split, repeat, reorder or
// drop segments and hand them to a sink as parsed frames.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/frame_view.h"
#include "capture/password/password_record.h"
#include "capture/password/password_sink.h"

namespace nv::testing {

constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;

struct Segment {
  bool from_client = true;
  uint32_t seq = 0;
  uint32_t ack = 0;
  uint8_t flags = kAck;
  std::string data;
};

class Conversation {
 public:
  Conversation(const uint8_t client_ip[4], uint16_t client_port, const uint8_t server_ip[4], uint16_t server_port,
               uint32_t client_isn = 1000, uint32_t server_isn = 500000)
      : cport_(client_port), sport_(server_port), cseq_(client_isn), sseq_(server_isn) {
    std::memcpy(cip_, client_ip, 4);
    std::memcpy(sip_, server_ip, 4);
  }

  std::vector<Segment> Handshake() {
    std::vector<Segment> v;
    v.push_back({true, cseq_, 0, kSyn, ""});
    v.push_back({false, sseq_, cseq_ + 1, kSyn | kAck, ""});
    ++cseq_;
    ++sseq_;
    v.push_back({true, cseq_, sseq_, kAck, ""});
    return v;
  }
  // A data segment of either side; the sequence number moves on.
  Segment Client(const std::string& data) { return Data(true, data); }
  Segment Server(const std::string& data) { return Data(false, data); }
  Segment ClientFin() { return Flag(true, kFin | kAck); }
  Segment ServerFin() { return Flag(false, kFin | kAck); }
  Segment ClientRst() { return {true, cseq_, sseq_, kRst | kAck, ""}; }

  // The frame of a segment; valid while the segment lives.
  FrameView Frame(const Segment& s, int64_t ts_usec = 0) const {
    FrameView f;
    f.ts_usec = ts_usec;
    f.has_ipv4 = true;
    f.ip_proto = 6;
    f.is_tcp = true;
    std::memcpy(f.src_ip, s.from_client ? cip_ : sip_, 4);
    std::memcpy(f.dst_ip, s.from_client ? sip_ : cip_, 4);
    f.src_port = s.from_client ? cport_ : sport_;
    f.dst_port = s.from_client ? sport_ : cport_;
    f.tcp_seq = s.seq;
    f.tcp_ack = s.ack;
    f.tcp_flags = s.flags;
    f.payload = reinterpret_cast<const uint8_t*>(s.data.data());
    f.payload_len = static_cast<uint32_t>(s.data.size());
    f.caplen = f.wirelen = 54 + f.payload_len;
    return f;
  }

 private:
  Segment Data(bool from_client, const std::string& data) {
    uint32_t& mine = from_client ? cseq_ : sseq_;
    Segment s{from_client, mine, from_client ? sseq_ : cseq_, kAck | kPsh, data};
    mine += static_cast<uint32_t>(data.size());
    return s;
  }
  Segment Flag(bool from_client, uint8_t flags) {
    uint32_t& mine = from_client ? cseq_ : sseq_;
    Segment s{from_client, mine, from_client ? sseq_ : cseq_, flags, ""};
    mine += 1;
    return s;
  }

  uint8_t cip_[4], sip_[4];
  uint16_t cport_, sport_;
  uint32_t cseq_, sseq_;
};

inline void Feed(PasswordSink& sink, const Conversation& c, const std::vector<Segment>& segs, int64_t ts = 0) {
  for (const Segment& s : segs) sink.OnFrame(c.Frame(s, ts));
}

struct Login {
  std::string user;
  bool failed;
  bool operator==(const Login&) const = default;
};

inline std::vector<PasswordRecord> PollRecords(PasswordSink& sink) {
  std::vector<PasswordRecord> out;
  std::vector<uint8_t> buf(kAlarmBufferSize);
  for (;;) {
    if (!sink.Poll(buf.data(), static_cast<uint32_t>(buf.size()))) break;
    uint32_t n;
    std::memcpy(&n, buf.data(), 4);
    for (uint32_t i = 0; i < n; ++i) {
      PasswordRecord r;
      std::memcpy(&r, buf.data() + 4 + i * sizeof r, sizeof r);
      out.push_back(r);
    }
    if (n == 0) break;
  }
  return out;
}

inline std::string UserOf(const PasswordRecord& r) { return std::string(r.user, strnlen(r.user, sizeof r.user)); }

inline std::vector<Login> PollLogins(PasswordSink& sink) {
  std::vector<Login> v;
  for (const PasswordRecord& r : PollRecords(sink)) v.push_back({UserOf(r), r.failed != 0});
  return v;
}

}  // namespace nv::testing
