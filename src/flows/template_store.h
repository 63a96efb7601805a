// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Templates of the template-based formats (NetFlow v9 and IPFIX), and what
// their options records said about sampling and the exporter's clock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "flows/flow_collector.h"
#include "flows/flow_record.h"
#include "flows/wire.h"

namespace nv::flows {

constexpr uint16_t kVariableLength = 65535;

struct FieldSpec {
  uint16_t id = 0;
  uint16_t length = 0;          // kVariableLength: IPFIX variable-length encoding
  uint32_t enterprise = 0;      // 0: an IANA element
  bool scope = false;           // a scope field of an options template
};

struct Template {
  std::vector<FieldSpec> fields;
  bool options = false;
  size_t min_length = 0;        // fixed lengths, plus one octet per variable-length field
  int64_t learned_ms = 0;
};

struct DomainState {
  std::unordered_map<uint16_t, Template> templates;
  uint32_t default_sampling = 0;                       // from options data without a sampler scope
  std::unordered_map<uint32_t, uint32_t> samplers;     // sampler/selector id -> rate
  int64_t system_init_ms = 0;                          // systemInitTimeMilliseconds, 0 unknown
  // applicationId -> applicationName from options data (at most kMaxApplicationNames).
  std::unordered_map<uint64_t, std::array<char, 32>> application_names;
};
constexpr size_t kMaxApplicationNames = 4096;
// An applicationId as a key of the names above.
uint64_t ApplicationKey(const FlowRecord& r);

struct EndpointHash {
  size_t operator()(const Endpoint& e) const;
};

// One exporter (address and port) and its template spaces, one per
// observation domain (v9: source id) and version.
struct ExporterState {
  Endpoint ep;
  std::unordered_map<uint64_t, DomainState> domains;   // domain << 8 | version
  size_t templates = 0;
  size_t bytes = 0;           // what its state costs, as accounted below
  bool established = false;   // it has sent data for a template of its own
  std::list<ExporterState*>::iterator lru;
};

// Every exporter's templates. Nothing is kept for an exporter until it
// sends a template that can be used; then it gets state within its quotas
// (templates, observation domains). When the store is full, exporters that
// never sent data for their templates make room first, least recently heard
// from first, then established ones in the same order, but never the
// exporter whose template is being learnt: a flood of templates from many
// (spoofed) exporters cannot lock a new or a busy one out, and an
// exporter's refresh of a template it has is always taken. The accounting
// in `bytes()` covers every allocation the store makes.
class TemplateStore {
 public:
  explicit TemplateStore(const CollectorLimits& lim) : lim_(lim) {}
  ~TemplateStore();
  TemplateStore(const TemplateStore&) = delete;
  TemplateStore& operator=(const TemplateStore&) = delete;

  ExporterState* FindExporter(const Endpoint& ep);
  static DomainState* FindDomain(ExporterState* x, uint32_t domain, uint8_t version);

  // Learns or refreshes template `id`; kCount_ when taken, else the reason
  // it was not.
  Drop Learn(const Endpoint& ep, uint32_t domain, uint8_t version, uint16_t id, Template&& t);
  // Withdraws one template, or all of one kind (`all`, `options`).
  size_t Withdraw(ExporterState* x, DomainState* d, uint16_t id, bool all, bool options);
  // Drops one template that outlived its lifetime.
  void Forget(ExporterState* x, DomainState* d, uint16_t id);
  // A data set of the exporter's was read: it is established and the most
  // recently heard from.
  void Used(ExporterState* x);
  // Options data named a rate for a sampler: kept while within the bounds.
  void LearnSampler(ExporterState* x, DomainState* d, uint32_t sampler, uint32_t rate);
  // Forgets templates older than the lifetime, then empty domains and
  // exporters.
  void Sweep(int64_t now_ms);

  size_t templates() const { return templates_; }
  size_t bytes() const { return bytes_; }
  size_t exporters() const { return map_.size(); }

  // The accounted cost of each piece: the object, its hash node (next
  // pointer, cached hash, the allocator's header) and its bucket; a map of
  // its own (a domain's templates) also has a first bucket array.
  static constexpr size_t kNode = 64;
  static constexpr size_t kBuckets = 13 * sizeof(void*) + 16;
  static size_t TemplateCost(const Template& t);
  static constexpr size_t kSamplerCost = 16 + kNode;
  static size_t DomainCost();
  static size_t ExporterCost();

 private:
  void Charge(ExporterState* x, ptrdiff_t n);
  // Evicts exporters other than `keep` until `need` more bytes and
  // `templates` more templates fit.
  bool MakeRoom(const ExporterState* keep, size_t need, size_t templates);
  void Evict(ExporterState* x);
  void EraseDomain(ExporterState* x, std::unordered_map<uint64_t, DomainState>::iterator it);

