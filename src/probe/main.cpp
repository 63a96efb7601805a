// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe: the capture service without windows (see probe.h).
#include <iostream>
#include <string>
#include <vector>

#include "probe/probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  nv::ProbeArgs options;
  std::string error;
  if (!nv::ParseProbeArgs(args, &options, &error)) {
    std::cerr << "netvane-probe: " << error << "\n" << nv::ProbeUsageText();
    return nv::kProbeUsage;
  }
  if (options.help) {
    std::cout << nv::ProbeUsageText();
    return nv::kProbeOk;
  }
  if (options.version) {
    std::cout << "netvane-probe " << NETVANE_VERSION << "\n";
    return nv::kProbeOk;
  }
  return nv::RunProbe(options, std::cerr);
}
