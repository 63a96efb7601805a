// SPDX-License-Identifier: GPL-3.0-or-later
// Linked into the program as an object file, so the registration below runs
// when it loads (a static library's unreferenced objects would be left out).
#include "gui/app/app_extensions.h"
#include "gui/statistics/statistics_windows.h"

NV_AT_LOAD(statistics_windows) { nv::RegisterStatisticsWindows(); }
