#include "filters/filter_profile.h"

#include <algorithm>
#include <cstring>

#include "base/ini_store.h"
#include "base/strings.h"

namespace nv {
namespace {

constexpr unsigned kStrNone = 64093;
constexpr unsigned kStrDefault = 64094;

// Ranges the record can hold, whatever its count claims.
int UsedRanges(const FilterContent& f) { return std::min<int>(f.RangeCount, kMaxFilterRanges); }

bool InRange(const AddressRange& r, uint32_t x) {
  if (r.ToKey == 0) return x == r.FromKey;
  return r.FromKey <= x && x <= r.ToKey;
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
    FilterContent c;
    if (ini.GetStruct(SectionName(i), "Content", &c, sizeof c)) p.content = c;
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
    ini.SetStruct(SectionName(i), "Content", &p.content, sizeof p.content);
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
  if (!ini.GetStruct(SectionName(index), "Content", &c, sizeof c)) return false;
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
    return n > 0;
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
  if (f.FilterMode == kFilterInclusive) return n > 0 && !inside;
  return inside;
}

}  // namespace nv
