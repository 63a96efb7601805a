// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-probe: the capture service without windows (see probe.h).
#include <iostream>
#include <string>
#include <vector>

#include "probe/attach_service.h"
#include "probe/history_service.h"
#include "probe/probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Run by ssh for a desktop: the relay to the running probe's socket.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--attach") return nv::RunAttachCommand(args);
  // Run by ssh for a desktop's history window: a range of the history as a file.
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--history-export" || args[i].rfind("--history-export=", 0) == 0)
      return nv::RunHistoryExport(args);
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
