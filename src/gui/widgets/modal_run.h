// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Modal dialogs and the program's close. A dialog lives on the stack of the
// function that runs its event loop, and usually has a window as parent; if
// that window were deleted while the loop runs (the program told to quit by
// SIGTERM, a logout), the dialog would be freed twice. So every modal dialog
// runs through RunModal, and a close that arrives while one runs ends the
// dialogs first and closes only once every nested event loop has returned.
#include <QColor>
#include <QDialog>
#include <QFont>
#include <functional>
#include <optional>

class QString;
class QWidget;

namespace nv {

// dlg.exec(), counted. While a close is pending the dialog is not shown and
// Rejected is returned at once.
int RunModal(QDialog& dlg);

// The standard colour and font pickers and a warning box, run as above.
QColor PickColor(const QColor& initial, QWidget* parent);
std::optional<QFont> PickFont(const QFont& initial, QWidget* parent);
void WarningBox(QWidget* parent, const QString& title, const QString& text);

// Number of RunModal loops running now.
int RunningModals();

// True between CloseAfterModals and the call of its action.
bool ModalCloseRequested();

// Rejects every modal dialog and closes every popup menu, then calls `then`
// once no nested event loop is left (from the outermost loop, at once when
// nothing modal runs and no loop is nested). A second request while one is
// pending replaces the action.
void CloseAfterModals(std::function<void()> then);

}  // namespace nv
