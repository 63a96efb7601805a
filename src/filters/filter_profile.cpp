// SPDX-License-Identifier: GPL-3.0-or-later
#include "filters/filter_profile.h"

#include <algorithm>
#include <cstring>

#include "base/ini_store.h"
#include "base/ip_text.h"
#include "base/strings.h"

namespace nv {
namespace {

constexpr unsigned kStrNone = 64093;
constexpr unsigned kStrDefault = 64094;

constexpr const char* kKeyContent = "Content";
constexpr const char* kKeyIpv6 = "Ipv6Ranges";

// Ranges the record can hold, whatever its count claims.
int UsedRanges(const FilterContent& f) { return std::min<int>(f.RangeCount, kMaxFilterRanges); }
int UsedIpv6Ranges(const FilterContent& f) { return std::min<int>(f.Ipv6.RangeCount, kMaxFilterRanges); }
int AllRanges(const FilterContent& f) { return UsedRanges(f) + UsedIpv6Ranges(f); }

bool InRange(const AddressRange& r, uint32_t x) {
  if (r.ToKey == 0) return x == r.FromKey;
  return r.FromKey <= x && x <= r.ToKey;
}

bool InRange(const Ipv6AddressRange& r, const uint8_t* x) {
  return std::memcmp(r.From, x, 16) <= 0 && std::memcmp(x, r.To, 16) <= 0;
}
bool IsSingle(const Ipv6AddressRange& r) { return std::memcmp(r.From, r.To, 16) == 0; }

uint32_t KeyOf(const uint8_t* a) {
  uint32_t v;
  std::memcpy(&v, a, 4);
  return AddrToKey(v);
}

std::string SectionName(size_t i) { return "Filter" + std::to_string(i); }

// Room for a few hundred segments in one value.
constexpr size_t kMaxSegmentsValue = 16384;

bool CleanSegment(const std::string& t) {
  if (t.empty() || t.size() > 64) return false;
  for (unsigned char c : t)
    if (c < 0x20 || c == ',' || c == 0x7f) return false;
  return true;
}

// A profile's rules from its section: "Content" and, when present,
// "Ipv6Ranges". A damaged key of either kind fails the whole profile, so
// that a window never runs half a filter.
bool ReadContent(const IniFile& ini, const std::string& section, FilterContent& out) {
  FilterContent c = InitialFilterContent();
  if (!ini.GetStruct(section, kKeyContent, &c, kFilterContentRecordSize)) return false;
  if (ini.Get(section, kKeyIpv6) && !ini.GetStruct(section, kKeyIpv6, &c.Ipv6, sizeof c.Ipv6)) return false;
  out = c;
  return true;
}

}  // namespace

FilterContent InitialFilterContent() {
  FilterContent c;
  std::memset(&c, 0, sizeof c);
  c.ProtocolMask = 0xFFFFFFFFu;
  return c;
}

FilterContent BuiltinFilterContent() { return InitialFilterContent(); }

uint32_t AddrToKey(uint32_t net_order) { return __builtin_bswap32(net_order); }
uint32_t KeyToAddr(uint32_t key) { return __builtin_bswap32(key); }

AddressRange MakeRange(uint32_t from_net, uint32_t to_net) {
  return AddressRange{from_net, to_net, AddrToKey(from_net), AddrToKey(to_net)};
}

Ipv6AddressRange MakeIpv6Range(const uint8_t from[16], const uint8_t to[16]) {
  Ipv6AddressRange r;
  std::memcpy(r.From, from, 16);
  std::memcpy(r.To, to, 16);
  return r;
}

Ipv6AddressRange Ipv6PrefixRange(const uint8_t addr[16], int len) {
  len = std::clamp(len, 0, 128);
  Ipv6AddressRange r;
  for (int i = 0; i < 16; ++i) {
    const int bits = std::clamp(len - 8 * i, 0, 8);
    const uint8_t mask = static_cast<uint8_t>(0xFF00u >> bits);
    r.From[i] = addr[i] & mask;
    r.To[i] = addr[i] | static_cast<uint8_t>(~mask);
  }
  return r;
}

int Ipv6RangePrefixLength(const Ipv6AddressRange& r) {
  // The ends agree on the prefix bits; below them From is all zeros and To all ones.
  int len = 0;
  while (len < 128) {
    const int byte = len / 8, bit = 7 - len % 8;
    if (((r.From[byte] ^ r.To[byte]) >> bit & 1) != 0) break;
    ++len;
  }
  const Ipv6AddressRange block = Ipv6PrefixRange(r.From, len);
  return std::memcmp(&block, &r, sizeof r) == 0 ? len : -1;
}

FilterProfileList BuiltinFilterProfiles() {
  FilterProfileList l;
  l.next = 1;
  l.profiles.push_back({Str(kStrNone), BuiltinFilterContent(), {}});
  l.profiles.push_back({Str(kStrDefault), BuiltinFilterContent(), {}});
  return l;
}

FilterProfileList LoadFilterProfiles(const std::string& path) {
  IniFile ini(path);
  ini.Load();
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count == 0) return BuiltinFilterProfiles();
  count = std::min<uint32_t>(count, kMaxFilterProfiles);
  FilterProfileList l;
  l.next = ini.GetInt("General", "Next", 0);
  if (l.next == 0) l.next = count;
  for (uint32_t i = 0; i < count; ++i) {
    FilterProfile p{ini.GetString(SectionName(i), "Name", "", kFilterNameSize), InitialFilterContent(), {}};
    ReadContent(ini, SectionName(i), p.content);
    p.segments = SplitSegments(ini.GetString(SectionName(i), "Segments", "", kMaxSegmentsValue));
    l.profiles.push_back(std::move(p));
  }
  return l;
}