  const CollectorLimits& lim_;
  std::unordered_map<Endpoint, std::unique_ptr<ExporterState>, EndpointHash> map_;
  std::list<ExporterState*> probation_, established_;  // most recent first
  size_t templates_ = 0;
  size_t bytes_ = 0;
};

// Whose templates a message's template sets describe.
struct TemplateScope {
  TemplateStore& store;
  const Endpoint& from;
  uint32_t domain;
  uint8_t version;
};
// What the records of a data set are read against.
struct DataScope {
  TemplateStore& store;
  const CollectorLimits& lim;
  ExporterState* x;
  DomainState* dom;
  FlowFormat format;
  const Endpoint& from;
  uint32_t domain;
  int64_t uptime_base_ms;   // v9: the exporter's boot in wall-clock time
  int64_t export_ms;
};
// The sets of one v9 (`v9`) or IPFIX message after its header; false when
// a set's length is wrong (the rest of the message is dropped).
bool ParseSets(Cursor& msg, bool v9, const CollectorLimits& lim, int64_t now_ms, const TemplateScope& scope,
               DataScope ds, FlowSink& sink, FlowStats& stats);

// Values of one data record that matter to us, read field by field.
struct RecordValues {
  FlowRecord rec;
  bool has_octets = false, has_total_octets = false, has_post_octets = false;
  bool has_packets = false, has_total_packets = false, has_post_packets = false;
  uint64_t total_octets = 0, post_octets = 0, total_packets = 0, post_packets = 0;
  bool has_v4 = false, has_v6 = false;
  // Times as the record gives them; resolved to wall clock afterwards.
  bool timed = false;   // both ends came from the record (set by FinishRecord)
  bool has_uptime_start = false, has_uptime_end = false;
  uint32_t uptime_start = 0, uptime_end = 0;
  bool has_abs_start = false, has_abs_end = false;
  int64_t abs_start_ms = 0, abs_end_ms = 0;
  bool has_delta_start = false, has_delta_end = false;
  uint32_t delta_start_us = 0, delta_end_us = 0;
  // Sampling.
  bool has_sampler = false;
  uint32_t sampler = 0;
  uint32_t sampling_interval = 0;     // 1-out-of-N
  uint32_t packet_interval = 0, packet_space = 0;
  int64_t system_init_ms = 0;
};

// Applies one field's value to `v`. Unknown and enterprise fields are ignored
// (they were skipped by their length already).
void ApplyField(const FieldSpec& f, const uint8_t* value, size_t len, RecordValues* v);

// Reads one record of template `t` from `c` (advancing it). False when a
// variable-length field runs past the end.
bool ReadRecord(const Template& t, Cursor& c, RecordValues* v);

// The sampling rate a record's values name, or that options data gave the
// domain; 1 when unsampled.
uint32_t RateFor(const RecordValues& v, const DomainState& d);

// Options data: remember sampling rates and the exporter's clock.
void LearnOptions(const RecordValues& v, ExporterState* x, DomainState* d, TemplateStore& store);

// Whether a finished record's counts are ones a real flow can have;
// kCount_ when they are, else the reason they are not. `timed`: the record
// gave both its ends; `has_packets`: it gave a packet count.
Drop CheckCountsSlow(const FlowRecord& r, bool timed, bool has_packets, const CollectorLimits& lim);
inline Drop CheckCounts(const FlowRecord& r, bool timed, bool has_packets, const CollectorLimits& lim) {
  // Nearly every record is within a second of the link's packets and
  // octets and 65,535 octets a packet: nothing more to work out.
  const uint64_t second_packets = std::min(lim.link_bits_per_second / (84 * 8), lim.packets_per_record);
  const uint64_t second_octets = std::min(lim.link_bits_per_second / 8, lim.octets_per_record);
  if (r.packets <= second_packets && r.octets <= second_octets &&
      (!has_packets || r.octets <= std::max<uint64_t>(r.packets, 1) * 65535))
    return Drop::kCount_;
  return CheckCountsSlow(r, timed, has_packets, lim);
}
// Whether a sampling rate is one an interface of the assumed speed allows:
// no more than a second of its packets (a minimum-size Ethernet frame takes
// 84 octets of the wire, with its preamble and gap).
inline bool PlausibleRate(uint64_t rate, const CollectorLimits& lim) {
  return rate <= lim.link_bits_per_second / (84 * 8);
}

// Finishes a flow record: family, counts (scaled), wall-clock times.
// `uptime_base_ms` is the wall-clock time of the exporter's boot, or 0 when
// unknown; `export_ms` the datagram's export time.
void FinishRecord(RecordValues* v, uint32_t rate, int64_t uptime_base_ms, int64_t export_ms);

}  // namespace nv::flows
