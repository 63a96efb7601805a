// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/probe_config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sys/stat.h>

#include "base/home.h"
#include "base/ini_store.h"

namespace nv {

namespace {
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

// Each part adds its options here, one line each.
const std::vector<ProbeOption>& ProbeOptions() {
  static const std::vector<ProbeOption> options = {
      {"--interface", "Probe", "Interface", "IF", "capture on a network interface (through netvane-capture)"},
      {"--flows", "Probe", "Flows", "udp:PORT[@ADDRESS]", "collect NetFlow, IPFIX or sFlow on a UDP port"},
      {"--replay", "Probe", "Replay", "FILE", "read a capture file (pcap or pcapng) instead"},
      {"--speed", "Probe", "Speed", "X", "replay at X times the file's pace (0: as fast as it reads; default 1)"},
      {"--loop", "Probe", "Loop", nullptr, "replay the file again from its start when it ends"},
      {"--exit-at-end", "Probe", "ExitAtEnd", nullptr, "end when the replayed file ends (else wait for SIGTERM)"},
      {"--home", "Probe", "Home", "DIR", "the probe's home (default /var/lib/netvane-probe)"},
      {"--name", "Probe", "Name", "NAME", "the probe's name in what it sends (default: the host name)"},
      {"--dns-servers", "Probe", "DnsServers", "ADDR[:PORT],...",
       "reverse DNS through these servers (default: the system's)"},
      {"--attach-socket", "Attach", "Socket", "PATH",
       "serve desktops that attach over ssh (netvane-probe --attach) on this Unix socket"},
      {"--attach-queue", "Attach", "QueueFrames", "N",
       "log entries a desktop may fall behind before it loses the oldest (default 262144)"},
      {"--attach-group", "Attach", "Group", "GROUP", "the attach socket's group (default: the probe's)"},
      {"--metrics", "Metrics", "Address", "ADDRESS:PORT", "serve Prometheus metrics there (numeric; default port 9464 on 127.0.0.1)"},
      {"--metrics-top-hosts", "Metrics", "TopHosts", "N", "add per-host series for the N busiest hosts (default 0: none)"},
      {"--syslog", "Delivery", "Syslog", "TARGET",
       "alarms to auto (the journal, else /dev/log), journal, unix:PATH, udp:HOST:PORT, tcp:HOST:PORT or off"},
      {"--webhook", "Delivery", "Webhook", "URL", "alarms to this URL, an HTTP POST of a JSON document each"},
      {"--mail-to", "Delivery", "MailTo", "ADDRESS", "alarms by mail to this address (again for more)", true},
      {"--mail-from", "Delivery", "MailFrom", "ADDRESS", "the mail's sender (default netvane-probe@HOST)"},
      {"--mail-server", "Delivery", "MailServer", "URL",
       "smtp://HOST[:PORT] (STARTTLS required) or smtps://HOST[:PORT] (default smtp://localhost)"},
      {"--mail-user", "Delivery", "MailUser", "USER", "log in to the mail server as USER"},
      {"--mail-password-file", "Delivery", "MailPasswordFile", "FILE",
       "the mail password: FILE's first line (FILE readable by its owner only)"},
      {"--mail-plain-on-loopback", "Delivery", "MailPlainOnLoopback", nullptr,
       "a mail server on this machine may go without TLS"},
      {"--ca-file", "Delivery", "CAFile", "FILE", "trust the certificates in FILE too (webhook and mail)"},
      {"--min-severity", "Delivery", "MinSeverity", "N", "send alarms of severity N and above (1 to 5; default 1)"},
      {"--syslog-min-severity", "Delivery", "SyslogMinSeverity", "N", "the same for the system log only"},
      {"--webhook-min-severity", "Delivery", "WebhookMinSeverity", "N", "the same for the webhook only"},
      {"--mail-min-severity", "Delivery", "MailMinSeverity", "N", "the same for mail only"},
      {"--delivery-queue", "Delivery", "QueueLength", "N",
       "alarms kept for a receiver that is down before new ones are dropped (default 10000)"},
      {"--retry-first", "Delivery", "RetryFirst", "SECONDS", "first wait after a failed delivery (default 1)"},
      {"--retry-max", "Delivery", "RetryMax", "SECONDS", "longest wait between tries, doubling up to it (default 300)"},
      {"--store", "History", "Store", "sqlite:PATH|clickhouse:URL",
       "keep the traffic as history there (sqlite: history.db in the home)"},
      {"--period", "History", "Period", "SECONDS", "history's period: 10 to 600 s dividing an hour (default 60)"},
      {"--clickhouse", "History", "ClickHouse", "URL", "keep history in ClickHouse at URL (the same as --store clickhouse:URL)"},
      {"--clickhouse-user", "History", "ClickHouseUser", "USER", "ClickHouse's user (default: the server's default)"},
      {"--clickhouse-password-file", "History", "ClickHousePasswordFile", "FILE",
       "ClickHouse's password: the file's first line (readable by its owner only)"},
      {"--clickhouse-spool-mib", "History", "ClickHouseSpoolMiB", "N",
       "periods waiting for ClickHouse kept on disk up to N MiB, the oldest dropped past it (default 256)"},
      {"--clickhouse-keep-days", "History", "ClickHouseKeepDays", "N", "drop ClickHouse's days older than N (default 0: keep)"},
      {"--delivery-stop", "Delivery", "StopSeconds", "SECONDS",
       "at the end, how long queued alarms may take to go (default 5)"},
  };
  return options;
}

std::optional<std::string> ProbeConfig::Get(std::string_view section, std::string_view key) const {
  auto s = values.find(Lower(section));
  if (s == values.end()) return std::nullopt;
  auto k = s->second.find(Lower(key));
  if (k == s->second.end()) return std::nullopt;
  return k->second;
}

std::string ProbeConfig::GetString(std::string_view section, std::string_view key, std::string_view def) const {
  auto v = Get(section, key);
  return v ? *v : std::string(def);
}

uint64_t ProbeConfig::GetUint(std::string_view section, std::string_view key, uint64_t def) const {
  auto v = Get(section, key);
  if (!v || v->empty()) return def;
  uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  return ec == std::errc() && p == v->data() + v->size() ? n : def;
}

bool ProbeConfig::GetBool(std::string_view section, std::string_view key, bool def) const {
  auto v = Get(section, key);
  if (!v) return def;
  const std::string l = Lower(*v);
  if (l == "1" || l == "yes" || l == "true" || l == "on") return true;
  if (l == "0" || l == "no" || l == "false" || l == "off" || l.empty()) return false;
  return def;
}

void ProbeConfig::Set(std::string_view section, std::string_view key, std::string_view value) {
  values[Lower(section)][Lower(key)] = std::string(value);
}

std::map<std::string, std::string> ProbeConfig::Section(std::string_view section) const {
  auto s = values.find(Lower(section));
  return s == values.end() ? std::map<std::string, std::string>{} : s->second;
}

bool ParseProbeArgs(const std::vector<std::string>& args, ProbeArgs* out, std::string* error) {
  const auto& table = ProbeOptions();
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "-h" || a == "--help") {
      out->help = true;
      continue;
    }
    if (a == "--version") {
      out->version = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a.resize(eq);
      inline_value = true;
    }
    if (a == "--config") {
      if (!inline_value) {
        if (i + 1 >= args.size()) {
          *error = "--config needs a FILE";
          return false;
        }
        value = args[++i];
      }
      out->config = value;
      out->config_given = true;
      continue;
    }
    auto it = std::find_if(table.begin(), table.end(), [&](const ProbeOption& o) { return a == o.option; });
    if (it == table.end()) {
      *error = "unknown option " + a;
      return false;
    }
    if (!it->value) {
      if (inline_value) {
        *error = a + " takes no value";
        return false;
      }
      value = "1";
    } else if (!inline_value) {
      if (i + 1 >= args.size()) {
        *error = a + " needs " + it->value;
        return false;
      }
      value = args[++i];
    }
    out->overrides.emplace_back(&*it, value);
  }
  return true;
}

