// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/commands.h"

namespace nv {

QEvent::Type CommandEventType() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

QEvent::Type CommandUiEventType() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

}  // namespace nv
