// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/remote/attach_hub.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>

namespace nv {

namespace {

constexpr auto kGreetingWait = std::chrono::seconds(30);
constexpr size_t kMaxSendBatch = size_t{4} << 20;  // bytes taken from the journal in one go
constexpr size_t kMaxJournalMessages = 1u << 16;

bool FillAddress(const std::string& path, sockaddr_un* a, std::string* why) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof a->sun_path) {
    *why = "attach socket path \"" + path + "\" is empty or longer than " + std::to_string(sizeof a->sun_path - 1) +
           " bytes";
    return false;
  }
  std::memcpy(a->sun_path, path.data(), path.size());
  return true;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace

struct AttachHub::Client {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  // Under mu_ once active: the next journal message to send, and what the
  // journal lost before this desktop had it.
  bool active = false;
  uint64_t cursor = 0;
  uint64_t dropped_log = 0, dropped_rec = 0;
};

AttachHub::AttachHub() {
  std::random_device rd;
  instance_ = (uint64_t{rd()} << 32 | rd()) | 1;  // never 0: a desktop's "none"
}

AttachHub::~AttachHub() { Stop(); }

bool AttachHub::Start(const AttachHubOptions& options, std::string* why) {
  opt_ = options;
  if (opt_.queue_entries < 1024) opt_.queue_entries = 1024;
  if (opt_.alarm_backlog < 1) opt_.alarm_backlog = 1;
  sockaddr_un addr;
  if (!FillAddress(opt_.socket_path, &addr, why)) return false;
  const std::string& path = opt_.socket_path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *why = path + " exists and is not a socket: left as it is";
      return false;
    }
    // A socket nobody listens on is what an ended probe leaves.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      *why = "another probe listens on " + path;
      return false;
    }
    ::unlink(path.c_str());
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *why = "cannot listen on " + path + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // The mode and group are set before anyone can connect (listen comes after).
  if (::chmod(path.c_str(), opt_.mode) != 0 ||
      (opt_.group != static_cast<gid_t>(-1) && ::chown(path.c_str(), static_cast<uid_t>(-1), opt_.group) != 0) ||
      ::listen(listen_fd_, 16) != 0) {
    *why = "cannot set up " + path + ": " + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path.c_str());
    return false;
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    *why = std::string("cannot make a pipe: ") + std::strerror(errno);
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path.c_str());
    return false;
  }
  stop_.store(false);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void AttachHub::Stop() {
  if (listen_fd_ < 0) return;
  stop_.store(true);
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::list<std::unique_ptr<Client>> clients;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A thread blocked in send to a stalled desktop returns now.
    for (auto& c : clients_) ::shutdown(c->fd, SHUT_RDWR);
    clients.swap(clients_);
    cv_.notify_all();
  }
  for (auto& c : clients) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
  ::unlink(opt_.socket_path.c_str());
}

void AttachHub::Reap() {
  std::list<std::unique_ptr<Client>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->done.load()) {
        gone.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : gone) {
    if (c->thread.joinable()) c->thread.join();
    ::close(c->fd);
  }
}

void AttachHub::AcceptLoop() {
  while (!stop_.load()) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int r = ::poll(p, 2, 1000);
    Reap();
    if (r < 0 && errno != EINTR) break;
    if (r <= 0 || !(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto c = std::make_unique<Client>();
    c->fd = fd;
    Client* raw = c.get();
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_.load()) {
      ::close(fd);
      break;
    }
    ++attached_;
    clients_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] { Serve(raw); });
  }
}

