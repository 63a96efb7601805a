// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/traffic/matrix_view.h"

#include "gui/traffic/matrix_frame.h"

namespace nv {
namespace {
MatrixTableModel* MakeModel(CMatrixFrame* frame) {
  auto* m = new MatrixTableModel(frame->Window());
  m->SetTwoWayHeaders(frame->TwoWay());
  return m;
}
}  // namespace

CMatrixView::CMatrixView(CMatrixFrame* frame)
    : CTrafficView(frame, MakeModel(frame), "Matrix", QColor(240, 255, 240)), matrix_frame_(frame) {
  setObjectName(QStringLiteral("MatrixView"));
}

void CMatrixView::OnRetitle() {
  // The headers of the mode the window is about to switch to.
  matrixModel()->SetTwoWayHeaders(!matrix_frame_->TwoWay());
  matrixModel()->ApplyHeaders();
}

void CMatrixView::ApplyHeaders() {
  matrixModel()->SetTwoWayHeaders(matrix_frame_->TwoWay());
  matrixModel()->ApplyHeaders();
}

}  // namespace nv
