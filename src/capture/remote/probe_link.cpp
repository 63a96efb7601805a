// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/remote/probe_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace nv {

namespace {

constexpr char kScheme[] = "ssh://";
constexpr auto kOpenWait = std::chrono::seconds(30);
// The probe says something at least every two seconds; this long a silence is a cut link.
constexpr auto kSilence = std::chrono::seconds(20);
constexpr auto kMaxPause = std::chrono::seconds(30);
constexpr size_t kMaxKeptRecords = 65536;  // a kind's records waiting for a poll
constexpr size_t kMaxErrText = 4096;

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

bool UserChar(char c) { return HostChar(c) || c == '+'; }

void SetCloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

constexpr size_t RecordSize(ProbeRecords k) {
  switch (k) {
    case ProbeRecords::kAlarm: return sizeof(PasswordRecord);
    case ProbeRecords::kBiosName: return sizeof(BiosNameRecord);
    case ProbeRecords::kHostName: return sizeof(HostNameRecord);
    case ProbeRecords::kNeighbor: return sizeof(NeighborRecord);
    default: return 1;
  }
}

// The last non-empty line of ssh's standard error.
std::string LastLine(const std::string& text) {
  size_t end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return std::string();
  size_t start = text.find_last_of('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  std::string line = text.substr(start, end - start + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string CutText(const std::string& url, const std::string& why, const std::string& said) {
  std::string t = "the link to " + url + " was cut";
  if (!why.empty()) t += ": " + why;
  if (!said.empty()) t += (why.empty() ? ": " : " (ssh: ") + said + (why.empty() ? "" : ")");
  return t;
}

}  // namespace

bool IsProbeAdapterName(const std::string& name) { return name.rfind(kScheme, 0) == 0; }

bool ParseProbeUrl(const std::string& url, ProbeUrl* out, std::string* why) {
  *out = ProbeUrl{};
  if (!IsProbeAdapterName(url)) {
    *why = url + ": a probe is named ssh://[USER@]HOST[:PORT]";
    return false;
  }
  std::string rest = url.substr(sizeof kScheme - 1);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (size_t at = rest.rfind('@'); at != std::string::npos) {
    out->user = rest.substr(0, at);
    rest = rest.substr(at + 1);
    if (out->user.empty() || out->user[0] == '-' ||
        !std::all_of(out->user.begin(), out->user.end(), UserChar)) {
      *why = url + ": the user name must be letters, digits, '.', '_', '+' or '-' (not first)";
      return false;
    }
  }
  std::string port;
  if (!rest.empty() && rest[0] == '[') {
    // An IPv6 address in brackets.
    size_t close = rest.find(']');
    if (close == std::string::npos) {
      *why = url + ": an IPv6 address needs its closing ']'";
      return false;
    }
    out->host = rest.substr(1, close - 1);
    if (out->host.empty() || out->host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      *why = url + ": \"" + out->host + "\" is no IPv6 address";
      return false;
    }
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') {
        *why = url + ": only :PORT may follow the address";
        return false;
      }
      port = rest.substr(1);
      if (port.empty()) {
        *why = url + ": the port is missing after ':'";
        return false;
      }
    }
  } else {
    size_t colon = rest.find(':');
    out->host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) {
        *why = url + ": the port is missing after ':'";
        return false;
      }
    }
    if (out->host.empty() || out->host[0] == '-' || !std::all_of(out->host.begin(), out->host.end(), HostChar)) {
      *why = url + ": the host must be a name or an address (letters, digits, '.', '_', '-' not first)";
      return false;
    }
  }
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) == 0 ||
        std::stoul(port) > 65535) {
      *why = url + ": the port must be a number from 1 to 65535";
      return false;
    }
    out->port = static_cast<uint16_t>(std::stoul(port));
  }
  return true;
}