void AttachHub::Serve(Client* c) {
  const int fd = c->fd;
  // The desktop sees the end at once; the accepting thread closes the socket.
  auto finish = [c, fd] {
    ::shutdown(fd, SHUT_RDWR);
    c->done.store(true);
  };
  std::string out;
  attach::PutGreeting(&out, attach::Role::kProbe);
  if (!SendAll(fd, out.data(), out.size())) return finish();

  // The desktop's greeting and its resume, within a generous time.
  attach::Decoder dec(attach::Role::kDesktop);
  attach::Resume resume;
  bool have_resume = false;
  const auto deadline = std::chrono::steady_clock::now() + kGreetingWait;
  auto refuse = [&](const std::string& why) {
    std::string notice;
    attach::PutNotice(&notice, "the probe refuses this stream: " + why);
    SendAll(fd, notice.data(), notice.size());
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++refused_;
      last_refusal_ = why;
    }
    if (opt_.note) opt_.note("refused a desktop's stream: " + why);
  };
  while (!have_resume) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stop_.load()) {
      refuse("no greeting within " + std::to_string(kGreetingWait.count()) + " seconds");
      return finish();
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 500))) <= 0) continue;
    uint8_t buf[4096];
    ssize_t k = ::recv(fd, buf, sizeof buf, 0);
    if (k <= 0) {
      const std::string cut = attach::TruncationText(dec);
      if (!cut.empty()) refuse(cut);
      return finish();
    }
    dec.Feed(buf, static_cast<size_t>(k));
    attach::Record rec;
    auto r = dec.Next(&rec);
    if (r == attach::Decoder::Result::kRefused) {
      refuse(dec.error());
      return finish();
    }
    if (r == attach::Decoder::Result::kRecord) {
      if (rec.type != attach::Type::kResume) {
        refuse("its first record is not a resume");
        return finish();
      }
      resume = attach::ReadResume(rec);
      have_resume = true;
    }
  }

  // Where this desktop starts: where it left off when it comes back to the
  // same probe, else at what comes next.
  uint64_t cursor, next_log, next_alarm, sent_stat = 0;
  uint64_t told_log = 0, told_rec = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    out.clear();
    if (adapter_.empty()) {
      // A probe that has not said what it captures yet.
      attach::Adapter a;
      a.instance = instance_;
      attach::PutAdapter(&out, a);
    } else {
      out += adapter_;
    }
    if (resume.instance == instance_) {
      next_log = resume.next_log;
      next_alarm = resume.next_alarm;
      cursor = journal_base_;
      while (cursor < journal_base_ + journal_.size()) {
        const Message& m = journal_[cursor - journal_base_];
        if (m.log_first + m.log_count > next_log && m.log_count > 0) break;
        if (m.log_first >= next_log && m.log_count == 0) break;
        ++cursor;
      }
      if (next_log > log_made_) next_log = log_made_;
    } else {
      cursor = journal_base_ + journal_.size();
      next_log = log_made_;
      next_alarm = alarm_next_;
    }
    c->cursor = cursor;
    c->active = true;
  }
  if (opt_.note) opt_.note(resume.instance == instance_ ? "a desktop came back" : "a desktop attached");
  // Where its log starts, even before any entry comes: an empty batch.
  attach::PutLog(&out, next_log, 0, nullptr, 0);
  if (!SendAll(fd, out.data(), out.size())) return finish();

  std::vector<std::shared_ptr<const std::string>> batch;
  auto last_sent = std::chrono::steady_clock::now();
  while (!stop_.load()) {
    batch.clear();
    out.clear();
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(500), [&] {
        return stop_.load() || cursor < journal_base_ + journal_.size() || alarm_next_ > next_alarm ||
               stat_gen_ != sent_stat;
      });
      if (stop_.load()) break;
      cursor = c->cursor;  // moved on by Append when the journal lost what this desktop had not had
      if (!alarms_.empty() && next_alarm < alarms_.front().first) {
        const uint64_t lost = alarms_.front().first - next_alarm;
        c->dropped_rec += lost;
        dropped_records_ += lost;
        next_alarm = alarms_.front().first;
      }
      for (const auto& [number, rec] : alarms_)
        if (number >= next_alarm) attach::PutAlarm(&out, number, rec);
      next_alarm = alarm_next_;
      size_t bytes = 0;
      while (cursor < journal_base_ + journal_.size() && bytes < kMaxSendBatch) {
        const Message& m = journal_[cursor - journal_base_];
        ++cursor;
        // A returning desktop has the entries before next_log already; it
        // skips those of a batch it half has.
        if (m.log_count > 0 && m.log_first + m.log_count <= next_log) continue;
        batch.push_back(m.bytes);
        bytes += m.bytes->size();
        next_log = std::max(next_log, m.log_first + m.log_count);
      }
      c->cursor = cursor;
    }
    if (!out.empty() && !SendAll(fd, out.data(), out.size())) break;
    bool ok = true;
    for (const auto& b : batch)
      if (!(ok = SendAll(fd, b->data(), b->size()))) break;
    if (!ok) break;
    // Statistics go after the entries they count.
    std::string tail;
    uint64_t dropped_log, dropped_rec;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropped_log = c->dropped_log;
      dropped_rec = c->dropped_rec;
      if (stat_gen_ != sent_stat && cursor == journal_base_ + journal_.size()) {
        tail = stat_;
        sent_stat = stat_gen_;
      }
    }
    // A quiet probe still says something every two seconds, so a desktop
    // tells a cut link from a quiet one.
    const auto now = std::chrono::steady_clock::now();
    if (!out.empty() || !batch.empty() || !tail.empty()) last_sent = now;
    if (dropped_log != told_log || dropped_rec != told_rec || now - last_sent > std::chrono::seconds(2)) {
      if (told_log == 0 && told_rec == 0 && (dropped_log || dropped_rec) && opt_.note)
        opt_.note("a desktop does not keep up: its queue drops the oldest entries (counted and told to it)");
      last_sent = now;
      attach::PutDropped(&tail, dropped_log, dropped_rec);
      told_log = dropped_log;
      told_rec = dropped_rec;
    }
    if (!tail.empty() && !SendAll(fd, tail.data(), tail.size())) break;
    // A desktop that went away is noticed here (it sends nothing after its resume).
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      uint8_t buf[256];
      ssize_t k = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (k == 0 || (k < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (k > 0) {
        refuse("it sent more after its resume");
        break;
      }
    }
  }
  if (opt_.note && !stop_.load()) opt_.note("a desktop went");
  finish();
}