bool SaveFilterProfiles(const std::string& path, const FilterProfileList& list) {
  IniFile ini(path);
  ini.Load();
  // Profiles beyond the new count must not survive a deletion.
  for (const std::string& s : ini.Sections()) {
    if (s.size() > 6 && std::equal(s.begin(), s.begin() + 6, "Filter",
                                   [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
      ini.DeleteSection(s);
  }
  size_t n = std::min(list.profiles.size(), kMaxFilterProfiles);
  ini.SetInt("General", "Count", static_cast<uint32_t>(n));
  ini.SetInt("General", "Next", list.next);
  for (size_t i = 0; i < n; ++i) {
    const FilterProfile& p = list.profiles[i];
    ini.Set(SectionName(i), "Name", p.name.substr(0, kFilterNameSize - 1));
    ini.SetStruct(SectionName(i), kKeyContent, &p.content, kFilterContentRecordSize);
    // Only profiles with IPv6 ranges get the key: the others stay as older
    // versions wrote them.
    if (p.content.Ipv6.RangeCount != 0) ini.SetStruct(SectionName(i), kKeyIpv6, &p.content.Ipv6, sizeof p.content.Ipv6);
    if (!p.segments.empty()) ini.Set(SectionName(i), "Segments", JoinSegments(p.segments));
  }
  return ini.Save();
}

std::string JoinSegments(const std::vector<std::string>& segments) {
  std::string v;
  for (const std::string& t : segments) {
    if (!CleanSegment(t)) continue;
    if (!v.empty()) v += ", ";
    v += t;
  }
  return v;
}

std::vector<std::string> SplitSegments(const std::string& value) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= value.size()) {
    size_t comma = value.find(',', at);
    if (comma == std::string::npos) comma = value.size();
    std::string t = value.substr(at, comma - at);
    const size_t a = t.find_first_not_of(' '), b = t.find_last_not_of(' ');
    t = a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    if (CleanSegment(t) && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
    at = comma + 1;
  }
  return out;
}

bool LoadWindowFilter(const std::string& path, uint32_t index, std::string& name, FilterContent& content) {
  std::vector<std::string> segments;
  return LoadWindowFilter(path, index, name, content, segments);
}

bool LoadWindowFilter(const std::string& path, uint32_t index, std::string& name, FilterContent& content,
                      std::vector<std::string>& segments) {
  if (index == 0) return false;
  IniFile ini(path);
  if (!ini.Load()) return false;
  if (ini.GetInt("General", "Count", 0) <= index) return false;
  FilterContent c;
  if (!ReadContent(ini, SectionName(index), c)) return false;
  name = ini.GetString(SectionName(index), "Name", "", kFilterNameSize);
  content = c;
  segments = SplitSegments(ini.GetString(SectionName(index), "Segments", "", kMaxSegmentsValue));
  return true;
}

bool DisplayFilterTest(const FilterContent& f, uint32_t d, uint32_t s, uint16_t flags) {
  if ((flags & (f.ProtocolMask & 0xFFFFu)) == 0) return true;
  const int n = UsedRanges(f);
  if (f.FilterMode == kFilterInclusive) {
    for (int k = 0; k < n; ++k)
      if (InRange(f.Ranges[k], d) || InRange(f.Ranges[k], s)) return false;
    return AllRanges(f) > 0;
  }
  for (int k = 0; k < n; ++k) {
    const AddressRange& r = f.Ranges[k];
    if (r.ToKey == 0) {
      if (d == r.FromKey || s == r.FromKey) return true;
    } else if (InRange(r, d) && InRange(r, s)) {
      return true;
    }
  }
  return false;
}

bool DisplayFilterTest(const FilterContent& f, uint32_t x, uint16_t flags) {
  if ((flags & (f.ProtocolMask & 0xFFFFu)) == 0) return true;
  const int n = UsedRanges(f);
  bool inside = false;
  for (int k = 0; k < n && !inside; ++k) inside = InRange(f.Ranges[k], x);
  if (f.FilterMode == kFilterInclusive) return AllRanges(f) > 0 && !inside;
  return inside;
}

// IPv6 follows the IPv4 rules: inclusive shows a pair one of whose
// addresses some range holds; exclusive hides a pair that a single address
// names on either side, or that a range holds on both.
bool DisplayFilterTest(const FilterContent& f, uint8_t family, const uint8_t* d, const uint8_t* s, uint16_t flags) {
  if (family != kIpFamilyV6) return DisplayFilterTest(f, KeyOf(d), KeyOf(s), flags);
  if ((flags & (f.ProtocolMask & 0xFFFFu)) == 0) return true;
  const int n = UsedIpv6Ranges(f);
  if (f.FilterMode == kFilterInclusive) {
    for (int k = 0; k < n; ++k)
      if (InRange(f.Ipv6.Ranges[k], d) || InRange(f.Ipv6.Ranges[k], s)) return false;
    return AllRanges(f) > 0;
  }
  for (int k = 0; k < n; ++k) {
    const Ipv6AddressRange& r = f.Ipv6.Ranges[k];
    if (IsSingle(r) ? InRange(r, d) || InRange(r, s) : InRange(r, d) && InRange(r, s)) return true;
  }
  return false;
}

bool DisplayFilterTest(const FilterContent& f, uint8_t family, const uint8_t* x, uint16_t flags) {
  if (family != kIpFamilyV6) return DisplayFilterTest(f, KeyOf(x), flags);
  if ((flags & (f.ProtocolMask & 0xFFFFu)) == 0) return true;
  const int n = UsedIpv6Ranges(f);
  bool inside = false;
  for (int k = 0; k < n && !inside; ++k) inside = InRange(f.Ipv6.Ranges[k], x);
  if (f.FilterMode == kFilterInclusive) return AllRanges(f) > 0 && !inside;
  return inside;
}

}  // namespace nv
