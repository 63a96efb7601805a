// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which store keeps the history: "sqlite:PATH" (history.db in the home by
// default) or "clickhouse:URL", as --store and [History] Store= give it.
#include <memory>
#include <string>

#include "base/settings.h"
#include "history/clickhouse_store.h"
#include "history/history_store.h"
#include "history/sqlite_store.h"

namespace nv::history {

// The keeping times and size cap of the settings' [Records] section.
SqliteStoreOptions SqliteOptionsOf(const Settings& s);
// "sqlite:HOME/history.db".
std::string DefaultStoreLocation(const std::string& home);

// Opens the store a location names. *notice gets what the user should know
// although the store opened (a damaged file moved aside); null with *why
// when the location is malformed or the store cannot be opened.
// A store opened for reading only creates, checks and moves nothing.
enum class StoreUse { kWrite, kRead };
std::unique_ptr<HistoryStore> OpenHistoryStore(const std::string& location, const Settings& settings,
                                               std::string* notice, std::string* why,
                                               StoreUse use = StoreUse::kWrite,
                                               // ClickHouse's user, password file and spool; without
                                               // them, the environment's (OpenClickHouseFromEnvironment)
                                               const ClickHouseKeys* clickhouse = nullptr);

// A store to read `range` from: as OpenHistoryStore for reading, or for
// "ssh://[USER@]HOST[:PORT]" that probe's records of the range, fetched
// over ssh ($NETVANE_SSH) into a temporary file that goes with the store.
std::unique_ptr<HistoryStore> OpenHistoryRangeStore(const std::string& location, const Settings& settings,
                                                    const HistoryRange& range, std::string* notice,
                                                    std::string* why);

}  // namespace nv::history
