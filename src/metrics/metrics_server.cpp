// SPDX-License-Identifier: GPL-3.0-or-later
#include "metrics/metrics_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

namespace nv::metrics {

using Clock = std::chrono::steady_clock;

std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error) {
  ListenAddress a;
  std::string host, port;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "expected [IPV6]:PORT";
      return std::nullopt;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    a.ipv6 = true;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
      port = text;
    } else {
      if (text.find(':') != colon) {
        *error = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
        return std::nullopt;
      }
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
    }
    if (host.empty()) host = "127.0.0.1";
  }
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    *error = "the port must be a number from 0 to 65535";
    return std::nullopt;
  }
  a.port = static_cast<uint16_t>(std::stoul(port));
  unsigned char buf[16];
  if (inet_pton(a.ipv6 ? AF_INET6 : AF_INET, host.c_str(), buf) != 1) {
    *error = "not a numeric " + std::string(a.ipv6 ? "IPv6" : "IPv4") + " address: " + host;
    return std::nullopt;
  }
  a.host = host;
  return a;
}

std::string ListenAddressText(const ListenAddress& a) {
  return (a.ipv6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
}

MetricsServer::MetricsServer(ServerLimits limits) : limits_(limits), page_(std::make_shared<std::string>()) {}

MetricsServer::~MetricsServer() { Stop(); }

bool MetricsServer::Start(const ListenAddress& address, std::string* error) {
  if (thread_.joinable()) return true;
  const int family = address.ipv6 ? AF_INET6 : AF_INET;
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (address.ipv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_port = htons(address.port);
    inet_pton(AF_INET6, address.host.c_str(), &s6->sin6_addr);
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    len = sizeof *s6;
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_port = htons(address.port);
    inet_pton(AF_INET, address.host.c_str(), &s4->sin_addr);
    len = sizeof *s4;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 64) != 0) {
    *error = ListenAddressText(address) + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    *error = std::strerror(errno);
    close(fd);
    return false;
  }
  listen_fd_ = fd;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MetricsServer::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  const uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(listen_fd_);
  close(wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void MetricsServer::Publish(std::string page) {
  auto p = std::make_shared<const std::string>(std::move(page));
  std::lock_guard<std::mutex> lock(page_mu_);
  page_ = std::move(p);
}

ServerCounts MetricsServer::Counts() const {
  std::lock_guard<std::mutex> lock(counts_mu_);
  return counts_;
}

namespace {

struct Client {
  int fd = -1;
  std::string in;
  bool answering = false;
  bool ok = false;  // the answer is a 200
  std::string head;
  std::shared_ptr<const std::string> body;
  size_t sent = 0;  // of head + body
  Clock::time_point deadline;
  bool finished = false;  // answered whole or the peer went: close without counting a timeout
  // Answered and shut for writing: what the peer still sends is read and
  // dropped until it closes (or briefly), so that closing with unread bytes
  // does not reset the connection before the peer has read the answer.
  bool lingering = false;
};

std::string Answer(int code, const char* reason, const std::string& extra, size_t body_size) {
  return "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra +
         "Content-Length: " + std::to_string(body_size) + "\r\nConnection: close\r\n\r\n";
}

// What to answer a request whose head (up to the blank line) is `head`.
int Decide(const std::string& head, bool* is_head) {
  const size_t eol = head.find("\r\n");
  const std::string line = head.substr(0, eol);
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return 400;
  const std::string method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return version.starts_with("HTTP/") ? 505 : 400;
  *is_head = method == "HEAD";
  if (method != "GET" && !*is_head) return 405;
  const size_t q = target.find('?');
  if (q != std::string::npos) target.resize(q);
  return target == "/metrics" ? 200 : 404;
}

}  // namespace

void MetricsServer::Run() {
  std::list<Client> clients;
  Clock::time_point accept_pause{};
  std::vector<pollfd> fds;
  std::vector<Client*> order;
  const auto count = [this](uint64_t ServerCounts::*field) {
    std::lock_guard<std::mutex> lock(counts_mu_);
    ++(counts_.*field);
  };
  const auto begin_answer = [&](Client& c, int code) {
    c.answering = true;
    c.sent = 0;
    c.deadline = Clock::now() + limits_.response_timeout;
    c.ok = code == 200;
    bool is_head = false;
    if (code == 200) {
      Decide(c.in, &is_head);
      {
        std::lock_guard<std::mutex> lock(page_mu_);
        c.body = page_;
      }
      c.head = Answer(200, "OK", "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n", c.body->size());
      if (is_head) c.body.reset();
      return;
    }
    struct {
      int code;
      const char* reason;
    } static const kReasons[] = {{400, "Bad Request"},          {404, "Not Found"},
                                 {405, "Method Not Allowed"},   {431, "Request Header Fields Too Large"},
                                 {503, "Service Unavailable"},  {505, "HTTP Version Not Supported"}};
    const char* reason = "Bad Request";
    for (const auto& r : kReasons)
      if (r.code == code) reason = r.reason;
    static const std::string kText = "only GET /metrics is served here\n";
    c.body = std::make_shared<const std::string>(code == 404 || code == 405 ? kText : std::string());
    c.head = Answer(code, reason, code == 405 ? "Allow: GET, HEAD\r\nContent-Type: text/plain\r\n"
                                              : "Content-Type: text/plain\r\n",
                    c.body->size());
  };

  while (!stop_) {
    fds.clear();
    order.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    auto now = Clock::now();
    // Out of descriptors: the pending connection stays, so leave it be a
    // moment instead of waking for it at once again.
    const bool accepting = now >= accept_pause;
    fds.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
    auto next = accepting ? now + std::chrono::seconds(60) : accept_pause;
    for (Client& c : clients) {
      fds.push_back({c.fd, static_cast<short>(c.answering && !c.lingering ? POLLOUT : POLLIN), 0});
      order.push_back(&c);
      if (c.deadline < next) next = c.deadline;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int n = poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, wait) + 1));
    if (n < 0 && errno != EINTR && errno != ENOMEM) break;
    if (stop_) break;
    now = Clock::now();

    for (size_t i = 0; i < order.size(); ++i) {
      Client& c = *order[i];
      const short re = fds[i + 2].revents;
      if (re == 0 || c.finished) continue;
      if (c.lingering) {
        char buf[2048];
        const ssize_t got = recv(c.fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) c.finished = true;
        continue;
      }
      if (!c.answering) {
        char buf[2048];
        const ssize_t got = recv(c.fd, buf, sizeof buf, 0);
        if (got <= 0) {
          if (got == 0 || (errno != EAGAIN && errno != EINTR)) c.finished = true;
          continue;
        }
        c.in.append(buf, static_cast<size_t>(got));
        const size_t end = c.in.find("\r\n\r\n");
        if (end != std::string::npos && end + 4 <= limits_.max_request) {
          c.in.resize(end + 4);
          bool is_head = false;
          begin_answer(c, Decide(c.in, &is_head));
        } else if (c.in.size() > limits_.max_request) {
          begin_answer(c, 431);
        }
      }
      if (c.answering && (re & (POLLOUT | POLLERR | POLLHUP))) {
        const size_t total = c.head.size() + (c.body ? c.body->size() : 0);
        while (c.sent < total) {
          const char* p;
          size_t left;
          if (c.sent < c.head.size()) {
            p = c.head.data() + c.sent;
            left = c.head.size() - c.sent;
          } else {
            p = c.body->data() + (c.sent - c.head.size());
            left = total - c.sent;
          }
          const ssize_t put = send(c.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
          if (put < 0) {
            if (errno != EAGAIN && errno != EINTR) c.finished = true;
            break;
          }
          c.sent += static_cast<size_t>(put);
        }
        if (c.sent >= total) {
          count(c.ok ? &ServerCounts::answered : &ServerCounts::refused);
          shutdown(c.fd, SHUT_WR);
          c.lingering = true;
          c.deadline = std::min(c.deadline, Clock::now() + std::chrono::seconds(1));
        }
      }
    }

    for (auto it = clients.begin(); it != clients.end();) {
      if (it->finished || it->deadline <= now) {
        if (!it->finished && !it->lingering) count(&ServerCounts::timed_out);
        close(it->fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }

    if (fds[1].revents & POLLIN) {
      for (int k = 0; k < 16; ++k) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            accept_pause = Clock::now() + std::chrono::milliseconds(100);
          break;
        }
        if (clients.size() >= limits_.max_clients) {
          // No room: a short answer if the socket takes it at once, never a wait.
          static const std::string busy = Answer(503, "Service Unavailable", "Retry-After: 1\r\n", 0);
          (void)!send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          close(fd);
          count(&ServerCounts::refused);
          continue;
        }
        Client c;
        c.fd = fd;
        c.deadline = Clock::now() + limits_.request_timeout;
        clients.push_back(std::move(c));
      }
    }
  }
  for (Client& c : clients) close(c.fd);
}

}  // namespace nv::metrics
