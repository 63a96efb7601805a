// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// netvane-report: replays a capture file (or captures from an interface for
// a while) through the driver, the merge and one refresh pass of a window
// kind, and writes what that window's Save command writes.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nv {

struct ReportOptions {
  std::string replay;        // --replay FILE ("-": standard input)
  std::string interface;     // --interface IF
  std::string flows;         // --flows udp:PORT[@ADDRESS]: a flow collector port
  std::string probe;         // --probe ssh://[USER@]HOST[:PORT]: a probe watched over ssh
  std::string export_ipfix;  // --export-ipfix HOST:PORT
  uint32_t seconds = 0;      // --seconds N (with --interface or --flows)
  std::optional<uint32_t> capture_sockets;  // --capture-sockets N (with --interface; 0: automatic)
  std::string home;          // --home DIR
  std::string table;         // --table KIND
  std::optional<uint16_t> layer;  // --layer ip|mac: 1 or 0
  bool two_way = false;
  bool no_cast = false;
  std::optional<uint32_t> filter;
  std::string sort;          // --sort RULE, parsed once the kind is known
  bool chart = false;
  std::optional<uint16_t> addr_mode;
  bool numeric = false;
  bool segments = false;               // --segments: a row per segment, with the Segment column
  bool client_ports = false;           // --client-ports: the Service table's client ports in one row
  std::vector<std::string> segment;    // --segment "EXPORTER if N" (repeated): only these segments
  char separator = '\t';     // --format tsv|csv
  std::string output;        // --output FILE; empty: standard output
  std::optional<uint32_t> max_lookup;
  std::optional<uint32_t> max_service_lookup;
  std::optional<uint32_t> lookup_budget;  // --lookup-budget MIB
  std::string store;         // --store sqlite:PATH|clickhouse:URL: write (or with --history read) history
  std::string history;       // --history FROM,TO: the tables of a past range, read from the store
  std::string name;          // --name NAME: the probe name history rows carry (default the computer's name)
  std::optional<uint32_t> period;  // --period SECONDS: history's period length
  bool help = false;
  bool version = false;      // --version
};

// Exit statuses.
constexpr int kReportOk = 0;
constexpr int kReportFailed = 1;      // unreadable capture, unusable interface, output not written
constexpr int kReportUsage = 2;
constexpr int kReportPartial = 3;     // the table covers part of the capture only (a damaged file, a lost interface)

// Parses the command line (argv[0] is the program). On a usage error returns
// nullopt with the reason in *error.
std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string* error);

const char* ReportUsageText();

// Runs the report: rows to `out` (unless --output), reasons to `err`.
int RunReport(const ReportOptions& o, std::ostream& out, std::ostream& err);

// A --sort RULE for a window kind: a number (the SortBy value as settings.ini
// keeps it, decimal or 0x hex), or for a table a column header (any case,
// blanks and punctuation ignored, a unique prefix will do) with an optional
// ":asc" or ":desc", or for a chart column headers joined by '+'.
std::optional<uint16_t> ParseSortRule(const std::string& kind, bool chart, const std::string& rule, std::string* error);

}  // namespace nv
