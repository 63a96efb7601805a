// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/exposition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nv::metrics {
namespace {

bool NameChar(char c, bool first, bool colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (colon && c == ':') return true;
  return !first && c >= '0' && c <= '9';
}

bool ValidName(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (!NameChar(name[i], i == 0, colon)) return false;
  return true;
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

std::string FormatUnsigned(uint64_t v) { return std::to_string(v); }

std::string FormatDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

bool ValidMetricName(std::string_view name) { return ValidName(name, true); }

bool ValidLabelName(std::string_view name) {
  return ValidName(name, false) && name.substr(0, 2) != "__";
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8Length(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  for (char c : ValidUtf8(value)) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string EscapeHelp(std::string_view text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

void Exposition::Family(std::string_view name, MetricType type, std::string_view help) {
  std::string full(name);
  if (type == MetricType::kCounter && !(full.size() >= 6 && full.ends_with("_total"))) full += "_total";
  open_ = ValidMetricName(full) && std::find(families_.begin(), families_.end(), full) == families_.end();
  if (!open_) return;
  families_.push_back(full);
  sample_name_ = full;
  text_ += "# HELP " + full + ' ' + EscapeHelp(help) + '\n';
  text_ += "# TYPE " + full + (type == MetricType::kCounter ? " counter\n" : " gauge\n");
}

void Exposition::SampleText(const Label* labels, size_t n, const std::string& value) {
  if (!open_) return;
  for (size_t i = 0; i < n; ++i)
    if (!ValidLabelName(labels[i].first)) return;
  std::string line = sample_name_;
  if (n > 0) {
    line += '{';
    for (size_t i = 0; i < n; ++i) {
      if (i) line += ',';
      line.append(labels[i].first);
      line += "=\"" + EscapeLabelValue(labels[i].second) + '"';
    }
    line += '}';
  }
  text_ += line + ' ' + value + '\n';
}

void Exposition::Sample(std::initializer_list<Label> labels, uint64_t value) {
  SampleText(labels.begin(), labels.size(), FormatUnsigned(value));
}

void Exposition::Sample(const std::vector<Label>& labels, uint64_t value) {
  SampleText(labels.data(), labels.size(), FormatUnsigned(value));
}

void Exposition::SampleDouble(const std::vector<Label>& labels, double value) {
  SampleText(labels.data(), labels.size(), FormatDouble(value));
}

}  // namespace nv::metrics
