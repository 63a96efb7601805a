// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CPeerlist: the address book. One entry per MAC/IP pairing seen on the wire
// or entered by the user, kept in SQLite (db/host.dbd of the Netvane home)
// and mirrored in memory, so that look-ups never touch the disk and writes go
// through to the file at once.
//
// Entries: a MAC may have several entries (a router is seen with many IP
// addresses, a host with its old and new DHCP leases); an IP address normally
// has one, and a second MAC claiming it is the duplicate-IP case (-96). The
// pair (MAC, IP) is unique; IP 0 stands for "MAC only".
//
// IPv6: an entry holds an IPv4 address (Host::ip) or an IPv6 one
// (Host::ip6), never both; a station has an entry per address it is seen
// with (link-local, global, temporary). The book file keeps IPv6 in the
// column ip6 (16 bytes; empty for IPv4 and MAC-only rows), added to older
// books when they are opened. The same names and ranks apply to both
// families; two MACs on one IPv6 address are the neighbour watch's alarm,
// so the IPv6 calls never answer -96.
//
// Host record bytes as this library keeps them:
//   0-3   entry id (little-endian); pass it back unchanged to UpdateHost,
//         DeleteHost and FindHost so an edit can change the MAC or the IP
//   58    flags: kHostFlagStation (1) marks an address of the monitoring
//         station itself, set and cleared by SyncGateway; the address book
//         shows such MACs in bold. Other bits are 0. Writers' values are ignored.
//
//   59    the name's source (HostNameSource); writers' values are ignored.
//
// Where a name comes from decides what may replace it (HostNameRank): a name
// typed by the user (AddHost, UpdateHost) is replaced only by the user; the
// station's name (SyncGateway) by the user or the station; a name a station
// gave itself (SyncHost with a name: NetBIOS, DHCP, mDNS, LLMNR) by any of
// these, the newest winning; a reverse DNS name (DNSUpdateHost) fills an
// empty name or replaces an older DNS name; a name from a DNS answer
// (LearnAddressName) only names what has no other name.
//
// Station watch (off until SetStationWatch): SyncHost notes a MAC never seen
// before, and an IP address that the book knew at one MAC and now sees at
// another (when that is not the first claim, which answers -96); the notes
// wait for TakeStationEvents.
//
// Thread safety: every call takes an internal lock, so callers' locks
// (AddrBookMutex) are for their own consistency, not for this object's.
#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/host_name_source.h"
#include "refdb/rdm.h"
#include "refdb/sqlite_util.h"

namespace nv {

// Kind codes of SyncHost (a name lookup is worth queuing at 3 or less).
enum HostKind : uint8_t {
  kHostAdded = 0,       // the pair was new: an entry was added
  kHostIpLearned = 1,   // the MAC had an entry without IP; its IP was filled in
  kHostKnown = 2,       // the pair was known
  kHostShared = 3,      // the pair was known, and another MAC holds the IP as well
  kHostNotStored = 4,   // not a host's pair (group or zero MAC, or an IP that is
                        // zero-net, loopback, multicast or reserved): nothing stored
  kHostStation = 5,     // the pair is the monitoring station's own (named by SyncGateway)
};
constexpr uint8_t kHostLookupWorthy = 3;  // kind <= this: queue a name lookup

// Byte 58 of Host.
constexpr uint8_t kHostFlagStation = 0x01;

// FindHost key fields (combinable; all given ones must match).
constexpr int kFindById = 1;
constexpr int kFindByMac = 2;
constexpr int kFindByIp = 4;

// What the station watch noticed (TakeStationEvents).
using Ip6Bytes = std::array<uint8_t, 16>;

inline Ip6Bytes Ip6Of(const Host& h) {
  Ip6Bytes a;
  std::memcpy(a.data(), h.ip6, 16);
  return a;
}

// A name from a DNS answer, or one a client asked the address by (TLS SNI,
// HTTP Host), for an address of either family (AddressNames).
struct DnsAnswerEntry {
  uint8_t family;  // 4 or 6
  Ip6Bytes ip;     // IPv4: bytes 0-3
  std::string name;
  uint8_t source = kNameDnsAnswer;  // kNameDnsAnswer, kNameTls or kNameHttp
};

struct StationEvent {
  enum Kind : uint8_t { kNewStation, kAddressMoved } kind;
  Host station;   // the MAC that appeared, or that now holds the address (with its IP and name)
  Host previous;  // kAddressMoved: the entry that held the address before
  int32_t seen = 0;  // time stamp of the frames that showed it (FrameStamp)
};

// One address of this computer (SyncGateway).
struct StationAddress {
  std::string ifname;
  uint8_t mac[6];
  uint32_t ip;  // network order; 0 when the interface has no IPv4 address
};
// The station's Ethernet interfaces with their MAC and IPv4 addresses (loopback
// and interfaces without a MAC are left out).
std::vector<StationAddress> LocalStationAddresses();
// The short host name of this computer (up to the first dot).
std::string ComputerName();

class CPeerlist : public CRdm {
 public:
  // home: the Netvane home (empty: nv::Home()); the book is home/db/host.dbd.
  explicit CPeerlist(std::string home = {});
  ~CPeerlist() override;

