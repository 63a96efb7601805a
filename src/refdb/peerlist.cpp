// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdb/peerlist.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/home.h"
#include "base/ip_text.h"
#include "base/strings.h"
#include "base/text_util.h"

namespace nv {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS host("
    " id INTEGER PRIMARY KEY,"
    " mac INTEGER NOT NULL,"              // 48-bit, first byte most significant
    " ip INTEGER NOT NULL,"               // first octet most significant; 0 = none
    " name TEXT NOT NULL DEFAULT '',"
    " flag INTEGER NOT NULL DEFAULT 0,"   // byte 58 of Host
    " source INTEGER NOT NULL DEFAULT 0,"  // where the name came from
    " ip6 BLOB NOT NULL DEFAULT x'');"    // 16 bytes for an IPv6 entry, else empty
    "CREATE UNIQUE INDEX IF NOT EXISTS host_pair ON host(mac, ip, ip6);"
    "CREATE INDEX IF NOT EXISTS host_ip ON host(ip);";
constexpr int kSchemaVersion = 2;  // 1: IPv4 only (no ip6 column)

// The columns a book must have to be read: those of the oldest book this
// version opens (its own and later columns are added or welcome), so an
// older working copy or backup is still restored and opened.
constexpr const char* kHostColumns[] = {"id", "mac", "ip", "name", "flag", "source"};

std::string HomeOr(const std::string& home) {
  if (!home.empty()) return home;
  if (!Home().empty()) return Home();
  return ".";
}

bool IsHostMac(uint64_t mac) {
  // Group addresses (bit 0 of the first byte) never send; all zeros is no address.
  return mac != 0 && ((mac >> 40) & 1) == 0;
}

// A unicast address a host can hold: not 0/8, loopback, multicast or reserved.
bool IsHostIp(uint32_t ip) {
  uint32_t k = IpKey(ip);
  uint32_t first = k >> 24;
  return first != 0 && first != 127 && first < 224;
}

// An IPv6 unicast address a host can hold: not unspecified, loopback,
// multicast or IPv4-mapped (that is the IPv4 entry's business).
bool IsHostIp6(const Ip6Bytes& a) {
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (IsIpv6Unspecified(a.data()) || IsIpv6Multicast(a.data())) return false;
  return std::memcmp(a.data(), kLoopback, 16) != 0 && std::memcmp(a.data(), kMapped, 12) != 0;
}

bool IsLinkLocal6(const Ip6Bytes& a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

Ip6Bytes Ip6Of(const uint8_t* b) {
  Ip6Bytes a{};
  if (b) std::memcpy(a.data(), b, 16);
  return a;
}

uint32_t IdOf(const Host* h) {
  return uint32_t{h->lib[0]} | (uint32_t{h->lib[1]} << 8) | (uint32_t{h->lib[2]} << 16) | (uint32_t{h->lib[3]} << 24);
}

std::string NameOf(const Host* h) { return CleanName(std::string_view(h->name, strnlen(h->name, sizeof h->name))); }

std::string Msg(unsigned id, const std::string& a, const std::string& b = {}, const std::string& c = {}) {
  return Format(Str(id).c_str(), a.c_str(), b.c_str(), c.c_str());
}

}  // namespace

std::string HostDatabasePath(const std::string& home) { return HomeOr(home) + "/db/host.dbd"; }
std::string HostDatabaseBackupPath(const std::string& home) { return HomeOr(home) + "/db.sav/host.dbd"; }

std::string ComputerName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  std::string n(buf);
  if (size_t dot = n.find('.'); dot != std::string::npos) n.resize(dot);
  return n;
}

std::vector<StationAddress> LocalStationAddresses() {
  std::vector<StationAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  std::map<std::string, std::array<uint8_t, 6>> macs;
  std::multimap<std::string, uint32_t> ips;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
      if (ll->sll_halen != 6) continue;
      std::array<uint8_t, 6> m;
      std::memcpy(m.data(), ll->sll_addr, 6);
      if (MacKey(m.data()) != 0) macs[a->ifa_name] = m;
    } else if (a->ifa_addr->sa_family == AF_INET) {
      ips.emplace(a->ifa_name, reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    }
  }
  freeifaddrs(list);
  for (const auto& [ifname, mac] : macs) {
    auto [b, e] = ips.equal_range(ifname);
    if (b == e) {
      StationAddress s{ifname, {}, 0};
      std::memcpy(s.mac, mac.data(), 6);
      out.push_back(s);
    }
    for (auto it = b; it != e; ++it) {
      StationAddress s{ifname, {}, it->second};
      std::memcpy(s.mac, mac.data(), 6);
      out.push_back(s);
    }
  }
  return out;
}

CPeerlist::CPeerlist(std::string home) : home_(HomeOr(home)) {}
CPeerlist::~CPeerlist() { Close(); }

bool CPeerlist::IsOpened() const {
  std::lock_guard lk(mu_);
  return opened_;
}
std::vector<std::string> CPeerlist::Messages() const {
  std::lock_guard lk(mu_);
  return messages_;
}
std::string CPeerlist::Path() const {
  std::lock_guard lk(mu_);
  return path_;
}
size_t CPeerlist::Size() const {
  std::lock_guard lk(mu_);
  return entries_.size();
}

int CPeerlist::Open(const char* name, int mode) {
  Close();
  std::lock_guard lk(mu_);
  messages_.clear();
  path_ = name ? std::string(name) : HostDatabasePath(home_);
  read_only_ = (mode & kRdmOpenReadOnly) != 0;
  if (!read_only_) MakePrivateFolders(std::filesystem::path(path_).parent_path().string());
  // The home's own book (not a file named by the caller) is what the exit
  // backup copies: a run that could not load it must not be backed up.
  const bool homes_book = name == nullptr && !read_only_;
  bool usable = true;
  if (read_only_) {
    // A read-only open never moves the user's file: a bad one is just not used.
    usable = rdm::CheckDatabaseFile(path_, "host", kHostColumns).empty();
  } else {
    bool was_bad = false, unreadable = false;
    usable = rdm::SetAsideIfBad(path_, "host", &messages_, &was_bad, kHostColumns, false, &unreadable);
    if (was_bad && usable) messages_.push_back(Str(64162));
    if ((was_bad || unreadable) && homes_book) MarkHostBookUnloaded(home_);
  }
  std::string err;
  if (usable && OpenFile(path_, read_only_, &err)) {
    opened_ = true;
    return 1;
  }
  if (usable) messages_.push_back(Msg(64168, path_, err));
  if (homes_book) MarkHostBookUnloaded(home_);
  // Nothing on disk can be used: keep the book in memory, so the program
  // still names hosts and learns them for this run.
  if (!OpenFile(":memory:", false, &err)) return 0;
  messages_.push_back(Str(64164));
  opened_ = true;
  return 1;
}

