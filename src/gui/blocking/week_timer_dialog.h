// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Week Timer dialog: the week timer profiles of weektime.ini in a 24 x 7
// grid of hours (rows) and days (columns), red where the hour belongs to the
// selected profile. A click on a cell toggles its hour.
//
// Opened three ways:
//   - main window command 32789: no outputs, row mode off;
//   - the blocking policy page's Week Timer button: outputs given, row mode off;
//   - a Blocking List row's "Custom..." choice: outputs given, the input index
//     is the row's current choice and row mode is on, so a new profile (a copy
//     of that choice) is prepared for the row at once. On OK the prepared
//     profile stays only when it is the one selected.
#include <QDialog>
#include <cstdint>
#include <string>

#include "blocking/week_timer.h"

class QComboBox;
class QToolButton;

namespace nv {

class CGridWnd;

struct WeekTimerOutputs {
  std::string* name = nullptr;  // the selected profile's name on OK
  int* index = nullptr;         // in: the profile to select first (-1 none); out: the selected index
  uint32_t* id = nullptr;       // the selected profile's ID on OK
  bool row_mode = false;
};

class CWeekTimerDlg : public QDialog {
  Q_OBJECT
 public:
  // `path`: weektime.ini (empty: the one in the Netvane home).
  CWeekTimerDlg(QWidget* parent, WeekTimerOutputs outputs = {}, std::string path = {});

  // The controls (1000 profile combo, 1001 New, 1002 Delete, 1003 Check,
  // 1004 Delete/clear, 1009 grid), for the tests.
  QComboBox* ProfileCombo() const { return combo_; }
  QToolButton* NewButton() const { return new_; }
  QToolButton* DeleteButton() const { return delete_; }
  QToolButton* CheckButton() const { return check_; }
  QToolButton* ClearButton() const { return clear_; }
  CGridWnd* Grid() const { return grid_; }

  const WeekTimerList& List() const { return list_; }
  int Selected() const { return selected_; }
  // Whether row mode prepared a profile at opening (not at 40 profiles).
  bool Prepared() const { return prepared_; }

  // The row and column headers of the hour grid.
  static QString HourLabel(int hour);
  static QString DayLabel(int day);
  static QColor MarkColor(bool on);

  // OK: outputs, row mode's drop, then weektime.ini rewritten whole. A file
  // that cannot be written keeps the dialog open (64124).
  void accept() override;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Select(int index);
  void OnNew();
  void OnDelete();
  void OnRename(const QString& text);
  void FillCombo();
  void Repaint();
  void Toggle(int hour, int day);

  WeekTimerOutputs out_;
  std::string path_;
  WeekTimerList list_;
  int selected_ = 0;
  bool prepared_ = false;
  uint32_t prepared_id_ = 0;

  QComboBox* combo_ = nullptr;
  QToolButton* new_ = nullptr;
  QToolButton* delete_ = nullptr;
  QToolButton* check_ = nullptr;
  QToolButton* clear_ = nullptr;
  CGridWnd* grid_ = nullptr;
};

}  // namespace nv
