// SPDX-License-Identifier: GPL-3.0-or-later
#include "names/name_text.h"

#include <fstream>
#include <sstream>

#include "base/text_util.h"

namespace nv {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToLower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

void TrimTrailingSpaces(std::string& s) {
  size_t end = s.find_last_not_of(' ');
  s.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace

std::string CapitaliseName(std::string_view name) {
  std::string r = ToLower(name);
  for (size_t i = 0; i < r.size(); ++i) {
    if (i == 0 || r[i - 1] == ' ') r[i] = Upper(r[i]);
  }
  return r;
}

std::string BiosNameText(const char* name16) {
  size_t used = 0;
  while (used < 16 && name16[used] != '\0') ++used;
  std::string r = CapitaliseName(CleanControlChars(std::string_view(name16, used)));
  TrimTrailingSpaces(r);
  return r;
}

std::string DnsAnswerName(std::string_view host, std::string_view domain) {
  std::string name = CleanControlChars(host);
  if (!name.empty() && !domain.empty()) {
    // DNS names compare without regard to case; the domain must stand as
    // whole labels, so "pc.mylab.example" keeps its name under "lab.example".
    std::string lower = ToLower(name);
    std::string dom = ToLower(domain);
    for (size_t at = lower.find(dom, 1); at != std::string::npos; at = lower.find(dom, at + 1)) {
      size_t end = at + dom.size();
      bool starts_label = lower[at - 1] == '.';
      bool ends_label = end == lower.size() || lower[end] == '.';
      if (starts_label && ends_label) {
        name = CapitaliseName(name.substr(0, at - 1));
        break;
      }
    }
  }
  return CutUtf8(name, kHostNameMax);
}

std::string ReadResolvDomain(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::string domain, search, line;
  bool have_domain = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, first;
    if (!(words >> key)) continue;
    if (key[0] == '#' || key[0] == ';') continue;
    if (key == "domain") {
      have_domain = static_cast<bool>(words >> first);
      domain = have_domain ? first : std::string();
    } else if (key == "search") {
      search = (words >> first) ? first : std::string();
    }
  }
  std::string r = have_domain ? domain : search;
  // The root domain "." names no domain at all.
  while (!r.empty() && r.back() == '.') r.pop_back();
  return ToLower(CleanControlChars(r));
}

}  // namespace nv
