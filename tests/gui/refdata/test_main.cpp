// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest inside one QApplication, on the offscreen platform unless the
// environment chooses another, with a Netvane home of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "base/home.h"
#include "gui/app/registered_messages.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  nv::RegisterMessages();
  QApplication app(argc, argv);
  QTemporaryDir home;
  nv::SetHome(home.path().toStdString());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
