// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A tiny DNS responder on a loopback port for the sweep's tests: PTR
// answers, NXDOMAIN, late answers and silence, per queried name.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nvtest {

class FakeDns {
 public:
  struct Reply {
    std::string ptr;   // the answer's name; empty: NXDOMAIN
    bool silent = false;
    int delay_ms = 0;
  };

  FakeDns() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeDns() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }

  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  void Set(const std::string& reverse_name, Reply r) {
    std::lock_guard lock(mutex_);
    replies_[reverse_name] = r;
  }
  int Queries() const { return queries_; }

 private:
  struct Pending {
    std::chrono::steady_clock::time_point when;
    std::vector<uint8_t> packet;
    sockaddr_in to;
  };

  void Run() {
    std::vector<Pending> later;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        uint8_t buf[512];
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n > 12) Answer(buf, static_cast<size_t>(n), from, later);
      }
      auto now = std::chrono::steady_clock::now();
      for (auto it = later.begin(); it != later.end();) {
        if (it->when <= now) {
          sendto(fd_, it->packet.data(), it->packet.size(), 0, reinterpret_cast<sockaddr*>(&it->to), sizeof it->to);
          it = later.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void Answer(const uint8_t* q, size_t n, const sockaddr_in& from, std::vector<Pending>& later) {
    ++queries_;
    // The question: labels from offset 12, then type and class.
    std::string name;
    size_t off = 12;
    while (off < n && q[off] != 0) {
      size_t l = q[off];
      if (off + 1 + l > n) return;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(q + off + 1), l);
      off += 1 + l;
    }
    off += 1 + 4;
    if (off > n) return;
    Reply r;
    {
      std::lock_guard lock(mutex_);
      auto it = replies_.find(name);
      if (it != replies_.end()) r = it->second;
    }
    if (r.silent) return;
    std::vector<uint8_t> a(q, q + off);
    a[2] = 0x81;  // response, recursion desired
    a[3] = r.ptr.empty() ? 0x83 : 0x80;  // recursion available; NXDOMAIN or no error
    a[6] = 0;
    a[7] = r.ptr.empty() ? 0 : 1;
    a[8] = a[9] = a[10] = a[11] = 0;
    if (!r.ptr.empty()) {
      std::vector<uint8_t> rdata;
      size_t start = 0;
      while (start <= r.ptr.size()) {
        size_t dot = r.ptr.find('.', start);
        if (dot == std::string::npos) dot = r.ptr.size();
        rdata.push_back(static_cast<uint8_t>(dot - start));
        rdata.insert(rdata.end(), r.ptr.begin() + start, r.ptr.begin() + dot);
        start = dot + 1;
      }
      rdata.push_back(0);
      const uint8_t rr[] = {0xC0, 0x0C, 0, 12, 0, 1, 0, 0, 0x0E, 0x10,
                            static_cast<uint8_t>(rdata.size() >> 8), static_cast<uint8_t>(rdata.size())};
      a.insert(a.end(), rr, rr + sizeof rr);
      a.insert(a.end(), rdata.begin(), rdata.end());
    }
    later.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(r.delay_ms), a, from});
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::thread thread_;
};

}  // namespace nvtest
