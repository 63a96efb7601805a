// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's shared 8-point font, used by the views and pane bars.
// Until the application sets it, the widgets' default font is returned.
#include <QFont>

namespace nv {
void SetSharedFont(const QFont& font);
void ClearSharedFont();
const QFont& SharedFont();
bool HasSharedFont();
}  // namespace nv
