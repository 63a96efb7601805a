// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The grid's own dialogs: Find, Format Cells, Header/Footer and Properties.
#include <QDialog>

#include "gui/widgets/grid_model.h"
#include "gui/widgets/grid_shared.h"
#include "gui/widgets/grid_wnd.h"

class QCheckBox;
class QComboBox;
class QFontDialog;
class QLineEdit;
class QPushButton;

namespace nv {

// Find: "Find Next" searches the grid and leaves the dialog open.
class GridFindDialog : public QDialog {
  Q_OBJECT
 public:
  GridFindDialog(CGridWnd* grid, const CGridWnd::FindOptions& start);
  CGridWnd::FindOptions options() const;

 private:
  CGridWnd* grid_;
  QLineEdit* text_;
  QCheckBox* case_;
  QCheckBox* whole_;
  QCheckBox* up_;
  QPushButton* next_;
};

// "Format Cells": font, alignment and colours for the selected cells.
class GridFormatDialog : public QDialog {
  Q_OBJECT
 public:
  // `current` is the effective style of the current cell, `font` the font it
  // is drawn with at zoom 100.
  GridFormatDialog(const GridCellStyle& current, const QFont& font, QWidget* parent);
  // Applies the dialog's choices to a cell's own style.
  void applyTo(GridCellStyle& s) const;

 private:
  QFontDialog* font_;
  QComboBox* align_;
  QPushButton* fore_;
  QPushButton* back_;
  std::optional<QColor> fore_color_, back_color_;
  bool font_changed_ = false;
};

class GridHeaderFooterDialog : public QDialog {
  Q_OBJECT
 public:
  GridHeaderFooterDialog(const GridPrintSettings& p, QWidget* parent);
  GridPrintSettings result() const;

 private:
  GridPrintSettings p_;
  QLineEdit* fields_[6];
};

class GridPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  GridPropertiesDialog(const GridDisplaySettings& d, const GridPrintSettings& p, QWidget* parent);
  GridDisplaySettings display() const;
  GridPrintSettings print() const;

 private:
  GridPrintSettings p_;
  QCheckBox* d_lines_;
  QCheckBox* d_cols_;
  QCheckBox* d_rows_;
  QCheckBox* p_lines_;
  QCheckBox* p_cols_;
  QCheckBox* p_rows_;
  QCheckBox* p_bw_;
};

// Text of a string-table entry as a QString.
QString GridStr(unsigned id);
// The short form of a command prompt ("Align left\nAlign Left" -> "Align Left").
QString GridStrShort(unsigned id);

}  // namespace nv
