// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics server on loopback: what it answers, and that no client, slow,
// oversized, silent or too many, keeps it from answering the next one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "metrics/metrics_server.h"
#include "tests/base/wait_until.h"

namespace nv::metrics {
namespace {

using nv::testing::WaitUntil;

int Connect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (generous deadline).
std::string ReadAll(int fd) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + nv::testing::kGenerousDeadline;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string Ask(uint16_t port, const std::string& request) {
  const int fd = Connect(port);
  if (fd < 0) return "no connection";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out = ReadAll(fd);
  close(fd);
  return out;
}

std::string Status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string Body(const std::string& answer) {
  const size_t p = answer.find("\r\n\r\n");
  return p == std::string::npos ? "" : answer.substr(p + 4);
}

class Server : public ::testing::Test {
 protected:
  void StartWith(ServerLimits limits) {
    server_ = std::make_unique<MetricsServer>(limits);
    std::string error;
    ASSERT_TRUE(server_->Start({"127.0.0.1", 0, false}, &error)) << error;
    server_->Publish("# TYPE x gauge\nx 1\n");
  }
  void SetUp() override { StartWith({}); }
  std::unique_ptr<MetricsServer> server_;
};

struct RequestCase {
  const char* name;
  std::string request;
  std::string status;
};

class Requests : public Server, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, AnswerAndClose) {
  const std::string answer = Ask(server_->Port(), GetParam().request);
  EXPECT_EQ(Status(answer), GetParam().status) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  if (GetParam().status == "HTTP/1.1 200 OK" && GetParam().request.starts_with("GET")) {
    EXPECT_EQ(Body(answer), "# TYPE x gauge\nx 1\n");
    EXPECT_NE(answer.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Requests,
    ::testing::Values(
        RequestCase{"Get", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
        RequestCase{"GetHttp10Query", "GET /metrics?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK"},
        RequestCase{"Head", "HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        RequestCase{"OtherPath", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        RequestCase{"PathPrefix", "GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        RequestCase{"Post", "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        RequestCase{"Garbage", "hello there\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        RequestCase{"ExtraSpace", "GET /metrics  HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        RequestCase{"Http2", "GET /metrics HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        RequestCase{"HugeHeader", "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
                    "HTTP/1.1 431 Request Header Fields Too Large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Server, HeadSendsNoBody) {
  const std::string answer = Ask(server_->Port(), "HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Body(answer), "");
  EXPECT_NE(answer.find("Content-Length: 19\r\n"), std::string::npos) << answer;
}

TEST_F(Server, RequestInPiecesIsAnswered) {
  const int fd = Connect(server_->Port());
  ASSERT_GE(fd, 0);
  for (const char* piece : {"GE", "T /met", "rics HTTP/1.1\r", "\n\r", "\n"}) {
    send(fd, piece, strlen(piece), MSG_NOSIGNAL);
    usleep(1000);  // spread the pieces over reads; nothing is timed
  }
  EXPECT_EQ(Status(ReadAll(fd)), "HTTP/1.1 200 OK");
  close(fd);
}

TEST_F(Server, AnAnswerArrivesWholeThoughTheRequestCarriedMore) {
  // A body after the head (a POST, a client that pipelines): the answer
  // still reaches the client before the connection closes.
  server_->Publish(std::string(1 << 20, 'x'));
  for (const std::string& extra : {std::string(60000, 'b'), std::string("GET /metrics HTTP/1.1\r\n\r\n")}) {
    const std::string answer = Ask(server_->Port(), "GET /metrics HTTP/1.1\r\nContent-Length: " +
                                                        std::to_string(extra.size()) + "\r\n\r\n" + extra);
    EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(answer).size(), size_t(1 << 20));
  }
  EXPECT_EQ(server_->Counts().timed_out, 0u);
}

TEST_F(Server, PublishedPageReplacesTheOld) {
  server_->Publish("y 2\n");
  EXPECT_EQ(Body(Ask(server_->Port(), "GET /metrics HTTP/1.1\r\n\r\n")), "y 2\n");
}

TEST_F(Server, SilentClientsDoNotHoldUpOthers) {
  // Clients that connect and say nothing, or send half a request, stay
  // open for the request timeout; meanwhile others are answered.
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(Connect(server_->Port()));
  send(silent[0], "GET /metr", 9, MSG_NOSIGNAL);
  EXPECT_EQ(Status(Ask(server_->Port(), "GET /metrics HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
  for (int fd : silent) close(fd);
}

TEST_F(Server, ClientThatNeverReadsABigPageDoesNotHoldUpOthers) {
  server_->Publish(std::string(32 << 20, 'x'));  // far more than the socket buffers
  const int stuck = Connect(server_->Port());
  const std::string req = "GET /metrics HTTP/1.1\r\n\r\n";
  send(stuck, req.data(), req.size(), MSG_NOSIGNAL);
  const int other = Connect(server_->Port());
  send(other, req.data(), req.size(), MSG_NOSIGNAL);
  const std::string answer = ReadAll(other);
  EXPECT_EQ(Status(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(answer).size(), size_t(32 << 20));
  close(other);
  close(stuck);
}

class Limits : public Server {
 protected:
  void SetUp() override {
    ServerLimits l;
    l.max_clients = 4;
    l.request_timeout = std::chrono::milliseconds(300);
    l.response_timeout = std::chrono::milliseconds(300);
    StartWith(l);
  }
};

TEST_F(Limits, SlowClientIsCutOffAndCounted) {
  const int fd = Connect(server_->Port());
  send(fd, "GET /", 5, MSG_NOSIGNAL);
  // The server closes it at its request timeout: the read ends with nothing.
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return server_->Counts().timed_out == 1; }));
}

TEST_F(Limits, ClientsPastTheLimitAreTurnedAwayNotQueued) {
  // Held connections that outlast the check, however slow the machine.
  ServerLimits l;
  l.max_clients = 4;
  StartWith(l);
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(Connect(server_->Port()));
  // Let the server take all four in before the fifth knocks.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string a = Ask(server_->Port(), "GET /metrics HTTP/1.1\r\n\r\n");
    return Status(a) == "HTTP/1.1 503 Service Unavailable";
  }));
  for (int fd : held) close(fd);
  // Once they are gone there is room again.
  EXPECT_TRUE(WaitUntil([&] { return Status(Ask(server_->Port(), "GET /metrics HTTP/1.1\r\n\r\n")) == "HTTP/1.1 200 OK"; }));
  EXPECT_GE(server_->Counts().refused, 1u);
}

TEST_F(Limits, StopReturnsWithClientsConnected) {
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(Connect(server_->Port()));
  server_->Stop();
  for (int fd : held) {
    EXPECT_EQ(ReadAll(fd), "");  // closed, not left hanging
    close(fd);
  }
}

TEST(ServerStart, TakenPortIsRefusedWithTheReason) {
  MetricsServer a, b;
  std::string error;
  ASSERT_TRUE(a.Start({"127.0.0.1", 0, false}, &error)) << error;
  EXPECT_FALSE(b.Start({"127.0.0.1", a.Port(), false}, &error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(a.Port())), std::string::npos) << error;
}

struct AddressCase {
  const char* name;
  std::string text;
  bool ok;
  std::string host;
  uint16_t port;
};

class Address : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Address, Parse) {
  std::string error;
  const auto a = ParseListenAddress(GetParam().text, &error);
  ASSERT_EQ(a.has_value(), GetParam().ok) << error;
  if (!a) {
    EXPECT_FALSE(error.empty());
    return;
  }
  EXPECT_EQ(a->host, GetParam().host);
  EXPECT_EQ(a->port, GetParam().port);
  EXPECT_EQ(ParseListenAddress(ListenAddressText(*a), &error)->host, a->host);
}

INSTANTIATE_TEST_SUITE_P(Cases, Address,
                         ::testing::Values(AddressCase{"V4", "192.0.2.1:9464", true, "192.0.2.1", 9464},
                                           AddressCase{"PortOnly", "9100", true, "127.0.0.1", 9100},
                                           AddressCase{"ColonPort", ":9100", true, "127.0.0.1", 9100},
                                           AddressCase{"V6", "[::1]:9464", true, "::1", 9464},
                                           AddressCase{"AnyV4", "0.0.0.0:1", true, "0.0.0.0", 1},
                                           AddressCase{"V6NoBrackets", "::1:9464", false, "", 0},
                                           AddressCase{"HostName", "localhost:9464", false, "", 0},
                                           AddressCase{"PortTooBig", "127.0.0.1:65536", false, "", 0},
                                           AddressCase{"PortNotNumber", "127.0.0.1:http", false, "", 0},
                                           AddressCase{"NoPort", "127.0.0.1:", false, "", 0},
                                           AddressCase{"Empty", "", false, "", 0},
                                           AddressCase{"V6Unclosed", "[::1:9464", false, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nv::metrics
