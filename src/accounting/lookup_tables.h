// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The traffic lookups: every frame of the driver's traffic log folded into
// one record per ordered address pair (TrafficLookup) and, for TCP and UDP,
// one record per ordered port pair (ServiceLookup). The lookups only grow
// until they are reset, in chunks that never move (record_range.h), as
// far as their memory budget allows.
//
// One writer (the thread that merges, starts and resets; the user-interface
// thread in the program) and any number of lock-free readers (the windows'
// refresh passes). A record is written completely before the count is raised
// with release order; a reader loads the count with acquire order first and
// reads only records below it. Counters of existing records keep moving while
// a reader walks the records, so every field is read and written atomically:
// a reader gets a snapshot of each field, never a torn one, and a reset that
// zero-fills the records while a pass reads them is no data race either.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "accounting/record_range.h"
#include "accounting/first_index.h"
#include "capture/capture_records.h"

namespace nv {

// A pair record as readers see it.
struct TrafficRecord {
  uint8_t dst_ip[16];  // network order; copied from the entry that created the record
  uint8_t src_ip[16];  // (IPv4 in bytes 0-3, the rest 0)
  uint8_t family;      // AddressFamily of both
  uint8_t dst_mac[6];
  uint8_t src_mac[6];
  uint64_t packets;   // 64 bits: a gigabit link passes 2^32 octets in 34 s
  uint64_t octets;
  uint16_t flags;      // PacketTypeFlags ORed together
  uint32_t activity;   // merges that brought traffic with a later StampTime
  int32_t first;       // StampTime of the creating merge
  int32_t last;        // StampTime of the last merge that counted activity
  uint16_t segment;    // base/segments.h; 0 for a network adapter's frames
};

struct ServiceRecord {
  uint16_t dst_port;
  uint16_t src_port;
  uint16_t segment;
  uint64_t packets;
  uint64_t octets;
  uint32_t activity;
  int32_t first;
  int32_t last;
};

namespace detail {
// Plain records, read and written field by field through atomic_ref (see
// record_range.h): a zero page is an empty record.
struct TrafficSlot {
  // IPv4: dst_ip then src_ip, in memory order. IPv6: a 64-bit fingerprint
  // of the pair, so that a search rejects another IPv6 pair on this cache
  // line and reads the pair itself only to confirm a match.
  uint64_t ips;
  // Part of the key: the same pair seen on two segments is two records.
  // Beside the IP pair, so that a search mostly reads one cache line, and
  // in what was padding, so that a record stays 56 bytes.
  uint32_t segment;
  uint32_t macs_hi;  // the last 4 bytes of src_mac
  uint64_t macs_lo;  // dst_mac and the first 2 bytes of src_mac
  uint32_t flags;    // PacketTypeFlags; bits 16-23 the AddressFamily, 24-25 the index that holds it
  uint32_t activity;
  uint64_t packets;
  uint64_t octets;
  int32_t first;
  int32_t last;
};
static_assert(sizeof(TrafficSlot) == 56);
// The IPv6 pair of a record, kept beside the records so that the IPv4
// records stay as small (and as fast to walk) as before.
struct Ip6Slot {
  uint64_t w[4];  // dst_ip then src_ip, 16 bytes each
};
struct ServiceSlot {
  uint32_t ports;  // dst_port low half, src_port high half
  uint32_t activity;
  uint64_t packets;
  uint64_t octets;
  int32_t first;
  int32_t last;
};
}  // namespace detail

// A lookup holds `min_records` records whatever its budget (the
// MaxLogLookup and MaxServiceLookup of the settings); beyond them it takes
// memory from `budget` as records arrive and stops growing when the budget
// is spent. Without a budget it holds `min_records` and no more.
class TrafficLookup {
 public:
  explicit TrafficLookup(uint32_t min_records, std::shared_ptr<LookupBudget> budget = nullptr);
  ~TrafficLookup();

  // The records guaranteed whatever the budget.
  uint32_t capacity() const { return min_records_; }
  // Readers: load the count first, then read records below it.
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  TrafficRecord Read(uint32_t i) const;

  // Writer only.
  void Clear();
  // Folds one entry in. Returns false when the entry's pair is new and the
  // lookup cannot take another record (the entry is then not counted).
  bool Merge(const LogEntry& e, int32_t stamp);
  // Ahead of merging `e` (an entry some places later in the same batch):
  // stage 1 fetches its IPv4 pair's index cell, stage 2 the record that
  // cell names. Only caches change; a merge of a million random pairs
  // otherwise waits on two memory reads an entry.
  void PrefetchIndex(const LogEntry& e) const;
  void PrefetchRecord(const LogEntry& e) const;
  // The index the merge would choose for `e`, or -1 (tests and benchmarks).
  int32_t FindFor(const LogEntry& e) const;
  // A record as it was once kept (traffic history read back), with its
  // counts, times and flags as they were. The key must be new to the
  // lookup; false when it is not, or the lookup is full.
  bool Put(const TrafficRecord& r);

