// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <vector>

namespace nv {

// The Netvane home: every settings, profile and log file lives here.
// Chosen by --home DIR, else $NETVANE_HOME, else $XDG_DATA_HOME/netvane,
// else ~/.local/share/netvane. Returns the path without a trailing slash.
std::string ResolveHome(const std::string& from_command_line);

// Creates the folder (and its parents) when missing. Sets *error on failure.
bool EnsureHome(const std::string& home, std::string* error);

// Process-wide home, set once at start-up (engine code reads it).
void SetHome(const std::string& home);
const std::string& Home();

// Path of a file in the home: HomeFile("settings.ini").
std::string HomeFile(const std::string& name);

// Moves a damaged file aside as "<path>.damaged-YYYYMMDD-HHMMSS[-N]" (a
// second one within the same second gets -2, -3, ...), so it is never
// overwritten or deleted. Returns the new name, or "" with *error set.
std::string MoveAsideDamaged(const std::string& path, std::string* error);
// Moves `path` aside for `why` and says so in *messages (may be null): the
// file, why and its new name (64160), then `then` when not empty; or that it
// could not be moved (64163). True when it was moved.
bool SetAsideDamagedFile(const std::string& path, const std::string& why, const std::string& then,
                         std::vector<std::string>* messages);

}  // namespace nv
