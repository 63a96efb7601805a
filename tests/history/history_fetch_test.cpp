// SPDX-License-Identifier: GPL-3.0-or-later
// What comes back from the far side is bounded and checked before it is
// read: $NETVANE_SSH's words stand for ssh here (a shell that writes a
// stream), so no server is needed to see a long or foreign stream refused
// and the private temporary folder gone afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "history/history_export.h"
#include "tests/base/test_home.h"

namespace nv::history {
namespace {

namespace fs = std::filesystem;

TEST(HistoryFetch, LongOrForeignStreamsAndFailuresAreRefusedAndLeaveNothing) {
  testing::TempHome dir;
  fs::create_directories(dir.file("tmp"));
  setenv("TMPDIR", dir.file("tmp").c_str(), 1);
  struct Case {
    const char* ssh;  // the words; ssh's own options and the host follow as the script's arguments
    const char* says;
  } cases[] = {
      {"sh -c 'head -c 3000000 /dev/zero' sh", "more than 1 MiB"},
      {"sh -c 'printf \"SQLite format 3\\000\"; head -c 5000 /dev/zero' sh", "damaged"},
      {"sh -c 'echo hello' sh", "no SQLite file of history"},
      {"sh -c 'echo \"Permission denied (publickey).\" >&2; exit 255' sh", "Permission denied (publickey)."},
      {"sh -c 'exit 3' sh", "ended with a failure"},
  };
  HistoryRange range{1772438400, 1772445600, ""};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssh);
    SshHistoryOptions o;
    o.ssh_env = c.ssh;
    o.max_bytes = 1 << 20;
    std::string why;
    EXPECT_EQ(FetchSshHistory("ssh://probe1", range, o, &why), nullptr);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(why.rfind("ssh://probe1: ", 0), 0u) << why;
    EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
  }
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace nv::history
