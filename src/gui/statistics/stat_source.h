// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the statistics windows read from: the application's statistics
// record, its start text and the medium. Windows take one at creation; the
// default is the application object's, so a window made without an
// application (a test) reads a record of its own.
#include <string>

#include "base/settings.h"
#include "capture/capture_records.h"

namespace nv {

struct StatSource {
  const tagStat* stat = nullptr;
  const std::string* since = nullptr;  // ConsoleSince
  MediumType medium = kMediumEthernet;
  Settings* settings = nullptr;        // history records and preferences
  uint64_t line_speed = 10000000;      // NICSpeed in bit/s, once detected
};

// The application's record, or when there is no application object a
// zero record, an empty start text and default settings.
StatSource AppStatSource();

}  // namespace nv
