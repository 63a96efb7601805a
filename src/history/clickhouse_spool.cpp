// SPDX-License-Identifier: GPL-3.0-or-later
#include "history/clickhouse_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "history/clickhouse_http.h"

namespace nv::history {
namespace fs = std::filesystem;
namespace {

constexpr char kMagic[8] = {'N', 'V', 'C', 'H', 'B', 'A', 'T', '2'};
constexpr const char* kSuffix = ".batch";

bool IsBatchName(const std::string& n) {
  return n.size() == 16 + std::strlen(kSuffix) && n.ends_with(kSuffix) &&
         n.find_first_not_of("0123456789abcdef") == 16;
}

bool WriteDurably(const std::string& path, const std::string& bytes, std::string* why) {
  const std::string tmp = path + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *why = tmp + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = tmp + ": " + std::strerror(errno);
      close(fd);
      unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
    *why = path + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  const int dfd = open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

}  // namespace

ClickHouseSpool::ClickHouseSpool(std::string dir, uint64_t limit_bytes) : dir_(std::move(dir)), limit_(limit_bytes) {}

bool ClickHouseSpool::Open(std::string* why) {
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec || !fs::is_directory(dir_)) {
    *why = dir_ + ": " + (ec ? ec.message() : "not a folder");
    return false;
  }
  chmod(dir_.c_str(), 0700);
  for (const std::string& n : Waiting()) next_seq_ = std::max<uint64_t>(next_seq_, std::stoull(n.substr(0, 16), nullptr, 16) + 1);
  std::ifstream in(dir_ + "/dropped");
  uint64_t d = 0;
  if (in >> d) dropped_ = d;
  // Left by a write that never finished: not a batch.
  for (const auto& e : fs::directory_iterator(dir_, ec))
    if (e.path().extension() == ".tmp") fs::remove(e.path(), ec);
  return true;
}

std::vector<std::string> ClickHouseSpool::Waiting() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    const std::string n = e.path().filename().string();
    if (IsBatchName(n)) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

uint64_t ClickHouseSpool::Bytes() const {
  uint64_t total = 0;
  std::error_code ec;
  for (const std::string& n : Waiting()) total += fs::file_size(dir_ + "/" + n, ec);
  return total;
}

void ClickHouseSpool::SaveDropped() {
  std::string why;
  WriteDurably(dir_ + "/dropped", std::to_string(dropped_) + "\n", &why);
}

bool ClickHouseSpool::Add(const SpoolBatch& batch, uint64_t* pushed_out, std::string* why) {
  const std::string bytes = Encode(batch);
  *pushed_out = 0;
  if (bytes.size() > limit_) {
    // Larger than the whole folder may hold: this one is lost, the others stay.
    *pushed_out = 1;
    ++dropped_;
    SaveDropped();
    *why = "a batch of " + std::to_string(bytes.size()) + " bytes is larger than the spool's limit of " +
           std::to_string(limit_);
    return false;
  }
  std::vector<std::string> waiting = Waiting();
  uint64_t used = Bytes();
  std::error_code ec;
  size_t oldest = 0;
  while (used + bytes.size() > limit_ && oldest < waiting.size()) {
    const std::string p = dir_ + "/" + waiting[oldest++];
    used -= std::min<uint64_t>(used, fs::file_size(p, ec));
    fs::remove(p, ec);
    ++*pushed_out;
  }
  if (*pushed_out) {
    dropped_ += *pushed_out;
    SaveDropped();
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx%s", static_cast<unsigned long long>(next_seq_++), kSuffix);
  return WriteDurably(dir_ + "/" + name, bytes, why);
}

std::optional<SpoolBatch> ClickHouseSpool::Read(const std::string& name, std::string* why) {
  const std::string path = dir_ + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto b = in ? Decode(ss.str()) : std::nullopt;
  if (!b) {
    std::error_code ec;
    fs::rename(path, path + ".damaged", ec);
    ++damaged_;
    *why = path + ": damaged, moved aside as " + name + ".damaged";
  }
  return b;
}

bool ClickHouseSpool::Remove(const std::string& name, std::string* why) {
  if (unlink((dir_ + "/" + name).c_str()) != 0 && errno != ENOENT) {
    *why = dir_ + "/" + name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string ClickHouseSpool::Encode(const SpoolBatch& b) {
  RowBinaryWriter w;
  w.Fixed(reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
  w.U64(b.id);
  w.U16(b.day);
  w.U32(static_cast<uint32_t>(b.parts.size()));
  for (const SpoolPart& p : b.parts) {
    w.String(p.table);
    w.String(p.columns);
    w.U32(p.rows);
    w.String(p.data);
  }
  const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(w.Data().data()), static_cast<uInt>(w.Data().size()));
  w.U32(crc);
  return std::move(w.Data());
}

std::optional<SpoolBatch> ClickHouseSpool::Decode(const std::string& bytes) {
  if (bytes.size() < sizeof kMagic + 4 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
  const std::string_view body(bytes.data(), bytes.size() - 4);
  RowBinaryReader tail(std::string_view(bytes).substr(bytes.size() - 4));
  if (crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())) != tail.U32())
    return std::nullopt;
  RowBinaryReader r(body.substr(sizeof kMagic));
  SpoolBatch b;
  b.id = r.U64();
  b.day = r.U16();
  const uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.Ok(); ++i) {
    SpoolPart p;
    p.table = r.String();
    p.columns = r.String();
    p.rows = r.U32();
    p.data = r.String();
    b.parts.push_back(std::move(p));
  }
  if (!r.Ok() || !r.AtEnd()) return std::nullopt;
  return b;
}

}  // namespace nv::history
