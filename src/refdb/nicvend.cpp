// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdb/nicvend.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/text_util.h"
#include "cast_names_data.h"

namespace nv {
namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "01-80-C2-00-00-00", "01:00:5E/25", "33-33" → value (48-bit, left-aligned) and prefix bits.
bool ParseMacSpec(const std::string& s, uint64_t& value, int& bits) {
  std::string addr = s;
  int given_bits = -1;
  if (size_t slash = s.find('/'); slash != std::string::npos) {
    addr = s.substr(0, slash);
    std::string b = s.substr(slash + 1);
    if (b.empty() || b.size() > 2 || !std::all_of(b.begin(), b.end(), ::isdigit)) return false;
    given_bits = std::stoi(b);
  }
  uint64_t v = 0;
  int bytes = 0;
  size_t i = 0;
  while (i < addr.size()) {
    if (i + 2 > addr.size()) return false;
    int h = HexDigit(addr[i]), l = HexDigit(addr[i + 1]);
    if (h < 0 || l < 0 || bytes == 6) return false;
    v = (v << 8) | static_cast<uint64_t>(h * 16 + l);
    ++bytes;
    i += 2;
    if (i < addr.size()) {
      if (addr[i] != '-' && addr[i] != ':') return false;
      if (++i == addr.size()) return false;
    }
  }
  if (bytes == 0) return false;
  v <<= 8 * (6 - bytes);
  bits = given_bits < 0 ? bytes * 8 : given_bits;
  if (bits < 1 || bits > 48) return false;
  uint64_t mask = bits == 48 ? 0xFFFFFFFFFFFFull : (0xFFFFFFFFFFFFull << (48 - bits)) & 0xFFFFFFFFFFFFull;
  value = v & mask;
  return true;
}

bool ParseIpv4(const std::string& s, uint32_t& ip) {
  uint8_t b[4];
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    if (i == start || v > 255) return false;
    b[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  if (i != s.size()) return false;
  ip = IpFromBytes(b);
  return true;
}

uint64_t MaskOf(int bits) { return bits == 48 ? 0xFFFFFFFFFFFFull : (0xFFFFFFFFFFFFull << (48 - bits)) & 0xFFFFFFFFFFFFull; }

int Found(const std::string& name, std::string& text, int max_len) {
  text = max_len >= 0 ? CutUtf8(name, static_cast<size_t>(max_len)) : name;
  return kRdmOk;
}

}  // namespace

bool ReadCsvRecord(std::istream& in, std::vector<std::string>& fields) {
  fields.clear();
  int c = in.get();
  if (c == EOF) return false;
  std::string field;
  bool quoted = false, was_quoted = false;
  for (;; c = in.get()) {
    if (quoted) {
      if (c == EOF) break;  // unterminated quote: keep what was read
      if (c == '"') {
        if (in.peek() == '"') {
          in.get();
          field += '"';
        } else {
          quoted = false;
        }
      } else {
        field += static_cast<char>(c);
      }
      continue;
    }
    if (c == EOF || c == '\n') break;
    if (c == '\r') {
      if (in.peek() == '\n') in.get();
      break;
    }
    if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
    } else if (c == '"' && field.empty() && !was_quoted) {
      quoted = was_quoted = true;
    } else {
      field += static_cast<char>(c);
    }
  }
  fields.push_back(std::move(field));
  return true;
}

const char* BuiltinCastTable() { return detail::kCastNamesTsv; }

CNicvend::CNicvend(std::string oui_csv, std::string cast_table)
    : oui_csv_(std::move(oui_csv)), cast_table_(std::move(cast_table)) {}

int CNicvend::Open(const char* name, int mode) {
  Close();
  LoadVendors(name ? std::string(name) : oui_csv_);
  bool table_ok;
  if (cast_table_.empty()) {
    std::istringstream in(BuiltinCastTable());
    table_ok = LoadCastTable(in, "built-in cast table");
  } else {
    std::ifstream in(cast_table_);
    table_ok = in.is_open() && LoadCastTable(in, cast_table_);
    if (!table_ok) notes_.push_back(cast_table_ + ": cannot be read");
  }
  opened_ = table_ok;
  return opened_ ? 1 : 0;
}

void CNicvend::Close() {
  opened_ = false;
  vendors_.clear();
  mac_exact_.clear();
  mac_prefixes_.clear();
  ip_casts_.clear();
  notes_.clear();
}

