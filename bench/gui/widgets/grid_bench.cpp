// SPDX-License-Identifier: GPL-3.0-or-later
// How fast a table window's grid takes rows: a Host table of 4096 rows and
// 13 columns fed row by row as the row thread's messages do, and the same
// table exported as text. Rates are rows per second.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "gui/widgets/grid_view.h"

namespace {

QVector<QVariant> HostRow(int i) {
  return {QString("host-%1.example.lan").arg(i), qint64(1000 + i), qint64(640000 + 17 * i), QString("%1.00").arg(i % 60),
          qint64(i), qint64(i * 64), qint64(i + 3), qint64(i * 80), qint64(i % 7), qint64(i % 5), QString("TCP,UDP,ICMP"),
          QString("01/02 10:00:00 AM"), QString("01/02 10:59:59 AM")};
}

void BM_FeedHostTable(benchmark::State& state) {
  const int rows = int(state.range(0));
  nv::CGridView view;
  view.resize(1000, 700);
  view.show();
  view.model()->setHeaders({"Address", "Total Packets", "Total Octets", "Activity (min.)", "Packets In", "Octets In",
                            "Packets Out", "Octets Out", "Broadcast", "Multicast", "IP Packet Type",
                            "First Time Stamp", "Last Time Stamp"});
  for (auto _ : state) {
    view.model()->clearRows();
    view.model()->setRowCount(rows);  // "ThreadUpdate"
    for (int i = 0; i < rows; ++i) view.model()->setRow(i, HostRow(i));  // "ThreadRow" i
    QApplication::processEvents();  // and the grid repaints
  }
  state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_FeedHostTable)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_ExportHostTable(benchmark::State& state) {
  const int rows = int(state.range(0));
  nv::CGridView view;
  view.model()->setHeaders(QStringList(13, "Header"));
  view.model()->setRowCount(rows);
  for (int i = 0; i < rows; ++i) view.model()->setRow(i, HostRow(i));
  size_t bytes = 0;
  for (auto _ : state) {
    QByteArray out = view.exportBytes('\t');
    bytes += size_t(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ExportHostTable)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
