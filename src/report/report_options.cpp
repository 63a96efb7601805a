// SPDX-License-Identifier: GPL-3.0-or-later
// netvane-report's command line: the options, their checks and the usage.
#include <cctype>

#include "base/segments.h"
#include "capture/flow_source.h"
#include "capture/helper/helper_protocol.h"
#include "accounting/lookup_tables.h"
#include "accounting/table_window.h"
#include "history/history_range.h"
#include "history/period_collector.h"
#include "capture/remote/probe_link.h"
#include "report/report_internal.h"

namespace nv {
namespace {

struct OptionName {
  unsigned bit;
  const char* name;
};
constexpr OptionName kOptionNames[] = {{kOptLayer, "--layer"},   {kOptTwoWay, "--two-way"}, {kOptNoCast, "--no-cast"},
                                       {kOptFilter, "--filter"}, {kOptSort, "--sort"},      {kOptChart, "--chart"},
                                       {kOptAddrMode, "--addr-mode"}, {kOptSegments, "--segments/--segment"},
                                       {kOptClientPorts, "--client-ports"}};

unsigned GivenOptions(const ReportOptions& o) {
  unsigned b = 0;
  if (o.layer) b |= kOptLayer;
  if (o.two_way) b |= kOptTwoWay;
  if (o.no_cast) b |= kOptNoCast;
  if (o.filter) b |= kOptFilter;
  if (!o.sort.empty()) b |= kOptSort;
  if (o.chart) b |= kOptChart;
  if (o.addr_mode) b |= kOptAddrMode;
  if (o.segments || !o.segment.empty()) b |= kOptSegments;
  if (o.client_ports) b |= kOptClientPorts;
  return b;
}

bool ParseNumber(const std::string& s, uint64_t max, uint64_t* out) {
  if (s.empty()) return false;
  size_t pos = 0;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  uint64_t v = 0;
  for (; pos < s.size(); ++pos) {
    int d;
    char c = s[pos];
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * base + d;
    if (v > max) return false;
  }
  *out = v;
  return true;
}

std::string Normalize(const std::string& s) {
  std::string r;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c))) r += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// Column headers a sort rule may name, by column number.
std::vector<std::pair<uint16_t, std::string>> SortColumns(const std::string& kind) {
  std::vector<std::pair<uint16_t, std::string>> cols;
  if (kind == "matrix") {
    for (uint16_t c = 1; c <= kMatrixColumns; ++c) {
      cols.push_back({c, MatrixHeader(c, false)});
      cols.push_back({c, MatrixHeader(c, true)});
    }
  } else if (kind == "host") {
    for (uint16_t c = 1; c <= kHostColumns; ++c) cols.push_back({c, HostHeader(c)});
  } else if (kind == "service") {
    for (uint16_t c = 1; c <= kServiceColumns; ++c) cols.push_back({c, ServiceHeader(c)});
  }
  return cols;
}

// Chart measures: the columns whose bits a chart SortBy may set.
bool ChartMeasure(const std::string& kind, uint16_t col) {
  if (kind == "matrix") return col >= 3 && col <= 5;
  if (kind == "host") return col >= 4 && col <= 10;
  if (kind == "service") return col >= 4 && col <= 8;
  return false;
}

std::optional<uint16_t> FindColumn(const std::string& kind, const std::string& name, std::string* error) {
  const std::string n = Normalize(name);
  uint64_t num;
  if (ParseNumber(name, 0x7FFF, &num)) return static_cast<uint16_t>(num);
  std::optional<uint16_t> prefix;
  bool ambiguous = false;
  for (const auto& [col, header] : SortColumns(kind)) {
    std::string h = Normalize(header);
    if (h == n) return col;
    if (!n.empty() && h.compare(0, n.size(), n) == 0) {
      if (prefix && *prefix != col) ambiguous = true;
      prefix = col;
    }
  }
  if (prefix && !ambiguous) return prefix;
  *error = "--sort: " + std::string(ambiguous ? "ambiguous" : "unknown") + " column \"" + name + "\"";
  return std::nullopt;
}

}  // namespace

