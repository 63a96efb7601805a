// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The administrator's word on what the capture helper may do, read from a
// root-owned file (/etc/netvane/capture-helper.conf in an installed helper):
//
//   [Capture]
//   AllowResets=0|1        forge resets and unreachables for blocking (default 0)
//   MaxHelpersPerUser=N    helpers one user may run at once (default 4, 0: no cap)
//   RingMiB=N              kernel ring of one helper in MiB (default 0: from the link speed)
//
// Anyone in the netvane group starts the helper with whatever parent they
// like, so nothing the parent says can widen these; only a file that no one
// but root can have written counts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nv::helper {

inline constexpr unsigned kDefaultMaxHelpersPerUser = 4;
inline constexpr unsigned kMaxHelpersLimit = 1000;
inline constexpr unsigned kMinRingMiB = 16;
inline constexpr unsigned kMaxRingMiB = 4096;
inline constexpr size_t kMaxConfigBytes = 64 * 1024;

struct HelperConfig {
  bool allow_resets = false;
  unsigned max_helpers = kDefaultMaxHelpersPerUser;  // 0: no cap
  unsigned ring_mib = 0;                             // 0: from the link speed
  std::string path;    // where it was read from ("" when no file was read)
  std::string source;  // why the values are what they are, for messages
};

// Parses the file's text. Keys outside [Capture], unknown keys and bad
// values are noted in *notes and leave the default in place.
HelperConfig ParseHelperConfig(const std::string& text, std::vector<std::string>* notes);

// Reads `path` when it is a regular file owned by root, not writable by
// group or others, in a directory of the same kind; anything else is
// ignored (the defaults hold) with a note. A missing file is no note.
HelperConfig LoadHelperConfig(const std::string& path, std::vector<std::string>* notes);

// The kernel memory of one helper: `per_socket` bytes for each of its block
// sockets, `immediate` for the ring of the immediate socket (made only when
// blocking asks for it). Together about `total`.
struct RingPlan {
  size_t total = 0;
  size_t per_socket = 0;
  size_t immediate = 0;
};

// From the link speed in Mbit/s (0 or less: unknown), or the configured
// RingMiB when it is not 0.
RingPlan PlanRing(int64_t speed_mbps, unsigned sockets, unsigned ring_mib);

}  // namespace nv::helper
