// SPDX-License-Identifier: GPL-3.0-or-later
#include "refdb/portbook.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/home.h"
#include "base/strings.h"
#include "base/text_util.h"

namespace nv {
namespace {

constexpr size_t kNameMax = 40;
constexpr size_t kDescriptionMax = 128;

std::string HomeOr(const std::string& home) {
  if (!home.empty()) return home;
  if (!Home().empty()) return Home();
  return ".";
}

std::string Msg(unsigned id, const std::string& a, const std::string& b = {}, const std::string& c = {}) {
  return Format(Str(id).c_str(), a.c_str(), b.c_str(), c.c_str());
}

std::string Field(const char* f, size_t cap, size_t max) { return CleanName(std::string_view(f, strnlen(f, cap)), max); }

uint32_t ReadAsPort(const ServicePort* sp) {
  uint32_t was = uint32_t{sp->unused[0]} | (uint32_t{sp->unused[1]} << 8);
  return was ? was : sp->port;
}

std::string TrimSpaces(std::string s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

std::string PortDatabasePath(const std::string& home) { return HomeOr(home) + "/db/port.dbd"; }

std::vector<ServiceEntryText> ReadServicesFile(const std::string& path) {
  struct Seen {
    std::string name, comment, aliases;
  };
  std::map<uint32_t, Seen> tcp, udp;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::string comment;
    if (size_t hash = line.find('#'); hash != std::string::npos) {
      comment = TrimSpaces(line.substr(hash + 1));
      line.resize(hash);
    }
    std::istringstream words(line);
    std::string name, port_proto, alias;
    if (!(words >> name >> port_proto)) continue;
    size_t slash = port_proto.find('/');
    if (slash == std::string::npos || slash == 0 || slash > 5) continue;
    std::string num = port_proto.substr(0, slash), proto = port_proto.substr(slash + 1);
    if (!std::all_of(num.begin(), num.end(), ::isdigit)) continue;
    uint32_t port = static_cast<uint32_t>(std::stoul(num));
    if (port > 65535) continue;
    auto* table = proto == "tcp" ? &tcp : proto == "udp" ? &udp : nullptr;
    if (!table || table->count(port)) continue;  // the first line of a port wins
    Seen s{CleanControlChars(name), CleanControlChars(comment), {}};
    while (words >> alias) s.aliases += (s.aliases.empty() ? "" : " ") + CleanControlChars(alias);
    table->emplace(port, std::move(s));
  }
  std::map<uint32_t, ServiceEntryText> merged;
  for (auto* table : {&tcp, &udp}) {
    for (auto& [port, s] : *table) {
      auto [it, fresh] = merged.try_emplace(port, ServiceEntryText{static_cast<uint16_t>(port), s.name, ""});
      std::string& d = it->second.description;
      auto add = [&d](const std::string& part) {
        if (!part.empty() && d.find(part) == std::string::npos) d += (d.empty() ? "" : "; ") + part;
      };
      if (fresh) {
        add(s.comment);
        add(s.aliases);
      } else if (s.name != it->second.name) {
        // Same port, another service over UDP (21: ftp over TCP, fsp over UDP).
        add("UDP: " + s.name + (s.aliases.empty() ? "" : " (" + s.aliases + ")"));
      } else {
        add(s.comment);
      }
    }
  }
  std::vector<ServiceEntryText> out;
  out.reserve(merged.size());
  for (auto& [port, e] : merged) {
    e.name = CleanName(e.name, kNameMax);
    e.description = CleanName(e.description, kDescriptionMax);
    out.push_back(std::move(e));
  }
  return out;
}

CPortbook::CPortbook(std::string home, std::string services_file)
    : home_(HomeOr(home)), services_(std::move(services_file)) {}
CPortbook::~CPortbook() { Close(); }

bool CPortbook::IsOpened() const {
  std::lock_guard lk(mu_);
  return opened_;
}
std::vector<std::string> CPortbook::Messages() const {
  std::lock_guard lk(mu_);
  return messages_;
}
size_t CPortbook::Size() const {
  std::lock_guard lk(mu_);
  return ports_.size();
}

int CPortbook::Open(const char* name, int mode) {
  Close();
  std::lock_guard lk(mu_);
  messages_.clear();
  path_ = name ? std::string(name) : PortDatabasePath(home_);
  read_only_ = (mode & kRdmOpenReadOnly) != 0;
  if (!read_only_) MakePrivateFolders(std::filesystem::path(path_).parent_path().string());
  bool usable = true;
  if (read_only_) {
    // A read-only open never moves the user's file: a bad one is just not used.
    usable = rdm::CheckDatabaseFile(path_, "port").empty();
  } else {
    bool was_bad = false;
    usable = rdm::SetAsideIfBad(path_, "port", &messages_, &was_bad);
    if (was_bad && usable) messages_.push_back(Msg(64167, services_));
  }
  std::string err;
  if (usable && OpenFile(path_, read_only_, &err)) {
    opened_ = true;
    return 1;
  }
  if (usable) messages_.push_back(Msg(64168, path_, err));
  // Port names still work for this run from a book built in memory.
  if (!OpenFile(":memory:", false, &err)) return 0;
  opened_ = true;
  return 1;
}

bool CPortbook::OpenFile(const std::string& path, bool read_only, std::string* error) {
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db_.Open(path, flags, error)) return false;
  auto fail = [&] {
    if (error && error->empty()) *error = db_.ErrMsg();
    put_.Finalize();
    del_.Finalize();
    db_.Close();
    ports_.clear();
    return false;
  };
  if (!read_only) {
    if (!db_.Exec("CREATE TABLE IF NOT EXISTS port("
                  " port INTEGER PRIMARY KEY,"
                  " name TEXT NOT NULL DEFAULT '',"
                  " description TEXT NOT NULL DEFAULT '')",
                  error))
      return fail();
    if (!put_.Prepare(db_, "INSERT OR REPLACE INTO port(port, name, description) VALUES(?1, ?2, ?3)") ||
        !del_.Prepare(db_, "DELETE FROM port WHERE port = ?1"))
      return fail();
    // user_version 0: a new book, filled once; after that only edits change it,
    // so a port the user deleted does not come back.
    rdm::Stmt v;
    if (!v.Prepare(db_, "PRAGMA user_version") || v.Step() != SQLITE_ROW) return fail();
    bool fresh = v.Int(0) == 0;
    v.Finalize();
    if (fresh && !Seed(error)) return fail();
  }
  rdm::Stmt has;
  if (!has.Prepare(db_, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='port'")) return fail();
  if (has.Step() != SQLITE_ROW) return true;
  has.Finalize();
  rdm::Stmt q;
  if (!q.Prepare(db_, "SELECT port, name, description FROM port")) return fail();
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    int64_t port = q.Int(0);
    if (port < 0 || port > 65535) continue;
    ports_[static_cast<uint32_t>(port)] = Rec{CleanName(q.Text(1), kNameMax), CleanName(q.Text(2), kDescriptionMax)};
  }
  if (rc != SQLITE_DONE) return fail();
  return true;
}

bool CPortbook::Seed(std::string* error) {
  if (!db_.Exec("BEGIN", error)) return false;
  for (const auto& e : ReadServicesFile(services_)) {
    if (!put_.Bind(1, int64_t{e.port}).Bind(2, e.name).Bind(3, e.description).Run()) {
      if (error) *error = db_.ErrMsg();
      db_.Exec("ROLLBACK");
      return false;
    }
  }
  if (!db_.Exec("PRAGMA user_version=1", error) || !db_.Exec("COMMIT", error)) {
    db_.Exec("ROLLBACK");
    return false;
  }
  return true;
}

void CPortbook::Close() {
  std::lock_guard lk(mu_);
  put_.Finalize();
  del_.Finalize();
  db_.Close();
  ports_.clear();
  opened_ = false;
}

bool CPortbook::Put(uint32_t port, const Rec& r) {
  if (read_only_ || !put_.Bind(1, int64_t{port}).Bind(2, r.name).Bind(3, r.description).Run()) return false;
  ports_[port] = r;
  return true;
}

bool CPortbook::Erase(uint32_t port) {
  if (read_only_ || !del_.Bind(1, int64_t{port}).Run()) return false;
  ports_.erase(port);
  return true;
}

int CPortbook::GetServiceName(uint32_t port, std::string& name) const {
  std::lock_guard lk(mu_);
  auto it = ports_.find(port);
  if (it == ports_.end() || it->second.name.empty()) {
    name.clear();
    return kRdmNotFound;
  }
  name = it->second.name;
  return kRdmOk;
}

int CPortbook::GetService(ServicePort* buffer, unsigned& count, uint32_t filter) const {
  std::lock_guard lk(mu_);
  std::vector<uint32_t> sel;
  if (filter) {
    if (ports_.count(filter)) sel.push_back(filter);
  } else {
    sel.reserve(ports_.size());
    for (const auto& [port, r] : ports_) sel.push_back(port);
  }
  if (!buffer) {
    count = static_cast<unsigned>(sel.size());
    return kRdmOk;
  }
  std::sort(sel.begin(), sel.end());
  unsigned n = std::min<unsigned>(count, static_cast<unsigned>(sel.size()));
  for (unsigned i = 0; i < n; ++i) {
    ServicePort& sp = buffer[i];
    const Rec& r = ports_.at(sel[i]);
    std::memset(&sp, 0, sizeof sp);
    sp.port = sel[i];
    sp.unused[0] = static_cast<uint8_t>(sel[i]);
    sp.unused[1] = static_cast<uint8_t>(sel[i] >> 8);
    CopyField(sp.name, sizeof sp.name, r.name);
    CopyField(sp.description, sizeof sp.description, r.description);
  }
  count = n;
  return kRdmOk;
}

int CPortbook::AddService(const ServicePort* sp) {
  if (!sp || sp->port > 65535) return kRdmInvalid;
  Rec r{Field(sp->name, sizeof sp->name, kNameMax), Field(sp->description, sizeof sp->description, kDescriptionMax)};
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  return Put(sp->port, r) ? kRdmOk : kRdmFailed;
}

int CPortbook::UpdateService(const ServicePort* sp) {
  if (!sp || sp->port > 65535) return kRdmInvalid;
  Rec r{Field(sp->name, sizeof sp->name, kNameMax), Field(sp->description, sizeof sp->description, kDescriptionMax)};
  uint32_t was = ReadAsPort(sp);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (was != sp->port && ports_.count(sp->port)) return kRdmExists;
  if (read_only_ || !db_.Exec("BEGIN")) return kRdmFailed;
  // Moving a record is a delete and an insert; both or neither.
  bool ok = (was == sp->port || del_.Bind(1, int64_t{was}).Run()) &&
            put_.Bind(1, int64_t{sp->port}).Bind(2, r.name).Bind(3, r.description).Run() && db_.Exec("COMMIT");
  if (!ok) {
    db_.Exec("ROLLBACK");
    return kRdmFailed;
  }
  if (was != sp->port) ports_.erase(was);
  ports_[sp->port] = r;
  return kRdmOk;
}

int CPortbook::DeleteService(const ServicePort* sp) {
  if (!sp) return kRdmInvalid;
  uint32_t port = ReadAsPort(sp);
  std::lock_guard lk(mu_);
  if (!opened_) return kRdmFailed;
  if (!ports_.count(port)) return kRdmNotFound;
  return Erase(port) ? kRdmOk : kRdmFailed;
}

}  // namespace nv
