// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Passwords the program needs (mail, ClickHouse) come from files, never
// from the command line or a world-readable configuration.
#include <optional>
#include <string>

namespace nv {

// The secret in a password file: its first line. The file must be a regular
// file owned by this process's user with no permission for group or others;
// anything else is refused with a message naming the file and what to do.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string* problem);

}  // namespace nv
