// SPDX-License-Identifier: GPL-3.0-or-later
#include "blocking/block_log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/ini_store.h"
#include "base/ip_text.h"

namespace nv {
namespace {

constexpr const char* kIpv6Section = "IPv6";

#pragma pack(push, 1)
struct StoredIpv6Addresses {
  uint8_t src_ip[16];
  uint8_t dst_ip[16];
};
static_assert(sizeof(StoredIpv6Addresses) == 32);
#pragma pack(pop)

}  // namespace

std::vector<BlockRecord> TakeBlockPoll(const uint8_t* buffer, uint32_t size, int32_t stamp) {
  std::vector<BlockRecord> out;
  if (!buffer || size < 4) return out;
  uint32_t n;
  std::memcpy(&n, buffer, 4);
  // Never trust the count beyond what the buffer holds.
  uint32_t fit = (size - 4) / sizeof(BlockPollRecord);
  if (n > fit) n = fit;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    BlockPollRecord p;
    std::memcpy(&p, buffer + 4 + i * sizeof p, sizeof p);
    BlockRecord r{};
    r.family = p.family == kIpFamilyV6 ? kIpFamilyV6 : kIpFamilyV4;
    const size_t len = r.family == kIpFamilyV6 ? 16 : 4;
    std::memcpy(r.src_ip, p.src_ip, len);
    std::memcpy(r.dst_ip, p.dst_ip, len);
    r.src_port = p.src_port;
    r.dst_port = p.dst_port;
    r.TimeStamp = stamp;
    out.push_back(r);
  }
  return out;
}

std::vector<BlockRecord> LoadBlockLog(const std::string& path, std::vector<size_t>* bad_rows) {
  std::vector<BlockRecord> rows;
  IniFile ini(path);
  if (!ini.Load()) return rows;
  uint32_t count = ini.GetInt("General", "Count", 0);
  // The keys the file holds, by number (a damaged file may claim far more
  // rows than it has).
  std::vector<std::pair<uint32_t, std::string>> present;
  for (const std::string& k : ini.Keys("General")) {
    std::string prefix = k.substr(0, 5);
    for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (k.size() <= 5 || prefix != "block" || !std::isdigit(static_cast<unsigned char>(k[5]))) continue;
    char* end = nullptr;
    unsigned long v = std::strtoul(k.c_str() + 5, &end, 10);
    if (end && *end == '\0' && v >= 1 && v <= count) present.emplace_back(static_cast<uint32_t>(v), k);
  }
  std::stable_sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  present.erase(std::unique(present.begin(), present.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                present.end());  // Block7 and block07 name the same row; the first one counts
  // A key missing here and there is a lost row: it stays, empty, so the
  // others keep their numbers. The rows run to Count when most of them are
  // there, else to the last key present; a count or numbering that the keys
  // mostly do not bear out (Count=1000000 with one key) gives the keys only.
  const uint64_t have = present.size();
  const uint32_t last = present.empty() ? 0 : present.back().first;
  uint32_t rows_total = 0;
  if (count - have <= have)
    rows_total = count;
  else if (last - have <= have)
    rows_total = last;
  std::vector<std::pair<uint32_t, std::string>> slots;
  if (rows_total) {
    size_t k = 0;
    for (uint32_t n = 1; n <= rows_total; ++n) {
      if (k < present.size() && present[k].first == n)
        slots.push_back(present[k++]);
      else
        slots.emplace_back(n, std::string());
    }
  } else {
    slots = std::move(present);
  }
  rows.reserve(slots.size());
  for (const auto& [n, key] : slots) {
    if (key.empty()) {
      if (bad_rows) bad_rows->push_back(rows.size());
      rows.push_back(BlockRecord{});
      continue;
    }
    BlockRecord r{};
    StoredBlockRecord st{};
    bool ok = ini.GetStruct("General", key, &st, sizeof st);
    if (ok) {
      std::memcpy(r.src_ip, st.src_ip, 4);
      std::memcpy(r.dst_ip, st.dst_ip, 4);
      r.src_port = st.src_port;
      r.dst_port = st.dst_port;
      r.TimeStamp = st.TimeStamp;
      // An IPv6 row: its addresses under [IPv6], by the same key. A row
      // whose IPv4 addresses are set is IPv4 whatever [IPv6] says; one whose
      // IPv6 key cannot be read is a damaged row.
      if (ini.Get(kIpv6Section, key) && std::memcmp(st.src_ip, "\0\0\0\0", 4) == 0 &&
          std::memcmp(st.dst_ip, "\0\0\0\0", 4) == 0) {
        StoredIpv6Addresses six;
        ok = ini.GetStruct(kIpv6Section, key, &six, sizeof six);
        if (ok) {
          r.family = kIpFamilyV6;
          std::memcpy(r.src_ip, six.src_ip, 16);
          std::memcpy(r.dst_ip, six.dst_ip, 16);
        }
      }
    }
    if (!ok) {
      r = BlockRecord{};
      if (bad_rows) bad_rows->push_back(rows.size());
    }
    rows.push_back(r);
  }
  return rows;
}

bool SaveBlockLog(const std::string& path, const std::vector<BlockRecord>& rows) {
  IniFile ini(path);
  ini.SetInt("General", "Count", static_cast<uint32_t>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const BlockRecord& r = rows[i];
    const std::string key = "Block" + std::to_string(i + 1);
    StoredBlockRecord st{};
    const bool six = r.family == kIpFamilyV6;
    if (!six) {
      std::memcpy(st.src_ip, r.src_ip, 4);
      std::memcpy(st.dst_ip, r.dst_ip, 4);
    }
    st.src_port = r.src_port;
    st.dst_port = r.dst_port;
    st.TimeStamp = r.TimeStamp;
    ini.SetStruct("General", key, &st, sizeof st);
    if (six) {
      StoredIpv6Addresses a;
      std::memcpy(a.src_ip, r.src_ip, 16);
      std::memcpy(a.dst_ip, r.dst_ip, 16);
      ini.SetStruct(kIpv6Section, key, &a, sizeof a);
    }
  }
  return ini.Save();
}

BlockLogLimit ApplyBlockLogLimit(size_t total, bool* warned) {
  BlockLogLimit r;
  if (total <= 200) {
    r.fit = true;
    return r;
  }
  if (total > 2038 && warned && !*warned) {
    *warned = true;
    r.warn = true;
    return r;
  }
  if (total > 2048) r.remove_first = total - 2048;
  return r;
}

}  // namespace nv
