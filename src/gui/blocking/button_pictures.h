// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The little pictures of the blocking dialogs' buttons and the three
// Direction pictures of the Blocking List, drawn here so that every desktop
// theme shows the same.
#include <QIcon>
#include <QPixmap>

namespace nv {

enum class ButtonPicture { kNew, kDelete, kCheckAll, kClearAll, kSites, kPorts, kWeekTimer, kDeleteRule };
QIcon ButtonIcon(ButtonPicture which);

// Direction pictures 171, 172, 173 (54 x 18): a globe on the left, a house on
// the right and an arrow between them: choice 0 globe -> house, 1 both ways,
// 2 house -> globe.
constexpr int kDirectionPictureWidth = 54;
constexpr int kDirectionPictureHeight = 18;
QPixmap DirectionPicture(int choice);

}  // namespace nv
