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
// malformed (the rest of it is dropped).
bool ParseTemplateSet(Cursor set, bool options, bool v9, const CollectorLimits& lim, int64_t now_ms,
                      DomainState& dom, TemplateStore& store, FlowStats& stats) {
  auto drop = [&stats](Drop d) { ++stats.dropped[static_cast<size_t>(d)]; };
  while (set.left() >= 4) {
    const uint16_t id = set.U16();
    const uint16_t count = set.U16();
    if (!v9 && count == 0) {
      // Withdrawal: of one template, or of every template of this kind.
      if (id == (options ? kOptionsTemplateSet : kTemplateSet)) {
        for (auto it = dom.templates.begin(); it != dom.templates.end();) {
          if (it->second.options == options) {
            it = dom.templates.erase(it);
            store.Removed();
          } else {
            ++it;
          }
        }
      } else if (auto it = dom.templates.find(id); it != dom.templates.end()) {
        dom.templates.erase(it);
        store.Removed();
      }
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
    auto it = dom.templates.find(id);
    if (it == dom.templates.end()) {
      if (dom.templates.size() >= lim.templates_per_domain || store.total() >= lim.templates_total) {
        drop(Drop::kLimit);
        continue;
      }
      dom.templates.emplace(id, std::move(t));
      store.Added();
    } else {
      it->second = std::move(t);
    }
    ++stats.templates;
    if (v9) {
      // v9 pads a template flowset to four octets; a few zero octets left
      // are that padding, not another template.
      if (set.left() < 4) break;
    }
  }
  return true;
}

// Reads the records of one data set against its template.
void ParseDataSet(Cursor set, const Template& t, DomainState& dom, FlowFormat format, const Endpoint& from,
                  uint32_t domain, int64_t uptime_base_ms, int64_t export_ms, FlowSink& sink, FlowStats& stats) {
  while (set.left() >= t.min_length) {
    RecordValues v;
    if (!ReadRecord(t, set, &v)) {
      ++stats.dropped[static_cast<size_t>(Drop::kLength)];
      return;
    }
    if (v.system_init_ms > 0) dom.system_init_ms = v.system_init_ms;
    if (t.options) {
      LearnOptions(v, &dom);
      continue;
    }
    v.rec.format = format;
    v.rec.exporter = from;
    v.rec.domain = domain;
    int64_t base = uptime_base_ms;
    if (format == FlowFormat::kIpfix) base = dom.system_init_ms;
    FinishRecord(&v, RateFor(v, dom), base, export_ms);
    ++stats.records;
    sink.OnFlow(v.rec);
  }
}

// Forgets templates that were not refreshed within their lifetime.
void ExpireTemplates(DomainState& dom, TemplateStore& store, int64_t now_ms, int64_t lifetime_ms) {
  for (auto it = dom.templates.begin(); it != dom.templates.end();) {
    if (now_ms - it->second.learned_ms > lifetime_ms) {
      it = dom.templates.erase(it);
      store.Removed();
    } else {
      ++it;
    }
  }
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
  DomainState& dom = templates_->Domain({from, domain, 10});
  ExpireTemplates(dom, *templates_, now_ms, limits_.template_lifetime_ms);
  while (msg.left() >= 4) {
    const uint16_t set_id = msg.U16();
    const uint16_t set_len = msg.U16();
    if (set_len < 4 || set_len - 4u > msg.left()) { Count(Drop::kLength); return; }
    Cursor set = msg.Sub(set_len - 4u);
    if (set_id == kTemplateSet || set_id == kOptionsTemplateSet) {
      ParseTemplateSet(set, set_id == kOptionsTemplateSet, false, limits_, now_ms, dom, *templates_, stats_);
    } else if (set_id >= 256) {
      auto it = dom.templates.find(set_id);
      if (it == dom.templates.end()) { Count(Drop::kNoTemplate); continue; }
      ParseDataSet(set, it->second, dom, FlowFormat::kIpfix, from, domain, 0, export_ms, sink, stats_);
    }
    // Sets 4 to 255 are reserved: skipped by their length.
  }
  if (msg.left() != 0) Count(Drop::kLength);
}

}  // namespace nv::flows
