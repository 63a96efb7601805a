// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The grid of the Traffic Matrix Table window: one row per address pair,
// with the one-way ("Source", "Destination", ...) or the two-way
// ("Address 1", "Address 2", ...) headers.
#include "gui/traffic/traffic_view.h"

namespace nv {

class CMatrixFrame;

class CMatrixView : public CTrafficView {
  Q_OBJECT
 public:
  explicit CMatrixView(CMatrixFrame* frame);
  MatrixTableModel* matrixModel() const { return static_cast<MatrixTableModel*>(trafficModel()); }

 protected:
  void OnRetitle() override;
  void ApplyHeaders() override;

 private:
  CMatrixFrame* matrix_frame_;
};

}  // namespace nv