  // Frames of new pairs that found the lookup full, since the last Clear.
  // Any thread.
  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // A new pair was refused since the last Clear (the budget was spent, or
  // memory could not be had). Any thread.
  bool Full() const { return full_.load(std::memory_order_relaxed); }
  // Memory held: records and indexes, as charged to the budget.
  size_t Bytes() const { return charged_.load(std::memory_order_relaxed) + sizeof(*this); }

 private:
  [[gnu::always_inline]] int32_t FindIp(uint64_t ips, uint32_t seg, detail::TrafficSlot** slot) const;
  [[gnu::always_inline]] static void Count(detail::TrafficSlot& s, const LogEntry& e, int32_t stamp);
  // Everything but a known IPv4 pair: MAC pairs, IPv6 pairs, new records.
  [[gnu::noinline]] bool MergeSlow(const LogEntry& e, int32_t stamp, bool new_ip4_pair);
  int32_t FindIp6(const uint64_t* ip6, uint64_t fp, uint32_t seg) const;
  bool Same6(int32_t i, const uint64_t* ip6, uint64_t fp, uint32_t seg) const;
  int32_t FindMac(uint64_t lo, uint32_t hi, uint32_t seg) const;
  bool Refuse(const LogEntry& e);
  bool Charge(uint64_t bytes, bool forced);
  // Makes room in an index for one more key at `pos`, rebuilt from the
  // records; false when the budget or memory refuses.
  bool IndexRoom(uint32_t key, int32_t pos, bool forced);
  void Rebuild(uint32_t key, size_t max_items, size_t max_pos);
  PositionIndex& IndexOf(uint32_t key);

  RecordRange<detail::TrafficSlot> slots_;
  // IPv6 pairs; a chunk is mapped with the first IPv6 record in it, before
  // the record is published, so a reader that sees an IPv6 record sees it.
  RecordRange<detail::Ip6Slot> ip6_;
  uint32_t min_records_;
  std::shared_ptr<LookupBudget> budget_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> full_{false};
  std::atomic<uint64_t> charged_{0};
  uint64_t credit_ = 0;  // taken from the budget, not used yet (writer only)
  // Writer-side indexes: IPv4 pair, IPv6 pair and, for records without an
  // IP pair, MAC pair, to the first record carrying the key; the keys are
  // read back from the records. Only the writer touches them, so they are
  // rebuilt larger in place.
  PositionIndex ip_index_;
  PositionIndex ip6_index_;
  PositionIndex mac_index_;
};

class ServiceLookup {
 public:
  explicit ServiceLookup(uint32_t min_records, std::shared_ptr<LookupBudget> budget = nullptr);
  ~ServiceLookup();

  uint32_t capacity() const { return min_records_; }
  uint32_t Count() const { return count_.load(std::memory_order_acquire); }
  ServiceRecord Read(uint32_t i) const;

  void Clear();
  bool Merge(const LogEntry& e, int32_t stamp);
  // As TrafficLookup::Put.
  bool Put(const ServiceRecord& r);

  uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
  bool Full() const { return full_.load(std::memory_order_relaxed); }
  size_t Bytes() const { return charged_.load(std::memory_order_relaxed) + sizeof(*this); }

 private:
  uint32_t SegmentAt(uint32_t i) const;
  bool Refuse(const LogEntry& e);
  bool Charge(uint64_t bytes, bool forced);
  void Rebuild(size_t max_items, size_t max_pos);

  RecordRange<detail::ServiceSlot> slots_;
  // Segments of the records, beside them (a chunk is mapped with the first
  // record in it that has one), so that a lookup fed by network adapters
  // stays as small as before. Set before the record is published.
  RecordRange<uint16_t> segments_;
  uint32_t min_records_;
  std::shared_ptr<LookupBudget> budget_;
  std::atomic<uint32_t> count_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> full_{false};
  std::atomic<uint64_t> charged_{0};
  uint64_t credit_ = 0;  // taken from the budget, not used yet (writer only)
  PositionIndex port_index_;
};

// The process-wide accounting state: the log buffer, both lookups with their
// user counts and "since" texts, and the medium of the bound adapter. The
// application owns one; tests and netvane-report make their own. Every
// member function is for the writer thread, except Traffic(), Service() and
// Medium(), whose results the writer hands to the passes it starts.
class TrafficState {
 public:
  // Allocates the log buffer and the TrafficLookup. The lookups hold at
  // least max_log_lookup and max_service_lookup records and grow beyond
  // them within `budget_bytes` together (0: they do not grow). ok() is false
  // when an allocation failed (the main window then does not start).
  TrafficState(uint32_t max_log_lookup, uint32_t max_service_lookup, uint64_t budget_bytes = 0);

