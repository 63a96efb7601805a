#include "gui/widgets/message_box.h"

#include <QApplication>
#include <QFile>

#include "base/strings.h"
#include "gui/widgets/modal_run.h"

namespace nv {
namespace {

MessageHandler& Handler() {
  static MessageHandler h;
  return h;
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
  QMessageBox box(qicon, QString::fromStdString(Str(57344)), text, buttons, parent);
  return static_cast<QMessageBox::StandardButton>(RunModal(box));
}

QMessageBox::StandardButton ShowMessageId(QWidget* parent, unsigned id, MsgIcon icon,
                                          QMessageBox::StandardButtons buttons) {
  return ShowMessage(parent, QString::fromStdString(Str(id)), icon, buttons);
}

bool AskYesNo(QWidget* parent, unsigned id) {
  return ShowMessageId(parent, id, MsgIcon::kQuestion, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace nv
