// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest with one QApplication for the whole run, on the offscreen
// platform unless the environment chooses another.
#include <gtest/gtest.h>

#include <QApplication>

#include "gui/app/registered_messages.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  nv::RegisterMessages();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
