// SPDX-License-Identifier: GPL-3.0-or-later
// Compiles the string table (number TAB text, C escapes) into a C++ source
// holding a sorted array, so a lookup by number is a binary search and the
// program carries no text file it could fail to find at run time.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

static bool Unescape(const std::string& in, std::string& out, std::string& err) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') { out += c; continue; }
    if (++i >= in.size()) { err = "dangling backslash"; return false; }
    switch (in[i]) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      default: err = std::string("unknown escape \\") + in[i]; return false;
    }
  }
  return true;
}

static std::string CLiteral(const std::string& s) {
  std::string r = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '\r': r += "\\r"; break;
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      default:
        if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\%03o", c); r += b; }
        else r += static_cast<char>(c);
    }
  }
  // Split so a following hex-looking character never extends an escape.
  return r + "\"";
}

int main(int argc, char** argv) {
  if (argc != 3) { std::cerr << "usage: nv-strtab-gen strings.tsv out.cpp\n"; return 2; }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) { std::cerr << argv[1] << ": cannot open\n"; return 1; }
  std::map<unsigned long, std::string> table;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    if (tab == std::string::npos || tab == 0) {
      std::cerr << argv[1] << ":" << lineno << ": expected NUMBER<TAB>TEXT\n"; return 1;
    }
    std::string num = line.substr(0, tab);
    char* end = nullptr;
    unsigned long id = std::strtoul(num.c_str(), &end, 10);
    if (*end != '\0' || id > 65535) {
      std::cerr << argv[1] << ":" << lineno << ": bad string number '" << num << "'\n"; return 1;
    }
    std::string text, err;
    if (!Unescape(line.substr(tab + 1), text, err)) {
      std::cerr << argv[1] << ":" << lineno << ": " << err << "\n"; return 1;
    }
    if (!table.emplace(id, text).second) {
      std::cerr << argv[1] << ":" << lineno << ": string " << id << " defined twice\n"; return 1;
    }
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << "// Generated from strings.tsv; do not edit.\n#include \"base/strings_table.h\"\n"
         "namespace nv::detail {\nconst StringEntry kStringTable[] = {\n";
  for (auto& [id, text] : table) out << "  {" << id << "u, " << CLiteral(text) << "},\n";
  if (table.empty()) out << "  {0u, \"\"},\n";
  out << "};\nconst unsigned kStringTableSize = " << table.size() << "u;\n}\n";
  return out ? 0 : 1;
}
