// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tagStat counters as the capture thread keeps them. One writer (the
// thread that parses frames) and any number of readers; a reader always gets
// a consistent copy through a sequence lock, so the fields of one snapshot
// describe the same set of frames.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "capture/capture_records.h"
#include "capture/frame_parser.h"

namespace nv {

// Driver diagnostics in the words the program does not interpret
// (tagStat::Unused), cumulative like the rest.
enum StatDiagnostic : size_t {
  kDiagMalformed = 0,     // frames with a header that could not be read whole
  kDiagLogDropped = 1,    // traffic log entries dropped on a full ring
  kDiagKernelDropped = 2, // frames the kernel dropped before the driver saw them
  kDiagIfDropped = 3,     // frames the interface dropped
  kDiagUntyped = 4,       // frames counted from flow records, which name no frame type or size
  // Not diagnostics, but room for them too: IPv6 frames and their octets,
  // counted in the IP slot as well (the console's own IPv6 row).
  kStatIpv6Packets = 5,
  kStatIpv6Octets = 6,
};

// A count that libpcap keeps in 32 bits (pcap_stat's words wrap at 2^32),
// carried on in 64: each reading adds its wrap-aware difference from the
// one before. One writer; any thread reads Total().
class WrappingTotal {
 public:
  void Reset() {
    last_ = 0;
    total_.store(0, std::memory_order_relaxed);
  }
  void Update(uint32_t raw) {
    total_.store(total_.load(std::memory_order_relaxed) + static_cast<uint32_t>(raw - last_),
                 std::memory_order_relaxed);
    last_ = raw;
  }
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }
  // The words now come from a new handle, counting from 0 again; the total stays.
  void NewSource() { last_ = 0; }

 private:
  uint32_t last_ = 0;
  std::atomic<uint64_t> total_{0};
};

class StatCounters {
 public:
  // The 64-bit counter words below AdapterCounters, in record order.
  static constexpr size_t kWords = offsetof(tagStat, AdapterCounters) / 8;
  using Words = std::array<uint64_t, kWords>;

  StatCounters() {
    for (auto& w : w_) w.store(0, std::memory_order_relaxed);
  }

  // Writer only.
  void Count(const ParsedFrame& f) { CountWeighted(f, 1, f.length, true); }

  // `packets` frames of `octets` in all that share f's classes (a flow
  // record, a sampled frame). Without `sizes` the size buckets are left
  // alone: a flow's frames have no one size.
  void CountWeighted(const ParsedFrame& f, uint64_t packets, uint64_t octets, bool sizes) {
    Begin();
    const uint64_t len = octets, n = packets;
    Add(offsetof(tagStat, TotalPackets) / 8, n);
    Add(offsetof(tagStat, TotalOctets) / 8, len);
    if (f.cast != kCastNone) {
      static constexpr size_t kPk[3] = {offsetof(tagStat, UnicastPackets) / 8, offsetof(tagStat, BroadcastPackets) / 8,
                                        offsetof(tagStat, MulticastPackets) / 8};
      static constexpr size_t kOc[3] = {offsetof(tagStat, UnicastOctets) / 8, offsetof(tagStat, BroadcastOctets) / 8,
                                        offsetof(tagStat, MulticastOctets) / 8};
      Add(kPk[f.cast], n);
      Add(kOc[f.cast], len);
    }
    if (f.frame_type >= 0) {
      Add(Arr(offsetof(tagStat, FrameTypePackets), f.frame_type), n);
      Add(Arr(offsetof(tagStat, FrameTypeOctets), f.frame_type), len);
    }
    if (sizes) Add(Arr(offsetof(tagStat, SizePackets), f.size_bucket), n);
    else Add(Arr(offsetof(tagStat, Unused), kDiagUntyped), n);
    Add(Arr(offsetof(tagStat, ProtocolPackets), f.protocol), n);
    Add(Arr(offsetof(tagStat, ProtocolOctets), f.protocol), len);
    if (f.service >= 0) {
      Add(Arr(offsetof(tagStat, ServicePackets), f.service), n);
      Add(Arr(offsetof(tagStat, ServiceOctets), f.service), len);
    }
    if (f.ipv6 || f.log.family == kFamilyIPv6) {  // a frame, or a flow record
      Add(Arr(offsetof(tagStat, Unused), kStatIpv6Packets), n);
      Add(Arr(offsetof(tagStat, Unused), kStatIpv6Octets), len);
    }
    if (f.malformed) Add(Arr(offsetof(tagStat, Unused), kDiagMalformed), 1);
    End();
  }

  // Writer only (or while no writer runs): every counter back to zero.
  void Reset() {
    Begin();
    for (auto& w : w_) w.store(0, std::memory_order_relaxed);
    End();
  }

  // Any thread: the kWords counters below AdapterCounters, in record order
  // (tagStat itself is packed, so words are copied, not cast).
  void Snapshot(uint64_t* dst) const {
    for (unsigned spins = 0;; ++spins) {
      uint32_t s1 = seq_.load(std::memory_order_acquire);
      if (s1 & 1) {
        if (spins > 64) Pause();
        continue;
      }
      for (size_t i = 0; i < kWords; ++i) dst[i] = w_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) == s1) return;
    }
  }

 private:
  static constexpr size_t Arr(size_t byte_offset, size_t index) { return byte_offset / 8 + index; }

  void Begin() {
    uint32_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
  }
  void End() { seq_.store(seq_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
  void Add(size_t i, uint64_t v) {
    w_[i].store(w_[i].load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
  }
  static void Pause() { std::this_thread::yield(); }

  std::atomic<uint32_t> seq_{0};
  std::atomic<uint64_t> w_[kWords];
};

}  // namespace nv
