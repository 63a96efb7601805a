// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// History handed from one machine to another as a file: a probe writes the
// records of a range (every tier, its alarms, the store's own layout) as a
// self-contained SQLite file to its standard output
// (netvane-probe --history-export FROM,TO); the desktop runs that over ssh,
// keeps the stream in a private temporary file, checks it is a history file
// of this layout and nothing else, and reads it as a read-only store.
// Times cross as seconds since 1970 UTC: the two machines' zones may differ.
#include <cstdint>
#include <memory>
#include <string>

#include "base/settings.h"
#include "history/history_store.h"

namespace nv::history {

// Writes the records of [from, to) of the SQLite store at `db_path` (opened
// read only) to `out_fd` as an SQLite file. The file is built in a private
// temporary folder, removed afterwards. False with *why.
bool ExportHistoryRange(const std::string& db_path, int64_t from, int64_t to, int out_fd, std::string* why);

// True when `path` is an SQLite history file of this program's layout: the
// same tables and indexes, nothing more (no views, triggers), whole.
bool CheckHistoryFile(const std::string& path, std::string* why);

// "ssh://[USER@]HOST[:PORT]" as a store: the probe's history of a range.
bool IsSshStoreLocation(const std::string& location);

struct SshHistoryOptions {
  const char* ssh_env = nullptr;       // $NETVANE_SSH's words; null: "ssh"
  uint64_t max_bytes = uint64_t{4} << 30;  // a longer stream is refused
};
// Runs netvane-probe --history-export on the probe named `url` for `range`
// and opens what it sends as a read-only store; the temporary file goes
// with the store. Null with *why (ssh's or the probe's words, or what is
// wrong with the stream).
std::unique_ptr<HistoryStore> FetchSshHistory(const std::string& url, const HistoryRange& range,
                                              const SshHistoryOptions& options, std::string* why);

}  // namespace nv::history
