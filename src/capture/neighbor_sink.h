// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The station watch on the capture thread: which MAC uses which address,
// from ARP (requests, replies, gratuitous) and IPv6 Neighbor Discovery, and
// from the IP frames of addresses those have shown to be on the link. It
// reports, with the frame's own time:
// - an address moved to another MAC (the old one had gone quiet, or stayed
//   quiet for a second after the new one took over);
// - moved back to the MAC before (a flip flop), decided the same way;
// - two MACs using one address at once (a duplicate): both answer the same
//   request, or the old MAC goes on while the new one is active;
// - a duplicate-address probe (ARP from 0.0.0.0, or a Neighbor
//   Solicitation from ::) for an address another MAC answers for.
// A station announces an address in Neighbor Discovery with an
// Advertisement (its target link-layer option, else the frame's source MAC)
// or a Solicitation from it with a source link-layer option; messages with a
// hop limit other than 255 are not Neighbor Discovery (RFC 4861, 7.1.1 and
// 7.1.2). Each pair of MACs is reported once per address and kind. The
// tables are bounded, so a hostile wire cannot make them grow.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "capture/frame_view.h"

namespace nv {

enum NeighborEvent : uint8_t {
  kNeighborMoved = 1,      // the address is used by another MAC now
  kNeighborFlipFlop = 2,   // ... by the MAC it had before that
  kNeighborDuplicate = 3,  // two MACs use it at once
};

#pragma pack(push, 1)
struct NeighborRecord {
  uint8_t ip[16];          // IPv4 in bytes 0-3 when family is kFamilyIPv4
  uint8_t claiming_mac[6]; // the station that uses it now
  uint8_t holding_mac[6];  // the station that had it (or has it too)
  uint32_t seen;           // the frame's time: seconds since 1970 plus ClockOffset; 0 unknown
  uint8_t kind;            // NeighborEvent
  uint8_t family;          // AddressFamily
  uint8_t unused[2];
};
#pragma pack(pop)
static_assert(sizeof(NeighborRecord) == 36);

constexpr size_t kMaxNeighborRecords = 256;
constexpr size_t kNeighborBufferSize = 4 + kMaxNeighborRecords * sizeof(NeighborRecord);

// The claim a frame makes, if any: address and MAC.
struct NeighborClaim {
  uint8_t ip[16];
  uint8_t mac[6];
};
bool NeighborClaimOf(const FrameView& f, NeighborClaim* out);

class NeighborSink : public PollingSink {
 public:
  static constexpr size_t kMaxAddresses = 16384;
  // An old MAC heard this recently counts as active: a new MAC then waits
  // kDecideUsec for it before the change is called a move.
  static constexpr int64_t kQuietUsec = 10 * 1000000ll;
  static constexpr int64_t kDecideUsec = 1000000ll;
  // Two MACs answering within this time answer the same request; a probe
  // answered within kProbeUsec found its address in use.
  static constexpr int64_t kAnswerUsec = 500000ll;
  static constexpr int64_t kProbeUsec = 2 * 1000000ll;

  void OnFrame(const FrameView& frame) override;
  // A 32-bit count, then NeighborRecords (as many as fit, at most 256).
  bool Poll(uint8_t* buffer, uint32_t size) override;

 private:
  using Ip = std::array<uint8_t, 17>;  // family, then the address
  using Mac = std::array<uint8_t, 6>;
  struct IpHash {
    size_t operator()(const Ip& a) const;
  };
  struct Holder {
    Mac cur{}, prev{};
    Mac first{};  // the first MAC heard for it: of two sharing it, the other is the one claiming
    bool has_prev = false;
    int64_t cur_seen = 0, prev_seen = 0;
    bool pending = false;  // cur took over while prev was active: a change or a duplicate
    NeighborEvent pending_kind = kNeighborMoved;
    int64_t pending_since = 0;
    Mac last_answer{};     // the last MAC that answered for the address, and when
    int64_t answer_at = -1;
    bool shared = false;   // cur and prev were seen using it at once: their turns are no moves
  };
  // The holders by address, open-addressed (linear probing, at most half
  // full; addresses are only ever dropped all at once): the IP frame of a
  // station costs one probe into one array, not a bucket and a node.
  class HolderTable {
   public:
    Holder* Find(const Ip& ip);
    void Add(const Ip& ip, const Holder& h);
    void Clear();
    size_t size() const { return count_; }

   private:
    struct Slot {
      bool used = false;
      Ip ip{};
      Holder h;
    };
    size_t Home(const Ip& ip) const;
    std::vector<Slot> slots_;
    size_t count_ = 0;
  };
  struct Probe {
    Ip ip;
    Mac prober;
    int64_t at;
  };

  // `known`: the address's holder, when the caller has looked it up already.
  void Claim(const Ip& ip, const Mac& mac, int64_t t, bool answer, Holder* known = nullptr);
  void Change(const Ip& ip, Holder& h, NeighborEvent kind, bool old_active, int64_t t);
  void ProbeFor(const Ip& ip, const Mac& prober, int64_t t);
  void Decide(int64_t now);
  void Emit(NeighborEvent kind, const Ip& ip, const Mac& now_mac, const Mac& before, int64_t t);
  void Shared(const Ip& ip, const Holder& h, int64_t t);

  // Capture thread only.
  HolderTable holders_;
  std::set<std::array<uint8_t, 30>> reported_;
  std::deque<Probe> probes_;
  std::deque<Ip> pending_;  // holders with a decision to make, oldest first
  int64_t now_ = 0;
  // Shared with Poll.
  std::mutex mutex_;
  std::deque<NeighborRecord> queue_;
};

}  // namespace nv
