// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CPortbook: TCP/UDP service-port names. Kept in SQLite (db/port.dbd of the
// Netvane home), filled once from /etc/services when the file is first
// created (TCP and UDP entries merged by port number), then changed only by
// the user's edits. Names are served from memory, refreshed on every edit.
//
// The port book is not part of the db.sav restore/backup cycle: that cycle
// throws away a run's changes when the run does not end in order, which suits
// what the address book learns from the wire but not deliberate user edits;
// those are committed to the file as they are made.
//
// ServicePort bytes 4-5, as this library fills them: the port the record had
// when it was read (little-endian). UpdateService and DeleteService use it to
// find the record, so an edit can change the port number; pass it back
// unchanged (0 means: the record's own port).
//
// Thread safety: every call takes an internal lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "refdb/rdm.h"
#include "refdb/sqlite_util.h"

namespace nv {

constexpr const char* kDefaultServicesFile = "/etc/services";

struct ServiceEntryText {
  uint16_t port;
  std::string name;
  std::string description;
};
// Parses an /etc/services file: one entry per port, the TCP name first.
std::vector<ServiceEntryText> ReadServicesFile(const std::string& path);

class CPortbook : public CRdm {
 public:
  // home: the Netvane home (empty: nv::Home()); the book is home/db/port.dbd.
  explicit CPortbook(std::string home = {}, std::string services_file = kDefaultServicesFile);
  ~CPortbook() override;

  int Open(const char* name = nullptr, int mode = kRdmOpenDefault) override;
  void Close() override;
  bool IsOpened() const override;
  std::vector<std::string> Messages() const;

  // 0 with the service name, kRdmNotFound for a port without a name.
  int GetServiceName(uint32_t port, std::string& name) const;
  // Every port (filter 0) or the one port `filter`; ascending by port. Two calls.
  int GetService(ServicePort* buffer, unsigned& count, uint32_t filter = 0) const;
  // Stores the record under its port, replacing one already there.
  int AddService(const ServicePort* sp);
  // Stores the record; the one it was read as (bytes 4-5) moves to the new
  // port. kRdmExists when the new port is another record's.
  int UpdateService(const ServicePort* sp);
  int DeleteService(const ServicePort* sp);

  size_t Size() const;

 private:
  struct Rec {
    std::string name;
    std::string description;
  };
  bool OpenFile(const std::string& path, bool read_only, std::string* error);
  bool Seed(std::string* error);
  bool Put(uint32_t port, const Rec& r);
  bool Erase(uint32_t port);

  std::string home_;
  std::string services_;
  std::string path_;
  mutable std::mutex mu_;
  bool opened_ = false;
  bool read_only_ = false;
  std::vector<std::string> messages_;
  rdm::Db db_;
  rdm::Stmt put_, del_;
  std::unordered_map<uint32_t, Rec> ports_;
};

std::string PortDatabasePath(const std::string& home);  // home/db/port.dbd

}  // namespace nv