bool CNicvend::LoadVendors(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    notes_.push_back(path + ": cannot be read; no vendor names");
    return false;
  }
  std::vector<std::string> f;
  // Columns are found by header name, so a reordered registry still loads.
  int col_reg = 0, col_assign = 1, col_org = 2;
  if (ReadCsvRecord(in, f)) {
    for (size_t i = 0; i < f.size(); ++i) {
      std::string h = Trim(f[i]);
      if (h == "Registry") col_reg = static_cast<int>(i);
      else if (h == "Assignment") col_assign = static_cast<int>(i);
      else if (h == "Organization Name") col_org = static_cast<int>(i);
    }
  }
  int need = std::max({col_reg, col_assign, col_org});
  vendors_.reserve(40000);
  while (ReadCsvRecord(in, f)) {
    if (static_cast<int>(f.size()) <= need) continue;
    if (Trim(f[col_reg]) != "MA-L") continue;
    std::string a = Trim(f[col_assign]);
    if (a.size() != 6) continue;
    uint32_t prefix = 0;
    bool ok = true;
    for (char ch : a) {
      int d = HexDigit(ch);
      if (d < 0) { ok = false; break; }
      prefix = (prefix << 4) | static_cast<uint32_t>(d);
    }
    std::string org = Trim(CleanControlChars(f[col_org]));
    if (!ok || org.empty()) continue;
    vendors_.emplace(prefix, std::move(org));
  }
  return true;
}

bool CNicvend::LoadCastTable(std::istream& in, const std::string& origin) {
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) {
      notes_.push_back(origin + ":" + std::to_string(lineno) + ": expected kind, address and name");
      continue;
    }
    std::string kind = Trim(line.substr(0, t1));
    std::string addr = Trim(line.substr(t1 + 1, t2 - t1 - 1));
    std::string name = CleanName(Trim(line.substr(t2 + 1)));
    bool ok = !name.empty();
    if (ok && kind == "mac") {
      uint64_t v;
      int bits;
      ok = ParseMacSpec(addr, v, bits);
      if (ok && bits == 48) mac_exact_[v] = name;
      else if (ok) mac_prefixes_.push_back({v, bits, name});
    } else if (ok && kind == "ip") {
      uint32_t ip;
      ok = ParseIpv4(addr, ip);
      if (ok) ip_casts_[ip] = name;
    } else {
      ok = false;
    }
    if (!ok) notes_.push_back(origin + ":" + std::to_string(lineno) + ": cannot read '" + line + "'");
  }
  std::stable_sort(mac_prefixes_.begin(), mac_prefixes_.end(),
                   [](const MacPrefix& a, const MacPrefix& b) { return a.bits > b.bits; });
  return true;
}

int CNicvend::GetVendorString(const uint8_t* mac, std::string& text, int max_len) const {
  text.clear();
  if (!mac || !opened_) return kRdmNotFound;
  uint32_t prefix = (uint32_t{mac[0]} << 16) | (uint32_t{mac[1]} << 8) | mac[2];
  auto it = vendors_.find(prefix);
  if (it == vendors_.end()) return kRdmNotFound;
  return Found(it->second, text, max_len);
}

int CNicvend::GetMacCastString(const uint8_t* mac, std::string& text, int max_len) const {
  text.clear();
  if (!mac || !opened_) return kRdmNotFound;
  uint64_t k = MacKey(mac);
  if (auto it = mac_exact_.find(k); it != mac_exact_.end()) return Found(it->second, text, max_len);
  for (const MacPrefix& p : mac_prefixes_)
    if ((k & MaskOf(p.bits)) == p.value) return Found(p.name, text, max_len);
  return kRdmNotFound;
}

int CNicvend::GetIpCastString(uint32_t ip, std::string& text, int max_len) const {
  text.clear();
  if (!opened_) return kRdmNotFound;
  auto it = ip_casts_.find(ip);
  if (it == ip_casts_.end()) return kRdmNotFound;
  return Found(it->second, text, max_len);
}

int CNicvend::GetIpCastAddr(IpCastAddr* buffer, unsigned& count) const {
  if (!buffer) {
    count = static_cast<unsigned>(ip_casts_.size());
    return kRdmOk;
  }
  std::vector<std::pair<uint32_t, const std::string*>> all;
  all.reserve(ip_casts_.size());
  for (const auto& [ip, name] : ip_casts_) all.emplace_back(ip, &name);
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return IpKey(a.first) < IpKey(b.first); });
  unsigned n = std::min<unsigned>(count, static_cast<unsigned>(all.size()));
  for (unsigned i = 0; i < n; ++i) {
    IpToBytes(all[i].first, buffer[i].ip);
    CopyField(buffer[i].name, sizeof buffer[i].name, *all[i].second);
  }
  count = n;
  return kRdmOk;
}

}  // namespace nv
