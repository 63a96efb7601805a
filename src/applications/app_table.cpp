// SPDX-License-Identifier: GPL-3.0-or-later
#include "applications/app_table.h"

#include <algorithm>
#include <tuple>

#include "base/clock.h"
#include "base/strings.h"

namespace nv::apps {

unsigned AppColumnStringId(int column) {
  return column >= 0 && column < kAppColumns ? 65510u + static_cast<unsigned>(column) : 0;
}

std::vector<std::string> AppHeadings() {
  std::vector<std::string> h;
  for (int c = 0; c < kAppColumns; ++c) h.push_back(Str(AppColumnStringId(c)));
  return h;
}

bool AppColumnIsText(int column) { return column == kAppName || column == kAppCategory; }

namespace {

// The column's value for ordering; texts compare as texts, the rest as numbers.
uint64_t NumberOf(const AppRow& r, int column) {
  switch (column) {
    case kAppPacketsFromClients: return r.packets_from_client;
    case kAppOctetsFromClients: return r.octets_from_client;
    case kAppPacketsToClients: return r.packets_to_client;
    case kAppOctetsToClients: return r.octets_to_client;
    case kAppFlows: return r.flows;
    case kAppClients: return r.hosts;
    case kAppFirstTime: return static_cast<uint64_t>(r.first_usec);
    case kAppLastTime: return static_cast<uint64_t>(r.last_usec);
    default: return r.octets_from_client + r.octets_to_client;
  }
}

}  // namespace

void SortAppRows(std::vector<AppRow>& rows, int column, bool ascending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const AppRow& a, const AppRow& b) {
    if (a.others != b.others) return b.others;
    if (column == kAppName || column == kAppCategory) {
      const std::string& x = column == kAppName ? a.application : a.category;
      const std::string& y = column == kAppName ? b.application : b.category;
      if (x != y) return ascending ? x < y : x > y;
    } else {
      const uint64_t x = NumberOf(a, column), y = NumberOf(b, column);
      if (x != y) return ascending ? x < y : x > y;
    }
    return a.application < b.application;
  });
}

std::string AppTimeText(int64_t usec) {
  return usec ? FormatTime(usec / 1000000, "%m/%d/%y %I:%M:%S %p") : std::string();
}

std::vector<std::string> AppCells(const AppRow& r) {
  return {r.application,
          r.category,
          std::to_string(r.packets_from_client),
          std::to_string(r.octets_from_client),
          std::to_string(r.packets_to_client),
          std::to_string(r.octets_to_client),
          std::to_string(r.flows),
          std::to_string(r.hosts),
          AppTimeText(r.first_usec),
          AppTimeText(r.last_usec)};
}

std::vector<AppRow> TopApplications(std::vector<AppRow> rows, size_t n) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const AppRow& r) { return r.others; }), rows.end());
  SortAppRows(rows, kAppOctetsFromClients + 100, false);  // octets both ways
  if (rows.size() > n) rows.resize(n);
  return rows;
}

}  // namespace nv::apps
