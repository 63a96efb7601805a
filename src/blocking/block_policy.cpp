#include "blocking/block_policy.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/ini_store.h"
#include "base/strings.h"

namespace nv {

void BlockProfileList::Load(const std::string& path) {
  profiles.clear();
  IniFile ini(path);
  ini.Load();
  next = ini.GetInt("General", "Next", 0);
  uint32_t count = ini.GetInt("General", "Count", 0);
  if (count > kMaxProfiles) count = kMaxProfiles;
  for (uint32_t i = 0; i < count; ++i) {
    std::string sec = "Block" + std::to_string(i);
    BlockProfile p;
    p.name = ini.GetString(sec, "Name", "", 128);
    if (!ini.GetStruct(sec, "Content", &p.rules, sizeof p.rules)) std::memset(&p.rules, 0, sizeof p.rules);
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
  if (next == 0) next = static_cast<uint32_t>(profiles.size());
}

bool BlockProfileList::Save(const std::string& path) const {
  IniFile ini(path);
  ini.SetInt("General", "Count", static_cast<uint32_t>(profiles.size()));
  ini.SetInt("General", "Next", next);
  for (size_t i = 0; i < profiles.size(); ++i) {
    std::string sec = "Block" + std::to_string(i);
    ini.Set(sec, "Name", profiles[i].name);
    ini.SetStruct(sec, "Content", &profiles[i].rules, sizeof(BlockRuleSet));
  }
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

bool LoadActiveRules(const std::string& block_ini, uint32_t index, BlockRuleSet* out) {
  IniFile ini(block_ini);
  if (!ini.Load()) return false;
  if (index == 0 || index >= ini.GetInt("General", "Count", 0)) return false;
  return ini.GetStruct("Block" + std::to_string(index), "Content", out, sizeof *out);
}

bool ParseAddressCell(const std::string& text, uint8_t out[4]) {
  std::string t = text.substr(0, text.find(','));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = t.find_first_not_of(" \t");
  if (b == std::string::npos) return false;
  t = t.substr(b);
  in_addr a;
  if (inet_pton(AF_INET, t.c_str(), &a) != 1) return false;
  std::memcpy(out, &a, 4);
  return true;
}

}  // namespace nv
