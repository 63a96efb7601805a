// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The metrics page over HTTP/1.1: one thread polling the listening socket
// and its clients, answering GET /metrics with the page last published and
// closing each connection after its answer. The capture side only ever swaps
// the page under a short lock (Publish), so nothing a client does (a slow
// read, a request that never ends, a flood of connections) reaches it: a
// request must arrive whole within a size and a time limit, an answer must
// be taken within a time limit, and clients past a limit are turned away.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace nv::metrics {

constexpr uint16_t kDefaultMetricsPort = 9464;

// "ADDRESS:PORT", "[IPV6]:PORT", "PORT" or ":PORT" (then 127.0.0.1):
// numeric addresses only, so nothing resolves names at start-up.
struct ListenAddress {
  std::string host;  // numeric IPv4 or IPv6
  uint16_t port = 0;
  bool ipv6 = false;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text, std::string* error);
// "127.0.0.1:9464", "[::1]:9464".
std::string ListenAddressText(const ListenAddress& a);

struct ServerLimits {
  size_t max_request = 8192;   // request line and headers
  size_t max_clients = 32;     // connections at once; more are refused with 503
  std::chrono::milliseconds request_timeout{5000};   // from accept to the request's end
  std::chrono::milliseconds response_timeout{10000}; // to take the whole answer
};

struct ServerCounts {
  uint64_t answered = 0;    // 200 answers sent whole
  uint64_t refused = 0;     // 4xx/5xx answers (bad requests, other paths, too many clients)
  uint64_t timed_out = 0;   // connections closed for being too slow
};

class MetricsServer {
 public:
  explicit MetricsServer(ServerLimits limits = {});
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Binds and starts the thread. False with the reason when the address
  // cannot be bound. Port 0 takes a free port (see Port()).
  bool Start(const ListenAddress& address, std::string* error);
  // Closes every connection and ends the thread; at most one poll round.
  void Stop();
  uint16_t Port() const { return port_; }

  // The page served from now on.
  void Publish(std::string page);
  ServerCounts Counts() const;

 private:
  struct Loop;
  void Run();

  ServerLimits limits_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};

  mutable std::mutex page_mu_;
  std::shared_ptr<const std::string> page_;

  mutable std::mutex counts_mu_;
  ServerCounts counts_;
};

}  // namespace nv::metrics
