// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts the statistics windows into the application: the console frame into
// the Console Panel, the two History panel lists, and the rate (140) and
// distribution (141) chart window kinds. The program does this when it
// loads; tests call it themselves. Repeat calls do nothing.
namespace nv {

void RegisterStatisticsWindows();

}  // namespace nv
