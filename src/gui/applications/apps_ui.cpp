// SPDX-License-Identifier: GPL-3.0-or-later
// The Application Table joins the program when it loads.
#include "gui/app/app_extensions.h"
#include "gui/applications/app_frame.h"

// Referenced from the link line (see CMakeLists.txt), so that this file's
// registration is linked in from the static library.
extern "C" {
extern int nv_apps_ui_anchor;
int nv_apps_ui_anchor = 0;
}

namespace nv {
NV_AT_LOAD(apps_ui) { RegisterApplicationTable(); }
}  // namespace nv
