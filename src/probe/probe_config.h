// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The probe's configuration: an ini file (/etc/netvane/probe.conf) and a
// command-line form for each of its keys (--syslog X is [Delivery]
// Syslog=X), the line given winning over the file.
#include <string>
#include <utility>
#include <vector>

#include "probe/probe_service.h"

namespace nv {

constexpr const char* kProbeConfigPath = "/etc/netvane/probe.conf";
constexpr const char* kProbeHome = "/var/lib/netvane-probe";

// One command-line option and the key it stands for. A flag (no value)
// sets the key to 1.
struct ProbeOption {
  const char* option;   // "--interface"
  const char* section;  // "Probe"
  const char* key;      // "Interface"
  const char* value;    // the value's name in the usage text; null: a flag
  const char* help;     // one line for --help
  bool list = false;    // given again on the command line: the values are joined with ", "
};

// Every option of every part, one line each (probe_config.cpp).
const std::vector<ProbeOption>& ProbeOptions();

struct ProbeArgs {
  std::string config;  // --config FILE
  bool config_given = false;
  std::string default_config = kProbeConfigPath;  // read without --config, when it exists
  // section, key, value in command-line order
  std::vector<std::pair<const ProbeOption*, std::string>> overrides;
  bool help = false;
  bool version = false;
};

// False with *error on a usage error (unknown option, missing value).
bool ParseProbeArgs(const std::vector<std::string>& args, ProbeArgs* out, std::string* error);
std::string ProbeUsageText();

// Reads the file (a missing default file is no error; a missing --config
// file is; a damaged one is refused with its line) and lays the command
// line over it. *warnings: keys no part knows (a misspelt key is said, not
// silently ignored).
bool LoadProbeConfig(const ProbeArgs& args, ProbeConfig* out, std::string* error, std::vector<std::string>* warnings);

}  // namespace nv
