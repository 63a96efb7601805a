// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/grid_text.h"

namespace nv {

std::string DelimitedField(std::string_view field, char sep) {
  bool quote = false;
  for (char c : field) {
    if (c == sep || c == '"' || c == '\r' || c == '\n') { quote = true; break; }
  }
  if (!quote) return std::string(field);
  std::string out;
  out.reserve(field.size() + 2);
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

void AppendDelimitedField(std::string& out, std::string_view field, char sep) {
  bool quote = false;
  for (char c : field) {
    if (c == sep || c == '"' || c == '\r' || c == '\n') {
      quote = true;
      break;
    }
  }
  if (!quote) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendDelimitedRow(std::string& out, const std::vector<std::string>& row, char sep) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += sep;
    AppendDelimitedField(out, row[i], sep);
  }
  out += kGridLineEnd;
}

char ExportSeparator(int filter_index) { return filter_index == 2 ? ',' : '\t'; }

std::string FolderOfFile(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::vector<FileFilter> ParseFileFilters(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<FileFilter> out;
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;
    FileFilter f;
    f.description = std::string(parts[i]);
    for (char c : parts[i + 1]) f.patterns += c == ';' ? ' ' : c;
    out.push_back(std::move(f));
  }
  return out;
}

std::string DialogFilterLine(const FileFilter& f) {
  if (f.description.find("(" + f.patterns + ")") != std::string::npos) return f.description;
  return f.description + " (" + f.patterns + ")";
}

}  // namespace nv
