// SPDX-License-Identifier: GPL-3.0-or-later
#include "names/dns_sweep.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "base/text_util.h"
#include "names/name_text.h"
#include "refdb/rdm.h"
#include "refdb/rdm_mutexes.h"

namespace nv {

namespace {

constexpr size_t kAnswerBufferSize = 1024;  // longest host name taken from an answer

bool LibraryReady() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS; });
  return ok;
}

void TrimTrailingSpaces(char* name, size_t cap) {
  size_t n = strnlen(name, cap);
  while (n > 0 && name[n - 1] == ' ') name[--n] = '\0';
}

}  // namespace

// What a request carries to its answer: whose it is and which one.
struct DnsSweep::Request {
  DnsSweep* sweep;
  uint64_t serial;
};

DnsSweep::DnsSweep(NameBook& book, Callbacks callbacks, DnsSweepOptions options)
    : book_(book), cb_(std::move(callbacks)) {
  if (!LibraryReady()) {
    error_ = "c-ares could not be initialised";
    return;
  }
  ares_options opts{};
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
  opts.timeout = options.timeout_ms > 0 ? options.timeout_ms : 2000;
  opts.tries = options.tries > 0 ? options.tries : 1;
  opts.sock_state_cb = &DnsSweep::OnSocketState;
  opts.sock_state_cb_data = this;
  if (!options.lookups.empty()) {
    opts.lookups = options.lookups.data();
    mask |= ARES_OPT_LOOKUPS;
  }
  ares_channel ch = nullptr;
  int rc = ares_init_options(&ch, &opts, mask);
  if (rc != ARES_SUCCESS) {
    error_ = ares_strerror(rc);
    return;
  }
  if (!options.servers.empty()) {
    rc = ares_set_servers_ports_csv(ch, options.servers.c_str());
    if (rc != ARES_SUCCESS) {
      error_ = ares_strerror(rc);
      ares_destroy(ch);
      return;
    }
  }
  channel_ = ch;
}

DnsSweep::~DnsSweep() {
  destroying_ = true;
  // Pending requests are answered with ARES_EDESTRUCTION here; OnHost only
  // frees them.
  if (channel_) ares_destroy(channel_);
}

void DnsSweep::OnSocketState(void* data, int fd, int read, int write) {
  auto* self = static_cast<DnsSweep*>(data);
  if (self->destroying_) return;
  if (self->cb_.socket_state) self->cb_.socket_state(fd, read != 0, write != 0);
}

void DnsSweep::StartFromQueue(LookupQueue& queue) {
  if (in_progress_) Finish();
  std::vector<Host> hosts;
  {
    std::lock_guard lock(AddrBookMutex);
    try {
      hosts = queue.TakeAll();
    } catch (const std::bad_alloc&) {
      return;  // no room for the list: the queue keeps its addresses
    }
  }
  Begin(std::move(hosts));
}

void DnsSweep::StartFromAddressBook() {
  if (in_progress_) Finish();
  Begin(book_.HostsWithoutName());
}

void DnsSweep::StartFromHosts(std::vector<Host> hosts) {
  if (in_progress_) Finish();
  Begin(std::move(hosts));
}

void DnsSweep::OnThreadUpdate(bool dns_enabled, LookupQueue& queue) {
  if (!dns_enabled || in_progress_) return;
  if (!queue.Empty()) StartFromQueue(queue);
}

void DnsSweep::Begin(std::vector<Host> hosts) {
  in_progress_ = true;
  index_ = 0;
  list_ = std::move(hosts);
  for (Host& h : list_) std::memset(h.name, 0, sizeof h.name);
  if (list_.empty() || !channel_) {
    Finish();
    return;
  }
  Issue();
}

void DnsSweep::Issue() {
  // c-ares may answer inside ares_gethostbyaddr (a hosts-file match, an
  // immediate failure); such an answer asks for the next request, which is
  // made by this loop rather than by recursing once per host.
  if (issuing_) {
    reissue_ = true;
    return;
  }
  issuing_ = true;
  do {
    reissue_ = false;
    if (!in_progress_) break;
    if (index_ >= list_.size()) {
      Finish();
      break;
    }
    answer_ready_ = false;
    answer_ok_ = false;
    answer_name_.clear();
    auto* req = new (std::nothrow) Request{this, ++serial_};
    if (!req) {
      Finish();
      break;
    }
    // An IPv6 entry is asked under ip6.arpa (c-ares builds the nibble name).
    const Host& h = list_[index_];
    if (IpFromBytes(h.ip) == 0 && HasIp6(h))
      ares_gethostbyaddr(channel_, h.ip6, 16, AF_INET6, &DnsSweep::OnHost, req);
    else
      ares_gethostbyaddr(channel_, h.ip, 4, AF_INET, &DnsSweep::OnHost, req);
  } while (reissue_);
  issuing_ = false;
}

