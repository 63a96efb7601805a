// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the application tests read from outside: a command's output,
// ndpiReader's list of detected protocols (libndpi-bin, the reference), and
// how many frames a capture file holds.
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "applications/flow_risk.h"

extern "C" {
#include <ndpi/ndpi_api.h>
}

namespace nv::testing {

inline std::string Out(const std::string& cmd) {
  std::string s;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) s += buf;
  if (p) pclose(p);
  return s;
}

inline bool HaveNdpiReader() { return access("/usr/bin/ndpiReader", X_OK) == 0; }

struct Counts {
  uint64_t packets = 0, octets = 0;
  bool operator==(const Counts&) const = default;
};

// ndpiReader's "Detected protocols" lines of `capture`: name, packets, bytes.
inline std::map<std::string, Counts> NdpiReaderProtocols(const std::string& capture) {
  std::map<std::string, Counts> m;
  std::istringstream in(Out("ndpiReader -i " + capture + " -v 1 2>/dev/null"));
  std::regex row(R"(^\s+(\S+)\s+packets:\s+(\d+)\s+bytes:\s+(\d+)\s+flows:\s+\d+)");
  bool in_list = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("Detected protocols:") != std::string::npos) in_list = true;
    else if (in_list && line.find("Protocol statistics") != std::string::npos) break;
    std::smatch sm;
    if (in_list && std::regex_search(line, sm, row)) m[sm[1]] = {std::stoull(sm[2]), std::stoull(sm[3])};
  }
  return m;
}

// The RiskKinds of one of ndpiReader's flow lines ("-v 2"): its risks in
// nDPI's own words, and DNS over HTTPS by the flow's protocol.
inline uint32_t KindsOfReaderRisks(const std::string& line) {
  struct Group {
    uint32_t kind;
    std::vector<ndpi_risk_enum> risks;
  };
  static const std::vector<Group> groups = {
      {nv::apps::kRiskClearTextCredentials, {NDPI_CLEAR_TEXT_CREDENTIALS}},
      {nv::apps::kRiskBadTls,
       {NDPI_TLS_OBSOLETE_VERSION, NDPI_TLS_WEAK_CIPHER, NDPI_MALICIOUS_JA3, NDPI_MALICIOUS_SHA1_CERTIFICATE}},
      {nv::apps::kRiskCertificate, {NDPI_TLS_SELFSIGNED_CERTIFICATE, NDPI_TLS_CERTIFICATE_EXPIRED}},
      {nv::apps::kRiskNonStandardPort, {NDPI_KNOWN_PROTOCOL_ON_NON_STANDARD_PORT}},
      {nv::apps::kRiskDgaDomain, {NDPI_SUSPICIOUS_DGA_DOMAIN}},
  };
  uint32_t kinds = 0;
  for (const Group& g : groups)
    for (ndpi_risk_enum r : g.risks)
      if (line.find(std::string("** ") + ndpi_risk2str(r) + " **") != std::string::npos) kinds |= g.kind;
  if (std::regex_search(line, std::regex(R"(\[proto: [0-9.]+/[^\]]*DoH_DoT)"))) kinds |= nv::apps::kRiskDnsOverHttps;
  return kinds;
}

// The frames of a capture file; 0 when it cannot be read.
inline uint64_t FramesIn(const std::string& capture) {
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(capture.c_str(), err);
  if (!p) return 0;
  uint64_t n = 0;
  pcap_pkthdr* h;
  const u_char* d;
  while (pcap_next_ex(p, &h, &d) == 1) ++n;
  pcap_close(p);
  return n;
}

}  // namespace nv::testing
