// SPDX-License-Identifier: GPL-3.0-or-later
// Real frames, one conversation to a file (each case with the flow risks it
// shows, found as ndpiReader finds them): a TLS 1.2 and a TLS 1.3
// ClientHello with a server name (over IPv4 and over IPv6), a QUIC v1 Initial (sealed as a client
// seals it), an HTTP/1.1 request with a Host, a DNS
// query and its answer, DNS over HTTPS to a known resolver, an SSH exchange
// of banners, a BitTorrent handshake, and flows cut after their first packet. The test writes each file, and
// the application table must name the conversation and its server as it
// is expected to and as ndpiReader (libndpi-bin) does on the same file.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "applications/app_flows.h"
#include "ndpi_reader.h"

#include "capture/frame_parser.h"

namespace {

using nv::testing::Out;

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void Put24(Bytes& b, uint32_t v) { b.push_back(uint8_t(v >> 16)), Put16(b, uint16_t(v)); }
void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// One side of a conversation between a client and a server, writing
// Ethernet/IPv4 frames with TCP sequence numbers that follow each other.
struct Conversation {
  bool tcp = true;
  uint16_t client_port = 51515, server_port = 443;
  uint32_t seq[2] = {1000, 5000};
  Bytes server = {198, 51, 100, 20};
  Bytes client = {192, 168, 10, 21};
  std::vector<Bytes> frames;

