// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv {

// The Netvane home: every settings, profile and log file lives here.
// Chosen by --home DIR, else $NETVANE_HOME, else $XDG_DATA_HOME/netvane,
// else ~/.local/share/netvane. Returns the path without a trailing slash.
std::string ResolveHome(const std::string& from_command_line);

// The home holds user names of clear-text logins, host pairs and the
// address book: only its owner may read it, whatever the umask says.
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

// Creates the folder (and its missing parents, each 0700) and limits the
// home and everything in it to its owner; a home that others could read is
// tightened and *notes (may be null) says so, for the log. Sets *error on
// failure.
bool EnsureHome(const std::string& home, std::string* error, std::vector<std::string>* notes = nullptr);

// mkdir -p with each folder it makes 0700 (set with chmod, so the umask
// cannot widen or narrow it). Folders already there are left as they are.
bool MakePrivateFolders(const std::string& path, std::string* error = nullptr);

// Creates `path` if missing, 0600 whatever the umask, and closes it; true
// when it exists afterwards. For files another library creates (SQLite
// would make a new database 0644).
bool PrecreatePrivateFile(const std::string& path);

// Opens a file of the home for writing: O_CREAT with mode 0600, and an
// fchmod, so that neither the umask nor an older looser mode decides who
// may read it. Returns the descriptor or -1 with errno set.
int OpenPrivateFile(const std::string& path, int flags);

// Limits the home's own files (0600) and folders (db, db.sav: 0700) to the
// owner, and the home folder itself (0700) when it holds nothing else and is
// not a shared folder (sticky or world-writable, as /tmp): --home ~ must not
// close the user's home to others. Files of other owners and symbolic links
// are left alone. Returns how many entries had to be tightened; *was_mode
// receives the home folder's old mode.
unsigned TightenHome(const std::string& home, mode_t* was_mode = nullptr);

// Home files (settings.ini and friends) are small texts. Why `path` may not
// be read as one, or "" when it can: it must be a regular file (a symbolic
// link to one is fine) of at most `max_size` bytes. A missing file is fine.
// Never blocks, whatever the file is (a FIFO, a device).
constexpr uint64_t kMaxHomeTextFile = 4u << 20;
std::string HomeFileProblem(const std::string& path, uint64_t max_size = kMaxHomeTextFile);
// Reads such a file whole into *data. False when it is missing, not a
// regular file, larger than max_size or unreadable; *problem (may be null)
// then says why, empty for a missing file.
bool ReadHomeFile(const std::string& path, std::string* data, std::string* problem = nullptr,
                  uint64_t max_size = kMaxHomeTextFile);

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