  bool ok() const { return log_buffer_ != nullptr && traffic_ != nullptr; }

  // The poll buffer (kLogBufferSize bytes) handed to PollLog.
  uint8_t* LogBuffer() { return log_buffer_.get(); }
  static constexpr size_t LogBufferSize() { return kLogBufferSize; }

  // Called when a lookup starts and no other lookup is running yet: the
  // application starts the driver's log and its 300 ms poll timer here.
  void SetLogStarter(std::function<void()> start_log) { start_log_ = std::move(start_log); }

  void SetMedium(MediumType m) { medium_.store(m, std::memory_order_relaxed); }
  MediumType Medium() const { return medium_.load(std::memory_order_relaxed); }

  // Life cycle. The caller raises the user count after its window exists.
  void StartTrafficLookup();
  // False when the service lookup could not be allocated (show 64125).
  bool StartServiceLookup();
  void AddTrafficUser() { ++traffic_users_; }
  void AddServiceUser() { ++service_users_; }
  void ReleaseTrafficLookup();
  // Frees the service lookup with its last user. A pass that still holds it
  // keeps the memory alive until it ends.
  void ReleaseServiceLookup();
  void ResetLookups();

  // A new MaxLogLookup: only while no window uses the traffic lookup.
  // False when refused or when the allocation failed (the old lookup stays).
  bool ResizeTrafficLookup(uint32_t max_log_lookup);
  // A new MaxServiceLookup, used when the service lookup is next allocated.
  void SetMaxServiceLookup(uint32_t max_service_lookup) { max_service_lookup_ = max_service_lookup; }
  // A new budget, at once: a full lookup grows again when it was raised.
  void SetBudget(uint64_t bytes) { budget_->SetLimit(bytes); }
  uint64_t BudgetBytes() const { return budget_->limit(); }
  uint64_t BudgetUsed() const { return budget_->used(); }

  uint16_t TrafficUsers() const { return traffic_users_; }
  uint16_t ServiceUsers() const { return service_users_; }
  // While neither count is non-zero the application stops polling the log.
  bool LogNeeded() const { return traffic_users_ != 0 || service_users_ != 0; }

  const std::string& TrafficSince() const { return traffic_since_; }
  const std::string& ServiceSince() const { return service_since_; }

  // Folds a filled poll buffer (count, then entries) into the lookups that
  // have users. StampTime is StampNow(), once for the call; the second form
  // takes it from the caller (replay). A count beyond what the buffer holds
  // is cut to the entries that are really there.
  void MergeLogEntries(const uint8_t* buffer, size_t size);
  void MergeLogEntries(const uint8_t* buffer, size_t size, int32_t stamp);
  void MergeLogEntries() { MergeLogEntries(log_buffer_.get(), kLogBufferSize); }

  // Frames the driver's traffic log dropped while it was full (the capture
  // came faster than the merge took it): counted on the console, in no
  // lookup. The application sets it as it drains.
  void SetLogDropped(uint64_t frames) { log_dropped_.store(frames, std::memory_order_relaxed); }
  uint64_t LogDropped() const { return log_dropped_.load(std::memory_order_relaxed); }
  // Frames the kernel dropped before the capture read them: in no count at all.
  void SetKernelDropped(uint64_t frames) { kernel_dropped_.store(frames, std::memory_order_relaxed); }
  uint64_t KernelDropped() const { return kernel_dropped_.load(std::memory_order_relaxed); }

  std::shared_ptr<const TrafficLookup> Traffic() const { return traffic_; }
  std::shared_ptr<const ServiceLookup> Service() const { return service_; }
  // Records kept earlier (traffic history) put into the running lookups, as
  // the lookups' Put; false when a lookup is not running or refuses.
  bool PutRecord(const TrafficRecord& r) { return traffic_ && traffic_->Put(r); }
  bool PutRecord(const ServiceRecord& r) { return service_ && service_->Put(r); }
  uint32_t MaxLogLookup() const { return traffic_ ? traffic_->capacity() : 0; }
  uint32_t MaxServiceLookup() const { return max_service_lookup_; }

 private:
  void ClearLogBuffer();

  std::unique_ptr<uint8_t[]> log_buffer_;
  std::shared_ptr<LookupBudget> budget_;
  std::shared_ptr<TrafficLookup> traffic_;
  std::shared_ptr<ServiceLookup> service_;
  uint32_t max_service_lookup_;
  uint16_t traffic_users_ = 0;
  uint16_t service_users_ = 0;
  std::string traffic_since_;
  std::string service_since_;
  std::atomic<MediumType> medium_{kMediumEthernet};
  std::atomic<uint64_t> log_dropped_{0};
  std::atomic<uint64_t> kernel_dropped_{0};
  std::function<void()> start_log_;
};

}  // namespace nv