void AttachHub::Append(Message m) {
  journal_entries_ += m.log_count;
  journal_bytes_ += m.bytes->size();
  journal_.push_back(std::move(m));
  const size_t max_bytes = opt_.queue_entries * sizeof(LogEntry);
  while (journal_.size() > 1 &&
         (journal_entries_ > opt_.queue_entries || journal_bytes_ > max_bytes || journal_.size() > kMaxJournalMessages)) {
    const Message& old = journal_.front();
    // Desktops that had not had it yet lose it: counted for each.
    for (auto& c : clients_) {
      if (!c->active || c->cursor > journal_base_) continue;
      c->dropped_log += old.log_count;
      c->dropped_rec += old.rec_count;
      dropped_log_ += old.log_count;
      dropped_records_ += old.rec_count;
      c->cursor = journal_base_ + 1;
    }
    journal_entries_ -= old.log_count;
    journal_bytes_ -= old.bytes->size();
    journal_.pop_front();
    ++journal_base_;
  }
  cv_.notify_all();
}

void AttachHub::SetAdapter(MediumType medium, const uint8_t mac[6], uint32_t ip, const std::string& name,
                           const std::string& description) {
  attach::Adapter a;
  a.instance = instance_;
  a.medium = medium;
  std::memcpy(a.mac, mac, 6);
  a.ip = ip;
  a.name = name;
  a.description = description;
  std::string rec;
  attach::PutAdapter(&rec, a);
  std::lock_guard<std::mutex> lock(mu_);
  adapter_ = std::move(rec);
}

void AttachHub::OnLog(int64_t second, const LogEntry* entries, size_t n) {
  if (n == 0) return;
  // Encoded outside the lock: the probe's thread is the only writer of log_made_.
  uint64_t first;
  {
    std::lock_guard<std::mutex> lock(mu_);
    first = log_made_;
  }
  while (n > 0) {
    const size_t k = std::min(n, attach::kMaxLogBatch);
    auto bytes = std::make_shared<std::string>();
    bytes->reserve(attach::kRecordHeader + 20 + k * sizeof(LogEntry));
    attach::PutLog(bytes.get(), first, second, entries, k);
    std::lock_guard<std::mutex> lock(mu_);
    Append(Message{first, static_cast<uint32_t>(k), rec_made_, 0, std::move(bytes)});
    log_made_ = first + k;
    first += k;
    entries += k;
    n -= k;
  }
}

