// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chart_export.h"

namespace nv {

std::string ProposedExportName(std::string_view title) {
  std::string name(title);
  size_t slash = name.find('/');
  if (slash != std::string::npos) name[slash] = '-';
  size_t blank = name.find(' ');
  if (blank != std::string::npos && blank > 0) name.resize(blank);
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

std::string PrintDocumentName(std::string_view title) {
  std::string name(title);
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

}  // namespace nv
