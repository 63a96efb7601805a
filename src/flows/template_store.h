// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Templates of the template-based formats (NetFlow v9 and IPFIX), and what
// their options records said about sampling and the exporter's clock.
#include <cstdint>
#include <unordered_map>
#include <vector>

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

// (exporter, domain, version): one exporting process's template space.
struct DomainKey {
  Endpoint exporter;
  uint32_t domain = 0;
  uint8_t version = 0;
  bool operator==(const DomainKey&) const = default;
};
struct DomainKeyHash {
  size_t operator()(const DomainKey& k) const;
};

struct DomainState {
  std::unordered_map<uint16_t, Template> templates;
  uint32_t default_sampling = 0;                       // from options data without a sampler scope
  std::unordered_map<uint32_t, uint32_t> samplers;     // sampler/selector id -> rate
  int64_t system_init_ms = 0;                          // systemInitTimeMilliseconds, 0 unknown
};

class TemplateStore {
 public:
  DomainState& Domain(const DomainKey& k) { return domains_[k]; }
  size_t total() const { return total_; }
  void Added() { ++total_; }
  void Removed(size_t n = 1) { total_ -= n; }
  size_t Count() const { return total_; }

 private:
  std::unordered_map<DomainKey, DomainState, DomainKeyHash> domains_;
  size_t total_ = 0;
};

// Values of one data record that matter to us, read field by field.
struct RecordValues {
  FlowRecord rec;
  bool has_octets = false, has_total_octets = false, has_post_octets = false;
  bool has_packets = false, has_total_packets = false, has_post_packets = false;
  uint64_t total_octets = 0, post_octets = 0, total_packets = 0, post_packets = 0;
  bool has_v4 = false, has_v6 = false;
  // Times as the record gives them; resolved to wall clock afterwards.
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
void LearnOptions(const RecordValues& v, DomainState* d);

// Finishes a flow record: family, counts (scaled), wall-clock times.
// `uptime_base_ms` is the wall-clock time of the exporter's boot, or 0 when
// unknown; `export_ms` the datagram's export time.
void FinishRecord(RecordValues* v, uint32_t rate, int64_t uptime_base_ms, int64_t export_ms);

}  // namespace nv::flows