std::string ProbeUsageText() {
  std::string text =
      "Usage: netvane-probe [--config FILE] [OPTION...]\n"
      "Captures without a window: traffic lookups, console counters, alarms to\n"
      "the home's event.log, names to its address book, until SIGTERM; SIGHUP\n"
      "reads the configuration again. Each option stands for a key of the\n"
      "configuration file (default /etc/netvane/probe.conf) and wins over it.\n\n"
      "  --config FILE                 the configuration file\n";
  for (const ProbeOption& o : ProbeOptions()) {
    std::string left = std::string("  ") + o.option + (o.value ? std::string(" ") + o.value : std::string());
    left.resize(std::max<size_t>(left.size() + 2, 32), ' ');
    text += left + o.help + "  [" + o.section + "] " + o.key + "\n";
  }
  text += "  --help, --version\n";
  return text;
}

bool LoadProbeConfig(const ProbeArgs& args, ProbeConfig* out, std::string* error, std::vector<std::string>* warnings) {
  *out = ProbeConfig{};
  const std::string path = args.config_given ? args.config : args.default_config;
  struct stat st {};
  const bool present = ::stat(path.c_str(), &st) == 0;
  if (!present && args.config_given) {
    *error = path + ": no such configuration file";
    return false;
  }
  if (present) {
    std::string data, problem;
    if (!ReadHomeFile(path, &data, &problem)) {
      *error = path + ": " + (problem.empty() ? std::string("cannot be read") : problem);
      return false;
    }
    if (std::string why = IniTextProblem(data); !why.empty()) {
      *error = path + ": " + why;
      return false;
    }
    IniFile ini(path);
    ini.Load();
    const auto& table = ProbeOptions();
    for (const std::string& section : ini.Sections()) {
      if (section.empty()) continue;
      for (const std::string& key : ini.Keys(section)) {
        out->Set(section, key, ini.Get(section, key).value_or(""));
        const bool known = std::any_of(table.begin(), table.end(), [&](const ProbeOption& o) {
          return Lower(o.section) == Lower(section) && Lower(o.key) == Lower(key);
        });
        if (!known) warnings->push_back(path + ": [" + section + "] " + key + ": no such key; it is ignored");
      }
    }
    out->path = path;
  }
  std::vector<const ProbeOption*> given;
  for (const auto& [option, value] : args.overrides) {
    const bool again = std::find(given.begin(), given.end(), option) != given.end();
    given.push_back(option);
    if (option->list && again) {
      out->Set(option->section, option->key, out->GetString(option->section, option->key) + ", " + value);
    } else {
      out->Set(option->section, option->key, value);
    }
  }
  out->home = out->GetString("Probe", "Home");
  if (out->home.empty()) out->home = kProbeHome;
  while (out->home.size() > 1 && out->home.back() == '/') out->home.pop_back();
  out->name = out->GetString("Probe", "Name");
  if (out->name.empty()) {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) out->name = host;
  }
  return true;
}

}  // namespace nv
