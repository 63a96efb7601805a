// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/store_location.h"

#include "base/home.h"
#include "history/clickhouse_store.h"
#include "history/history_export.h"

#include <cstdlib>

namespace nv::history {

SqliteStoreOptions SqliteOptionsOf(const Settings& s) {
  SqliteStoreOptions o;
  o.keep_periods = int64_t{s.RecordKeepPeriodHours} * 3600;
  o.keep_hours = int64_t{s.RecordKeepHourDays} * 86400;
  o.keep_days = int64_t{s.RecordKeepDayYears} * 365 * 86400;
  o.max_bytes = uint64_t{s.RecordMaxSizeMiB} << 20;
  return o;
}

std::string DefaultStoreLocation(const std::string& home) { return "sqlite:" + home + "/history.db"; }

std::unique_ptr<HistoryStore> OpenHistoryStore(const std::string& location, const Settings& settings,
                                               std::string* notice, std::string* why, StoreUse use,
                                               const ClickHouseKeys* clickhouse) {
  if (location.rfind("sqlite:", 0) == 0) {
    const std::string path = location.substr(7);
    if (path.empty()) {
      *why = "sqlite: needs a file, as sqlite:/var/lib/netvane-probe/history.db";
      return nullptr;
    }
    SqliteStoreOptions o = SqliteOptionsOf(settings);
    o.read_only = use == StoreUse::kRead;
    return SqliteHistoryStore::Open(path, o, notice, why);
  }
  if (location.rfind("clickhouse:", 0) == 0)
    return clickhouse ? OpenClickHouseStore(location.substr(11), *clickhouse, why)
                      : OpenClickHouseFromEnvironment(location.substr(11), Home(), why);
  *why = "\"" + location + "\" is no store: give sqlite:PATH, clickhouse:URL or ssh://[USER@]HOST[:PORT]";
  return nullptr;
}

std::unique_ptr<HistoryStore> OpenHistoryRangeStore(const std::string& location, const Settings& settings,
                                                    const HistoryRange& range, std::string* notice,
                                                    std::string* why) {
  if (IsSshStoreLocation(location)) {
    SshHistoryOptions o;
    o.ssh_env = std::getenv("NETVANE_SSH");
    return FetchSshHistory(location, range, o, why);
  }
  return OpenHistoryStore(location, settings, notice, why, StoreUse::kRead);
}

}  // namespace nv::history
