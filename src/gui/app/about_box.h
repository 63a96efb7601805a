// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The About box (program icon, name, version and the machine's memory and
// disk figures) and the Page Setup dialog of the print margins.
#include <QString>
#include <cstdint>
#include <string>

class QWidget;

namespace nv {

struct Settings;

// The machine, in kilobytes: from /proc/meminfo and statvfs of the home.
struct MachineFigures {
  long memory_load = 0;           // percent of physical memory in use
  uint64_t total_phys_kb = 0;
  uint64_t avail_phys_kb = 0;
  uint64_t total_virtual_kb = 0;  // physical memory plus swap: what can be committed
  uint64_t avail_virtual_kb = 0;
  uint64_t free_disk_kb = 0;      // free to this user on the home's file system
};

// Parses the text of /proc/meminfo (MemTotal, MemAvailable or MemFree,
// SwapTotal, SwapFree).
MachineFigures ParseMeminfo(const std::string& text);
MachineFigures ReadMachineFigures(const std::string& home);

// "12,345,678 KB": digits grouped by three with the user's thousands
// separator ("," when the locale has none).
QString FormatKilobytes(uint64_t kb, const QString& separator);
QString FormatKilobytes(uint64_t kb);

void ShowAboutBox(QWidget* parent, const std::string& home);

// Margins in thousandths of an inch (the Margin settings); the orientation
// is shown but cannot be changed. True on OK (the settings were changed).
bool ShowPageSetup(QWidget* parent, Settings& settings);

}  // namespace nv
