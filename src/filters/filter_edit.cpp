// SPDX-License-Identifier: GPL-3.0-or-later
#include "filters/filter_edit.h"

#include <cstdlib>
#include <cstring>

#include "base/ip_text.h"
#include "base/strings.h"

namespace nv {
namespace {

constexpr unsigned kStrBroadcast = 62798;
constexpr unsigned kStrMulticast = 62799;
constexpr unsigned kStrFirstType = 64007;  // bit n is 64007 + n
constexpr unsigned kStrTcp = 64008;
constexpr unsigned kStrNew = 64095;

std::string Dotted(uint32_t addr) {
  const auto* b = reinterpret_cast<const uint8_t*>(&addr);
  return Format("%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string WithoutComma(std::string s) {
  if (!s.empty() && s.back() == ',') s.pop_back();
  return s;
}

std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

// IPv6 text of a cell: an address or a prefix; "::" alone is no address,
// as 0.0.0.0 is none.
CellAddress ParseIpv6Cell(std::string_view text) {
  CellAddress c;
  c.family = kIpFamilyV6;
  if (!ParseIpv6Prefix(Trimmed(text), c.addr6, &c.prefix_len)) {
    c.state = CellState::kInvalid;
    return c;
  }
  c.state = c.prefix_len == 128 && IsIpv6Unspecified(c.addr6) ? CellState::kEmpty : CellState::kAddress;
  return c;
}

// atoi: leading blanks, a sign, digits up to the first other character.
long ReadNumber(const std::string& part) { return std::strtol(part.c_str(), nullptr, 10); }

}  // namespace

uint32_t ParseDottedAddress(std::string_view text) {
  text = text.substr(0, kDottedParseLimit);
  uint8_t octets[4] = {0, 0, 0, 0};
  int n = 0;
  size_t start = 0;
  while (start <= text.size() && n < 4) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!part.empty()) octets[n++] = static_cast<uint8_t>(ReadNumber(std::string(part)) & 0xFF);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  uint32_t addr;
  std::memcpy(&addr, octets, 4);
  return addr;
}

CellAddress ParseRangeCell(std::string_view text) {
  CellAddress c;
  if (text.find(Str(kStrBroadcast)) != std::string_view::npos) {
    c.state = CellState::kError;
    return c;
  }
  std::string_view t = text;
  const size_t open = t.find('(');
  if (t.find(Str(kStrMulticast)) != std::string_view::npos && open != std::string_view::npos) {
    // A group name: the address is the part in parentheses.
    const size_t close = t.find(')');
    std::string_view inner =
        close != std::string_view::npos && close > open ? t.substr(open + 1, close - open - 1) : t.substr(open + 1);
    if (inner.find(':') != std::string_view::npos) return ParseIpv6Cell(inner);
    c.addr = ParseDottedAddress(inner);
  } else {
    // An address, perhaps followed by ", name". A name with "Multicast" in it
    // but no parentheses is read the same way.
    if (t.empty()) return c;
    const size_t comma = t.find(',');
    if (comma != std::string_view::npos && comma > 0) t = t.substr(0, comma);
    if (t.find(':') != std::string_view::npos) return ParseIpv6Cell(t);
    if (t.size() < 2 || t.find('.', 1) == std::string_view::npos) return c;
    c.addr = ParseDottedAddress(t);
  }
  c.state = c.addr != 0 ? CellState::kAddress : CellState::kEmpty;
  return c;
}

std::string MulticastCellName(const std::string& name) { return name + " " + Str(kStrMulticast); }

std::string RangeCellText(uint32_t addr, const std::string& cast_name, const std::string& host_name) {
  if (addr == 0) return std::string();
  if (!cast_name.empty()) return cast_name + " (" + Dotted(addr) + ")";
  if (!host_name.empty()) return Dotted(addr) + ", " + host_name;
  return Dotted(addr);
}

std::string KnownMulticastText(const std::string& name, uint32_t addr) {
  return name + " " + Str(kStrMulticast) + " (" + Dotted(addr) + ")";
}

std::string KnownHostText(uint32_t addr, const std::string& name) {
  return name.empty() ? Dotted(addr) : Dotted(addr) + ", " + name;
}

RangeRow Ipv6RangeCellTexts(const Ipv6AddressRange& r) {
  const int len = Ipv6RangePrefixLength(r);
  if (len == 128) return {Ipv6Text(r.From), std::string()};
  if (len >= 0) return {Ipv6Text(r.From) + "/" + std::to_string(len), std::string()};
  return {Ipv6Text(r.From), Ipv6Text(r.To)};
}

namespace {

bool Unusable(const CellAddress& c) { return c.state == CellState::kError || c.state == CellState::kInvalid; }

}  // namespace

void StoreAddressRows(FilterContent& f, bool inclusive, const std::vector<RangeRow>& rows) {
  std::memset(f.Ranges, 0, sizeof f.Ranges);
  std::memset(&f.Ipv6, 0, sizeof f.Ipv6);
  f.FilterMode = inclusive ? kFilterInclusive : kFilterExclusiveWritten;
  int n4 = 0, n6 = 0;
  for (const RangeRow& row : rows) {
    if (n4 + n6 >= kMaxFilterRanges) break;
    CellAddress from = ParseRangeCell(row.from);
    CellAddress to = ParseRangeCell(row.to);
    if (Unusable(from) || Unusable(to)) continue;
    if (from.state == CellState::kEmpty && to.state == CellState::kAddress) std::swap(from, to);
    if (from.state != CellState::kAddress) continue;
    const bool has_to = to.state == CellState::kAddress;
    if (has_to && to.family != from.family) continue;
    if (from.family == kIpFamilyV6) {
      Ipv6AddressRange r = Ipv6PrefixRange(from.addr6, from.prefix_len);
      if (has_to) {
        const Ipv6AddressRange t = Ipv6PrefixRange(to.addr6, to.prefix_len);
        if (std::memcmp(t.From, r.From, 16) < 0) std::memcpy(r.From, t.From, 16);
        if (std::memcmp(t.To, r.To, 16) > 0) std::memcpy(r.To, t.To, 16);
      }
      f.Ipv6.Ranges[n6++] = r;
      continue;
    }
    if (has_to && AddrToKey(to.addr) < AddrToKey(from.addr)) std::swap(from, to);
    f.Ranges[n4++] = MakeRange(from.addr, has_to ? to.addr : 0);
  }
  f.RangeCount = static_cast<uint16_t>(n4);
  f.Ipv6.RangeCount = static_cast<uint16_t>(n6);
}

RowCheck CheckRangeRow(const RangeRow& row) {
  const CellAddress from = ParseRangeCell(row.from);
  const CellAddress to = ParseRangeCell(row.to);
  if (from.state == CellState::kInvalid) return {RowProblem::kBadIpv6, 0};
  if (to.state == CellState::kInvalid) return {RowProblem::kBadIpv6, 1};
  if (from.state == CellState::kAddress && to.state == CellState::kAddress && from.family != to.family)
    return {RowProblem::kMixedFamilies, 1};
  return {};
}

std::string ProtocolChildLabel(int k) {
  if (k < 0 || k >= kProtocolChildren) return std::string();
  return WithoutComma(Str(kStrFirstType + kProtocolChildFirstBit + static_cast<unsigned>(k)));
}

std::string ProtocolRootLabel() { return WithoutComma(Str(kStrTcp)); }

bool ProtocolChildChecked(uint32_t mask, int k) {
  return k >= 0 && k < kProtocolChildren && (mask & (1u << (kProtocolChildFirstBit + k))) != 0;
}

uint32_t ProtocolMaskFromChecks(const std::vector<bool>& checked) {
  uint32_t mask = 0;
  for (int k = 0; k < kProtocolChildren && k < static_cast<int>(checked.size()); ++k)
    if (checked[k]) mask |= 1u << (kProtocolChildFirstBit + k);
  if (mask & (1u << kOthersBit)) mask |= 0x7;  // IP, TCP and UDP
  return mask;
}

// ---------------------------------------------------------------- editor

FilterProfileEditor::FilterProfileEditor(FilterProfileList list, uint32_t current) : list_(std::move(list)) {
  if (list_.profiles.empty()) list_ = BuiltinFilterProfiles();
  if (list_.profiles.size() > kMaxFilterProfiles) list_.profiles.resize(kMaxFilterProfiles);
  if (list_.next == 0) list_.next = static_cast<uint32_t>(list_.profiles.size());
  selected_ = current < list_.profiles.size() ? current : 0;
}

void FilterProfileEditor::Select(uint32_t i) {
  if (i < list_.profiles.size()) selected_ = i;
}

ProfileEditResult FilterProfileEditor::Rename(const std::string& name) {
  if (selected_ == 0) return ProfileEditResult::kReadOnly;
  list_.profiles[selected_].name = name.substr(0, kFilterNameSize - 1);
  return ProfileEditResult::kDone;
}

ProfileEditResult FilterProfileEditor::AddNew() {
  if (list_.profiles.size() >= kMaxFilterProfiles) return ProfileEditResult::kLimit;
  FilterProfile p{Format(Str(kStrNew).c_str(), static_cast<int>(list_.next)), list_.profiles[selected_].content,
                  list_.profiles[selected_].segments};
  ++list_.next;
  list_.profiles.push_back(std::move(p));
  selected_ = static_cast<uint32_t>(list_.profiles.size() - 1);
  return ProfileEditResult::kDone;
}

ProfileEditResult FilterProfileEditor::CanDelete() const {
  return selected_ == 0 ? ProfileEditResult::kNotDeletable : ProfileEditResult::kDone;
}

void FilterProfileEditor::DeleteSelected() {
  if (selected_ == 0) return;
  list_.profiles.erase(list_.profiles.begin() + selected_);
  if (selected_ >= list_.profiles.size()) selected_ = static_cast<uint32_t>(list_.profiles.size() - 1);
}

}  // namespace nv
