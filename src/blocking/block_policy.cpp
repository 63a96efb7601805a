// SPDX-License-Identifier: GPL-3.0-or-later
#include "blocking/block_policy.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/ini_store.h"
#include "base/ip_text.h"
#include "base/strings.h"

namespace nv {
namespace {

bool InUse(uint16_t direction) { return direction >= 1 && direction <= 3; }

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

constexpr const char* kDirectionsKey = "Directions";

bool OriginalRule(const BlockRule& r) {
  return AllZero(r.address, 4) && r.direction == 0 && (r.Port != 0 || r.ScheduleId != 0);
}

// The original program keeps no address or direction: every rule of its
// files has those bytes zero, and an untouched row is all zero. A file
// with no address or direction anywhere, no IPv6 rows and no Directions
// key is one of its files. (This program marks the one file of its own
// that would read the same: no row in use, yet a service or schedule in one.)
bool OriginalLayout(const IniFile& ini) {
  if (ini.Get("General", kDirectionsKey)) return false;
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count > BlockProfileList::kMaxProfiles) count = BlockProfileList::kMaxProfiles;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string sec = "Block" + std::to_string(i);
    if (ini.Get(sec, "Content6")) return false;
    BlockRuleSet rules;
    if (!ini.GetStruct(sec, "Content", &rules, sizeof rules)) continue;
    for (const BlockRule& r : rules.rules)
      if (!AllZero(r.address, 4) || r.direction != 0) return false;
  }
  return true;
}

// A section's rules: Content, then the IPv6 rows of Content6 over them. An
// entry of Content6 that is not in use, or names no address, is left out:
// the row stays as Content has it.
// In an original file a row with a service or schedule is a rule for every
// address, both ways.
bool ReadRules(const IniFile& ini, const std::string& sec, bool original, BlockRuleSet* rules,
               BlockAddress6Set* address6) {
  if (address6) std::memset(address6, 0, sizeof *address6);
  if (!ini.GetStruct(sec, "Content", rules, sizeof *rules)) {
    std::memset(rules, 0, sizeof *rules);
    return false;
  }
  if (original) {
    for (BlockRule& r : rules->rules)
      if (OriginalRule(r)) r.direction = static_cast<uint16_t>(BlockDirection::kBoth);
    return true;
  }
  if (!address6) return true;
  BlockRuleSet6 six;
  if (!ini.GetStruct(sec, "Content6", &six, sizeof six)) return true;
  for (int r = 0; r < 64; ++r) {
    const BlockRule6& e = six.rules[r];
    if (!InUse(e.direction) || AllZero(e.address, 16)) continue;
    std::memcpy(address6->address[r], e.address, 16);
    std::memset(rules->rules[r].address, 0, 4);
    rules->rules[r].direction = e.direction;
  }
  return true;
}

void WriteRules(IniFile& ini, const std::string& sec, const BlockRuleSet& rules, const BlockAddress6Set& address6) {
  BlockRuleSet out = rules;
  BlockRuleSet6 six{};
  bool any6 = false;
  for (int r = 0; r < 64; ++r) {
    if (!address6.Names(r)) continue;
    any6 = true;
    std::memcpy(six.rules[r].address, address6.address[r], 16);
    six.rules[r].direction = rules.rules[r].direction;
    std::memset(out.rules[r].address, 0, 4);
    out.rules[r].direction = 0;
  }
  ini.SetStruct(sec, "Content", &out, sizeof out);
  // Files without IPv6 rows stay as they always were.
  if (any6) ini.SetStruct(sec, "Content6", &six, sizeof six);
}

}  // namespace

bool BlockAddress6Set::Names(int row) const {
  return row >= 0 && row < 64 && !AllZero(address[row], 16);
}

BlockRuleAddress RuleAddressOf(const BlockRuleSet& rules, const BlockAddress6Set& address6, int row) {
  BlockRuleAddress a;
  if (row < 0 || row >= 64) return a;
  if (address6.Names(row)) {
    a.family = kIpFamilyV6;
    std::memcpy(a.address, address6.address[row], 16);
  } else if (!AllZero(rules.rules[row].address, 4)) {
    a.family = kIpFamilyV4;
    std::memcpy(a.address, rules.rules[row].address, 4);
  }
  return a;
}

void SetRuleAddress(BlockRuleSet& rules, BlockAddress6Set& address6, int row, const BlockRuleAddress& a) {
  if (row < 0 || row >= 64) return;
  std::memset(rules.rules[row].address, 0, 4);
  std::memset(address6.address[row], 0, 16);
  if (a.family == kIpFamilyV6)
    std::memcpy(address6.address[row], a.address, 16);
  else if (a.family == kIpFamilyV4)
    std::memcpy(rules.rules[row].address, a.address, 4);
}