  // IPv6 when the addresses are 16 octets.
  void Send(bool from_client, uint8_t flags, const Bytes& payload) {
    const bool v6 = client.size() == 16;
    Bytes f = {0x00, 0x1B, 0x21, 0, 0, from_client ? uint8_t(2) : uint8_t(1),
               0x00, 0x1B, 0x21, 0, 0, from_client ? uint8_t(1) : uint8_t(2), 0x08, 0x00};
    if (v6) f[12] = 0x86, f[13] = 0xDD;
    const size_t l4 = tcp ? 20 : 8;
    Bytes ip;
    if (v6) {
      ip = {0x60, 0, 0, 0};
      Put16(ip, uint16_t(l4 + payload.size()));
      ip.push_back(uint8_t(tcp ? 6 : 17)), ip.push_back(64);
    } else {
      ip = {0x45, 0};
      Put16(ip, uint16_t(20 + l4 + payload.size()));
      Bytes rest = {0, 1, 0x40, 0, 64, uint8_t(tcp ? 6 : 17), 0, 0};
      Append(ip, rest);
    }
    Append(ip, from_client ? client : server);
    Append(ip, from_client ? server : client);
    Append(f, ip);
    Put16(f, from_client ? client_port : server_port);
    Put16(f, from_client ? server_port : client_port);
    const int d = from_client ? 0 : 1;
    if (tcp) {
      const uint32_t s = seq[d], a = seq[1 - d];
      Put16(f, uint16_t(s >> 16)), Put16(f, uint16_t(s));
      Put16(f, uint16_t(a >> 16)), Put16(f, uint16_t(a));
      f.push_back(0x50), f.push_back(flags);
      Put16(f, 65535), Put16(f, 0), Put16(f, 0);
      seq[d] += uint32_t(payload.size()) + ((flags & 0x03) ? 1 : 0);  // SYN and FIN count one
    } else {
      Put16(f, uint16_t(8 + payload.size())), Put16(f, 0);
    }
    Append(f, payload);
    while (f.size() < 60) f.push_back(0);
    frames.push_back(f);
  }
  void Handshake() {
    Send(true, 0x02, {});
    Send(false, 0x12, {});
    Send(true, 0x10, {});
  }
};

constexpr uint8_t kAck = 0x10, kPsh = 0x18;

Bytes ClientHello(const std::string& sni, bool tls13, const Bytes& alpn_ext = {}, const Bytes& more_ext = {}) {
  Bytes body = {0x03, 0x03};
  for (int i = 0; i < 32; ++i) body.push_back(uint8_t(i * 7));
  body.push_back(32);
  for (int i = 0; i < 32; ++i) body.push_back(uint8_t(0xA0 + i));
  const Bytes suites = {0x13, 0x01, 0x13, 0x02, 0xC0, 0x2B, 0xC0, 0x2F, 0xC0, 0x2C, 0xC0, 0x30, 0x00, 0x9C};
  Put16(body, uint16_t(suites.size()));
  Append(body, suites);
  body.push_back(1), body.push_back(0);
  Bytes ext;
  Put16(ext, 0x0000);  // server_name
  Put16(ext, uint16_t(sni.size() + 5));
  Put16(ext, uint16_t(sni.size() + 3));
  ext.push_back(0);
  Put16(ext, uint16_t(sni.size()));
  Append(ext, sni);
  const Bytes groups = {0x00, 0x0A, 0x00, 0x06, 0x00, 0x04, 0x00, 0x1D, 0x00, 0x17};
  const Bytes sigalgs = {0x00, 0x0D, 0x00, 0x08, 0x00, 0x06, 0x04, 0x03, 0x08, 0x04, 0x04, 0x01};
  const Bytes h2 = {0x00, 0x10, 0x00, 0x0E, 0x00, 0x0C, 0x02, 'h', '2', 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  Append(ext, groups), Append(ext, sigalgs), Append(ext, alpn_ext.empty() ? h2 : alpn_ext);
  Append(ext, more_ext);
  if (tls13) {
    const Bytes versions = {0x00, 0x2B, 0x00, 0x05, 0x04, 0x03, 0x04, 0x03, 0x03};
    Append(ext, versions);
    Bytes share = {0x00, 0x33, 0x00, 0x26, 0x00, 0x24, 0x00, 0x1D, 0x00, 0x20};
    for (int i = 0; i < 32; ++i) share.push_back(uint8_t(0x55 ^ i));
    Append(ext, share);
  }
  Put16(body, uint16_t(ext.size()));
  Append(body, ext);
  Bytes hs = {0x01};
  Put24(hs, uint32_t(body.size()));
  Append(hs, body);
  Bytes rec = {0x16, 0x03, 0x01};
  Put16(rec, uint16_t(hs.size()));
  Append(rec, hs);
  return rec;
}

// HKDF (RFC 5869) over SHA-256 and TLS 1.3's HKDF-Expand-Label, as QUIC
// derives its Initial keys from the client's destination connection id.
Bytes Hmac(const Bytes& key, const Bytes& data) {
  Bytes out(32);
  unsigned len = 32;
  HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}
Bytes ExpandLabel(const Bytes& secret, const std::string& label, size_t length) {
  Bytes info;
  Put16(info, uint16_t(length));
  info.push_back(uint8_t(6 + label.size()));
  Append(info, "tls13 " + label);
  info.push_back(0);  // no context
  info.push_back(1);  // the first (and only) block: length <= 32
  Bytes t = Hmac(secret, info);
  t.resize(length);
  return t;
}

// A QUIC v1 Initial from the client (RFC 9000, 9001): the ClientHello in a
// CRYPTO frame, padded to 1200 octets, sealed with AES-128-GCM under the
// keys of `dcid`, its header protected, as a browser sends it to port 443.
Bytes QuicInitial(const std::string& sni) {
  const Bytes dcid = {0x83, 0x94, 0xC8, 0xF0, 0x3E, 0x51, 0x57, 0x08};
  const Bytes scid = {0xC1, 0x5A, 0xE0, 0x07};
  const Bytes salt = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34, 0xb3, 0x4d, 0x17,
                      0x9a, 0xe6, 0xa4, 0xc8, 0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
  const Bytes client = ExpandLabel(Hmac(salt, dcid), "client in", 32);
  const Bytes key = ExpandLabel(client, "quic key", 16), iv = ExpandLabel(client, "quic iv", 12),
              hp = ExpandLabel(client, "quic hp", 16);

  const Bytes h3 = {0x00, 0x10, 0x00, 0x05, 0x00, 0x03, 0x02, 'h', '3'};
  Bytes params = {0x00, 0x39, 0x00, 0x00};  // quic_transport_parameters
  const Bytes p = {0x01, 0x04, 0x80, 0x00, 0x75, 0x30,  // max_idle_timeout 30000
                   0x04, 0x04, 0x80, 0x10, 0x00, 0x00,  // initial_max_data
                   0x0f, 0x04, 0xC1, 0x5A, 0xE0, 0x07};  // initial_source_connection_id
  params[3] = uint8_t(p.size());
  Append(params, p);
  Bytes hello = ClientHello(sni, true, h3, params);
  hello.erase(hello.begin(), hello.begin() + 5);  // QUIC carries the handshake message without a record

  Bytes plain = {0x06, 0x00};  // CRYPTO, offset 0
  Put16(plain, uint16_t(0x4000 | hello.size()));
  Append(plain, hello);
  const uint32_t pn = 2;
  const size_t header_len = 1 + 4 + 1 + dcid.size() + 1 + scid.size() + 1 + 2 + 4;
  if (header_len + plain.size() + 16 < 1200) plain.resize(1200 - header_len - 16, 0);  // PADDING
  Bytes header = {0xC3, 0, 0, 0, 1};  // Initial, a four-octet packet number; version 1
  header.push_back(uint8_t(dcid.size())), Append(header, dcid);
  header.push_back(uint8_t(scid.size())), Append(header, scid);
  header.push_back(0);  // no token
  Put16(header, uint16_t(0x4000 | (4 + plain.size() + 16)));
  const size_t pn_at = header.size();
  Put16(header, uint16_t(pn >> 16)), Put16(header, uint16_t(pn));

  Bytes nonce = iv;
  for (int i = 0; i < 4; ++i) nonce[8 + i] ^= uint8_t(pn >> (24 - 8 * i));
  Bytes sealed(plain.size() + 16);
  int n = 0;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(c, nullptr, nullptr, key.data(), nonce.data());
  EVP_EncryptUpdate(c, nullptr, &n, header.data(), int(header.size()));
  EVP_EncryptUpdate(c, sealed.data(), &n, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(c, sealed.data() + n, &n);
  EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + plain.size());
  EVP_CIPHER_CTX_free(c);

  // Header protection: a mask from the sealed octets 4 past the packet number.
  uint8_t mask[32];
  c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, hp.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(c, 0);
  EVP_EncryptUpdate(c, mask, &n, sealed.data(), 16);
  EVP_CIPHER_CTX_free(c);
  header[0] ^= mask[0] & 0x0f;
  for (int i = 0; i < 4; ++i) header[pn_at + i] ^= mask[1 + i];
  Append(header, sealed);
  return header;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes DnsMessage(bool answer, const std::vector<std::string>& labels = {"www", "example", "com"}) {
  Bytes m = {0x2A, 0x17, uint8_t(answer ? 0x81 : 0x01), uint8_t(answer ? 0x80 : 0x00), 0, 1, 0, uint8_t(answer ? 1 : 0),
             0, 0, 0, 0};
  for (const std::string& l : labels) m.push_back(uint8_t(l.size())), Append(m, l);
  const Bytes question = {0, 0, 1, 0, 1};
  Append(m, question);
  if (answer) {
    const Bytes rr = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 198, 51, 100, 20};
    Append(m, rr);
  }
  return m;
}

Bytes TorrentHandshake(uint8_t peer) {
  Bytes b = {19};
  Append(b, std::string("BitTorrent protocol"));
  for (int i = 0; i < 8; ++i) b.push_back(0);
  for (int i = 0; i < 20; ++i) b.push_back(uint8_t(0x11 * i));  // info hash
  Append(b, std::string("-UT3550-"));
  for (int i = 0; i < 12; ++i) b.push_back(uint8_t(peer + i));
  return b;
}

struct Case {
  const char* name;
  std::function<void(Conversation&)> write;
  std::string application;  // as ndpiReader lists it
  std::string server_name;  // "" when none
  std::string how;          // "TLS" or "HTTP"
  // ndpiReader's Hostname/SNI where it is no server's name (a DNS query's
  // name, an SSH client's banner): the table hands none of these on.
  std::string reader_only = "";
  uint32_t risks = 0;  // the RiskKinds the flow shows
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"tls12_client_hello_with_sni",
       [](Conversation& c) {
         c.Handshake();
         c.Send(true, kPsh, ClientHello("video.example.org", false));
         c.Send(false, kAck, {});
       },
       "TLS", "video.example.org", "TLS"},
      {"tls13_client_hello_with_sni",
       [](Conversation& c) {
         c.Handshake();
         c.Send(true, kPsh, ClientHello("mail.example.net", true));
         c.Send(false, kAck, {});
       },
       "TLS", "mail.example.net", "TLS"},
      {"http11_request_with_host",
       [](Conversation& c) {
         c.server_port = 80;
         c.Handshake();
         c.Send(true, kPsh, Text("GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: curl/7.88.1\r\n"
                                 "Accept: */*\r\n\r\n"));
         c.Send(false, kPsh, Text("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello"));
       },
       "HTTP", "www.example.com", "HTTP"},
      {"dns_query_and_answer",
       [](Conversation& c) {
         c.tcp = false;
         c.client_port = 40123, c.server_port = 53;
         c.Send(true, 0, DnsMessage(false));
         c.Send(false, 0, DnsMessage(true));
       },
       "DNS", "", "", "www.example.com"},
      {"ssh_banners",
       [](Conversation& c) {
         c.server_port = 22;
         c.Handshake();
         c.Send(false, kPsh, Text("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u2\r\n"));
         c.Send(true, kPsh, Text("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u2\r\n"));
         c.Send(false, kAck, {});
       },
       "SSH", "", "", "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u2"},
      {"bittorrent_handshake",
       [](Conversation& c) {
         c.server_port = 51413;
         c.Handshake();
         c.Send(true, kPsh, TorrentHandshake(1));
         c.Send(false, kPsh, TorrentHandshake(9));
       },
       "BitTorrent", "", ""},
      {"doh_to_a_known_resolver",
       [](Conversation& c) {
         c.server = {1, 1, 1, 1};
         c.Handshake();
         c.Send(true, kPsh, ClientHello("cloudflare-dns.com", true));
         c.Send(false, kAck, {});
       },
       "DoH_DoT", "cloudflare-dns.com", "TLS", "", nv::apps::kRiskDnsOverHttps},
      {"tls10_client_hello",
       [](Conversation& c) {
         c.Handshake();
         Bytes hello = ClientHello("old.example.org", false);
         hello[9] = 0x03, hello[10] = 0x01;  // the client's version: TLS 1.0
         c.Send(true, kPsh, hello);
         c.Send(false, kAck, {});
       },
       "TLS", "old.example.org", "TLS", "", nv::apps::kRiskBadTls},
      {"http_basic_login_on_another_port",
       [](Conversation& c) {
         c.server_port = 8081;
         c.Handshake();
         c.Send(true, kPsh, Text("GET /admin HTTP/1.1\r\nHost: nas.example.lan\r\nAuthorization: Basic "
                                 "YWRtaW46c2VjcmV0\r\nUser-Agent: curl/7.88.1\r\n\r\n"));
         c.Send(false, kPsh, Text("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
       },
       "HTTP", "nas.example.lan", "HTTP", "", nv::apps::kRiskClearTextCredentials | nv::apps::kRiskNonStandardPort},
      {"dns_query_of_a_machine_made_name",
       [](Conversation& c) {
         c.tcp = false;
         c.client_port = 40124, c.server_port = 53;
         c.Send(true, 0, DnsMessage(false, {"xkq7v2zp9wj4hbt6mcrf", "com"}));
       },
       "DNS", "", "", "xkq7v2zp9wj4hbt6mcrf.com", nv::apps::kRiskDgaDomain},
      {"quic_v1_initial_with_sni",
       [](Conversation& c) {
         c.tcp = false;
         c.client_port = 52044, c.server_port = 443;
         c.Send(true, 0, QuicInitial("quic.example.org"));
       },
       "QUIC", "quic.example.org", "TLS"},
      {"tls13_client_hello_over_ipv6",
       [](Conversation& c) {
         c.client = {0x20, 0x01, 0x0d, 0xb8, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x21};
         c.server = {0x20, 0x01, 0x0d, 0xb8, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
         c.Handshake();
         c.Send(true, kPsh, ClientHello("v6.example.org", true));
         c.Send(false, kAck, {});
       },
       "TLS", "v6.example.org", "TLS"},
      {"https_cut_after_its_syn",
       [](Conversation& c) { c.Send(true, 0x02, {}); },
       "TLS", "", ""},
      {"tls_cut_after_its_client_hello",
       [](Conversation& c) {
         c.tcp = true;
         c.Send(true, kPsh, ClientHello("cut.example.org", true));
       },
       "TLS", "cut.example.org", "TLS"},
  };
  return cases;
}

class WireCases : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("nv_wire_cases_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / (std::string(GetParam().name) + ".pcap")).string();
    Conversation c;
    GetParam().write(c);
    std::ofstream out(path_, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    u32(0xa1b2c3d4), u16(2), u16(4), u32(0), u32(0), u32(65535), u32(1);
    uint32_t usec = 0;
    for (const Bytes& f : c.frames) {
      u32(1772442000), u32(usec), u32(uint32_t(f.size())), u32(uint32_t(f.size()));
      out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
      usec += 20000;
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  std::string path_;
};

TEST_P(WireCases, NameTheApplicationAndServerAsNdpiReaderDoes) {
  if (!nv::testing::HaveNdpiReader()) GTEST_SKIP() << "ndpiReader (libndpi-bin) is not installed";
  const Case& c = GetParam();
  // ndpiReader: the protocols it lists, and the flow's name.
  const std::string text = Out("ndpiReader -i " + path_ + " -v 2 2>/dev/null");
  std::set<std::string> reader_apps;
  std::string reader_name;
  uint32_t reader_risks = 0;
  {
    std::istringstream in(text);
    std::regex row(R"(^\s+(\S+)\s+packets:\s+(\d+)\s+bytes:\s+\d+\s+flows:\s+\d+)");
    std::regex sni(R"(\[Hostname/SNI: ([^\]]+)\])");
    bool in_list = false;
    for (std::string line; std::getline(in, line);) {
      if (line.find("Detected protocols:") != std::string::npos) in_list = true;
      else if (in_list && line.find("Protocol statistics") != std::string::npos) in_list = false;
      std::smatch m;
      if (in_list && std::regex_search(line, m, row)) reader_apps.insert(m[1]);
      if (std::regex_search(line, m, sni)) reader_name = m[1];
      if (line.find("[proto: ") != std::string::npos) reader_risks |= nv::testing::KindsOfReaderRisks(line);
    }
  }
  EXPECT_EQ(reader_risks, c.risks) << "ndpiReader's risks are not the case's\n" << text;
  EXPECT_EQ(reader_apps, std::set<std::string>{c.application}) << "ndpiReader disagrees with the case\n" << text;

  nv::apps::AppFlowTable table;
  ASSERT_TRUE(table.ok());
  table.SetRiskKinds(nv::apps::kAllRiskKinds);
  std::vector<std::pair<std::string, std::string>> names;
  table.SetServerNameSink([&](uint8_t family, const uint8_t* ip, const std::string& name, const char* how) {
    Conversation shape;
    GetParam().write(shape);
    EXPECT_EQ(family, shape.server.size() == 16 ? 6 : 4);
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + shape.server.size()), shape.server) << "not the server";
    names.push_back({name, how});
  });
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(path_.c_str(), err);
  ASSERT_NE(p, nullptr) << err;
  pcap_pkthdr* h;
  const u_char* d;
  uint64_t frames = 0;
  while (pcap_next_ex(p, &h, &d) == 1) {
    nv::ParsedFrame f;
    nv::ParseFrame(nv::kMediumEthernet, d, h->caplen, h->len, int64_t(h->ts.tv_sec) * 1000000 + h->ts.tv_usec, &f);
    table.OnFrame(f.view);
    ++frames;
  }
  pcap_close(p);
  table.EndAll();
  // Each kind of risk once, with the flow's two ends the right way round.
  Conversation shape;
  GetParam().write(shape);
  uint32_t risks = 0;
  for (const nv::apps::FlowRisk& r : table.TakeRisks()) {
    EXPECT_FALSE(risks & r.kind) << "kind " << r.kind << " twice";
    risks |= r.kind;
    EXPECT_EQ(Bytes(r.client, r.client + shape.client.size()), shape.client);
    EXPECT_EQ(Bytes(r.server, r.server + shape.server.size()), shape.server);
    EXPECT_EQ(r.server_port, shape.server_port);
    EXPECT_EQ(r.application, c.application);
  }
  EXPECT_EQ(risks, c.risks);
  std::vector<nv::apps::AppRow> rows = table.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].application, c.application);
  EXPECT_EQ(rows[0].packets_from_client + rows[0].packets_to_client, frames);
  EXPECT_EQ(rows[0].flows, 1u);
  EXPECT_EQ(reader_name, c.server_name.empty() ? c.reader_only : c.server_name)
      << "ndpiReader disagrees with the case";
  if (c.server_name.empty()) {
    EXPECT_TRUE(names.empty()) << names.front().first;
  } else {
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], (std::pair<std::string, std::string>{c.server_name, c.how}));
  }
}

