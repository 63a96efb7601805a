// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the blocking window tests share: the message boxes they meet, a
// temporary folder, and screenshots for people to look at.
#include <QDir>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "base/strings.h"
#include "gui/widgets/message_box.h"

namespace nv::testing {

// Records every message box and answers each with `answer` (or its first
// button when the box does not offer it).
class MessageLog {
 public:
  explicit MessageLog(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer_(answer) {
    SetMessageHandler([this](const QString& text, MsgIcon icon, QMessageBox::StandardButtons buttons) {
      texts.push_back(text.toStdString());
      icons.push_back(icon);
      if (buttons & answer_) return answer_;
      return (buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes;
    });
  }
  ~MessageLog() { SetMessageHandler({}); }
  void Answer(QMessageBox::StandardButton a) { answer_ = a; }
  bool Saw(unsigned id) const {
    for (const auto& t : texts)
      if (t == Str(id)) return true;
    return false;
  }
  std::vector<std::string> texts;
  std::vector<MsgIcon> icons;

 private:
  QMessageBox::StandardButton answer_;
};

}  // namespace nv::testing