bool SplitCommandWords(const std::string& text, std::vector<std::string>* words, std::string* why) {
  words->clear();
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words->push_back(cur);
      cur.clear();
      in_word = false;
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string::npos) {
        *why = "$NETVANE_SSH: a ' is not closed";
        return false;
      }
      cur += text.substr(i + 1, end - i - 1);
      i = end;
      in_word = true;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        // Inside double quotes a backslash keeps only these special.
        if (text[j] == '\\' && j + 1 < text.size() && std::strchr("\"\\$`\n", text[j + 1])) ++j;
        cur += text[j];
      }
      if (j >= text.size()) {
        *why = "$NETVANE_SSH: a \" is not closed";
        return false;
      }
      i = j;
      in_word = true;
    } else if (c == '\\') {
      if (i + 1 < text.size()) cur += text[++i];
      in_word = true;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words->push_back(cur);
  return true;
}

bool ProbeCommand(const ProbeUrl& url, const char* ssh_env, std::vector<std::string>* argv, std::string* why) {
  argv->clear();
  if (ssh_env && *ssh_env) {
    if (!SplitCommandWords(ssh_env, argv, why)) return false;
  }
  if (argv->empty()) argv->push_back("ssh");
  // A host that does not answer fails within ConnectTimeout, not the
  // system's minutes of TCP retries (the program waits for the binding).
  for (const char* a : {"-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=15", "-o", "ServerAliveInterval=5", "-o",
                        "ServerAliveCountMax=3"})
    argv->push_back(a);
  if (url.port) {
    argv->push_back("-p");
    argv->push_back(std::to_string(url.port));
  }
  argv->push_back("--");
  argv->push_back(url.user.empty() ? url.host : url.user + "@" + url.host);
  argv->push_back("netvane-probe");
  argv->push_back("--attach");
  return true;
}

ProbeLink::~ProbeLink() { Close(); }

