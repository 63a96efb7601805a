// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Application table as the window and netvane-report show it: its
// columns, their headings, the order of its rows and the texts of its times.
// The rows themselves come from AppFlowTable::Rows().
#include <string>
#include <vector>

#include "applications/app_flows.h"

namespace nv::apps {

enum AppColumn {
  kAppName = 0,
  kAppCategory,
  kAppPacketsFromClients,
  kAppOctetsFromClients,
  kAppPacketsToClients,
  kAppOctetsToClients,
  kAppFlows,
  kAppClients,
  kAppFirstTime,
  kAppLastTime,
  kAppColumns
};

// The string-table text of a column's heading.
unsigned AppColumnStringId(int column);
// The headings in column order.
std::vector<std::string> AppHeadings();

// Sorts by a column: numbers and times busiest or latest first unless
// `ascending`, texts A to Z unless descending; ties by application name.
// "Others" (the frames without an IP flow) stays last whatever the order.
void SortAppRows(std::vector<AppRow>& rows, int column, bool ascending);
// A column sorts ascending on its first choice when it is a text.
bool AppColumnIsText(int column);

// A row's time as the tables show times ("" for none).
std::string AppTimeText(int64_t usec);
// Every cell of a row as text (the report; the window keeps numbers).
std::vector<std::string> AppCells(const AppRow& r);

// The busiest applications by octets both ways, at most `n`, "Others" not
// among them (the chart).
std::vector<AppRow> TopApplications(std::vector<AppRow> rows, size_t n);

}  // namespace nv::apps
