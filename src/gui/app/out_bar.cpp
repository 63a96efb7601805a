// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/app/out_bar.h"

#include <QVBoxLayout>

#include "base/strings.h"
#include "gui/app/app_extensions.h"

namespace nv {

COutBar::COutBar(QWidget* parent) : QDockWidget(QString::fromStdString(Str(62685)), parent) {
  setObjectName(QStringLiteral("ConsolePanel"));
  auto* holder = new QWidget(this);
  // Painted in the button-face colour around the frame.
  holder->setAutoFillBackground(true);
  holder->setBackgroundRole(QPalette::Button);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(2, 2, 2, 2);
  if (const PanelFactory& make = FindPanel(PanelId::kConsole)) frame_ = make(holder);
  if (!frame_) {
    frame_ = new QWidget(holder);
    frame_->setObjectName(QStringLiteral("ConsolePlaceholder"));
  }
  layout->addWidget(frame_);  // the frame follows the bar's client area
  setWidget(holder);
}

}  // namespace nv
