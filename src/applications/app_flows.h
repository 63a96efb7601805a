// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which application a conversation is: every IP frame goes to the flow of
// its 5-tuple (both directions one flow, IPv4 and IPv6), and the first
// packets of a flow are handed to nDPI until it names the application or a
// bound of packets is reached (then nDPI's guess by ports and addresses is
// taken). A decided flow keeps only its counts and its names; nDPI's state
// is freed. Flows live in a bounded table and end when idle; each flow's
// frames and octets are counted under its application when it ends (or
// when the rows are asked for), so every frame is counted once. Frames
// without an IP flow count under "Others". Server names the flow carries in
// clear (TLS and QUIC SNI, the HTTP Host header) are handed on for the
// address book.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "applications/flow_risk.h"
#include "applications/frame_gate.h"
#include "capture/frame_view.h"

struct ndpi_detection_module_struct;
struct ndpi_flow_struct;

namespace nv::apps {

struct AppRow {
  std::string application;  // nDPI's name ("TLS", "DNS", "Google", ...)
  std::string category;
  uint64_t packets_from_client = 0, octets_from_client = 0;
  uint64_t packets_to_client = 0, octets_to_client = 0;
  uint64_t flows = 0;
  size_t hosts = 0;  // clients using it
  int64_t first_usec = 0, last_usec = 0;
  bool others = false;  // the frames without an IP flow
};

// A server name a flow carried, for the address book.
struct ServerName {
  uint8_t family = 0;  // 4 or 6
  uint8_t ip[16] = {};  // the server's address; IPv4 in bytes 0-3
  std::string name;
  uint8_t source = 0;  // kNameTls or kNameHttp
  bool operator<(const ServerName& o) const;
};

// A host's address as the Host table's applications are keyed.
struct HostAddress {
  uint8_t family = 0;  // 4 or 6
  uint8_t ip[16] = {};  // IPv4 in bytes 0-3, the rest zero
  bool operator==(const HostAddress& o) const { return family == o.family && std::memcmp(ip, o.ip, 16) == 0; }
};
struct HostAddressHash {
  size_t operator()(const HostAddress& h) const;
};
// Each host's busiest applications, "TLS, DNS, SSH".
using HostApplications = std::unordered_map<HostAddress, std::string, HostAddressHash>;

// Every call may come from any thread: the capture thread feeds frames while
// the windows read rows and take names.
class AppFlowTable {
 public:
  static constexpr size_t kMaxPendingNames = 4096;
  static constexpr size_t kDefaultMaxFlows = 262144;
  static constexpr int64_t kDefaultIdleUsec = 180 * 1000000ll;
  static constexpr int kMaxPacketsToDecide = 32;

  // `server_name`: a flow named its server (family, server address, name,
  // "TLS" or "HTTP"); called on the thread that feeds frames.
  using ServerNameFn = std::function<void(uint8_t family, const uint8_t* ip, const std::string& name, const char* how)>;

  explicit AppFlowTable(size_t max_flows = kDefaultMaxFlows, int64_t idle_usec = kDefaultIdleUsec);
  ~AppFlowTable();
  AppFlowTable(const AppFlowTable&) = delete;
  AppFlowTable& operator=(const AppFlowTable&) = delete;

  bool ok() const { return ndpi_ != nullptr; }
  void SetServerNameSink(ServerNameFn fn) { server_name_ = std::move(fn); }

  void OnFrame(const FrameView& f);
  // A NetFlow or IPFIX record: no payload to look into, so it counts under
  // the application its exporter named (applicationName, else its
  // applicationId as "engine:selector"), or "Unknown", one flow a record.
  void OnFlowRecord(const flows::FlowRecord& r);
  // Ends every flow (the undecided ones take nDPI's guess).
  void EndAll();
  // The applications so far, busiest first (live flows counted as they stand).
  std::vector<AppRow> Rows();
  // Which kinds of risk to keep (RiskKind bits; 0, the default, keeps none).
  void SetRiskKinds(uint32_t kinds);
  // The risks found since the last call, in the order their flows were
  // decided (at most kMaxPendingNames between two calls; more are counted
  // in risks_dropped()).
  std::vector<FlowRisk> TakeRisks();
  uint64_t risks_dropped() const;
  // Every host's busiest applications (at most `top`, by octets both ways
  // of the flows it was either end of, ended and live), busiest first.
  // Hosts are followed up to kMaxHosts; more get none.
  static constexpr size_t kMaxHosts = 65536;
  HostApplications BusiestByHost(size_t top = 3);
  // The server names learnt since the last call, each once (at most
  // kMaxPendingNames between two calls; more wait for a later flow).
  std::vector<ServerName> TakeServerNames();