std::optional<uint16_t> ParseSortRule(const std::string& kind, bool chart, const std::string& rule, std::string* error) {
  uint64_t raw;
  if (ParseNumber(rule, 0xFFFF, &raw)) return static_cast<uint16_t>(raw);
  if (chart) {
    uint16_t bits = 0;
    size_t start = 0;
    while (start <= rule.size()) {
      size_t plus = rule.find('+', start);
      std::string part = rule.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      auto col = FindColumn(kind, part, error);
      if (!col) return std::nullopt;
      if (!ChartMeasure(kind, *col)) {
        *error = "--sort: \"" + part + "\" is not a chart measure";
        return std::nullopt;
      }
      bits |= static_cast<uint16_t>(1u << *col);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    return bits;
  }
  std::string col_text = rule;
  bool ascending = false;
  if (size_t colon = rule.rfind(':'); colon != std::string::npos) {
    std::string dir = Normalize(rule.substr(colon + 1));
    if (dir == "asc" || dir == "ascending") {
      ascending = true;
    } else if (dir != "desc" && dir != "descending") {
      *error = "--sort: direction must be asc or desc";
      return std::nullopt;
    }
    col_text = rule.substr(0, colon);
  }
  auto col = FindColumn(kind, col_text, error);
  if (!col) return std::nullopt;
  return static_cast<uint16_t>(*col | (ascending ? kSortAscending : 0));
}

const char* ReportUsageText() {
  return "usage: netvane-report --replay FILE --table KIND [OPTION]...\n"
         "       netvane-report --interface IF --seconds N --table KIND [OPTION]...\n"
         "       netvane-report --flows udp:PORT[@ADDRESS] --seconds N --table KIND [OPTION]...\n"
         "       netvane-report --replay FILE --store sqlite:PATH|clickhouse:URL [--table KIND] [OPTION]...\n"
         "       netvane-report --history FROM,TO [--store sqlite:PATH|clickhouse:URL|ssh://[USER@]HOST[:PORT]]\n"
         "                      --table KIND [OPTION]...\n"
         "       netvane-report --probe ssh://[USER@]HOST[:PORT] --seconds N --table KIND [OPTION]...\n"
         "\n"
         "Replays the capture through the traffic log, merging every 300 ms of capture time, runs one\n"
         "refresh pass of the chosen window and writes what its Save command writes. Defaults come from\n"
         "the home's settings.ini.\n"
         "\n"
         "Options:\n"
         "  --replay FILE             read the pcap or pcapng capture FILE (- for the standard input)\n"
         "  --interface IF            capture live from the network interface IF instead\n"
         "  --flows udp:PORT[@ADDR]   collect NetFlow v5/v9, IPFIX and sFlow from exporters on a UDP port\n"
         "                            (on loopback only, unless ADDR: @0.0.0.0 or @:: to hear a router)\n"
         "  --probe ssh://[USER@]HOST[:PORT]\n"
         "                            watch a netvane-probe over ssh (ssh -T -o BatchMode=yes, the user's keys;\n"
         "                            $NETVANE_SSH replaces the ssh command and its options)\n"
         "  --seconds N               with --interface, --flows or --probe: capture for N seconds\n"
         "  --capture-sockets N       with --interface: N capture sockets, a reading thread each, for links\n"
         "                            one core cannot read alone (default 1; 0: one per two cores, at most 4)\n"
         "  --export-ipfix HOST:PORT  send the traffic on as IPFIX flow records to a collector\n"
         "  --home DIR                the Netvane home (default $NETVANE_HOME, else ~/.local/share/netvane)\n"
         "  --table KIND              the window: matrix, host, service, console, names or alarms\n"
         "  --layer ip|mac            matrix, host: count by IP or by MAC address\n"
         "  --two-way                 matrix: both directions of an address pair in one row\n"
         "  --no-cast                 matrix, host: leave out broadcast and multicast traffic\n"
         "  --filter N                matrix, host: display filter profile N of the home's filter.ini\n"
         "  --segments                matrix, host, service: a row per segment (flow exporter and\n"
         "                            interface), with a last column Segment (\"192.0.2.1 if 3\")\n"
         "  --segment \"ADDR if N\"     matrix, host, service: only traffic of this segment (repeatable)\n"
         "  --client-ports            service: ports neither in the service-port book nor below 1024\n"
         "                            added up in one row, \"Client ports\"\n"
         "  --sort RULE               matrix, host, service: sort the rows by RULE\n"
         "  --chart                   matrix, host, service: the top-15 chart's rows, not the table's\n"
         "  --addr-mode BITS          matrix, host: names shown, the sum of 1 address, 2 vendor, 4 host name\n"
         "  --numeric                 addresses only: no address book, vendor or service names\n"
         "  --format tsv|csv          tab-separated (the default) or comma-separated rows\n"
         "  --output FILE             write the rows to FILE, not to the standard output\n"
         "  --max-lookup N            records the traffic lookup always holds, 256 to 1048576 (MaxLogLookup)\n"
         "  --max-service-lookup N    records the service lookup always holds, 256 to 1048576\n"
         "                            (MaxServiceLookup)\n"
         "  --lookup-budget MIB       memory the lookups may grow into beyond those, 0 to 16384 MiB\n"
         "                            (LookupBudget, 256 by default; 0: they do not grow)\n"
         "  --store sqlite:PATH|clickhouse:URL\n"
         "                            keep the run's traffic as history, a record every period of the\n"
         "                            frames' time; with --history, the store to read (default sqlite:\n"
         "                            history.db in the home), or ssh://[USER@]HOST[:PORT]: a probe's\n"
         "                            history of the range, fetched over ssh ($NETVANE_SSH)\n"
         "  --period SECONDS          with --store: the period, 10 to 600 s dividing an hour ([Records]\n"
         "                            Period in settings.ini, 60 by default)\n"
         "  --name NAME               with --store: the probe name the records carry (default the computer's\n"
         "                            name); with --history: only that probe's records\n"
         "  --history FROM,TO         the table of a past range read from the store, FROM and TO in ISO 8601\n"
         "                            local time (2027-01-02T15:00); matrix, host, service, console and\n"
         "                            alarms (those the probe or the program kept)\n"
         "  -h, --help                show this help and exit\n"
         "  --version                 show the version and exit\n"
         "\n"
         "RULE: the SortBy number, or a column header with :asc or :desc (charts: measures joined by\n"
         "'+', e.g. \"octets in+octets out\").\n"
         "--table console writes the four console tabs (counts and shares) after the whole capture.\n"
         "--table names writes the address book after the capture: the home's book with the NetBIOS\n"
         "names seen on the wire, polled a second apart for ten minutes (a private copy; the home is not written).\n"
         "--table alarms writes the password and duplicate-address alarms raised on the way (severity,\n"
         "time stamp, description) and, as the program does, appends them to the home's event.log; with\n"
         "StationAlarm=1 in the [Preference] section of the home's settings.ini (the Preferences' new\n"
         "station box), new stations and addresses moved to another MAC too.\n"
         "Exit status: 0 success, 1 unreadable capture (or other failure), 2 usage error, 3 partial: a damaged\n"
         "capture file, an interface that went away, an interrupt, or pcapng interfaces of another link type\n"
         "(their frames skipped), reported on standard error; the table holds what was read.\n";
}

std::optional<ReportOptions> ParseReportArgs(const std::vector<std::string>& args, std::string* error) {
  ReportOptions o;
  auto fail = [&](const std::string& why) -> std::optional<ReportOptions> {
    *error = why;
    return std::nullopt;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i], value;
    bool inline_value = false;
    if (a.rfind("--", 0) == 0) {
      if (size_t eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
        inline_value = true;
      }
    }
    auto need = [&]() -> bool {
      if (inline_value) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    auto number = [&](uint64_t max, uint64_t* out) { return need() && ParseNumber(value, max, out); };
    uint64_t n = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version" && !inline_value) {
      o.version = true;
    } else if (a == "--replay") {
      if (!need() || value.empty()) return fail("--replay needs a file");
      o.replay = value;
    } else if (a == "--interface") {
      if (!need() || value.empty()) return fail("--interface needs an interface name");
      o.interface = value;
    } else if (a == "--flows") {
      if (!need() || value.empty()) return fail("--flows needs udp:PORT or udp:PORT@ADDRESS");
      FlowAdapterSpec spec;
      std::string why;
      if (!ParseFlowAdapter(value, &spec, &why)) return fail(why);
      o.flows = value;
    } else if (a == "--probe") {
      if (!need() || value.empty()) return fail("--probe needs ssh://[USER@]HOST[:PORT]");
      ProbeUrl url;
      std::string why;
      if (!ParseProbeUrl(value, &url, &why)) return fail("--probe " + why);
      o.probe = value;
    } else if (a == "--export-ipfix") {
      if (!need() || value.empty() || value.find(':') == std::string::npos)
        return fail("--export-ipfix needs HOST:PORT");
      o.export_ipfix = value;
    } else if (a == "--seconds") {
      if (!number(86400u * 366, &n) || n == 0) return fail("--seconds needs a positive number");
      o.seconds = static_cast<uint32_t>(n);
    } else if (a == "--capture-sockets") {
      if (!number(nv::helper::kMaxCaptureSockets, &n))
        return fail("--capture-sockets needs a number from 0 to " + std::to_string(nv::helper::kMaxCaptureSockets));
      o.capture_sockets = static_cast<uint32_t>(n);
    } else if (a == "--home") {
      if (!need() || value.empty()) return fail("--home needs a folder");
      o.home = value;
    } else if (a == "--table") {
      if (!need()) return fail("--table needs a kind: " + KindList());
      o.table = value;
    } else if (a == "--layer") {
      if (!need()) return fail("--layer needs ip or mac");
      if (value == "ip")
        o.layer = 1;
      else if (value == "mac")
        o.layer = 0;
      else
        return fail("--layer must be ip or mac");
    } else if (a == "--two-way" && !inline_value) {
      o.two_way = true;
    } else if (a == "--no-cast" && !inline_value) {
      o.no_cast = true;
    } else if (a == "--chart" && !inline_value) {
      o.chart = true;
    } else if (a == "--numeric" && !inline_value) {
      o.numeric = true;
    } else if (a == "--client-ports" && !inline_value) {
      o.client_ports = true;
    } else if (a == "--segments" && !inline_value) {
      o.segments = true;
    } else if (a == "--segment") {
      SegmentKey k;
      if (!need() || !ParseSegmentText(value, &k))
        return fail("--segment needs an exporter and an interface index, as \"192.0.2.1 if 3\"");
      o.segment.push_back(SegmentKeyText(k));
    } else if (a == "--filter") {
      if (!number(0xFFFF, &n)) return fail("--filter needs a profile number");
      o.filter = static_cast<uint32_t>(n);
    } else if (a == "--sort") {
      if (!need() || value.empty()) return fail("--sort needs a rule");
      o.sort = value;
    } else if (a == "--addr-mode") {
      if (!number(0xFFFF, &n)) return fail("--addr-mode needs a number (1 address, 2 vendor, 4 host name)");
      o.addr_mode = static_cast<uint16_t>(n);
    } else if (a == "--format") {
      if (!need()) return fail("--format needs tsv or csv");
      if (value == "tsv")
        o.separator = '\t';
      else if (value == "csv")
        o.separator = ',';
      else
        return fail("--format must be tsv or csv");
    } else if (a == "--output") {
      if (!need() || value.empty()) return fail("--output needs a file");
      o.output = value;
    } else if (a == "--store") {
      if (!need() || value.empty()) return fail("--store needs sqlite:PATH or clickhouse:URL");
      if (value.rfind("sqlite:", 0) != 0 && value.rfind("clickhouse:", 0) != 0 && value.rfind("ssh://", 0) != 0)
        return fail("--store must be sqlite:PATH, clickhouse:URL or (with --history) ssh://[USER@]HOST[:PORT]");
      o.store = value;
    } else if (a == "--history") {
      if (!need() || value.empty()) return fail("--history needs FROM,TO (e.g. 2027-01-02T15:00,2027-01-02T16:00)");
      int64_t from, to;
      std::string why;
      if (!history::ParseHistoryRange(value, &from, &to, &why)) return fail("--history: " + why);
      o.history = value;
    } else if (a == "--name") {
      if (!need() || value.empty()) return fail("--name needs the probe's name");
      o.name = value;
    } else if (a == "--period") {
      if (!number(0xFFFF, &n) || !history::ValidPeriod(static_cast<uint32_t>(n)))
        return fail("--period needs seconds from 10 to 600 that divide an hour (10, 15, 20, 30, 60, ... 600)");
      o.period = static_cast<uint32_t>(n);
    } else if (a == "--max-lookup") {
      // The range the Preferences page and settings.ini take: a lookup of
      // no records would only give an empty table.
      if (!number(0xFFFFFFFFu, &n) || n < kMinTrafficLookup || n > kMaxTrafficLookup)
        return fail("--max-lookup needs a number from " + std::to_string(kMinTrafficLookup) + " to " +
                    std::to_string(kMaxTrafficLookup));
      o.max_lookup = static_cast<uint32_t>(n);
    } else if (a == "--max-service-lookup") {
      if (!number(0xFFFFFFFFu, &n) || n < kMinServiceLookup || n > kMaxServiceLookup)
        return fail("--max-service-lookup needs a number from " + std::to_string(kMinServiceLookup) + " to " +
                    std::to_string(kMaxServiceLookup));
      o.max_service_lookup = static_cast<uint32_t>(n);
    } else if (a == "--lookup-budget") {
      if (!number(0xFFFFFFFFu, &n) || n > kMaxLookupBudget)
        return fail("--lookup-budget needs a number of MiB from " + std::to_string(kMinLookupBudget) + " to " +
                    std::to_string(kMaxLookupBudget));
      o.lookup_budget = static_cast<uint32_t>(n);
    } else {
      return fail("unknown option " + args[i]);
    }
  }
  if (o.help || o.version) return o;
  const int sources = !o.replay.empty() + !o.interface.empty() + !o.flows.empty() + !o.probe.empty();
  if (!o.history.empty()) {
    // A past range: no capture runs.
    if (sources != 0 || o.seconds) return fail("--history reads the store: it takes no --replay, --interface, --flows or --probe");
    if (o.period) return fail("--period goes with writing history, not with --history");
    const ReportKind* kind = FindKind(o.table);
    if (!kind || !kind->has_history)
      return fail(o.table.empty() ? "--history needs --table matrix, host, service, console or alarms"
                                  : "--history reads --table matrix, host, service, console or alarms, not " + o.table);
  } else {
    // A probe's history is read over ssh, never written there.
    if (o.store.rfind("ssh://", 0) == 0) return fail("--store ssh://HOST reads a probe's history: it goes with --history");
    if (sources != 1) return fail("give either --replay FILE, --interface IF, --flows udp:PORT or --probe ssh://HOST");
    if (o.store.empty() && (o.period || !o.name.empty())) return fail("--period and --name go with --store");
  }
  if (!o.probe.empty() && o.seconds == 0) return fail("--probe needs --seconds N");
  if (!o.interface.empty() && o.seconds == 0) return fail("--interface needs --seconds N");
  if (!o.flows.empty() && o.seconds == 0) return fail("--flows needs --seconds N");
  if (!o.replay.empty() && o.seconds != 0) return fail("--seconds goes with --interface, --flows or --probe");
  if (o.capture_sockets && o.interface.empty()) return fail("--capture-sockets goes with --interface");
  if (o.table.empty() && !o.store.empty() && o.history.empty()) {
    // Writing history alone: no table to shape.
    if (GivenOptions(o)) return fail("table options go with --table");
    return o;
  }
  const ReportKind* kind = FindKind(o.table);
  if (!kind) return fail(o.table.empty() ? "--table is required: " + KindList() : "unknown --table " + o.table);
  unsigned stray = GivenOptions(o) & ~kind->options;
  for (const OptionName& on : kOptionNames)
    if (stray & on.bit) return fail(std::string(on.name) + " does not apply to --table " + o.table);
  if (!o.sort.empty()) {
    std::string why;
    if (!ParseSortRule(o.table, o.chart, o.sort, &why)) return fail(why);
  }
  return o;
}

}  // namespace nv