bool ProbeLink::Connect(Session* s, std::string* why) {
  // Sockets, not pipes, to and from ssh: a write to an ssh that is gone
  // fails with EPIPE instead of raising SIGPIPE in this process.
  int in[2], out[2], err[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0) {
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0) {
    ::close(in[0]), ::close(in[1]);
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe(err) != 0) {
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  SetCloexec(in[1]);
  SetCloexec(out[0]);
  SetCloexec(err[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: ssh finds no terminal to ask a password on.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &def);
  std::vector<char*> args;
  for (auto& a : argv_) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    *why = "cannot run " + argv_[0] + ": " + std::strerror(rc);
    return false;
  }
  s->pid = pid;
  s->to = in[1];
  s->from = out[0];
  s->err = err[0];
  s->err_text.clear();
  ::fcntl(s->from, F_SETFL, O_NONBLOCK);
  ::fcntl(s->err, F_SETFL, O_NONBLOCK);
  std::string hello;
  attach::PutGreeting(&hello, attach::Role::kDesktop);
  attach::Resume r;
  {
    std::lock_guard<std::mutex> lock(mu_);
    r.instance = instance_;
    r.next_log = have_next_log_ ? next_log_ : 0;
    r.next_alarm = next_alarm_;
  }
  attach::PutResume(&hello, r);
  // Small enough for the socket's buffer: never blocks. When ssh is gone
  // already this fails, and its words say why.
  (void)!::send(s->to, hello.data(), hello.size(), MSG_NOSIGNAL);
  return true;
}

void ProbeLink::DrainErr(Session* s) {
  char buf[1024];
  for (;;) {
    ssize_t k = ::read(s->err, buf, sizeof buf);
    if (k <= 0) break;
    s->err_text.append(buf, static_cast<size_t>(k));
    if (s->err_text.size() > kMaxErrText) s->err_text.erase(0, s->err_text.size() - kMaxErrText);
  }
}

void ProbeLink::Finish(Session* s) {
  if (s->pid < 0) return;
  if (s->to >= 0) ::close(s->to);
  s->to = -1;
  // ssh ends when its input closes; a hung one is ended.
  int status = 0;
  bool reaped = false;
  for (int i = 0; i < 40 && !reaped; ++i) {
    if (::waitpid(s->pid, &status, WNOHANG) == s->pid) {
      reaped = true;
      break;
    }
    pollfd p{s->err, POLLIN, 0};
    ::poll(&p, 1, 50);
    DrainErr(s);
  }
  if (!reaped) {
    ::kill(s->pid, SIGTERM);
    ::waitpid(s->pid, &status, 0);
  }
  DrainErr(s);
  ::close(s->from);
  ::close(s->err);
  s->pid = -1;
  s->from = s->err = -1;
}

bool ProbeLink::Handle(const attach::Record& r, std::string* why) {
  using attach::Type;
  switch (r.type) {
    case Type::kAdapter: {
      attach::Adapter a = attach::ReadAdapter(r);
      std::lock_guard<std::mutex> lock(mu_);
      if (instance_ != 0 && a.instance != instance_) {
        // Another probe run: its counters start again from zero, ours go on.
        for (size_t i = 0; i < carry_.size(); ++i) carry_[i] += last_[i];
        last_.fill(0);
        have_next_log_ = false;
        next_alarm_ = 0;
        dropped_records_before_ += dropped_records_now_;
        dropped_records_now_ = 0;
      }
      instance_ = a.instance;
      adapter_ = a;
      have_adapter_ = true;
      connected_ = true;
      return true;
    }
    case Type::kLog: {
      attach::LogBatch b = attach::ReadLog(r);
      uint64_t first = b.first;
      uint32_t count = b.count, skip = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!have_next_log_) {
          next_log_ = first;
          have_next_log_ = true;
        }
        if (first > next_log_) gaps_ += first - next_log_;
        if (first < next_log_) skip = static_cast<uint32_t>(std::min<uint64_t>(next_log_ - first, count));
        next_log_ = std::max(next_log_, first + count);
      }
      if (wiring_.log_on && wiring_.log_on->load(std::memory_order_relaxed)) {
        if (TrafficLogRing* ring = wiring_.ring->load(std::memory_order_acquire)) {
          const auto* e = reinterpret_cast<const LogEntry*>(b.entries);
          for (uint32_t i = skip; i < count; ++i) ring->Push(e[i], b.second);
        }
      }
      return true;
    }
    case Type::kStat: {
      uint64_t made = 0;
      tagStat s;
      attach::ReadStat(r, &made, &s);
      std::lock_guard<std::mutex> lock(mu_);
      std::memcpy(last_.data(), &s, sizeof last_);
      probe_made_ = made;
      std::memcpy(adapter_counters_, s.AdapterCounters, sizeof adapter_counters_);
      return true;
    }
    case Type::kAlarm: {
      uint64_t number = 0;
      PasswordRecord rec;
      attach::ReadAlarm(r, &number, &rec);
      std::lock_guard<std::mutex> lock(mu_);
      if (number < next_alarm_) return true;  // had it before the cut
      next_alarm_ = number + 1;
      if (!wiring_.wanted || !wiring_.wanted(ProbeRecords::kAlarm)) return true;
      auto& q = queues_[static_cast<size_t>(ProbeRecords::kAlarm)];
      if (q.size() >= kMaxKeptRecords) {
        ++kept_overflow_;
        return true;
      }
      q.emplace_back(reinterpret_cast<const char*>(&rec), sizeof rec);
      return true;
    }
    case Type::kBiosName:
    case Type::kHostName:
    case Type::kNeighbor: {
      const ProbeRecords kind = r.type == Type::kBiosName   ? ProbeRecords::kBiosName
                                : r.type == Type::kHostName ? ProbeRecords::kHostName
                                                            : ProbeRecords::kNeighbor;
      const uint8_t* recs = nullptr;
      const uint32_t n = attach::ReadNames(r, &recs);
      std::lock_guard<std::mutex> lock(mu_);
      if (!wiring_.wanted || !wiring_.wanted(kind)) return true;
      auto& q = queues_[static_cast<size_t>(kind)];
      const size_t size = RecordSize(kind);
      for (uint32_t i = 0; i < n; ++i) {
        if (q.size() >= kMaxKeptRecords) {
          ++kept_overflow_;
          continue;
        }
        q.emplace_back(reinterpret_cast<const char*>(recs + i * size), size);
        // A host name is read as a C string: it ends within its field whatever was sent.
        if (kind == ProbeRecords::kHostName) q.back()[offsetof(HostNameRecord, name) + sizeof(HostNameRecord::name) - 1] = 0;
      }
      return true;
    }
    case Type::kDropped: {
      uint64_t log = 0, recs = 0;
      attach::ReadDropped(r, &log, &recs);
      std::lock_guard<std::mutex> lock(mu_);
      dropped_records_now_ = recs;
      return true;
    }
    case Type::kNotice:
      *why = attach::ReadNotice(r);
      return false;
    case Type::kResume:
      *why = "the probe sent a desktop's record";
      return false;
  }
  return true;
}

