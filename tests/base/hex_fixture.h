// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Binary fixtures kept as commented hex: pairs of hex digits, blanks and
// line breaks between them ignored, '#' to the end of a line a comment, and
// "XX*N" for N bytes of XX (the long zero runs of fixed-size records).
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace nv::testing {

inline std::string HexFixtureBytes(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      size_t star = w.find('*');
      std::string hex = w.substr(0, star);
      size_t repeat = star == std::string::npos ? 1 : std::stoul(w.substr(star + 1));
      if (hex.size() % 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw std::runtime_error("bad hex word in fixture: " + w);
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      for (size_t r = 0; r < repeat; ++r) out += bytes;
    }
  }
  return out;
}

// A fixture under the source tree's tests folder, e.g. "alarms/data/x.hex".
inline std::string ReadHexFixture(const std::string& relative) {
  std::ifstream f(std::string(NV_SOURCE_DIR) + "/tests/" + relative);
  if (!f) throw std::runtime_error("missing fixture " + relative);
  std::stringstream ss;
  ss << f.rdbuf();
  return HexFixtureBytes(ss.str());
}

}  // namespace nv::testing