  size_t flows() const;
  uint64_t frames() const;

 private:
  struct Key {
    uint8_t family;
    uint8_t proto;
    uint16_t port_a, port_b;  // a: the lower endpoint
    uint8_t ip_a[16], ip_b[16];
    bool operator==(const Key& o) const;
  };
  static uint64_t HashOf(const Key& k);
  static constexpr uint32_t kNone = 0xffffffffu;
  // Flows live in one pool, found through an open-addressed index and kept
  // in order of activity by links within the pool: a frame costs one probe
  // of the index and no allocation once the pool has grown.
  struct Flow {
    Key key;
    uint32_t hash = 0;  // the key's, for the index
    uint32_t newer = kNone, older = kNone;  // activity order; the free list uses `older`
    ndpi_flow_struct* ndpi = nullptr;  // until decided
    uint16_t app = 0, master = 0;
    uint16_t category = 0;
    uint8_t seen = 0;
    bool decided = false;
    bool client_is_a = true;
    bool live = false;
    uint64_t packets[2] = {}, octets[2] = {};  // [0] from the client
    int64_t first = 0, last = 0;
    const uint8_t* client() const { return client_is_a ? key.ip_a : key.ip_b; }
  };
  // A client address as the client sets hold it.
  struct Host {
    uint64_t w[2];
    uint8_t family;
    bool operator==(const Host& o) const { return w[0] == o.w[0] && w[1] == o.w[1] && family == o.family; }
  };
  struct HostHash {
    size_t operator()(const Host& h) const;
  };
  static Host HostOf(uint8_t family, const uint8_t* ip);
  struct Totals {
    uint64_t packets[2] = {}, octets[2] = {}, flows = 0;
    std::unordered_set<Host, HostHash> hosts;
    int64_t first = 0, last = 0;
    uint16_t category = 0;
  };

  void Decide(Flow& f, bool give_up);
  void TakeServerName(const Flow& f);
  void TakeRisks(const Flow& f);
  void Fold(const Flow& f);
  void End(uint32_t i);
  uint32_t Find(const Key& k, uint32_t hash) const;
  uint32_t Insert(const Key& k, uint32_t hash);
  void Unindex(uint32_t i);
  void GrowIndex();
  void Unlink(uint32_t i);
  void LinkNewest(uint32_t i);
  static uint16_t IdOf(const Flow& f) { return f.app ? f.app : f.master; }
  std::string NameOf(uint16_t id) const;
  std::string CategoryOf(uint16_t category) const;

  ndpi_detection_module_struct* ndpi_ = nullptr;
  size_t max_flows_;
  int64_t idle_usec_;
  std::vector<Flow> pool_;
  std::vector<uint64_t> index_;  // 0 empty, else the key's hash above, the pool slot + 1 below
  uint32_t free_ = kNone;        // unused pool slots, linked through `older`
  uint32_t newest_ = kNone, oldest_ = kNone;
  size_t live_ = 0;
  std::vector<ndpi_flow_struct*> spare_states_;  // freed nDPI states kept for the next flows
  std::unordered_map<uint16_t, Totals> ended_;  // by nDPI's protocol id
  // Octets by application of each host's ended flows.
  using Tally = std::vector<std::pair<uint16_t, uint64_t>>;
  static void AddTally(Tally& t, uint16_t id, uint64_t octets);
  std::unordered_map<Host, Tally, HostHash> host_apps_;
  std::map<std::string, Totals> exported_;      // flow records by their exporter's name (at most kMaxPendingNames)
  Totals others_;
  uint64_t frames_ = 0;
  int64_t now_ = 0;
  ServerNameFn server_name_;
  std::set<nv::apps::ServerName> pending_names_;
  uint32_t risk_kinds_ = 0;
  std::vector<FlowRisk> pending_risks_;
  uint64_t risks_dropped_ = 0;
  // Frames come in without a read-modify-write; every other call takes the
  // gate's mutex and waits for the frame in hand.
  mutable FrameGate gate_;
};

// The table as a wire consumer of the capture driver; the table is shared,
// so it outlives the consumer and can be read once the consumer is detached.
std::unique_ptr<PollingSink> MakeAppFlowSink(std::shared_ptr<AppFlowTable> table);

}  // namespace nv::apps
