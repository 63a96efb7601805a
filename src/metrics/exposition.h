// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Prometheus's text exposition format (version 0.0.4): one HELP and one TYPE
// line per family, then its samples. A family's samples stay together, as
// the format requires; a counter's name ends in _total (added when the
// caller leaves it off). Label values and help texts are escaped, and bytes
// that are not UTF-8 become U+FFFD, since a scraper refuses the whole page
// for one bad label.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nv::metrics {

enum class MetricType { kCounter, kGauge };

using Label = std::pair<std::string_view, std::string_view>;

class Exposition {
 public:
  // Opens a family. `name` must match [a-zA-Z_:][a-zA-Z0-9_:]*; a family
  // named twice or an invalid name is a programming fault and is skipped
  // (its samples with it), so the page stays parseable.
  void Family(std::string_view name, MetricType type, std::string_view help);
  // A sample of the open family. Label names follow the name rule without
  // ':' and never start with "__".
  void Sample(std::initializer_list<Label> labels, uint64_t value);
  void Sample(const std::vector<Label>& labels, uint64_t value);
  void SampleDouble(const std::vector<Label>& labels, double value);

  const std::string& Text() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  void SampleText(const Label* labels, size_t n, const std::string& value);

  std::string text_;
  std::string sample_name_;
  std::vector<std::string> families_;
  bool open_ = false;
};

bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);
// A label value as it goes between the quotes: \ " and newline escaped.
std::string EscapeLabelValue(std::string_view value);
// A help text: \ and newline escaped.
std::string EscapeHelp(std::string_view text);
// Bytes that are not well-formed UTF-8 replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace nv::metrics
