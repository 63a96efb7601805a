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
#include "refdb/peerlist_detail.h"

namespace nv {
using namespace peerlist_detail;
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

std::string HomeOr(const std::string& home) {
  if (!home.empty()) return home;
  if (!Home().empty()) return Home();
  return ".";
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
  bool usable = true, unreadable = false;
  if (read_only_) {
    // A read-only open never moves the user's file: a bad one is just not used.
    usable = rdm::CheckDatabaseFile(path_, "host", kHostColumns).empty();
  } else {
    bool was_bad = false;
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
  // still names hosts and learns them for this run. A book that could not
  // be opened as usual (a full disk leaves no room for its shared-memory
  // file) may still be read as it stands: its names then show meanwhile.
  if (!(unreadable && CopyIntoMemory(path_)) && !OpenFile(":memory:", false, &err)) return 0;
  messages_.push_back(Str(64164));
  opened_ = true;
  return 1;
}

bool CPeerlist::CopyIntoMemory(const std::string& path) {
  std::string err;
  if (!db_.Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &err)) return false;
  rdm::Db src;
  // immutable: no locks, no shared memory, no journal; the file is only read.
  std::string uri = "file:";
  for (char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  uri += "?immutable=1";
  bool copied = false;
  if (src.Open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)) {
    if (sqlite3_backup* b = sqlite3_backup_init(db_.get(), "main", src.get(), "main")) {
      copied = sqlite3_backup_step(b, -1) == SQLITE_DONE;
      copied = sqlite3_backup_finish(b) == SQLITE_OK && copied;
    }
  }
  if (copied && SetUp(false, &err)) return true;
  db_.Close();
  return false;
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

}  // namespace nv