void DnsSweep::OnHost(void* arg, int status, int timeouts, ::hostent* host) {
  std::unique_ptr<Request> req(static_cast<Request*>(arg));
  DnsSweep* self = req->sweep;
  if (self->destroying_ || !self->in_progress_ || req->serial != self->serial_) return;
  self->answer_ready_ = true;
  self->answer_ok_ = status == ARES_SUCCESS && host && host->h_name;
  if (self->answer_ok_) self->answer_name_.assign(host->h_name, strnlen(host->h_name, kAnswerBufferSize - 1));
  if (self->cb_.post_answer) {
    self->cb_.post_answer();
  } else {
    self->OnAsyncGetHost();
  }
}

void DnsSweep::OnAsyncGetHost() {
  if (!in_progress_ || !answer_ready_ || index_ >= list_.size()) return;
  answer_ready_ = false;
  if (answer_ok_) {
    std::string name = DnsAnswerName(answer_name_, domain_);
    if (!name.empty()) CopyField(list_[index_].name, sizeof list_[index_].name, name);
  }
  ++index_;
  if (index_ >= list_.size()) {
    Finish();
  } else {
    Issue();
  }
}

void DnsSweep::Finish() {
  for (uint32_t i = 0; i < index_ && i < list_.size(); ++i) {
    Host& h = list_[i];
    TrimTrailingSpaces(h.name, sizeof h.name);
    if (h.name[0] != '\0') book_.DNSUpdateHost(&h);
  }
  bool changed = index_ != 0;
  index_ = 0;
  list_.clear();
  list_.shrink_to_fit();
  answer_ready_ = false;
  answer_name_.clear();
  ++serial_;  // whatever is still in flight answers nobody
  in_progress_ = false;
  if (changed && cb_.address_book_changed) cb_.address_book_changed();
}

std::vector<DnsSweep::SocketWatch> DnsSweep::Sockets() const {
  std::vector<SocketWatch> out;
  if (!channel_) return out;
  ares_socket_t socks[ARES_GETSOCK_MAXNUM];
  int bits = ares_getsock(channel_, socks, ARES_GETSOCK_MAXNUM);
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    bool r = ARES_GETSOCK_READABLE(bits, i);
    bool w = ARES_GETSOCK_WRITABLE(bits, i);
    if (r || w) out.push_back({socks[i], r, w});
  }
  return out;
}

int DnsSweep::TimeoutMs() const {
  if (!channel_) return -1;
  timeval tv{};
  timeval* t = ares_timeout(channel_, nullptr, &tv);
  if (!t) return -1;
  long ms = t->tv_sec * 1000 + (t->tv_usec + 999) / 1000;
  return ms < 0 ? 0 : static_cast<int>(ms);
}

void DnsSweep::ProcessFd(int fd, bool readable, bool writable) {
  if (!channel_) return;
  ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
}

void DnsSweep::ProcessTimeouts() {
  if (!channel_) return;
  ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
}

bool DnsSweep::RunUntilIdle(int max_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(max_ms);
  while (in_progress_) {
    // With an event loop of our own, a posted answer is delivered here.
    if (answer_ready_) {
      OnAsyncGetHost();
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    std::vector<SocketWatch> socks = Sockets();
    int wait = TimeoutMs();
    if (socks.empty() && wait < 0) return false;  // nothing in flight that could end the sweep
    if (wait < 0 || wait > left) wait = static_cast<int>(left);
    std::vector<pollfd> fds;
    for (const auto& s : socks) {
      short ev = 0;
      if (s.read) ev |= POLLIN;
      if (s.write) ev |= POLLOUT;
      fds.push_back({s.fd, ev, 0});
    }
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) return false;
    bool any = false;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      any = true;
      bool r = p.revents & (POLLIN | POLLERR | POLLHUP);
      bool w = p.revents & POLLOUT;
      ProcessFd(p.fd, r, w);
    }
    if (!any) ProcessTimeouts();
  }
  return true;
}

}  // namespace nv