// Clients are counted once per application, whether their flows have ended
// or still run, while the rows are asked for again and again.
TEST(AppRows, ClientsOnceAcrossEndedAndLiveFlows) {
  nv::apps::AppFlowTable table(1024, 1000000);  // idle after a second
  ASSERT_TRUE(table.ok());
  int64_t t = 1772442000ll * 1000000;
  auto query = [&](uint8_t host, uint16_t port) {
    Conversation c;
    c.tcp = false;
    c.client = {192, 168, 10, host};
    c.client_port = port, c.server_port = 53;
    c.Send(true, 0, DnsMessage(false));
    c.Send(false, 0, DnsMessage(true));
    for (const Bytes& f : c.frames) {
      nv::ParsedFrame p;
      nv::ParseFrame(nv::kMediumEthernet, f.data(), uint32_t(f.size()), uint32_t(f.size()), t += 1000, &p);
      table.OnFrame(p.view);
    }
  };
  auto dns = [&] {
    for (const nv::apps::AppRow& r : table.Rows())
      if (r.application == "DNS") return r;
    return nv::apps::AppRow{};
  };
  query(21, 40001);
  t += 5000000;  // the first flow goes idle and ends with the next frame
  query(21, 40002);
  query(22, 40003);
  EXPECT_EQ(table.flows(), 2u) << "the idle flow has not ended";
  for (int i = 0; i < 2; ++i) {  // asking twice changes nothing
    const nv::apps::AppRow r = dns();
    EXPECT_EQ(r.flows, 3u);
    EXPECT_EQ(r.hosts, 2u);
    EXPECT_EQ(r.packets_from_client, 3u);
    EXPECT_EQ(r.packets_to_client, 3u);
  }
  table.EndAll();
  EXPECT_EQ(dns().hosts, 2u);
  EXPECT_EQ(dns().flows, 3u);
}

