// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/grid_dialogs.h"
#include "gui/widgets/modal_run.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/strings.h"

namespace nv {

QString GridStr(unsigned id) { return QString::fromStdString(Str(id)); }

QString GridStrShort(unsigned id) {
  QString s = GridStr(id);
  int nl = s.lastIndexOf('\n');
  return nl < 0 ? s : s.mid(nl + 1);
}

// --- Find ---------------------------------------------------------------------------------

GridFindDialog::GridFindDialog(CGridWnd* grid, const CGridWnd::FindOptions& start)
    : QDialog(grid), grid_(grid) {
  setWindowTitle(GridStr(62528));
  auto* form = new QFormLayout;
  text_ = new QLineEdit(start.text);
  form->addRow(GridStr(64312), text_);
  case_ = new QCheckBox(GridStr(64313));
  case_->setChecked(start.matchCase);
  whole_ = new QCheckBox(GridStr(64314));
  whole_->setChecked(start.wholeCell);
  up_ = new QCheckBox(GridStr(64340));
  up_->setChecked(start.up);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(case_);
  boxes->addWidget(whole_);
  boxes->addWidget(up_);
  form->addRow(boxes);
  // The box belongs to the dialog before Find Next is made its default: a
  // default set on a button outside any dialog is lost, and the dialog then
  // takes Cancel, so Enter closed it instead of searching.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
  next_ = buttons->addButton(GridStr(62529), QDialogButtonBox::ActionRole);
  next_->setDefault(true);
  next_->setEnabled(!start.text.isEmpty());
  connect(text_, &QLineEdit::textChanged, this, [this](const QString& t) { next_->setEnabled(!t.isEmpty()); });
  connect(next_, &QPushButton::clicked, this, [this] { grid_->findNext(options()); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addWidget(buttons);
}

CGridWnd::FindOptions GridFindDialog::options() const {
  CGridWnd::FindOptions o;
  o.text = text_->text();
  o.matchCase = case_->isChecked();
  o.wholeCell = whole_->isChecked();
  o.up = up_->isChecked();
  return o;
}

// --- Format Cells ---------------------------------------------------------------------------

static void ShowColor(QPushButton* b, const std::optional<QColor>& c) {
  if (!c) return;
  QPixmap px(16, 16);
  px.fill(*c);
  b->setIcon(QIcon(px));
}

GridFormatDialog::GridFormatDialog(const GridCellStyle& current, const QFont& font, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(GridStr(64077));
  font_ = new QFontDialog(font, this);
  font_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
  font_->setWindowFlags(Qt::Widget);
  font_->setCurrentFont(font);
  connect(font_, &QFontDialog::currentFontChanged, this, [this] { font_changed_ = true; });
  auto* font_box = new QGroupBox(GridStr(64327));
  auto* fl = new QVBoxLayout(font_box);
  fl->addWidget(font_);

  align_ = new QComboBox;
  align_->addItem(GridStr(64329));
  align_->addItem(GridStrShort(32814));
  align_->addItem(GridStrShort(32815));
  align_->addItem(GridStrShort(32816));
  if (current.hAlign) {
    if (*current.hAlign & Qt::AlignHCenter) align_->setCurrentIndex(2);
    else if (*current.hAlign & Qt::AlignRight) align_->setCurrentIndex(3);
    else align_->setCurrentIndex(1);
  }
  fore_ = new QPushButton(GridStr(64330));
  back_ = new QPushButton(GridStr(64310));
  ShowColor(fore_, current.foreground);
  ShowColor(back_, current.background);
  QColor fore0 = current.foreground.value_or(palette().color(QPalette::Text));
  QColor back0 = current.background.value_or(palette().color(QPalette::Base));
  connect(fore_, &QPushButton::clicked, this, [this, fore0] {
    QColor c = PickColor(fore_color_.value_or(fore0), this);
    if (c.isValid()) fore_color_ = c, ShowColor(fore_, c);
  });
  connect(back_, &QPushButton::clicked, this, [this, back0] {
    QColor c = PickColor(back_color_.value_or(back0), this);
    if (c.isValid()) back_color_ = c, ShowColor(back_, c);
  });
  auto* form = new QFormLayout;
  form->addRow(GridStr(64328), align_);
  auto* colors = new QHBoxLayout;
  colors->addWidget(fore_);
  colors->addWidget(back_);
  form->addRow(colors);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(font_box);
  lay->addLayout(form);
  lay->addWidget(buttons);
}

void GridFormatDialog::applyTo(GridCellStyle& s) const {
  if (font_changed_) {
    QFont f = font_->currentFont();
    s.fontFamily = f.family();
    if (f.pointSizeF() > 0) s.pointSize = f.pointSizeF();
    s.bold = f.bold();
    s.italic = f.italic();
    s.underline = f.underline();
    s.strikeout = f.strikeOut();
  }
  switch (align_->currentIndex()) {
    case 1: s.hAlign = Qt::AlignLeft; break;
    case 2: s.hAlign = Qt::AlignHCenter; break;
    case 3: s.hAlign = Qt::AlignRight; break;
    default: s.hAlign.reset(); break;
  }
  if (fore_color_) s.foreground = fore_color_;
  if (back_color_) s.background = back_color_;
}

// --- Header/Footer ------------------------------------------------------------------------

GridHeaderFooterDialog::GridHeaderFooterDialog(const GridPrintSettings& p, QWidget* parent)
    : QDialog(parent), p_(p) {
  setWindowTitle(GridStr(62535));
  const QString values[6] = {p.headerLeft, p.headerCenter, p.headerRight,
                             p.footerLeft, p.footerCenter, p.footerRight};
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(GridStr(64317)), 0, 1);
  grid->addWidget(new QLabel(GridStr(64318)), 0, 2);
  grid->addWidget(new QLabel(GridStr(64319)), 0, 3);
  grid->addWidget(new QLabel(GridStr(64315)), 1, 0);
  grid->addWidget(new QLabel(GridStr(64316)), 2, 0);
  for (int i = 0; i < 6; ++i) {
    fields_[i] = new QLineEdit(values[i]);
    grid->addWidget(fields_[i], 1 + i / 3, 1 + i % 3);
  }
  auto* hint = new QLabel(GridStr(64320));
  hint->setWordWrap(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(grid);
  lay->addWidget(hint);
  lay->addWidget(buttons);
}

GridPrintSettings GridHeaderFooterDialog::result() const {
  GridPrintSettings p = p_;
  p.headerLeft = fields_[0]->text();
  p.headerCenter = fields_[1]->text();
  p.headerRight = fields_[2]->text();
  p.footerLeft = fields_[3]->text();
  p.footerCenter = fields_[4]->text();
  p.footerRight = fields_[5]->text();
  return p;
}

// --- Properties ---------------------------------------------------------------------------

GridPropertiesDialog::GridPropertiesDialog(const GridDisplaySettings& d, const GridPrintSettings& p,
                                           QWidget* parent)
    : QDialog(parent), p_(p) {
  setWindowTitle(GridStr(62532));
  auto box = [](QVBoxLayout* l, unsigned id, bool on) {
    auto* c = new QCheckBox(GridStr(id));
    c->setChecked(on);
    l->addWidget(c);
    return c;
  };
  auto* disp = new QGroupBox(GridStr(64321));
  auto* dl = new QVBoxLayout(disp);
  d_lines_ = box(dl, 64323, d.gridLines);
  d_cols_ = box(dl, 64324, d.columnHeaders);
  d_rows_ = box(dl, 64325, d.rowHeaders);
  auto* prn = new QGroupBox(GridStr(64322));
  auto* pl = new QVBoxLayout(prn);
  p_lines_ = box(pl, 64323, p.gridLines);
  p_cols_ = box(pl, 64324, p.columnHeaders);
  p_rows_ = box(pl, 64325, p.rowHeaders);
  p_bw_ = box(pl, 64326, p.blackWhite);
  auto* groups = new QHBoxLayout;
  groups->addWidget(disp);
  groups->addWidget(prn);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(groups);
  lay->addWidget(buttons);
}

GridDisplaySettings GridPropertiesDialog::display() const {
  GridDisplaySettings d;
  d.gridLines = d_lines_->isChecked();
  d.columnHeaders = d_cols_->isChecked();
  d.rowHeaders = d_rows_->isChecked();
  return d;
}

GridPrintSettings GridPropertiesDialog::print() const {
  GridPrintSettings p = p_;
  p.gridLines = p_lines_->isChecked();
  p.columnHeaders = p_cols_->isChecked();
  p.rowHeaders = p_rows_->isChecked();
  p.blackWhite = p_bw_->isChecked();
  return p;
}

}  // namespace nv
