// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's modal message boxes: a string-table text, the application
// title as caption, a stop, exclamation, question or information icon.
//
// With NETVANE_MESSAGE_LOG=FILE in the environment every box is appended to
// FILE ("<icon>\t<text>" with "\n" written as "\\n") and answered with its
// first button instead of being shown; scripted runs and the tests that
// start the program as a separate process read it.
#include <QMessageBox>
#include <QString>
#include <functional>

namespace nv {

enum class MsgIcon { kStop, kExclamation, kQuestion, kInformation };

QMessageBox::StandardButton ShowMessage(QWidget* parent, const QString& text, MsgIcon icon,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// The text of string `id`.
QMessageBox::StandardButton ShowMessageId(QWidget* parent, unsigned id, MsgIcon icon,
                                          QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// Yes/No with the question icon; true for Yes.
bool AskYesNo(QWidget* parent, unsigned id);

// A termination request (SIGTERM, SIGINT): every open box is closed with its
// cancelling answer (Cancel, No, else its only button), and from now on a
// box is not shown but answered that way at once, its text going to the
// log, so the orderly close never waits for a user who is not there.
void EndMessageBoxes();
bool MessageBoxesEnded();
// The answer a box gives when it is closed without a choice.
QMessageBox::StandardButton CancelAnswer(QMessageBox::StandardButtons buttons);

// Replaces the boxes in this process (tests). An empty function restores them.
using MessageHandler =
    std::function<QMessageBox::StandardButton(const QString& text, MsgIcon icon, QMessageBox::StandardButtons)>;
void SetMessageHandler(MessageHandler handler);

}  // namespace nv
