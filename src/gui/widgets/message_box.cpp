// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "base/strings.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

MessageHandler& Handler() {
  static MessageHandler h;
  return h;
}

bool g_ended = false;
std::vector<QPointer<QMessageBox>>& OpenBoxes() {
  static std::vector<QPointer<QMessageBox>> boxes;
  return boxes;
}

const char* IconName(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kStop: return "stop";
    case MsgIcon::kExclamation: return "exclamation";
    case MsgIcon::kQuestion: return "question";
    case MsgIcon::kInformation: return "information";
  }
  return "?";
}

QMessageBox::StandardButton FirstButton(QMessageBox::StandardButtons buttons) {
  for (unsigned b = QMessageBox::FirstButton; b <= QMessageBox::LastButton; b <<= 1) {
    if (buttons & b) return static_cast<QMessageBox::StandardButton>(b);
  }
  return QMessageBox::Ok;
}

}  // namespace

QMessageBox::StandardButton CancelAnswer(QMessageBox::StandardButtons buttons) {
  for (QMessageBox::StandardButton b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Close})
    if (buttons & b) return b;
  return FirstButton(buttons);
}

void EndMessageBoxes() {
  g_ended = true;
  // Copied: a box's exec returning may run code that shows no other box
  // (they are answered at once now), but keep the walk independent of it.
  const std::vector<QPointer<QMessageBox>> boxes = OpenBoxes();
  for (const QPointer<QMessageBox>& box : boxes)
    if (box) box->done(CancelAnswer(box->standardButtons()));
}

bool MessageBoxesEnded() { return g_ended; }

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text, MsgIcon icon,
                                        QMessageBox::StandardButtons buttons) {
  if (Handler()) return Handler()(text, icon, buttons);
  QByteArray log = qgetenv("NETVANE_MESSAGE_LOG");
  if (!log.isEmpty()) {
    QFile f(QString::fromLocal8Bit(log));
    if (f.open(QIODevice::Append | QIODevice::Text)) {
      QString line = QString::fromLatin1(IconName(icon)) + '\t' + QString(text).replace('\n', "\\n") + '\n';
      f.write(line.toUtf8());
    }
    return FirstButton(buttons);
  }
  QMessageBox::Icon qicon = QMessageBox::Critical;
  switch (icon) {
    case MsgIcon::kStop: qicon = QMessageBox::Critical; break;
    case MsgIcon::kExclamation: qicon = QMessageBox::Warning; break;
    case MsgIcon::kQuestion: qicon = QMessageBox::Question; break;
    case MsgIcon::kInformation: qicon = QMessageBox::Information; break;
  }
  if (g_ended) {
    qWarning("%s", qPrintable(text));
    return CancelAnswer(buttons);
  }
  QMessageBox box(qicon, QString::fromStdString(Str(57344)), text, buttons, parent);
  OpenBoxes().push_back(&box);
  const int answer = RunModal(box);
  auto& open = OpenBoxes();
  open.erase(std::remove_if(open.begin(), open.end(), [&](const QPointer<QMessageBox>& b) { return !b || b == &box; }),
             open.end());
  // Ended by a termination request: the cancelling answer, whatever the loop returned.
  if (g_ended) return CancelAnswer(buttons);
  return static_cast<QMessageBox::StandardButton>(answer);
}

QMessageBox::StandardButton ShowMessageId(QWidget* parent, unsigned id, MsgIcon icon,
                                          QMessageBox::StandardButtons buttons) {
  return ShowMessage(parent, QString::fromStdString(Str(id)), icon, buttons);
}

bool AskYesNo(QWidget* parent, unsigned id) {
  return ShowMessageId(parent, id, MsgIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace nv
