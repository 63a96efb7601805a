// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for "ssh HOST netvane-probe --attach" in the attach tests: the
// probe's relay itself, on this machine. ssh's options that follow the
// socket are ignored.
#include "capture/remote/attach_hub.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  return nv::RunAttachRelay(argv[1]);
}
