// SPDX-License-Identifier: GPL-3.0-or-later
// The system log: the journal's native protocol, the local socket's lines
// to a datagram socket (/dev/log), or RFC 5424 over UDP or over TCP with
// octet counting.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strings.h"
#include "delivery/receiver.h"

namespace nv {

namespace {

SendOutcome Retry(std::string reason) { return {SendOutcome::Kind::kRetry, std::move(reason)}; }
SendOutcome Delivered() { return {}; }

std::string Errno(const char* what, int e) { return std::string(what) + ": " + std::strerror(e); }

// The journal's own catalogue id of a Netvane alarm.
constexpr const char* kAlarmMessageId = "52a74feb14544aa98c5f2a084bcbe3f4";

class JournalReceiver : public AlarmReceiver {
 public:
  std::string Kind() const override { return "journal"; }
  std::string Name() const override { return "journal"; }
  SendOutcome Send(const AlarmRecord& alarm, const AlarmContext& c, const std::atomic<bool>&) override {
    const std::string text = AlarmText(alarm);
    const std::string time = Rfc3339Utc(alarm.TimeStamp);
    const int r =
        sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", SyslogSeverity(alarm.Severity), "SYSLOG_FACILITY=%d",
                        kSyslogFacilityDaemon, "SYSLOG_IDENTIFIER=%s", c.identifier.c_str(), "MESSAGE_ID=%s",
                        kAlarmMessageId, "NETVANE_SEVERITY=%u", alarm.Severity, "NETVANE_TIME=%s", time.c_str(),
                        "NETVANE_TIME_STAMP=%d", alarm.TimeStamp, "NETVANE_PROBE=%s", c.probe_name.c_str(),
                        "NETVANE_SEQUENCE=%llu", static_cast<unsigned long long>(c.sequence), nullptr);
    if (r < 0) return Retry(Errno(kJournalSocket, -r));
    return Delivered();
  }
};

class SocketReceiver : public AlarmReceiver {
 public:
  explicit SocketReceiver(SyslogTarget t) : t_(std::move(t)) {}
  ~SocketReceiver() override { Close(); }
  std::string Kind() const override { return "syslog"; }
  std::string Name() const override { return "syslog " + (t_.kind == SyslogTarget::Kind::kUnix ? t_.path : t_.text); }

  SendOutcome Send(const AlarmRecord& alarm, const AlarmContext& c, const std::atomic<bool>& abort) override {
    const std::string line = t_.kind == SyslogTarget::Kind::kUnix ? LocalSyslogLine(alarm, c) : SyslogLine(alarm, c);
    if (fd_ >= 0 && t_.kind == SyslogTarget::Kind::kTcp && !StreamAlive()) Close();
    if (fd_ < 0) {
      std::string why;
      if (!Open(&why, abort)) return Retry(why);
    }
    // An earlier datagram's refusal (a far host's ICMP comes late) belongs
    // to one already gone: cleared, so that it is not taken for this one's.
    if (t_.kind == SyslogTarget::Kind::kUdp) PendingError();
    const std::string wire = t_.kind == SyslogTarget::Kind::kTcp ? OctetCounted(line) : line;
    size_t done = 0;
    while (done < wire.size()) {
      const ssize_t n = send(fd_, wire.data() + done, wire.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A reader that does not keep up (a full /dev/log queue, a full TCP
        // window): waited for, within a bound and never past a stop.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && Writable(abort)) continue;
        const int e = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
        Close();
        return Retry(Errno(Name().c_str(), e));
      }
      if (t_.kind != SyslogTarget::Kind::kTcp) break;  // a datagram goes whole or not at all
      done += static_cast<size_t>(n);
    }
    // On this machine a closed port's refusal is there as soon as send
    // returns: the datagram is sent again once the server is back, instead
    // of being lost.
    if (t_.kind == SyslogTarget::Kind::kUdp) {
      if (const int e = PendingError(); e != 0) {
        Close();
        return Retry(Errno(Name().c_str(), e));
      }
    }
    return Delivered();
  }

 private:
  int PendingError() {
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
    return e;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // A syslog server never writes back: a readable stream is one the server
  // has closed. Found before the write, so the alarm goes on a new
  // connection instead of into a socket nobody reads.
  bool StreamAlive() {
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) return false;
    char buf[512];
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }

  bool Open(std::string* why, const std::atomic<bool>& abort) {
    if (t_.kind == SyslogTarget::Kind::kUnix) {
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (t_.path.size() >= sizeof a.sun_path) {
        *why = Errno(t_.path.c_str(), ENAMETOOLONG);
        return false;
      }
      std::memcpy(a.sun_path, t_.path.c_str(), t_.path.size());
      fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *why = Errno(t_.path.c_str(), errno);
        Close();
        return false;
      }
      return true;
    }
    addrinfo hints{};
    hints.ai_socktype = t_.kind == SyslogTarget::Kind::kTcp ? SOCK_STREAM : SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int g = getaddrinfo(t_.host.c_str(), t_.port.c_str(), &hints, &list);
    if (g != 0) {
      *why = t_.text + ": " + gai_strerror(g);
      return false;
    }
    int last = ECONNREFUSED;
    for (addrinfo* ai = list; ai && fd_ < 0 && !abort; ai = ai->ai_next) {
      fd_ = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd_ < 0) {
        last = errno;
        continue;
      }
      if (connect(fd_, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
        last = errno;
        Close();
        continue;
      }
      // A connection that takes longer than this is as good as down.
      // (in slices, so that a stop need not wait for it)
      pollfd p{fd_, POLLOUT, 0};
      int ready = 0;
      for (int slice = 0; slice < 50 && ready == 0 && !abort; ++slice) ready = poll(&p, 1, 100);
      int err = 0;
      socklen_t len = sizeof err;
      if (ready != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        last = err != 0 ? err : ETIMEDOUT;
        Close();
        continue;
      }
    }
    freeaddrinfo(list);
    if (fd_ < 0) *why = Errno(t_.text.c_str(), last);
    return fd_ >= 0;
  }

  // Up to ten seconds, in tenths so that a stop need not wait for them.
  bool Writable(const std::atomic<bool>& abort) {
    pollfd p{fd_, POLLOUT, 0};
    for (int slice = 0; slice < 100 && !abort; ++slice) {
      const int r = poll(&p, 1, 100);
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return false;
    }
    errno = EAGAIN;
    return false;
  }

  SyslogTarget t_;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<AlarmReceiver> MakeSyslogReceiver(const SyslogTarget& target) {
  switch (target.kind) {
    case SyslogTarget::Kind::kOff: return nullptr;
    case SyslogTarget::Kind::kJournal: return std::make_unique<JournalReceiver>();
    default: return std::make_unique<SocketReceiver>(target);
  }
}

}  // namespace nv