int CPeerlist::OpenInMemory(const std::string& copy_of) {
  Close();
  std::lock_guard lk(mu_);
  messages_.clear();
  path_ = ":memory:";
  read_only_ = false;
  std::string err;
  if (!db_.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &err)) return 0;
  if (!copy_of.empty() && rdm::CheckDatabaseFile(copy_of, "host").empty()) {
    rdm::Db src;
    // Read-write when possible: a read-only connection to a WAL database
    // cannot clean up its -wal and -shm files when it closes.
    if (src.Open(copy_of, SQLITE_OPEN_READWRITE, nullptr) || src.Open(copy_of, SQLITE_OPEN_READONLY, nullptr)) {
      if (sqlite3_backup* b = sqlite3_backup_init(db_.get(), "main", src.get(), "main")) {
        sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
      }
    }
  }
  if (!SetUp(false, &err)) {
    // A copy that does not fit the schema: start from an empty book.
    db_.Close();
    if (!db_.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &err) || !SetUp(false, &err)) return 0;
  }
  opened_ = true;
  return 1;
}

bool CPeerlist::OpenFile(const std::string& path, bool read_only, std::string* error) {
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db_.Open(path, flags, error)) return false;
  return SetUp(read_only, error);
}

bool CPeerlist::SetUp(bool read_only, std::string* error) {
  if (!read_only) {
    // WAL with normal sync: a new host costs no fsync, and the file can never
    // be left torn. The copy that survives a crash is db.sav anyway.
    db_.Exec("PRAGMA journal_mode=WAL");
    db_.Exec("PRAGMA synchronous=NORMAL");
    if (!Migrate(error) || !db_.Exec(kSchema, error) || !db_.Exec("PRAGMA user_version=2", error) || !Prepare()) {
      if (error && error->empty()) *error = db_.ErrMsg();
      db_.Close();
      return false;
    }
  }
  if (!LoadAll()) {
    if (error) *error = db_.ErrMsg();
    db_.Close();
    entries_.clear();
    by_pair_.clear();
    by_mac_.clear();
    by_ip_.clear();
    by_ip6_.clear();
    return false;
  }
  return true;
}

bool CPeerlist::HasColumn(const char* column) const {
  rdm::Stmt c;
  if (!c.Prepare(db_, "SELECT 1 FROM pragma_table_info('host') WHERE name = ?1 COLLATE NOCASE")) return false;
  c.Bind(1, std::string_view(column));
  return c.Step() == SQLITE_ROW;
}

