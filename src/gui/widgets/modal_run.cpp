// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/modal_run.h"

#include <QApplication>
#include <QColorDialog>
#include <QFontDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <vector>

namespace nv {
namespace {

struct ModalState {
  std::vector<QPointer<QDialog>> running;  // innermost last
  std::function<void()> pending;
  bool requested = false;
};

ModalState& State() {
  static ModalState s;
  return s;
}

// Every modal window Qt shows, ours or one Qt opens itself (the print
// preview's page set-up, a colour picker inside a dialog), and popups.
bool EndOneModal() {
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    return true;
  }
  ModalState& s = State();
  for (auto it = s.running.rbegin(); it != s.running.rend(); ++it) {
    if (*it && (*it)->isVisible()) {
      (*it)->reject();
      return true;
    }
  }
  if (QWidget* w = QApplication::activeModalWidget()) {
    if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    else w->close();
    return !w->isVisible();
  }
  return false;
}

void EndAll() {
  // A dialog that refuses to go (a close handler that ignores it) must not
  // hold this loop; each pass ends at most as many as there are top levels.
  for (int i = 0; i < 64 && EndOneModal(); ++i) {
  }
}

bool Nested() {
  // The program's own loop is level 1 (0 when a test drives the events).
  return !State().running.empty() || QThread::currentThread()->loopLevel() > 1 ||
         QApplication::activeModalWidget() || QApplication::activePopupWidget();
}

void RunPendingWhenUnwound() {
  ModalState& s = State();
  if (!s.requested) return;
  if (Nested()) {
    EndAll();
    // Checked again from whatever loop runs next; the loops unwind within
    // a few events.
    QTimer::singleShot(10, qApp, &RunPendingWhenUnwound);
    return;
  }
  std::function<void()> then = std::move(s.pending);
  s.pending = {};
  s.requested = false;
  if (then) then();
}

}  // namespace

int RunModal(QDialog& dlg) {
  ModalState& s = State();
  if (s.requested) return QDialog::Rejected;
  s.running.emplace_back(&dlg);
  const int rc = dlg.exec();
  std::erase_if(s.running, [&dlg](const QPointer<QDialog>& d) { return d.isNull() || d.data() == &dlg; });
  return s.requested ? int(QDialog::Rejected) : rc;
}

QColor PickColor(const QColor& initial, QWidget* parent) {
  QColorDialog dlg(initial, parent);
  return RunModal(dlg) == QDialog::Accepted ? dlg.selectedColor() : QColor();
}

std::optional<QFont> PickFont(const QFont& initial, QWidget* parent) {
  QFontDialog dlg(initial, parent);
  if (RunModal(dlg) != QDialog::Accepted) return std::nullopt;
  return dlg.selectedFont();
}

void WarningBox(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  RunModal(box);
}

int RunningModals() { return static_cast<int>(State().running.size()); }

bool ModalCloseRequested() { return State().requested; }

void CloseAfterModals(std::function<void()> then) {
  ModalState& s = State();
  s.pending = std::move(then);
  const bool first = !s.requested;
  s.requested = true;
  EndAll();
  if (!first) return;
  if (!Nested()) {
    RunPendingWhenUnwound();
    return;
  }
  QTimer::singleShot(0, qApp, &RunPendingWhenUnwound);
}

}  // namespace nv
