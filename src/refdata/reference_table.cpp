// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdata/reference_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/host_name_source.h"
#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"

namespace nv {
namespace {

bool AllOf(const std::string& t, const char* allowed) {
  return t.find_first_not_of(allowed) == std::string::npos;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

bool ValidMacCell(const std::string& text) {
  if (text.empty() || !AllOf(text, "0123456789abcdefABCDEF")) return false;
  return text.find_first_not_of('0') != std::string::npos;
}

// Dotted IPv4 or IPv6 text (hex digits and colons, a dotted tail allowed).
bool ValidIpCell(const std::string& text) {
  if (text.find(':') == std::string::npos) return AllOf(text, "0123456789.");
  return AllOf(text, "0123456789.abcdefABCDEF:");
}
bool ValidPortCell(const std::string& text) { return !text.empty() && AllOf(text, "0123456789"); }

std::vector<std::string> HostCells(const Host& h) {
  char mac[16], ip[20] = "";
  std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", h.mac[0], h.mac[1], h.mac[2], h.mac[3], h.mac[4],
                h.mac[5]);
  if (h.ip[0] | h.ip[1] | h.ip[2] | h.ip[3]) std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", h.ip[0], h.ip[1], h.ip[2], h.ip[3]);
  std::string address = HasIp6(h) ? Ipv6Text(h.ip6) : std::string(ip);
  unsigned source = h.name[0] ? HostNameSourceStringId(h.source) : 0;
  return {mac, address, std::string(h.name, strnlen(h.name, sizeof h.name)), source ? Str(source) : std::string()};
}

std::vector<std::string> ServiceCells(const ServicePort& p) {
  return {std::to_string(p.port), std::string(p.name, strnlen(p.name, sizeof p.name)),
          std::string(p.description, strnlen(p.description, sizeof p.description))};
}

Host HostFromCells(const std::vector<std::string>& cells, const Host& base) {
  Host h = base;
  std::memset(h.mac, 0, 6);
  // Hex text to 6 bytes, right-aligned, as twelve digits are written.
  std::string m = cells.size() > 0 ? cells[0] : std::string();
  if (m.size() > 12) m = m.substr(m.size() - 12);
  m = std::string(12 - m.size(), '0') + m;
  for (int i = 0; i < 6; ++i) h.mac[i] = static_cast<uint8_t>(Hex(m[2 * i]) << 4 | Hex(m[2 * i + 1]));
  in_addr a{};
  std::memset(h.ip, 0, 4);
  std::memset(h.ip6, 0, 16);
  if (cells.size() > 1 && !cells[1].empty()) {
    if (inet_pton(AF_INET, cells[1].c_str(), &a) == 1) std::memcpy(h.ip, &a, 4);
    else ParseIpv6(cells[1], h.ip6);
  }
  CopyField(h.name, sizeof h.name, CutUtf8(CleanControlChars(cells.size() > 2 ? cells[2] : ""), 40));
  return h;
}

ServicePort ServiceFromCells(const std::vector<std::string>& cells, const ServicePort& base) {
  ServicePort p = base;
  p.port = cells.empty() ? 0 : static_cast<uint32_t>(std::strtoul(cells[0].c_str(), nullptr, 10));
  CopyField(p.name, sizeof p.name, CutUtf8(CleanControlChars(cells.size() > 1 ? cells[1] : ""), 40));
  CopyField(p.description, sizeof p.description, CutUtf8(CleanControlChars(cells.size() > 2 ? cells[2] : ""), 128));
  return p;
}

void SortHosts(std::vector<Host>& hosts) {
  // Numeric order, IPv4 (and MAC-only entries) before IPv6.
  std::stable_sort(hosts.begin(), hosts.end(), [](const Host& a, const Host& b) {
    const bool a6 = HasIp6(a), b6 = HasIp6(b);
    if (a6 != b6) return b6;
    return a6 ? std::memcmp(a.ip6, b.ip6, 16) < 0 : std::memcmp(a.ip, b.ip, 4) < 0;
  });
}

void SortServices(std::vector<ServicePort>& ports) {
  std::stable_sort(ports.begin(), ports.end(), [](const ServicePort& a, const ServicePort& b) { return a.port < b.port; });
}

std::vector<bool> BoldIpRows(const std::vector<Host>& hosts) {
  std::vector<bool> bold(hosts.size(), false);
  const uint8_t* last = nullptr;
  size_t last_n = 0;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const uint8_t* ip = hosts[i].ip;
    const bool v6 = HasIp6(hosts[i]);
    if (!v6 && !(ip[0] | ip[1] | ip[2] | ip[3])) continue;
    const uint8_t* key = v6 ? hosts[i].ip6 : ip;
    const size_t n = v6 ? 16 : 4;
    if (last && last_n == n && std::memcmp(last, key, n) == 0) bold[i] = true;
    last = key;
    last_n = n;
  }
  return bold;
}

ReferenceTable::ReferenceTable(ReferenceKind kind, std::vector<std::vector<std::string>> loaded_rows)
    : kind_(kind), rows_(std::move(loaded_rows)), state_(rows_.size(), kUnchanged), loaded_(rows_.size()) {}

bool ReferenceTable::Edit(size_t r, size_t c, const std::string& text) {
  if (r >= rows_.size() || c > 2) return false;
  if (kind_ == ReferenceKind::kAddressBook) {
    if (c == 0 && !ValidMacCell(text)) return false;
    if (c == 1 && !ValidIpCell(text)) return false;
  } else if (c == 0 && !ValidPortCell(text)) {
    return false;
  }
  if (rows_[r].size() < 3) rows_[r].resize(3);
  if (rows_[r][c] == text) return true;
  rows_[r][c] = text;
  if (r < loaded_ && state_[r] == kUnchanged) state_[r] = kModified;
  modified_ = true;
  return true;
}

bool ReferenceTable::KeyValid(const std::vector<std::string>& row) const {
  const std::string key = row.empty() ? std::string() : row[0];
  return kind_ == ReferenceKind::kAddressBook ? ValidMacCell(key) : ValidPortCell(key);
}

bool ReferenceTable::PendingRowValid() const {
  return rows_.size() <= loaded_ || KeyValid(rows_.back());
}

bool ReferenceTable::AddRow() {
  if (!PendingRowValid()) return false;
  std::vector<std::string> row(3);
  if (kind_ == ReferenceKind::kAddressBook) row[0] = "000000000000";
  rows_.push_back(std::move(row));
  modified_ = true;
  return true;
}

void ReferenceTable::DeleteRows(std::vector<size_t> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    size_t r = *it;
    if (r >= rows_.size()) continue;
    if (r >= loaded_)
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(r));
    else
      state_[r] = kDeleted;  // a deletion wins over an earlier edit
    modified_ = true;
  }
}