// Flows found again by their 5-tuple in either direction, whatever the
// table's bound makes it push out: fed flow after flow, each is one flow;
// fed round-robin through a table too small for them, every frame finds its
// flow pushed out and starts a new one; with room, one flow each; and a
// window of the 400 latest flows revisited while each new flow pushes out
// the oldest of 512 (a full index, flows removed from the middle of its
// runs) still finds every live one. Every frame counted once in all cases.
TEST(AppRows, FlowsFoundAgainAndPushedOutByTheBound) {
  struct Case {
    size_t max_flows;
    bool round_robin;
    uint64_t flows;
    bool window = false;
  };
  constexpr uint64_t kFlows = 300, kFrames = 4;
  for (const Case& c : {Case{1, false, kFlows}, Case{16, false, kFlows}, Case{299, true, kFlows * kFrames},
                        Case{300, true, kFlows}, Case{4096, true, kFlows}, Case{512, false, 3000, true}}) {
    SCOPED_TRACE("bound " + std::to_string(c.max_flows) + (c.round_robin ? " round-robin" : " in turn"));
    nv::apps::AppFlowTable table(c.max_flows, 3600ll * 1000000);
    ASSERT_TRUE(table.ok());
    int64_t t = 1772442000ll * 1000000;
    auto frame = [&](uint64_t flow, uint64_t n) {
      Conversation v;
      v.tcp = false;
      v.client = {10, uint8_t(flow >> 16), uint8_t(flow >> 8), uint8_t(flow)};
      v.client_port = uint16_t(20000 + flow), v.server_port = 40000;
      v.Send(n % 2 == 0, 0, Bytes(12, uint8_t(0xA5)));
      nv::ParsedFrame p;
      const Bytes& f = v.frames.back();
      nv::ParseFrame(nv::kMediumEthernet, f.data(), uint32_t(f.size()), uint32_t(f.size()), t += 10, &p);
      table.OnFrame(p.view);
    };
    uint64_t fed = kFlows * kFrames;
    if (c.window) {
      fed = 0;
      for (uint64_t i = 0; i < c.flows; ++i)
        for (uint64_t d = 0; d <= 400 && d <= i; ++d) frame(i - d, d), ++fed;
    } else if (c.round_robin) {
      for (uint64_t n = 0; n < kFrames; ++n)
        for (uint64_t i = 0; i < kFlows; ++i) frame(i, n);
    } else {
      for (uint64_t i = 0; i < kFlows; ++i)
        for (uint64_t n = 0; n < kFrames; ++n) frame(i, n);
    }
    EXPECT_LE(table.flows(), c.max_flows);
    table.EndAll();
    EXPECT_EQ(table.flows(), 0u);
    uint64_t flows = 0, frames = 0;
    for (const nv::apps::AppRow& r : table.Rows()) flows += r.flows, frames += r.packets_from_client + r.packets_to_client;
    EXPECT_EQ(flows, c.flows);
    EXPECT_EQ(frames, fed);
  }
}