void ProbeLink::Run(Session* s, attach::Decoder* dec, std::string* why) {
  uint8_t buf[65536];
  auto last = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    pollfd p[3] = {{s->from, POLLIN, 0}, {s->err, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(p, 3, 500);
    if (n < 0 && errno != EINTR) {
      *why = std::string("poll: ") + std::strerror(errno);
      return;
    }
    if (p[1].revents) DrainErr(s);
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t k = ::read(s->from, buf, sizeof buf);
      if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) {
        *why = attach::TruncationText(*dec);
        return;
      }
      if (k > 0) {
        last = std::chrono::steady_clock::now();
        dec->Feed(buf, static_cast<size_t>(k));
        attach::Record rec;
        for (;;) {
          auto r = dec->Next(&rec);
          if (r == attach::Decoder::Result::kNeedMore) break;
          if (r == attach::Decoder::Result::kRefused) {
            *why = dec->error();
            return;
          }
          if (!Handle(rec, why)) return;
        }
      }
    }
    if (std::chrono::steady_clock::now() - last > kSilence) {
      *why = "the probe said nothing for " + std::to_string(kSilence.count()) + " seconds";
      return;
    }
  }
}

bool ProbeLink::Open(const std::string& url, const Wiring& wiring, std::string* why) {
  Close();
  if (!ParseProbeUrl(url, &url_, why)) return false;
  if (!ProbeCommand(url_, std::getenv("NETVANE_SSH"), &argv_, why)) return false;
  url_text_ = url;
  wiring_ = wiring;
  {
    std::lock_guard<std::mutex> lock(mu_);
    have_adapter_ = connected_ = false;
    cuts_ = 0;
    instance_ = 0;
    have_next_log_ = false;
    next_log_ = next_alarm_ = gaps_ = 0;
    dropped_records_before_ = dropped_records_now_ = kept_overflow_ = 0;
    carry_.fill(0);
    last_.fill(0);
    std::fill(adapter_counters_, adapter_counters_ + 16, 0xFFFFFFFFu);
    message_.clear();
    for (auto& q : queues_) q.clear();
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  stop_.store(false);
  // The first connection is made here, so a refusal is the binding's failure.
  auto dec = std::make_unique<attach::Decoder>(attach::Role::kProbe);
  if (!Connect(&session_, why)) return false;
  const auto deadline = std::chrono::steady_clock::now() + kOpenWait;
  std::string reason;
  uint8_t buf[65536];
  bool have = false;
  while (!have && std::chrono::steady_clock::now() < deadline) {
    pollfd p[2] = {{session_.from, POLLIN, 0}, {session_.err, POLLIN, 0}};
    if (::poll(p, 2, 200) < 0 && errno != EINTR) break;
    if (p[1].revents) DrainErr(&session_);
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t k = ::read(session_.from, buf, sizeof buf);
    if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) {
      reason = attach::TruncationText(*dec);
      break;
    }
    if (k < 0) continue;
    dec->Feed(buf, static_cast<size_t>(k));
    attach::Record rec;
    bool end = false;
    for (;;) {
      auto r = dec->Next(&rec);
      if (r == attach::Decoder::Result::kNeedMore) break;
      if (r == attach::Decoder::Result::kRefused) {
        reason = dec->error();
        end = true;
        break;
      }
      if (!Handle(rec, &reason)) {
        end = true;
        break;
      }
      std::lock_guard<std::mutex> lock(mu_);
      if (have_adapter_) have = true;
    }
    if (end) break;
  }
  if (!have) {
    Finish(&session_);
    const std::string said = LastLine(session_.err_text);
    if (reason.empty() && said.empty()) reason = "no answer within " + std::to_string(kOpenWait.count()) + " seconds";
    *why = url + ": " + (said.empty() ? reason : reason.empty() ? said : reason + " (ssh: " + said + ")");
    ::close(wake_[0]), ::close(wake_[1]);
    wake_[0] = wake_[1] = -1;
    return false;
  }
  thread_ = std::thread([this, d = dec.release()]() mutable {
    std::unique_ptr<attach::Decoder> first(d);
    std::string why;
    Run(&session_, first.get(), &why);
    Finish(&session_);
    if (stop_.load()) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      connected_ = false;
      ++cuts_;
      message_ = CutText(url_text_, why, LastLine(session_.err_text));
    }
    Loop();
  });
  return true;
}