std::vector<ReferenceTable::Op> ReferenceTable::Plan() const {
  std::vector<Op> ops;
  for (size_t r = 0; r < loaded_; ++r) {
    if (state_[r] == kDeleted) ops.push_back({Op::kDelete, r});
    else if (state_[r] == kModified) ops.push_back({Op::kUpdate, r});
  }
  for (size_t r = loaded_; r < rows_.size(); ++r) ops.push_back({Op::kAdd, r});
  return ops;
}

std::vector<SpeedEntry> SpeedEntries(uint16_t medium) {
  if (medium == 2) return {{64034, 1}, {64037, 4000000}, {64038, 16000000}};
  return {{64034, 1},
          {64035, 10000000},
          {64036, 100000000},
          {64580, 1000000000},
          {64581, 2500000000},
          {64582, 5000000000},
          {64583, 10000000000},
          {64584, 25000000000},
          {64585, 40000000000},
          {64586, 100000000000}};
}

int SpeedEntryFor(uint64_t nic_speed, uint16_t medium) {
  const std::vector<SpeedEntry> list = SpeedEntries(medium);
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i].value == nic_speed) return static_cast<int>(i);
  // The other medium's speeds select the entry in the same place, as the
  // two short lists always did.
  if (nic_speed == 10000000 || nic_speed == 4000000) return 1;
  if (nic_speed == 100000000 || nic_speed == 16000000) return 2;
  return 0;
}

uint64_t ChosenSpeed(uint64_t entry_value, uint64_t detected) { return entry_value == 1 ? detected : entry_value; }

}  // namespace nv