void BlockProfileList::Load(const std::string& path) {
  profiles.clear();
  IniFile ini(path);
  ini.Load();
  next = ini.GetInt("General", "Next", 0);
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count > kMaxProfiles) count = kMaxProfiles;
  const bool original = OriginalLayout(ini);
  for (uint32_t i = 0; i < count; ++i) {
    std::string sec = "Block" + std::to_string(i);
    BlockProfile p;
    p.name = ini.GetString(sec, "Name", "", 128);
    ReadRules(ini, sec, original, &p.rules, &p.address6);
    profiles.push_back(std::move(p));
  }
  if (profiles.empty()) {
    profiles.push_back({Str(64093), {}});
    profiles.push_back({Str(64094), {}});
    next = 1;
  }
  // Profile 0 is always "None" with no rules, whatever the file says.
  profiles[0].name = Str(64093);
  std::memset(&profiles[0].rules, 0, sizeof profiles[0].rules);
  std::memset(&profiles[0].address6, 0, sizeof profiles[0].address6);
  if (next == 0) next = static_cast<uint32_t>(profiles.size());
}

bool BlockProfileList::Save(const std::string& path) const {
  IniFile ini(path);
  ini.SetInt("General", "Count", static_cast<uint32_t>(profiles.size()));
  ini.SetInt("General", "Next", next);
  for (size_t i = 0; i < profiles.size(); ++i) {
    std::string sec = "Block" + std::to_string(i);
    ini.Set(sec, "Name", profiles[i].name);
    WriteRules(ini, sec, profiles[i].rules, profiles[i].address6);
  }
  // Rows not in use that still hold a service or schedule, and no row in
  // use: the file would read as an original one, whose such rows block.
  bool in_use = false, ambiguous = false;
  for (const BlockProfile& p : profiles)
    for (int r = 0; r < 64; ++r) {
      in_use = in_use || !AllZero(p.rules.rules[r].address, 4) || p.rules.rules[r].direction != 0 ||
               p.address6.Names(r);
      ambiguous = ambiguous || OriginalRule(p.rules.rules[r]);
    }
  if (ambiguous && !in_use) ini.SetInt("General", kDirectionsKey, 1);
  return ini.Save();
}

BlockProfileList::Result BlockProfileList::New(int* new_index) {
  if (static_cast<int>(profiles.size()) >= kMaxProfiles) return Result::kLimit;
  BlockProfile p;
  p.name = Format(Str(64095).c_str(), static_cast<int>(next));
  ++next;
  profiles.push_back(std::move(p));
  if (new_index) *new_index = static_cast<int>(profiles.size()) - 1;
  return Result::kOk;
}

BlockProfileList::Result BlockProfileList::Delete(int index, int* selected) {
  if (index <= 0) return Result::kNotDeletable;
  if (index >= static_cast<int>(profiles.size())) return Result::kOk;
  profiles.erase(profiles.begin() + index);
  if (selected) *selected = index >= static_cast<int>(profiles.size()) ? index - 1 : index;
  return Result::kOk;
}

BlockProfileList::Result BlockProfileList::Rename(int index, const std::string& name) {
  if (index == 0) return Result::kNotModifiable;
  if (index < 0 || index >= static_cast<int>(profiles.size())) return Result::kOk;
  profiles[static_cast<size_t>(index)].name = name.substr(0, 127);
  return Result::kOk;
}

int BlockProfileList::ClampIndex(int index) const {
  return index < 0 || index >= static_cast<int>(profiles.size()) ? 0 : index;
}

bool LoadActiveRules(const std::string& block_ini, uint32_t index, BlockRuleSet* out, BlockAddress6Set* address6) {
  if (address6) std::memset(address6, 0, sizeof *address6);
  IniFile ini(block_ini);
  if (!ini.Load()) return false;
  if (index == 0 || index >= ini.GetInt("General", "Count", 0)) return false;
  return ReadRules(ini, "Block" + std::to_string(index), OriginalLayout(ini), out, address6);
}

namespace {
// The cell's text up to its first ',', without the blanks around it.
std::string AddressPart(const std::string& text) {
  std::string t = text.substr(0, text.find(','));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = t.find_first_not_of(" \t");
  return b == std::string::npos ? std::string() : t.substr(b);
}
}  // namespace

bool ParseAddressCell(const std::string& text, uint8_t out[4]) {
  std::string t = AddressPart(text);
  in_addr a;
  if (t.empty() || inet_pton(AF_INET, t.c_str(), &a) != 1) return false;
  std::memcpy(out, &a, 4);
  return true;
}

bool ParseAddressCell(const std::string& text, BlockRuleAddress* out) {
  BlockRuleAddress a;
  std::string t = AddressPart(text);
  if (t.empty()) return false;
  if (inet_pton(AF_INET, t.c_str(), a.address) == 1) {
    a.family = kIpFamilyV4;
  } else if (ParseIpv6(t, a.address)) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a.address, kMapped, 12) == 0) {
      std::memmove(a.address, a.address + 12, 4);
      std::memset(a.address + 4, 0, 12);
      a.family = kIpFamilyV4;
    } else {
      a.family = kIpFamilyV6;
    }
  } else {
    return false;
  }
  if (AllZero(a.address, 16)) a.family = 0;
  *out = a;
  return true;
}

std::string RuleAddressText(const BlockRuleAddress& a) { return a.family ? IpText(a.family, a.address) : std::string(); }

}  // namespace nv
