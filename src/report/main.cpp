// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report: the headless companion of Netvane (see report.h).
#include <iostream>
#include <string>
#include <vector>

#include "report/report.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::string error;
  auto options = nv::ParseReportArgs(args, &error);
  if (!options) {
    std::cerr << "netvane-report: " << error << "\n" << nv::ReportUsageText();
    return nv::kReportUsage;
  }
  if (options->help) {
    std::cout << nv::ReportUsageText();
    return nv::kReportOk;
  }
  if (options->version) {
    std::cout << "netvane-report " << NETVANE_VERSION << "\n";
    return nv::kReportOk;
  }
  return nv::RunReport(*options, std::cout, std::cerr);
}