void AttachHub::OnStatistics(const tagStat& stat) {
  std::lock_guard<std::mutex> lock(mu_);
  stat_.clear();
  attach::PutStat(&stat_, log_made_, stat);
  ++stat_gen_;
  cv_.notify_all();
}

void AttachHub::OnAlarms(const PasswordRecord* records, size_t n) {
  if (n == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (size_t i = 0; i < n; ++i) {
    alarms_.emplace_back(alarm_next_++, records[i]);
    if (alarms_.size() > opt_.alarm_backlog) alarms_.pop_front();
  }
  cv_.notify_all();
}

namespace {
template <typename R, typename Put>
void PublishNames(const R* records, size_t n, Put put, const std::function<void(std::string, uint32_t)>& add) {
  while (n > 0) {
    const size_t k = std::min(n, attach::kMaxNameBatch);
    std::string bytes;
    put(&bytes, records, k);
    add(std::move(bytes), static_cast<uint32_t>(k));
    records += k;
    n -= k;
  }
}
}  // namespace

void AttachHub::OnBiosNames(const BiosNameRecord* records, size_t n) {
  PublishNames(records, n, attach::PutBiosNames, [this](std::string b, uint32_t k) {
    std::lock_guard<std::mutex> lock(mu_);
    Append(Message{log_made_, 0, rec_made_, k, std::make_shared<const std::string>(std::move(b))});
    rec_made_ += k;
  });
}

void AttachHub::OnHostNames(const HostNameRecord* records, size_t n) {
  PublishNames(records, n, attach::PutHostNames, [this](std::string b, uint32_t k) {
    std::lock_guard<std::mutex> lock(mu_);
    Append(Message{log_made_, 0, rec_made_, k, std::make_shared<const std::string>(std::move(b))});
    rec_made_ += k;
  });
}

void AttachHub::OnNeighbors(const NeighborRecord* records, size_t n) {
  PublishNames(records, n, attach::PutNeighbors, [this](std::string b, uint32_t k) {
    std::lock_guard<std::mutex> lock(mu_);
    Append(Message{log_made_, 0, rec_made_, k, std::make_shared<const std::string>(std::move(b))});
    rec_made_ += k;
  });
}

void AttachHub::DropDesktops() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : clients_) ::shutdown(c->fd, SHUT_RDWR);
  cv_.notify_all();
}

AttachHub::Counts AttachHub::GetCounts() const {
  std::lock_guard<std::mutex> lock(mu_);
  Counts c;
  for (const auto& cl : clients_)
    if (!cl->done.load()) ++c.desktops;
  c.attached = attached_;
  c.refused = refused_;
  c.dropped_log = dropped_log_;
  c.dropped_records = dropped_records_;
  c.log_made = log_made_;
  c.alarms = alarm_next_;
  return c;
}

std::string AttachHub::LastRefusal() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_refusal_;
}

int RunAttachRelay(const std::string& socket_path) {
  sockaddr_un addr;
  std::string why;
  auto say = [](const std::string& text) {
    const std::string line = "netvane-probe --attach: " + text + "\n";
    (void)!::write(2, line.data(), line.size());
  };
  if (!FillAddress(socket_path, &addr, &why)) {
    say(why);
    return 1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    std::string hint;
    if (e == ENOENT || e == ECONNREFUSED) hint = " (is netvane-probe running with its attach socket there?)";
    if (e == EACCES || e == EPERM) hint = " (the user needs to be in the probe's group to attach)";
    say("cannot connect to " + socket_path + ": " + std::strerror(e) + hint);
    if (fd >= 0) ::close(fd);
    return 1;
  }
  // Both directions until either ends; the desktop's end closes ours for writing.
  bool in_open = true;
  char buf[65536];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {0, static_cast<short>(in_open ? POLLIN : 0), 0}};
    if (::poll(p, in_open ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t k = ::recv(fd, buf, sizeof buf, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0 || !WriteAll(1, buf, static_cast<size_t>(k))) break;
    }
    if (in_open && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t k = ::read(0, buf, sizeof buf);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) {
        // The desktop went: the probe learns it from the closed socket.
        break;
      }
      if (!SendAll(fd, buf, static_cast<size_t>(k))) break;
    }
  }
  ::close(fd);
  return 0;
}

}  // namespace nv