  // name: another database file instead of home/db/host.dbd. A file that is
  // not a usable address book is moved aside (see Messages()) and a new book
  // started; if it cannot even be moved, the book lives in memory for this run.
  int Open(const char* name = nullptr, int mode = kRdmOpenDefault) override;
  // A private book in memory, nothing ever written to disk: a copy of the
  // address book file `copy_of` when that is a sound one, else empty.
  int OpenInMemory(const std::string& copy_of);
  void Close() override;
  bool IsOpened() const override;
  // User-visible notes from Open (a damaged file moved aside); the caller shows them.
  std::vector<std::string> Messages() const;
  std::string Path() const;

  // Adds (or, for a known pair, renames) an entry. A MAC given with IP 0 only
  // names that MAC's entry when it has one. -96 when another MAC holds the IP:
  // the entry is stored all the same and that other host is copied to *other.
  int AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other = nullptr);
  // The same for an IPv6 address (never -96; kRdmInvalid for an address a
  // host cannot hold).
  int AddHost6(const uint8_t* mac, const uint8_t ip6[16], const std::string& name);
  // Stores the record's MAC/IP (when update_address) and name (when
  // update_name) into the entry its id names (bytes 0-3; without an id, the
  // entry of its MAC/IP pair). kRdmExists when the new pair is another
  // entry's; -96 when it is stored but another MAC holds the IP.
  int UpdateHost(const Host* host, int update_name = 1, int update_address = 1);
  // this_entry 1: the entry the record's id (or MAC/IP pair) names;
  // 0: every entry of the record's MAC.
  int DeleteHost(const Host* host, int this_entry = 1);

  // Every entry, or with a filter those with its MAC (when not zero) and its
  // IP (when not zero). Two calls; ascending by entry id.
  int GetHost(Host* buffer, unsigned& count, const Host* filter) const;
  // The name known for a MAC. With ip given, the name of that pair when it is
  // known, else the MAC's name; with ip 0, ip receives the MAC's address.
  int GetHost(const uint8_t* mac, uint32_t& ip, std::string& name) const;
  // The name known for an IP address (mac null), or for the pair (mac given).
  int GetHost(uint32_t ip, const uint8_t* mac, std::string& name) const;
  int FindHost(const Host* key, Host* out, int by) const;

  // Records a pairing seen on the wire. name in: a name seen with it
  // (NetBIOS), or empty; out: the stored name. ip 0: only the MAC is known,
  // ip receives its address when the book has one. Result 0 with a kind code,
  // or -96 the first time a second MAC claims the IP (the pairing is stored,
  // the holder copied to *other); a pairing already stored answers 0 and
  // kHostShared. other and kind may be null.
  // source: where a given name came from (NetBIOS, DHCP, mDNS, LLMNR).
  int SyncHost(const uint8_t* mac, uint32_t& ip, std::string& name, Host* other, uint8_t* kind,
               uint8_t source = kNameNetBios);
  // A name a DNS answer gave an address: kept in a table of the most recent
  // kAddressNameMax such names, and given to every entry of the address
  // that has no name (now, or when it is added later).
  // A TLS or HTTP name (source kNameTls, kNameHttp) goes to the same table
  // but never replaces a DNS answer's name for the address there or in an
  // entry; a DNS answer replaces it.
  static constexpr size_t kAddressNameMax = 4096;
  void LearnAddressName(uint32_t ip, const std::string& name, uint8_t source = kNameDnsAnswer);
  std::string AddressName(uint32_t ip) const;  // from that table; empty when not there
  // The whole table, most recent first, IPv4 and IPv6 together.
  std::vector<DnsAnswerEntry> AddressNames() const;

  // IPv6 counterparts of SyncHost, GetHost by IP and LearnAddressName. An
  // address a host cannot hold (unspecified, loopback, multicast, IPv4-mapped)
  // is not stored (kHostNotStored). SyncHost6 never answers -96.
  int SyncHost6(const uint8_t* mac, const uint8_t ip6[16], std::string& name, uint8_t* kind,
                uint8_t source = kNameNetBios);
  int GetHost6(const uint8_t ip6[16], const uint8_t* mac, std::string& name) const;
  void LearnAddressName6(const uint8_t ip6[16], const std::string& name, uint8_t source = kNameDnsAnswer);
  std::string AddressName6(const uint8_t ip6[16]) const;

