// SPDX-License-Identifier: GPL-3.0-or-later
// The Alarm Log joins the program when it loads (see alarm_center.h).
#include "gui/alarms/alarm_center.h"
#include "gui/app/app_extensions.h"

// Referenced from the link line (see CMakeLists.txt), so that this file's
// registration is linked in from the static library.
extern "C" {
extern int nv_alarms_ui_anchor;
int nv_alarms_ui_anchor = 0;
}

namespace nv {
NV_AT_LOAD(alarms_ui) { RegisterAlarmLog(); }
}  // namespace nv
