// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/shared_font.h"

#include <QApplication>
#include <optional>

namespace nv {
namespace {
std::optional<QFont>& Font() {
  static std::optional<QFont> f;
  return f;
}
}  // namespace

void SetSharedFont(const QFont& font) { Font() = font; }
void ClearSharedFont() { Font().reset(); }
bool HasSharedFont() { return Font().has_value(); }
const QFont& SharedFont() {
  if (Font()) return *Font();
  static QFont fallback;
  fallback = QApplication::font();
  return fallback;
}
}  // namespace nv
