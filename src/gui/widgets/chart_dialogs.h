// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chart's properties dialog: chart type, legend, grids, labels and
// markers, background and series colours.
#include <QDialog>
#include <QVector>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace nv {

class CChartView;

class ChartPropertiesDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ChartPropertiesDialog(CChartView* chart);
  void apply(CChartView* chart) const;

 private:
  QComboBox* gallery_;
  QCheckBox* legend_;
  QCheckBox* vgrid_;
  QCheckBox* hgrid_;
  QCheckBox* labels_;
  QCheckBox* markers_;
  QColor background_;
  QVector<QColor> colors_;
};

}  // namespace nv