bool CPeerlist::Migrate(std::string* error) {
  rdm::Stmt has;
  if (!has.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='host'")) return false;
  if (has.Step() != SQLITE_ROW) return true;  // a new book: the schema makes it whole
  has.Finalize();
  rdm::Stmt v;
  if (!v.Prepare(db_, "PRAGMA user_version") || v.Step() != SQLITE_ROW) return false;
  int64_t version = v.Int(0);
  v.Finalize();
  if (version >= kSchemaVersion && HasColumn("ip6")) return true;
  // One transaction: a book is migrated whole or stays as it was. Every row
  // is kept; they are all IPv4 or MAC-only, so an empty ip6 suits them. The
  // unique pair becomes (mac, ip, ip6), as a MAC has many IPv6 addresses.
  std::string sql = "BEGIN IMMEDIATE;";
  if (!HasColumn("ip6")) sql += "ALTER TABLE host ADD COLUMN ip6 BLOB NOT NULL DEFAULT x'';";
  sql += "DROP INDEX IF EXISTS host_mac;"
         "CREATE UNIQUE INDEX IF NOT EXISTS host_pair ON host(mac, ip, ip6);"
         "PRAGMA user_version=2;"
         "COMMIT;";
  if (!db_.Exec(sql.c_str(), error)) {
    db_.Exec("ROLLBACK");
    return false;
  }
  return true;
}

bool CPeerlist::Prepare() {
  return ins_.Prepare(db_, "INSERT INTO host(mac, ip, name, flag, source, ip6) VALUES(?1, ?2, ?3, ?4, ?5, ?6)") &&
         upd_name_.Prepare(db_, "UPDATE host SET name = ?1, source = ?2 WHERE id = ?3") &&
         upd_addr_.Prepare(db_, "UPDATE host SET mac = ?1, ip = ?2, ip6 = ?4 WHERE id = ?3") &&
         upd_flag_.Prepare(db_, "UPDATE host SET flag = ?1 WHERE id = ?2") &&
         del_.Prepare(db_, "DELETE FROM host WHERE id = ?1");
}

bool CPeerlist::LoadAll() {
  rdm::Stmt has;
  if (!has.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='host'")) return false;
  int rc = has.Step();
  if (rc == SQLITE_DONE) return true;  // read-only open of a new file: empty book
  if (rc != SQLITE_ROW) return false;
  has.Finalize();
  rdm::Stmt q;
  // A read-only open of an older book reads it without the IPv6 column.
  const char* sql = HasColumn("ip6") ? "SELECT id, mac, ip, name, flag, source, ip6 FROM host ORDER BY id"
                                     : "SELECT id, mac, ip, name, flag, source, x'' FROM host ORDER BY id";
  if (!q.Prepare(db_, sql)) return false;
  while ((rc = q.Step()) == SQLITE_ROW) {
    int64_t id = q.Int(0);
    if (id <= 0 || id > 0xFFFFFFFF) continue;  // cannot be named in a Host record
    Entry e;
    e.id = static_cast<uint32_t>(id);
    e.mac = static_cast<uint64_t>(q.Int(1)) & 0xFFFFFFFFFFFFull;
    e.ip = IpFromKey(static_cast<uint32_t>(q.Int(2)));
    e.name = CleanName(q.Text(3));
    e.flag = static_cast<uint8_t>(q.Int(4));
    // Codes this version does not know are kept from being overwritten by the wire.
    int64_t src = q.Int(5);
    e.source = static_cast<uint8_t>(src < 0 || src > kNameSourceLast ? kSrcUser : src);
    if (e.name.empty()) e.source = kSrcNone;
    // Only a whole IPv6 address of a host makes an IPv6 entry; a row with
    // both families is not one this program wrote and keeps its IPv4 side.
    if (q.Blob(6, e.ip6.data(), 16) && (e.ip != 0 || !IsHostIp6(e.ip6))) e.ip6 = {};
    if (by_pair_.count({e.mac, e.ip, e.ip6})) continue;
    auto [it, _] = entries_.emplace(e.id, std::move(e));
    Index(it->second);
  }
  return rc == SQLITE_DONE;
}

void CPeerlist::Close() {
  std::lock_guard lk(mu_);
  ins_.Finalize();
  upd_name_.Finalize();
  upd_addr_.Finalize();
  upd_flag_.Finalize();
  del_.Finalize();
  db_.Close();
  entries_.clear();
  by_pair_.clear();
  by_mac_.clear();
  by_ip_.clear();
  by_ip6_.clear();
  opened_ = false;
}

// ---- in-memory index ----

int CPeerlist::Rank(const Entry& e) { return e.name.empty() ? 0 : 1 + HostNameRank(e.source); }

void CPeerlist::ElectPrimary(MacSlot& slot) {
  slot.primary = 0;
  const Entry* best = nullptr;
  for (uint32_t id : slot.ids) {
    const Entry* e = ById(id);
    if (!best || Rank(*e) > Rank(*best) || (Rank(*e) == Rank(*best) && e->id < best->id)) best = e;
  }
  if (best) slot.primary = best->id;
}

void CPeerlist::Index(const Entry& e) {
  by_pair_[{e.mac, e.ip, e.ip6}] = e.id;
  MacSlot& m = by_mac_[e.mac];
  m.ids.push_back(e.id);
  const Entry* p = m.primary ? ById(m.primary) : nullptr;
  if (!p || Rank(e) > Rank(*p) || (Rank(e) == Rank(*p) && e.id < p->id)) m.primary = e.id;
  if (e.ip) {
    IpSlot& s = by_ip_[e.ip];
    s.ids.push_back(e.id);
    s.current = e.id;
  } else if (IsHostIp6(e.ip6)) {
    IpSlot& s = by_ip6_[e.ip6];
    s.ids.push_back(e.id);
    s.current = e.id;
  }
}

void CPeerlist::Unindex(const Entry& e) {
  by_pair_.erase({e.mac, e.ip, e.ip6});
  if (auto it = by_mac_.find(e.mac); it != by_mac_.end()) {
    auto& ids = it->second.ids;
    ids.erase(std::remove(ids.begin(), ids.end(), e.id), ids.end());
    if (ids.empty()) by_mac_.erase(it);
    else if (it->second.primary == e.id) ElectPrimary(it->second);
  }
  auto drop = [&](auto& index, const auto& key) {
    if (auto it = index.find(key); it != index.end()) {
      auto& ids = it->second.ids;
      ids.erase(std::remove(ids.begin(), ids.end(), e.id), ids.end());
      if (ids.empty()) index.erase(it);
      else if (it->second.current == e.id) it->second.current = ids.back();
    }
  };
  if (e.ip) drop(by_ip_, e.ip);
  else if (IsHostIp6(e.ip6)) drop(by_ip6_, e.ip6);
}

void CPeerlist::Claim(const Entry& e) {
  if (e.ip) {
    if (auto it = by_ip_.find(e.ip); it != by_ip_.end()) it->second.current = e.id;
  } else if (IsHostIp6(e.ip6)) {
    if (auto it = by_ip6_.find(e.ip6); it != by_ip6_.end()) it->second.current = e.id;
  }
}

CPeerlist::Entry* CPeerlist::ById(uint32_t id) {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}
const CPeerlist::Entry* CPeerlist::ById(uint32_t id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}
const CPeerlist::Entry* CPeerlist::PairEntry(uint64_t mac, uint32_t ip, const Ip6Bytes& ip6) const {
  auto it = by_pair_.find({mac, ip, ip6});
  return it == by_pair_.end() ? nullptr : ById(it->second);
}
const CPeerlist::Entry* CPeerlist::Ip6Entry(const Ip6Bytes& ip6) const {
  auto it = by_ip6_.find(ip6);
  return it == by_ip6_.end() ? nullptr : ById(it->second.current);
}
const CPeerlist::Entry* CPeerlist::MacEntry(uint64_t mac) const {
  auto it = by_mac_.find(mac);
  return it == by_mac_.end() ? nullptr : ById(it->second.primary);
}
const CPeerlist::Entry* CPeerlist::IpEntry(uint32_t ip) const {
  auto it = by_ip_.find(ip);
  return it == by_ip_.end() ? nullptr : ById(it->second.current);
}
const CPeerlist::Entry* CPeerlist::OtherHolder(uint32_t ip, uint64_t mac) const {
  auto it = by_ip_.find(ip);
  if (it == by_ip_.end()) return nullptr;
  const Entry* cur = ById(it->second.current);
  if (cur && cur->mac != mac) return cur;
  for (auto id = it->second.ids.rbegin(); id != it->second.ids.rend(); ++id) {
    const Entry* e = ById(*id);
    if (e && e->mac != mac) return e;
  }
  return nullptr;
}

void CPeerlist::ToHost(const Entry& e, Host* h) const {
  std::memset(h, 0, sizeof *h);
  h->lib[0] = static_cast<uint8_t>(e.id);
  h->lib[1] = static_cast<uint8_t>(e.id >> 8);
  h->lib[2] = static_cast<uint8_t>(e.id >> 16);
  h->lib[3] = static_cast<uint8_t>(e.id >> 24);
  MacFromKey(e.mac, h->mac);
  IpToBytes(e.ip, h->ip);
  std::memcpy(h->ip6, e.ip6.data(), 16);
  CopyField(h->name, sizeof h->name, e.name);
  h->flag = e.flag;
  h->source = e.name.empty() ? kNameNone : e.source;
}

// ---- write-through ----

bool CPeerlist::MayReplace(const Entry& e, uint8_t source) {
  return e.name.empty() || HostNameRank(source) >= HostNameRank(e.source);
}

CPeerlist::Entry* CPeerlist::Insert(uint64_t mac, uint32_t ip, const std::string& name, uint8_t source, uint8_t flag,
                                    const Ip6Bytes& ip6) {
  if (read_only_) return nullptr;
  if (name.empty()) source = kSrcNone;
  const bool v6 = ip == 0 && IsHostIp6(ip6);
  ins_.Bind(1, static_cast<int64_t>(mac)).Bind(2, int64_t{IpKey(ip)}).Bind(3, name).Bind(4, int64_t{flag}).Bind(5, int64_t{source});
  ins_.BindBlob(6, ip6.data(), v6 ? 16 : 0);
  if (!ins_.Run()) return nullptr;
  int64_t rowid = sqlite3_last_insert_rowid(db_.get());
  if (rowid <= 0 || rowid > 0xFFFFFFFF) {
    del_.Bind(1, rowid).Run();
    return nullptr;
  }
  Entry e;
  e.id = static_cast<uint32_t>(rowid);
  e.mac = mac;
  e.ip = ip;
  if (v6) e.ip6 = ip6;
  e.name = name;
  e.flag = flag;
  e.source = source;
  auto [it, _] = entries_.insert_or_assign(e.id, std::move(e));
  Index(it->second);
  return &it->second;
}

bool CPeerlist::StoreName(Entry& e, const std::string& name, uint8_t source) {
  if (name.empty()) source = kSrcNone;
  if (e.name == name && e.source == source) return true;
  if (read_only_) return false;
  upd_name_.Bind(1, name).Bind(2, int64_t{source}).Bind(3, int64_t{e.id});
  if (!upd_name_.Run()) return false;
  MacSlot& m = by_mac_[e.mac];
  bool was_primary = m.primary == e.id;
  int old_rank = Rank(e);
  e.name = name;
  e.source = source;
  if (was_primary && Rank(e) < old_rank) {
    ElectPrimary(m);
  } else if (!was_primary) {
    const Entry* p = ById(m.primary);
    if (!p || Rank(e) > Rank(*p) || (Rank(e) == Rank(*p) && e.id < p->id)) m.primary = e.id;
  }
  return true;
}

bool CPeerlist::StoreAddress(Entry& e, uint64_t mac, uint32_t ip, const Ip6Bytes& ip6_in) {
  const Ip6Bytes ip6 = ip == 0 && IsHostIp6(ip6_in) ? ip6_in : Ip6Bytes{};
  if (e.mac == mac && e.ip == ip && e.ip6 == ip6) return true;
  if (read_only_) return false;
  const bool v6 = ip6 != Ip6Bytes{};
  upd_addr_.Bind(1, static_cast<int64_t>(mac)).Bind(2, int64_t{IpKey(ip)}).Bind(3, int64_t{e.id});
  upd_addr_.BindBlob(4, ip6.data(), v6 ? 16 : 0);
  if (!upd_addr_.Run()) return false;
  Unindex(e);
  e.mac = mac;
  e.ip = ip;
  e.ip6 = ip6;
  Index(e);
  return true;
}

bool CPeerlist::StoreFlag(Entry& e, uint8_t flag) {
  if (e.flag == flag) return true;
  if (read_only_) return false;
  upd_flag_.Bind(1, int64_t{flag}).Bind(2, int64_t{e.id});
  if (!upd_flag_.Run()) return false;
  e.flag = flag;
  return true;
}

bool CPeerlist::Remove(uint32_t id) {
  Entry* e = ById(id);
  if (!e || read_only_) return false;
  del_.Bind(1, int64_t{id});
  if (!del_.Run()) return false;
  Unindex(*e);
  entries_.erase(id);
  return true;
}

// ---- operations ----

int CPeerlist::AddLocked(uint64_t mac, uint32_t ip, const std::string& name, uint8_t source, Host* other) {
  if (ip == 0) {
    if (const Entry* known = MacEntry(mac)) {
      Entry& e = *ById(known->id);
      if (!name.empty() && MayReplace(e, source) && !StoreName(e, name, source)) return kRdmFailed;
      return kRdmOk;
    }
    return Insert(mac, 0, name, source, 0) ? kRdmOk : kRdmFailed;
  }
  if (const Entry* known = PairEntry(mac, ip)) {
    Entry& e = *ById(known->id);
    if (!name.empty() && MayReplace(e, source) && !StoreName(e, name, source)) return kRdmFailed;
    Claim(e);
    return kRdmOk;
  }
  Host holder;
  const Entry* o = OtherHolder(ip, mac);
  if (o) ToHost(*o, &holder);
  Entry* e = nullptr;
  if (const Entry* mac_only = PairEntry(mac, 0)) {
    e = ById(mac_only->id);
    if (!StoreAddress(*e, mac, ip)) return kRdmFailed;
    if (!name.empty() && MayReplace(*e, source) && !StoreName(*e, name, source)) return kRdmFailed;
  } else {
    e = Insert(mac, ip, name, source, 0);
    if (!e) return kRdmFailed;
  }
  Claim(*e);
  if (o) {
    if (other) *other = holder;
    return kRdmIpConflict;
  }
  return kRdmOk;
}

int CPeerlist::AddHost(const uint8_t* mac, uint32_t ip, const std::string& name, Host* other) {
  if (!mac || MacKey(mac) == 0) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  return AddLocked(MacKey(mac), ip, CleanName(name), kSrcUser, other);
}

int CPeerlist::AddHost6(const uint8_t* mac, const uint8_t ip6_bytes[16], const std::string& name) {
  if (!mac || MacKey(mac) == 0 || !ip6_bytes) return kRdmInvalid;
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  if (!IsHostIp6(ip6)) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  const uint64_t m = MacKey(mac);
  const std::string n = CleanName(name);
  if (const Entry* known = PairEntry(m, 0, ip6)) {
    Entry& e = *ById(known->id);
    if (!n.empty() && !StoreName(e, n, kSrcUser)) return kRdmFailed;
    Claim(e);
    return kRdmOk;
  }
  Entry* e = Insert(m, 0, n, kSrcUser, 0, ip6);
  if (!e) return kRdmFailed;
  Claim(*e);
  return kRdmOk;
}

int CPeerlist::UpdateHost(const Host* host, int update_name, int update_address) {
  if (!host) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  uint32_t id = IdOf(host);
  const uint32_t host_ip = IpFromBytes(host->ip);
  const Ip6Bytes host_ip6 = host_ip == 0 && IsHostIp6(Ip6Of(host->ip6)) ? Ip6Of(host->ip6) : Ip6Bytes{};
  Entry* e = nullptr;
  if (id) e = ById(id);
  else if (const Entry* p = PairEntry(MacKey(host->mac), host_ip, host_ip6)) e = ById(p->id);
  if (!e) return kRdmNotFound;
  bool conflict = false;
  if (update_address) {
    uint64_t mac = MacKey(host->mac);
    uint32_t ip = host_ip;
    if (mac == 0) return kRdmInvalid;
    if (mac != e->mac || ip != e->ip || host_ip6 != e->ip6) {
      if (PairEntry(mac, ip, host_ip6)) return kRdmExists;
      // The entry itself may hold the IP under its old MAC; that is no conflict.
      auto it = by_ip_.find(ip);
      if (ip && it != by_ip_.end())
        for (uint32_t hid : it->second.ids)
          if (hid != e->id && ById(hid)->mac != mac) conflict = true;
      if (!StoreAddress(*e, mac, ip, host_ip6)) return kRdmFailed;
      Claim(*e);
    }
  }
  if (update_name && !StoreName(*e, NameOf(host), kSrcUser)) return kRdmFailed;
  return conflict ? kRdmIpConflict : kRdmOk;
}

int CPeerlist::DeleteHost(const Host* host, int this_entry) {
  if (!host) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  std::vector<uint32_t> ids;
  if (this_entry) {
    uint32_t id = IdOf(host);
    if (id && ById(id)) ids.push_back(id);
    else if (!id)
      if (const Entry* p = PairEntry(MacKey(host->mac), IpFromBytes(host->ip), Ip6Of(host->ip6))) ids.push_back(p->id);
  } else if (auto it = by_mac_.find(MacKey(host->mac)); it != by_mac_.end()) {
    ids = it->second.ids;
  }
  if (ids.empty()) return kRdmNotFound;
  for (uint32_t id : ids)
    if (!Remove(id)) return kRdmFailed;
  return kRdmOk;
}

int CPeerlist::GetHost(Host* buffer, unsigned& count, const Host* filter) const {
  std::lock_guard lk(mu_);
  uint64_t fmac = filter ? MacKey(filter->mac) : 0;
  uint32_t fip = filter ? IpFromBytes(filter->ip) : 0;
  const Ip6Bytes fip6 = filter ? Ip6Of(filter->ip6) : Ip6Bytes{};
  const bool by6 = fip6 != Ip6Bytes{};
  std::vector<const Entry*> sel;
  sel.reserve(entries_.size());
  for (const auto& [id, e] : entries_)
    if ((!fmac || e.mac == fmac) && (!fip || e.ip == fip) && (!by6 || e.ip6 == fip6)) sel.push_back(&e);
  if (!buffer) {
    count = static_cast<unsigned>(sel.size());
    return kRdmOk;
  }
  std::sort(sel.begin(), sel.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
  unsigned n = std::min<unsigned>(count, static_cast<unsigned>(sel.size()));
  for (unsigned i = 0; i < n; ++i) ToHost(*sel[i], &buffer[i]);
  count = n;
  return kRdmOk;
}

int CPeerlist::GetHost(const uint8_t* mac, uint32_t& ip, std::string& name) const {
  name.clear();
  if (!mac) return kRdmInvalid;
  std::lock_guard lk(mu_);
  uint64_t m = MacKey(mac);
  if (ip) {
    if (const Entry* e = PairEntry(m, ip)) {
      name = e->name;
      return kRdmOk;
    }
  }
  const Entry* e = MacEntry(m);
  if (!e) return kRdmNotFound;
  name = e->name;
  if (!ip) ip = e->ip;
  return kRdmOk;
}

int CPeerlist::GetHost(uint32_t ip, const uint8_t* mac, std::string& name) const {
  name.clear();
  if (!ip) return kRdmNotFound;
  std::lock_guard lk(mu_);
  const Entry* e = mac ? PairEntry(MacKey(mac), ip) : nullptr;
  if (!e) e = IpEntry(ip);
  if (!e) return kRdmNotFound;
  name = e->name;
  return kRdmOk;
}

int CPeerlist::FindHost(const Host* key, Host* out, int by) const {
  if (!key || !out || !(by & (kFindById | kFindByMac | kFindByIp))) return kRdmInvalid;
  std::lock_guard lk(mu_);
  uint64_t mac = MacKey(key->mac);
  uint32_t ip = IpFromBytes(key->ip);
  const Ip6Bytes ip6 = ip ? Ip6Bytes{} : Ip6Of(key->ip6);
  const bool v6 = ip6 != Ip6Bytes{};
  const Entry* e = nullptr;
  if (by & kFindById) e = ById(IdOf(key));
  else if ((by & kFindByMac) && (by & kFindByIp)) e = PairEntry(mac, ip, ip6);
  else if (by & kFindByMac) e = MacEntry(mac);
  else e = v6 ? Ip6Entry(ip6) : IpEntry(ip);
  if (!e || ((by & kFindByMac) && e->mac != mac) || ((by & kFindByIp) && (e->ip != ip || e->ip6 != ip6)))
    return kRdmNotFound;
  ToHost(*e, out);
  return kRdmOk;
}

int CPeerlist::SyncHost(const uint8_t* mac, uint32_t& ip, std::string& name, Host* other, uint8_t* kind,
                        uint8_t source) {
  if (HostNameRank(source) != HostNameRank(kNameNetBios)) source = kNameNetBios;
  uint8_t k = kHostNotStored;
  if (kind) *kind = k;
  if (!mac) return kRdmInvalid;
  std::string seen = CleanName(name);
  name.clear();
  uint64_t m = MacKey(mac);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (!IsHostMac(m) || (ip && !IsHostIp(ip))) return kRdmOk;

  Entry* e = nullptr;
  const Entry* holder = nullptr;
  Host holder_copy;
  bool new_mac = watch_ && by_mac_.find(m) == by_mac_.end();
  // The MAC that held the address until now, for the watch.
  const Entry* was = nullptr;
  if (watch_ && ip)
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) was = ById(it->second.current);
  Entry was_copy;
  bool moved = was && was->mac != m;
  if (moved) was_copy = *was;
  if (ip == 0) {
    if (const Entry* known = MacEntry(m)) {
      e = ById(known->id);
      k = kHostKnown;
    } else {
      e = Insert(m, 0, "", kSrcNone, 0);
      k = kHostAdded;
    }
  } else if (const Entry* known = PairEntry(m, ip)) {
    e = ById(known->id);
    k = OtherHolder(ip, m) ? kHostShared : kHostKnown;
  } else {
    holder = OtherHolder(ip, m);
    if (holder) ToHost(*holder, &holder_copy);
    if (const Entry* mac_only = PairEntry(m, 0)) {
      e = ById(mac_only->id);
      if (!StoreAddress(*e, m, ip)) return kRdmFailed;
      k = kHostIpLearned;
    } else {
      e = Insert(m, ip, "", kSrcNone, 0);
      k = kHostAdded;
    }
  }
  if (!e) return kRdmFailed;
  if (!seen.empty() && (seen != e->name || e->source != source) && MayReplace(*e, source) &&
      !StoreName(*e, seen, source))
    return kRdmFailed;
  if (e->name.empty() && e->ip) {
    AnswerKey key{4, {}};
    std::memcpy(key.ip.data(), &e->ip, 4);
    if (auto it = address_index_.find(key); it != address_index_.end()) StoreName(*e, it->second->second, kNameDnsAnswer);
  }
  Claim(*e);
  if (new_mac) Note(StationEvent::kNewStation, *e, nullptr);
  // The first claim by a second MAC is the duplicate-address case (-96).
  else if (moved && !holder) Note(StationEvent::kAddressMoved, *e, &was_copy);
  if (e->flag & kHostFlagStation) k = kHostStation;
  if (kind) *kind = k;
  name = e->name;
  if (!ip) ip = e->ip;
  if (holder) {
    if (other) *other = holder_copy;
    return kRdmIpConflict;
  }
  return kRdmOk;
}

int CPeerlist::SyncGateway(const std::string& text) {
  std::string t = CleanName(text, 255);
  std::vector<StationAddress> all = LocalStationAddresses();
  std::vector<StationAddress> bound;
  for (const auto& a : all)
    if (a.ifname == t) bound.push_back(a);
  if (!bound.empty()) return SyncStation(ComputerName(), bound);
  // A capture file stands in for an adapter by its path; that is no name.
  std::string name = (t.empty() || t.find('/') != std::string::npos) ? ComputerName() : t;
  return SyncStation(name, all);
}

int CPeerlist::SyncStation(const std::string& station_name, const std::vector<StationAddress>& addresses) {
  std::string name = CleanName(station_name);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  std::set<uint32_t> station;
  bool conflict = false;
  int result = kRdmOk;
  for (const auto& a : addresses) {
    uint64_t m = MacKey(a.mac);
    if (!IsHostMac(m)) continue;
    uint32_t ip = IsHostIp(a.ip) ? a.ip : 0;
    Entry* e = nullptr;
    if (ip) {
      if (const Entry* known = PairEntry(m, ip)) {
        e = ById(known->id);
      } else {
        conflict |= OtherHolder(ip, m) != nullptr;
        if (const Entry* mac_only = PairEntry(m, 0)) {
          e = ById(mac_only->id);
          if (!StoreAddress(*e, m, ip)) e = nullptr;
        } else {
          e = Insert(m, ip, "", kSrcNone, 0);
        }
      }
    } else if (const Entry* known = MacEntry(m)) {
      e = ById(known->id);
    } else {
      e = Insert(m, 0, "", kSrcNone, 0);
    }
    if (!e) {
      result = kRdmFailed;
      continue;
    }
    if (!name.empty() && MayReplace(*e, kSrcStation)) StoreName(*e, name, kSrcStation);
    StoreFlag(*e, e->flag | kHostFlagStation);
    Claim(*e);
    station.insert(e->id);
  }
  for (auto& [id, e] : entries_)
    if ((e.flag & kHostFlagStation) && !station.count(id)) StoreFlag(e, e.flag & ~kHostFlagStation);
  if (result != kRdmOk) return result;
  return conflict ? kRdmIpConflict : kRdmOk;
}

int CPeerlist::GetIPWithoutName(Host* buffer, unsigned capacity) const {
  std::lock_guard lk(mu_);
  std::vector<const Entry*> sel;
  // Link-local IPv6 addresses have no reverse zone that a resolver could ask.
  for (const auto& [id, e] : entries_)
    if (e.name.empty() && !(e.flag & kHostFlagStation) &&
        ((e.ip && IsHostIp(e.ip)) || (!e.ip && IsHostIp6(e.ip6) && !IsLinkLocal6(e.ip6))))
      sel.push_back(&e);
  if (!buffer) return static_cast<int>(sel.size());
  std::sort(sel.begin(), sel.end(), [](const Entry* a, const Entry* b) { return a->id < b->id; });
  unsigned n = std::min<unsigned>(capacity, static_cast<unsigned>(sel.size()));
  for (unsigned i = 0; i < n; ++i) ToHost(*sel[i], &buffer[i]);
  return static_cast<int>(n);
}

int CPeerlist::DNSUpdateHost(const Host* host) {
  if (!host) return kRdmInvalid;
  uint32_t ip = IpFromBytes(host->ip);
  const Ip6Bytes ip6 = ip ? Ip6Bytes{} : Ip6Of(host->ip6);
  std::string name = NameOf(host);
  if ((!ip && !IsHostIp6(ip6)) || name.empty()) return kRdmInvalid;
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  const IpSlot* slot = nullptr;
  if (ip) {
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) slot = &it->second;
  } else if (auto it = by_ip6_.find(ip6); it != by_ip6_.end()) {
    slot = &it->second;
  }
  if (!slot) return kRdmNotFound;
  std::vector<uint32_t> ids = slot->ids;  // StoreName may re-elect, not re-index
  for (uint32_t id : ids) {
    Entry* e = ById(id);
    if (e && (e->name.empty() || HostNameRank(e->source) <= HostNameRank(kSrcDns)) && !StoreName(*e, name, kSrcDns))
      return kRdmFailed;
  }
  return kRdmOk;
}

void CPeerlist::LearnAddressName(uint32_t ip, const std::string& raw) {
  if (!ip || !IsHostIp(ip)) return;
  AnswerKey key{4, {}};
  std::memcpy(key.ip.data(), &ip, 4);
  LearnAnswer(key, raw);
}

void CPeerlist::LearnAddressName6(const uint8_t ip6[16], const std::string& raw) {
  if (!ip6 || !IsHostIp6(Ip6Of(ip6))) return;
  LearnAnswer({6, Ip6Of(ip6)}, raw);
}

void CPeerlist::LearnAnswer(const AnswerKey& key, const std::string& raw) {
  std::string name = CleanName(raw);
  if (name.empty()) return;
  std::lock_guard lk(mu_);
  if (auto it = address_index_.find(key); it != address_index_.end()) {
    address_names_.erase(it->second);
    address_index_.erase(it);
  }
  address_names_.emplace_front(key, name);
  address_index_[key] = address_names_.begin();
  if (address_names_.size() > kAddressNameMax) {
    address_index_.erase(address_names_.back().first);
    address_names_.pop_back();
  }
  if (!opened_) return;
  const IpSlot* slot = nullptr;
  if (key.family == 4) {
    uint32_t ip;
    std::memcpy(&ip, key.ip.data(), 4);
    if (auto it = by_ip_.find(ip); it != by_ip_.end()) slot = &it->second;
  } else if (auto it = by_ip6_.find(key.ip); it != by_ip6_.end()) {
    slot = &it->second;
  }
  if (!slot) return;
  std::vector<uint32_t> ids = slot->ids;
  for (uint32_t id : ids) {
    Entry* e = ById(id);
    if (e && (e->name.empty() || e->source == kNameDnsAnswer)) StoreName(*e, name, kNameDnsAnswer);
  }
}

std::string CPeerlist::AnswerName(const AnswerKey& key) const {
  std::lock_guard lk(mu_);
  auto it = address_index_.find(key);
  return it == address_index_.end() ? std::string() : it->second->second;
}

std::string CPeerlist::AddressName(uint32_t ip) const {
  AnswerKey key{4, {}};
  std::memcpy(key.ip.data(), &ip, 4);
  return AnswerName(key);
}

std::string CPeerlist::AddressName6(const uint8_t ip6[16]) const {
  return ip6 ? AnswerName({6, Ip6Of(ip6)}) : std::string();
}

std::vector<DnsAnswerEntry> CPeerlist::AddressNames() const {
  std::lock_guard lk(mu_);
  std::vector<DnsAnswerEntry> out;
  out.reserve(address_names_.size());
  for (const auto& [key, name] : address_names_) out.push_back({key.family, key.ip, name});
  return out;
}

int CPeerlist::SyncHost6(const uint8_t* mac, const uint8_t ip6_bytes[16], std::string& name, uint8_t* kind,
                         uint8_t source) {
  if (HostNameRank(source) != HostNameRank(kNameNetBios)) source = kNameNetBios;
  if (kind) *kind = kHostNotStored;
  if (!mac || !ip6_bytes) return kRdmInvalid;
  std::string seen = CleanName(name);
  name.clear();
  const uint64_t m = MacKey(mac);
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (!IsHostMac(m) || !IsHostIp6(ip6)) return kRdmOk;

  const bool new_mac = watch_ && by_mac_.find(m) == by_mac_.end();
  Entry was_copy;
  bool moved = false;
  if (watch_)
    if (const Entry* was = Ip6Entry(ip6); was && was->mac != m) {
      was_copy = *was;
      moved = true;
    }
  uint8_t k;
  Entry* e = nullptr;
  if (const Entry* known = PairEntry(m, 0, ip6)) {
    e = ById(known->id);
    auto it = by_ip6_.find(ip6);
    bool shared = false;
    if (it != by_ip6_.end())
      for (uint32_t id : it->second.ids) shared |= ById(id)->mac != m;
    k = shared ? kHostShared : kHostKnown;
  } else {
    // A station has an entry per IPv6 address; a MAC-only entry stays for
    // the IPv4 address it may learn.
    e = Insert(m, 0, "", kSrcNone, 0, ip6);
    k = kHostAdded;
  }
  if (!e) return kRdmFailed;
  if (!seen.empty() && (seen != e->name || e->source != source) && MayReplace(*e, source) &&
      !StoreName(*e, seen, source))
    return kRdmFailed;
  if (e->name.empty())
    if (auto it = address_index_.find({6, ip6}); it != address_index_.end())
      StoreName(*e, it->second->second, kNameDnsAnswer);
  Claim(*e);
  if (new_mac) Note(StationEvent::kNewStation, *e, nullptr);
  else if (moved) Note(StationEvent::kAddressMoved, *e, &was_copy);
  if (e->flag & kHostFlagStation) k = kHostStation;
  if (kind) *kind = k;
  name = e->name;
  return kRdmOk;
}

int CPeerlist::GetHost6(const uint8_t ip6_bytes[16], const uint8_t* mac, std::string& name) const {
  name.clear();
  if (!ip6_bytes) return kRdmNotFound;
  const Ip6Bytes ip6 = Ip6Of(ip6_bytes);
  if (!IsHostIp6(ip6)) return kRdmNotFound;
  std::lock_guard lk(mu_);
  const Entry* e = mac ? PairEntry(MacKey(mac), 0, ip6) : nullptr;
  if (!e) e = Ip6Entry(ip6);
  if (!e) return kRdmNotFound;
  name = e->name;
  return kRdmOk;
}

void CPeerlist::SetStationWatch(bool on) {
  std::lock_guard lk(mu_);
  watch_ = on;
  if (!on) events_.clear();
}

std::vector<StationEvent> CPeerlist::TakeStationEvents() {
  std::lock_guard lk(mu_);
  std::vector<StationEvent> out;
  out.swap(events_);
  return out;
}

void CPeerlist::Note(StationEvent::Kind kind, const Entry& now, const Entry* before) {
  // A flood of new stations (the first minutes on a network) keeps the first ones.
  if (events_.size() >= kStationEventMax) return;
  StationEvent ev{};
  ev.kind = kind;
  ToHost(now, &ev.station);
  if (before) ToHost(*before, &ev.previous);
  events_.push_back(ev);
}

// ---- restore and backup ----

namespace {

bool Exists(const std::string& p) {
  std::error_code ec;
  return std::filesystem::exists(p, ec);
}

// Homes whose book this run could not load (see HostBookUnloaded).
std::mutex g_unloaded_mu;
std::set<std::string> g_unloaded;

}  // namespace

void MarkHostBookUnloaded(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  g_unloaded.insert(HostDatabasePath(home));
}

void ClearHostBookMark(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  g_unloaded.erase(HostDatabasePath(home));
}

bool HostBookUnloaded(const std::string& home) {
  std::lock_guard lk(g_unloaded_mu);
  return g_unloaded.count(HostDatabasePath(home)) != 0;
}

bool RestoreHostDatabase(const std::string& home, std::vector<std::string>* messages) {
  const std::string db = HostDatabasePath(home), sav = HostDatabaseBackupPath(home);
  ClearHostBookMark(home);  // a new run
  MakePrivateFolders(std::filesystem::path(db).parent_path().string());
  MakePrivateFolders(std::filesystem::path(sav).parent_path().string());

  // The working copy, when it holds the book, is the newest there is (after
  // a crash it has the changes since the last exit): it stays. Only damage
  // is moved aside; a file that cannot be read now (an I/O error, a full
  // disk) is left whole, and this run keeps its book in memory.
  bool db_bad = false, db_unreadable = false;
  rdm::SetAsideIfBad(db, "host", messages, &db_bad, kHostColumns, false, &db_unreadable);
  if (db_unreadable) {
    MarkHostBookUnloaded(home);
    return false;
  }
  if (!db_bad && Exists(db)) {
    const rdm::FileCheck holds = rdm::CheckDatabase(db, "host", kHostColumns, true);
    if (holds.usable()) return true;
    if (holds.kind == rdm::FileCheck::kUnreadable) {
      if (messages) messages->push_back(Format(Str(65420).c_str(), db.c_str(), holds.why.c_str()));
      MarkHostBookUnloaded(home);
      return false;
    }
  }

  // No book in the working copy (missing, empty, just moved aside): from the backup.
  if (!Exists(sav)) {
    // First start (no orderly exit yet), or nothing left to start from.
    if (db_bad && messages) messages->push_back(Str(64162));
    return !db_bad;
  }
  // Only a backup that holds the book may replace the working copy: an empty
  // one (a torn write) or one of another shape is moved aside instead.
  bool sav_bad = false, sav_unreadable = false;
  const bool sav_usable =
      rdm::SetAsideIfBad(sav, "host", messages, &sav_bad, kHostColumns, true, &sav_unreadable) && !sav_bad;
  std::string err;
  if (sav_usable) {
    if (rdm::BackupDatabase(sav, db, &err)) {
      if (db_bad && messages) messages->push_back(Msg(64161, sav));
      return !db_bad;
    }
    if (messages) messages->push_back(Msg(64169, sav, err));
  }
  // The backup could not be copied (a full disk) or read: it stays as it is,
  // and this run's book (empty) must not replace it at the exit.
  if (sav_usable || sav_unreadable) MarkHostBookUnloaded(home);
  if (messages) messages->push_back(Str(64162));
  return false;
}

bool BackupHostDatabase(const std::string& home, std::vector<std::string>* messages) {
  std::string db = HostDatabasePath(home), sav = HostDatabaseBackupPath(home);
  if (!Exists(db)) return true;
  if (HostBookUnloaded(home)) {
    // The book of this run started empty or in memory: the backup is the
    // last good copy there is.
    if (Exists(sav) && messages) messages->push_back(Msg(65421, db, sav));
    return false;
  }
  bool bad = false, unreadable = false;
  rdm::SetAsideIfBad(db, "host", messages, &bad, kHostColumns, false, &unreadable);
  if (bad || unreadable) return false;  // a damaged or unreadable working copy never replaces the backup
  MakePrivateFolders(std::filesystem::path(sav).parent_path().string());
  if (!rdm::SetAsideIfBad(sav, "host", messages, &bad, kHostColumns, true, &unreadable)) return false;
  // The copy is made under a temporary name and renamed over the backup, so
  // a power loss leaves the old backup or the new one, never a torn file.
  // Leftovers of an interrupted copy go first: SQLite would take a stale
  // journal for its own and play it back into the new copy.
  const std::string tmp = sav + ".new";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) ::unlink((tmp + suffix).c_str());
  std::string err;
  bool ok = rdm::BackupDatabase(db, tmp, &err);
  if (ok && std::rename(tmp.c_str(), sav.c_str()) != 0) {
    err = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    for (const char* suffix : {"", "-journal"}) ::unlink((tmp + suffix).c_str());
    if (messages) messages->push_back(Msg(64165, sav, err));
    return false;
  }
  // The rename itself reaches the disk with the folder.
  if (int dir = ::open(std::filesystem::path(sav).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return !bad;
}

}  // namespace nv
