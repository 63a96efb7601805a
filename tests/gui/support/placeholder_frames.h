// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window of a kind whose own frame is not built into this program: a
// frame with the kind's title and a plain view, taking part in window
// management exactly as the real window would (slots, one per kind, Close
// All, the lookups it uses, blocking polls).
#include <QWidget>

namespace nv {
class CWindowDoc;
QWidget* MakePlaceholderFrame(CWindowDoc& doc);
}  // namespace nv