  void SetStationWatch(bool on);
  // Frames are being watched for stations (the capture's station watch
  // reports moves at their frames' time): a move away from a MAC heard in
  // this run is left to it, and only moves since an earlier run are noted.
  void SetMovesOnTheWire(bool on);
  // A MAC synced in this run (with SetMovesOnTheWire on): a duplicate (-96)
  // whose holder was heard in this run is the station watch's to report too.
  bool HeardThisRun(const uint8_t* mac) const;
  std::vector<StationEvent> TakeStationEvents();
  // Refreshes the entries of the monitoring station. text is the bound
  // adapter's interface name (the station is that interface's MAC and
  // addresses, named with the computer name) or the computer name (the
  // station is every local interface, named text). Those entries get
  // kHostFlagStation and the name; entries no longer the station lose the flag.
  int SyncGateway(const std::string& text);
  // The same with the station's addresses given (testable core of SyncGateway).
  int SyncStation(const std::string& name, const std::vector<StationAddress>& addresses);

  // Entries that have an IP address (IPv4, or IPv6 other than link-local)
  // but no name: the count; with a buffer,
  // fills at most `capacity` records and answers the number written.
  int GetIPWithoutName(Host* buffer, unsigned capacity = 0) const;
  // Stores the DNS name in host->name for every entry of host->ip (or
  // host->ip6 when set) whose name is empty or came from DNS. kRdmNotFound
  // when no entry has that address.
  int DNSUpdateHost(const Host* host);

  size_t Size() const;

