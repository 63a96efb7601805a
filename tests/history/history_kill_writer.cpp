// SPDX-License-Identifier: GPL-3.0-or-later
// A process for the kill test: writes the periods FIRST, FIRST+1, ... to
// the history file through the writer thread, and says "written N" on
// standard output once period N is in the store, until it is killed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "history/history_writer.h"
#include "history/sqlite_store.h"
#include "tests/history/kill_periods.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::string notice, why;
  auto store = nv::history::SqliteHistoryStore::Open(argv[1], {}, &notice, &why);
  if (!store) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  // A file the kill left behind must open as it is.
  if (!notice.empty()) {
    std::fprintf(stderr, "notice: %s\n", notice.c_str());
    return 3;
  }
  nv::history::HistoryWriter writer(std::move(store), [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); });
  for (int n = std::atoi(argv[2]);; ++n) {
    writer.Submit(nv::history::testing::KillPeriod(n));
    writer.Flush();
    if (writer.written() == 0) return 1;
    std::printf("written %d\n", n);
    std::fflush(stdout);
  }
}