void ProbeLink::Loop() {
  auto pause = first_pause_;
  while (!stop_.load()) {
    pollfd p{wake_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(pause.count()));
    if (stop_.load()) return;
    pause = std::min<std::chrono::milliseconds>(pause * 2, kMaxPause);
    std::string why;
    attach::Decoder dec(attach::Role::kProbe);
    if (!Connect(&session_, &why)) {
      std::lock_guard<std::mutex> lock(mu_);
      message_ = url_text_ + ": " + why;
      continue;
    }
    bool was = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      was = connected_;
    }
    Run(&session_, &dec, &why);
    Finish(&session_);
    if (stop_.load()) return;
    const std::string said = LastLine(session_.err_text);
    std::lock_guard<std::mutex> lock(mu_);
    if (connected_ || was) {
      // It came back and was cut again: start the pauses over.
      ++cuts_;
      pause = first_pause_;
    }
    connected_ = false;
    message_ = CutText(url_text_, why, said);
  }
}

void ProbeLink::Close() {
  if (wake_[1] < 0) return;
  stop_.store(true);
  (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  Finish(&session_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  std::lock_guard<std::mutex> lock(mu_);
  connected_ = false;
}

attach::Adapter ProbeLink::adapter() const {
  std::lock_guard<std::mutex> lock(mu_);
  return adapter_;
}

void ProbeLink::Counters(StatCounters::Words* words, uint32_t adapter[16]) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < words->size(); ++i) (*words)[i] = carry_[i] + last_[i];
  std::memcpy(adapter, adapter_counters_, sizeof adapter_counters_);
}

bool ProbeLink::PollRecords(ProbeRecords kind, uint8_t* buffer, uint32_t size) {
  if (size < 4) return false;
  const size_t rs = RecordSize(kind);
  std::lock_guard<std::mutex> lock(mu_);
  auto& q = queues_[static_cast<size_t>(kind)];
  uint32_t n = 0;
  const size_t room = (size - 4) / rs;
  const size_t cap = kind == ProbeRecords::kAlarm ? 256 : 1024;  // what the sinks' buffers are made for
  while (!q.empty() && n < room && n < cap) {
    std::memcpy(buffer + 4 + n * rs, q.front().data(), rs);
    q.pop_front();
    ++n;
  }
  std::memcpy(buffer, &n, 4);
  return true;
}

ProbeLinkStatus ProbeLink::Status() const {
  std::lock_guard<std::mutex> lock(mu_);
  ProbeLinkStatus s;
  s.bound = true;
  s.connected = connected_;
  s.cuts = cuts_;
  s.dropped = gaps_;
  s.dropped_records = dropped_records_before_ + dropped_records_now_ + kept_overflow_;
  s.message = message_;
  return s;
}

bool ProbeLink::CaughtUp() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_ && have_next_log_ && next_log_ >= probe_made_;
}

bool ProbeLink::Lost(std::string* reason, uint32_t* cuts) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (cuts) *cuts = cuts_;
  if (reason && cuts_ > 0) *reason = message_;
  return !connected_;
}

}  // namespace nv
