// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The system calls the capture helper still makes once its sockets are
// open: reading and writing its channels and sockets, threads, memory, the
// clock, the few interface questions of immediate mode and the system log.
// Any other call ends the process (SIGSYS), so code that took the helper
// over could not open files, make new kinds of sockets, run programs or
// gain anything from the kernel beyond what the helper already holds.
#include <string>

namespace nv::helper {

// Confines the calling process (all its threads, which is why it is called
// before any thread is started) for good. False, with the reason, when the
// filter cannot be loaded.
bool InstallHelperFilter(std::string* why);

}  // namespace nv::helper
