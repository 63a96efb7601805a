// SPDX-License-Identifier: GPL-3.0-or-later
// IPFIX (RFC 7011). A message is a 16-octet header and sets: 2 templates,
// 3 options templates, 256 and up data. Templates live per exporter and
// observation domain; a template record with no fields withdraws it (with
// the set's own id as template id: all templates of that kind). Enterprise
// elements are skipped by their length; variable-length fields carry their
// length in one octet, or 255 and two more. What is left of a set shorter
// than one record is padding.
#include <chrono>

#include "flows/flow_collector.h"
#include "flows/template_store.h"

namespace nv::flows {

namespace {

constexpr uint16_t kTemplateSet = 2;
constexpr uint16_t kOptionsTemplateSet = 3;

}  // namespace

// Parses the template records of one template or options template set.
// Shared with NetFlow v9 through the flags; returns false when the set is
// malformed (the rest of it is dropped). Templates go to the store, which
// creates the exporter's state for the first one it takes.
bool ParseTemplateSet(Cursor set, bool options, bool v9, const CollectorLimits& lim, int64_t now_ms,
                      const TemplateScope& scope, FlowStats& stats) {
  auto drop = [&stats](Drop d) { ++stats.dropped[static_cast<size_t>(d)]; };
  while (set.left() >= 4) {
    const uint16_t id = set.U16();
    const uint16_t count = set.U16();
    if (!v9 && count == 0) {
      // Withdrawal: of one template, or of every template of this kind.
      ExporterState* x = scope.store.FindExporter(scope.from);
      DomainState* d = TemplateStore::FindDomain(x, scope.domain, scope.version);
      const bool all = id == (options ? kOptionsTemplateSet : kTemplateSet);
      scope.store.Withdraw(x, d, id, all, options);
      ++stats.withdrawals;
      continue;
    }
    if (id < 256) { drop(Drop::kBadTemplate); return false; }
    Template t;
    t.options = options;
    t.learned_ms = now_ms;
    size_t scope_count = 0;
    size_t field_count = count;
    if (options) {
      if (v9) {
        // v9: the second word is the scope length in octets, then the option length.
        const uint16_t scope_len = count;
        const uint16_t option_len = set.U16();
        if (!set.ok || scope_len % 4 || option_len % 4) { drop(Drop::kBadTemplate); return false; }
        scope_count = scope_len / 4;
        field_count = scope_count + option_len / 4;
      } else {
        scope_count = set.U16();
        if (!set.ok || scope_count == 0 || scope_count > field_count) { drop(Drop::kBadTemplate); return false; }
      }
    }
    if (field_count == 0 || field_count > lim.fields_per_template) { drop(Drop::kBadTemplate); return false; }
    // Only as many fields as the set can hold are reserved for.
    if (field_count * 4 > set.left()) { drop(Drop::kLength); return false; }
    t.fields.reserve(field_count);
    for (size_t i = 0; i < field_count; ++i) {
      FieldSpec f;
      uint16_t raw = set.U16();
      f.length = set.U16();
      if (!v9 && (raw & 0x8000)) {
        f.enterprise = set.U32();
        raw &= 0x7fff;
      }
      if (!set.ok) { drop(Drop::kLength); return false; }
      f.id = raw;
      f.scope = i < scope_count;
      if (v9 && f.length == kVariableLength) { drop(Drop::kBadTemplate); return false; }
      t.min_length += f.length == kVariableLength ? 1 : f.length;
      t.fields.push_back(f);
    }
    // A record of no octets would let a data set loop for ever.
    if (t.min_length == 0) { drop(Drop::kBadTemplate); return false; }
    const Drop why = scope.store.Learn(scope.from, scope.domain, scope.version, id, std::move(t));
    if (why != Drop::kCount_) drop(why);
    else ++stats.templates;
    if (v9) {
      // v9 pads a template flowset to four octets; a few zero octets left
      // are that padding, not another template.
      if (set.left() < 4) break;
    }
  }
  return true;
}

// The template a data set names, when it is known and still alive; an
// expired one is forgotten here, so a lapsed exporter's data is refused
// as soon as it lapses, whatever the sweep's pace.
const Template* LiveTemplate(TemplateStore& store, ExporterState* x, DomainState* d, uint16_t id, int64_t now_ms,
                             int64_t lifetime_ms) {
  if (!d) return nullptr;
  auto it = d->templates.find(id);
  if (it == d->templates.end()) return nullptr;
  if (now_ms - it->second.learned_ms > lifetime_ms) {
    store.Forget(x, d, id);
    return nullptr;
  }
  return &it->second;
}

// Reads the records of one data set against its template.
void ParseDataSet(Cursor set, const Template& t, const DataScope& ds, FlowSink& sink, FlowStats& stats) {
  auto drop = [&stats](Drop d) { ++stats.dropped[static_cast<size_t>(d)]; };
  DomainState& dom = *ds.dom;
  while (set.left() >= t.min_length) {
    RecordValues v;
    if (!ReadRecord(t, set, &v)) {
      drop(Drop::kLength);
      return;
    }
    if (v.system_init_ms > 0) dom.system_init_ms = v.system_init_ms;
    if (t.options) {
      LearnOptions(v, ds.x, &dom, ds.store);
      continue;
    }
    v.rec.format = ds.format;
    v.rec.exporter = ds.from;
    v.rec.domain = ds.domain;
    int64_t base = ds.uptime_base_ms;
    if (ds.format == FlowFormat::kIpfix) base = dom.system_init_ms;
    const uint32_t rate = RateFor(v, dom);
    if (!PlausibleRate(rate, ds.lim)) { drop(Drop::kSamplingRate); continue; }
    FinishRecord(&v, rate, base, ds.export_ms);
    if (v.rec.application_id_length && !v.rec.application_name[0]) {
      auto it = dom.application_names.find(ApplicationKey(v.rec));
      if (it != dom.application_names.end()) v.rec.application_name = it->second;
    }
    const bool has_packets = v.has_packets || v.has_total_packets || v.has_post_packets;
    if (const Drop why = CheckCounts(v.rec, v.timed, has_packets, ds.lim); why != Drop::kCount_) {
      drop(why);
      continue;
    }
    ++stats.records;
    sink.OnFlow(v.rec);
  }
}

// The sets of one v9 or IPFIX message, after its header.
bool ParseSets(Cursor& msg, bool v9, const CollectorLimits& lim, int64_t now_ms, const TemplateScope& scope,
               DataScope ds, FlowSink& sink, FlowStats& stats) {
  auto drop = [&stats](Drop d) { ++stats.dropped[static_cast<size_t>(d)]; };
  const uint16_t template_set = v9 ? 0 : kTemplateSet;
  const uint16_t options_set = v9 ? 1 : kOptionsTemplateSet;
  ExporterState* x = scope.store.FindExporter(scope.from);
  DomainState* d = TemplateStore::FindDomain(x, scope.domain, scope.version);
  bool used = false;
  while (msg.left() >= 4) {
    const uint16_t set_id = msg.U16();
    const uint16_t set_len = msg.U16();
    if (set_len < 4 || set_len - 4u > msg.left()) { drop(Drop::kLength); return false; }
    Cursor set = msg.Sub(set_len - 4u);
    if (set_id == template_set || set_id == options_set) {
      ParseTemplateSet(set, set_id == options_set, v9, lim, now_ms, scope, stats);
      // Learning may have created the state, or made room elsewhere.
      x = scope.store.FindExporter(scope.from);
      d = TemplateStore::FindDomain(x, scope.domain, scope.version);
    } else if (set_id >= 256) {
      const Template* t = LiveTemplate(scope.store, x, d, set_id, now_ms, lim.template_lifetime_ms);
      if (!t) { drop(Drop::kNoTemplate); continue; }
      if (!used) {
        scope.store.Used(x);
        used = true;
      }
      ds.x = x;
      ds.dom = d;
      ParseDataSet(set, *t, ds, sink, stats);
    }
    // IPFIX sets 4 to 255 are reserved, v9 flowsets 2 to 255 too: skipped by their length.
  }
  return true;
}

void FlowCollector::DecodeIpfix(const Endpoint& from, const uint8_t* data, size_t len, int64_t now_ms,
                                FlowSink& sink) {
  Cursor msg(data, len);
  if (len < 16) { Count(Drop::kShort); return; }
  msg.U16();  // version
  const uint16_t msg_len = msg.U16();
  const uint32_t export_secs = msg.U32();
  msg.U32();  // sequence
  const uint32_t domain = msg.U32();
  if (msg_len < 16 || msg_len > len) { Count(Drop::kLength); return; }
  msg.end = data + msg_len;
  const int64_t export_ms = static_cast<int64_t>(export_secs) * 1000;
  const TemplateScope scope{*templates_, from, domain, 10};
  DataScope ds{*templates_, limits_, nullptr, nullptr, FlowFormat::kIpfix, from, domain, 0, export_ms};
  if (ParseSets(msg, false, limits_, now_ms, scope, ds, sink, stats_) && msg.left() != 0) Count(Drop::kLength);
}

}  // namespace nv::flows
