// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/chart_dialogs.h"

#include <QGuiApplication>
#include "gui/widgets/modal_run.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/strings.h"
#include "gui/widgets/chart_view.h"

namespace nv {

static QString S(unsigned id) { return QString::fromStdString(Str(id)); }

static void Swatch(QPushButton* b, const QColor& c) {
  QPixmap px(16, 16);
  px.fill(c);
  b->setIcon(QIcon(px));
}

ChartPropertiesDialog::ChartPropertiesDialog(CChartView* chart) : QDialog(chart) {
  setWindowTitle(S(62532));
  // Wide enough for its title (with the program's name) in the window
  // manager's frame, whose bold title font runs wider than ours.
  const QString shown = windowTitle() + QStringLiteral(" \u2014 ") + QGuiApplication::applicationDisplayName();
  setMinimumWidth(fontMetrics().horizontalAdvance(shown) * 4 / 3 + 120);
  gallery_ = new QComboBox;
  for (unsigned id : {64300u, 64301u, 64302u, 64303u}) gallery_->addItem(S(id));
  gallery_->setCurrentIndex(int(chart->gallery()));
  auto check = [](unsigned id, bool on) {
    auto* c = new QCheckBox(S(id));
    c->setChecked(on);
    return c;
  };
  legend_ = check(64304, chart->legendState() == CChartView::kLegendShown);
  legend_->setEnabled(chart->legendState() != CChartView::kNoLegend);
  vgrid_ = check(62521, chart->verticalGrid());
  hgrid_ = check(62522, chart->horizontalGrid());
  labels_ = check(64305, chart->pointLabels());
  markers_ = check(64306, chart->markers());

  background_ = chart->backgroundColor();
  auto* back = new QPushButton(S(64310));
  Swatch(back, background_);
  connect(back, &QPushButton::clicked, this, [this, back] {
    QColor c = PickColor(background_, this);
    if (c.isValid()) background_ = c, Swatch(back, c);
  });

  auto* form = new QFormLayout;
  form->addRow(S(62510), gallery_);
  form->addRow(legend_);
  form->addRow(vgrid_);
  form->addRow(hgrid_);
  form->addRow(labels_);
  form->addRow(markers_);
  form->addRow(back);

  auto* series = new QGroupBox(S(64311));
  auto* sl = new QFormLayout(series);
  for (int s = 0; s < chart->seriesCount(); ++s) {
    colors_ << chart->seriesColor(s);
    auto* b = new QPushButton(S(64339));
    Swatch(b, colors_.last());
    connect(b, &QPushButton::clicked, this, [this, b, s] {
      QColor c = PickColor(colors_[s], this);
      if (c.isValid()) colors_[s] = c, Swatch(b, c);
    });
    QString name = chart->seriesName(s);
    sl->addRow(name.isEmpty() ? S(64311) + QString(" %1").arg(s + 1) : name, b);
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  if (chart->seriesCount()) lay->addWidget(series);
  else delete series;
  lay->addWidget(buttons);
}

void ChartPropertiesDialog::apply(CChartView* chart) const {
  chart->setGallery(CChartView::Gallery(gallery_->currentIndex()));
  chart->setLegendShown(legend_->isChecked());
  chart->setVerticalGrid(vgrid_->isChecked());
  chart->setHorizontalGrid(hgrid_->isChecked());
  chart->setPointLabels(labels_->isChecked());
  chart->setMarkers(markers_->isChecked());
  chart->setBackgroundColor(background_);
  for (int s = 0; s < colors_.size(); ++s) chart->setSeriesColor(s, colors_[s]);
  chart->refresh();
}

}  // namespace nv