// Risks are kept only of the kinds chosen: none by default, and a choice of
// one kind leaves out the others the same flow shows.
TEST(AppRisks, OnlyTheChosenKinds) {
  const Case* login = nullptr;
  for (const Case& c : Cases())
    if (std::string(c.name) == "http_basic_login_on_another_port") login = &c;
  ASSERT_NE(login, nullptr);
  for (uint32_t chosen : {0u, uint32_t(nv::apps::kRiskNonStandardPort), uint32_t(nv::apps::kRiskDgaDomain),
                          nv::apps::kAllRiskKinds}) {
    SCOPED_TRACE("kinds " + std::to_string(chosen));
    nv::apps::AppFlowTable table;
    ASSERT_TRUE(table.ok());
    if (chosen) table.SetRiskKinds(chosen);
    Conversation c;
    login->write(c);
    int64_t t = 1772442000ll * 1000000;
    for (const Bytes& f : c.frames) {
      nv::ParsedFrame p;
      nv::ParseFrame(nv::kMediumEthernet, f.data(), uint32_t(f.size()), uint32_t(f.size()), t += 1000, &p);
      table.OnFrame(p.view);
    }
    table.EndAll();
    uint32_t got = 0;
    for (const nv::apps::FlowRisk& r : table.TakeRisks()) got |= r.kind;
    EXPECT_EQ(got, chosen & login->risks);
    EXPECT_TRUE(table.TakeRisks().empty()) << "taken twice";
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, WireCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
