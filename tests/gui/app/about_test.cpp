// SPDX-License-Identifier: GPL-3.0-or-later
// The About box's figures.
#include <gtest/gtest.h>

#include "gui/app/about_box.h"

namespace nv::testing {
namespace {

TEST(About, MeminfoGivesLoadPhysicalAndVirtualFigures) {
  const char* text =
      "MemTotal:        8000000 kB\n"
      "MemFree:          500000 kB\n"
      "MemAvailable:    2000000 kB\n"
      "Buffers:          100000 kB\n"
      "SwapTotal:       1000000 kB\n"
      "SwapFree:         250000 kB\n";
  MachineFigures m = ParseMeminfo(text);
  EXPECT_EQ(m.total_phys_kb, 8000000u);
  EXPECT_EQ(m.avail_phys_kb, 2000000u);
  EXPECT_EQ(m.memory_load, 75);
  EXPECT_EQ(m.total_virtual_kb, 9000000u);
  EXPECT_EQ(m.avail_virtual_kb, 2250000u);
}

TEST(About, OldKernelsWithoutMemAvailableUseMemFree) {
  MachineFigures m = ParseMeminfo("MemTotal: 1000 kB\nMemFree: 250 kB\n");
  EXPECT_EQ(m.avail_phys_kb, 250u);
  EXPECT_EQ(m.memory_load, 75);
  EXPECT_EQ(ParseMeminfo("").memory_load, 0);
}

TEST(About, KilobytesAreGroupedByThree) {
  struct {
    uint64_t kb;
    const char* sep;
    const char* text;
  } cases[] = {{0, ",", "0 KB"},         {999, ",", "999 KB"},          {1000, ",", "1,000 KB"},
               {123456, ",", "123,456 KB"}, {1234567, ".", "1.234.567 KB"}, {12345678901ull, ",", "12,345,678,901 KB"}};
  for (auto& c : cases) EXPECT_EQ(FormatKilobytes(c.kb, QString::fromLatin1(c.sep)), QString::fromLatin1(c.text));
}

TEST(About, TheMachineHasMemoryAndTheHomeHasADisk) {
  MachineFigures m = ReadMachineFigures("/tmp");
  EXPECT_GT(m.total_phys_kb, 0u);
  EXPECT_LE(m.avail_phys_kb, m.total_phys_kb);
  EXPECT_GT(m.free_disk_kb, 0u);
}

}  // namespace
}  // namespace nv::testing