 private:
  enum Source : uint8_t {
    kSrcNone = kNameNone,
    kSrcDns = kNameReverseDns,
    kSrcWire = kNameNetBios,
    kSrcStation = kNameStation,
    kSrcUser = kNameManual,
  };
  static constexpr size_t kStationEventMax = 256;
  struct Entry {
    uint32_t id = 0;
    uint64_t mac = 0;
    uint32_t ip = 0;  // network order
    Ip6Bytes ip6{};   // all zero: not an IPv6 entry
    std::string name;
    uint8_t flag = 0;
    uint8_t source = kSrcNone;
  };
  struct PairKey {
    uint64_t mac;
    uint32_t ip;
    Ip6Bytes ip6{};
    bool operator==(const PairKey&) const = default;
  };
  static uint64_t Mix6(const Ip6Bytes& a) noexcept {
    uint64_t lo, hi;
    std::memcpy(&lo, a.data(), 8);
    std::memcpy(&hi, a.data() + 8, 8);
    return lo * 0xFF51AFD7ED558CCDull ^ hi * 0xC4CEB9FE1A85EC53ull;
  }
  struct PairHash {
    size_t operator()(const PairKey& k) const noexcept {
      uint64_t h = k.mac * 0x9E3779B97F4A7C15ull ^ (uint64_t{k.ip} * 0xC2B2AE3D27D4EB4Full) ^ Mix6(k.ip6);
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  struct Ip6Hash {
    size_t operator()(const Ip6Bytes& a) const noexcept {
      uint64_t h = Mix6(a);
      return static_cast<size_t>(h ^ (h >> 31));
    }
  };
  // A DNS-answer address of either family (IPv4 in bytes 0-3).
  struct AnswerKey {
    uint8_t family;
    Ip6Bytes ip;
    bool operator==(const AnswerKey&) const = default;
  };
  struct AnswerHash {
    size_t operator()(const AnswerKey& k) const noexcept { return Ip6Hash{}(k.ip) ^ k.family; }
  };
  struct MacSlot {
    std::vector<uint32_t> ids;
    uint32_t primary = 0;  // the entry that names the MAC
  };
  struct IpSlot {
    std::vector<uint32_t> ids;
    uint32_t current = 0;  // the MAC that last claimed the IP
  };

  bool OpenFile(const std::string& path, bool read_only, std::string* error);
  // A book in memory holding what the file at `path` holds, read without
  // locks or shared memory (for a file that could not be opened as usual).
  bool CopyIntoMemory(const std::string& path);
  // The schema, the statements and the index on the open db_.
  bool SetUp(bool read_only, std::string* error);
  // Adds what this version keeps to a book of an older one (column ip6).
  bool Migrate(std::string* error);
  bool HasColumn(const char* column) const;
  bool Prepare();
  bool LoadAll();
  void Index(const Entry& e);
  void Unindex(const Entry& e);
  void ElectPrimary(MacSlot& slot);
  static int Rank(const Entry& e);

  // Write-through helpers (SQL first, memory after success).
  Entry* Insert(uint64_t mac, uint32_t ip, const std::string& name, uint8_t source, uint8_t flag,
                const Ip6Bytes& ip6 = {});
  bool StoreName(Entry& e, const std::string& name, uint8_t source);
  bool StoreAddress(Entry& e, uint64_t mac, uint32_t ip, const Ip6Bytes& ip6 = {});
  bool StoreFlag(Entry& e, uint8_t flag);
  bool Remove(uint32_t id);
  static bool MayReplace(const Entry& e, uint8_t source);

  Entry* ById(uint32_t id);
  const Entry* ById(uint32_t id) const;
  const Entry* PairEntry(uint64_t mac, uint32_t ip, const Ip6Bytes& ip6 = {}) const;
  const Entry* Ip6Entry(const Ip6Bytes& ip6) const;
  const Entry* MacEntry(uint64_t mac) const;
  const Entry* IpEntry(uint32_t ip) const;
  // The holder of ip other than mac, if any (for -96).
  const Entry* OtherHolder(uint32_t ip, uint64_t mac) const;
  void ToHost(const Entry& e, Host* h) const;
  void Claim(const Entry& e);
  int AddLocked(uint64_t mac, uint32_t ip, const std::string& name, uint8_t source, Host* other);

  std::string home_;
  std::string path_;
  mutable std::mutex mu_;
  bool opened_ = false;
  bool read_only_ = false;
  std::vector<std::string> messages_;
  rdm::Db db_;
  rdm::Stmt ins_, upd_name_, upd_addr_, upd_flag_, del_;

  std::unordered_map<uint32_t, Entry> entries_;
  std::unordered_map<PairKey, uint32_t, PairHash> by_pair_;
  std::unordered_map<uint64_t, MacSlot> by_mac_;
  std::unordered_map<uint32_t, IpSlot> by_ip_;
  std::unordered_map<Ip6Bytes, IpSlot, Ip6Hash> by_ip6_;

  // DNS-answer names, most recent first (a list with an index into it).
  struct AnswerName_ {
    std::string name;
    uint8_t source;
  };
  using AnswerList = std::list<std::pair<AnswerKey, AnswerName_>>;
  AnswerList address_names_;
  std::unordered_map<AnswerKey, AnswerList::iterator, AnswerHash> address_index_;
  void LearnAnswer(const AnswerKey& key, const std::string& name, uint8_t source);
  // An entry without a name takes the table's name of its address.
  void NameFromAnswers(Entry& e, const AnswerKey& key);
  std::string AnswerName(const AnswerKey& key) const;

  bool watch_ = false;
  bool wire_moves_ = false;
  std::unordered_set<uint64_t> seen_macs_;  // MACs synced in this run (wire_moves_ only)
  void SeenThisRun(uint64_t mac);
  bool MovedOnTheWire(uint64_t previous_mac) const;
  std::vector<StationEvent> events_;
  void Note(StationEvent::Kind kind, const Entry& now, const Entry* before);
};

// Start-up restore: db/host.dbd is kept when it holds the book (after a crash
// it has the day's changes); only when it is missing, empty or damaged does
// db.sav/host.dbd replace it, with SQLite's online backup. A damaged copy is
// moved aside (never deleted) and a message says which file, why and where
// it went; a file that cannot be read just now (an I/O error, a full disk)
// is no damage: it stays as it is, and the message says so. Messages are
// appended to *messages (may be null). False when anything had to be moved
// aside, could not be read or could not be copied.
bool RestoreHostDatabase(const std::string& home, std::vector<std::string>* messages);
// Orderly-exit backup: db/host.dbd replaces db.sav/host.dbd the same way. A
// damaged working copy never overwrites the backup; it is moved aside. A run
// whose book never loaded from disk (HostBookUnloaded) leaves the backup alone.
bool BackupHostDatabase(const std::string& home, std::vector<std::string>* messages);

// This run's book of `home` did not come from its file: it started empty or
// in memory because the file or its backup was damaged, unreadable or could
// not be copied. Set by RestoreHostDatabase and CPeerlist::Open, cleared by
// the next RestoreHostDatabase (a new run).
void MarkHostBookUnloaded(const std::string& home);
void ClearHostBookMark(const std::string& home);
bool HostBookUnloaded(const std::string& home);

std::string HostDatabasePath(const std::string& home);        // home/db/host.dbd
std::string HostDatabaseBackupPath(const std::string& home);  // home/db.sav/host.dbd

}  // namespace nv
