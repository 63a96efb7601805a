// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/ini_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/home.h"
#include "base/strings.h"

namespace nv {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

// Value of a key line: trimmed, and one pair of matching quotes removed.
std::string ValueOf(std::string_view raw) {
  size_t eq = raw.find('=');
  std::string_view v = Trim(raw.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void IniFile::Section::Reindex() {
  index.clear();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].is_key) index.emplace(Lower(lines[i].key), i);
}

void IniFile::ReindexSections() {
  section_index_.clear();
  for (size_t i = 0; i < sections_.size(); ++i)
    if (sections_[i].has_header) section_index_.emplace(Lower(sections_[i].name), i);
}

bool IniFile::Load() {
  sections_.clear();
  section_index_.clear();
  warnings_.clear();
  crlf_ = false;
  unreadable_ = false;
  std::string data, problem;
  if (!ReadHomeFile(path_, &data, &problem)) {
    // Something is there that could not be read (a FIFO, a device, a huge
    // file): Save must not replace what was never read.
    unreadable_ = !problem.empty();
    return false;
  }

  sections_.push_back(Section{});  // lines before the first header
  size_t pos = 0;
  bool first = true;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string::npos ? data.size() : nl;
    std::string raw = data.substr(pos, end - pos);
    pos = nl == std::string::npos ? data.size() : nl + 1;
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
      if (first) crlf_ = true;
    }
    first = false;
    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      size_t close = t.find(']');
      if (close != std::string_view::npos) {
        Section s;
        s.name = std::string(Trim(t.substr(1, close - 1)));
        s.has_header = true;
        s.header_raw = raw;
        section_index_.emplace(Lower(s.name), sections_.size());
        sections_.push_back(std::move(s));
        continue;
      }
    }
    Line line;
    line.raw = raw;
    if (!t.empty() && t.front() != ';' && t.front() != '#') {
      size_t eq = t.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        line.key = std::string(Trim(t.substr(0, eq)));
        line.is_key = !line.key.empty();
      }
    }
    Section& cur = sections_.back();
    if (line.is_key) cur.index.emplace(Lower(line.key), cur.lines.size());
    cur.lines.push_back(std::move(line));
  }
  return true;
}

bool IniFile::Save() const {
  std::string out;
  const char* eol = crlf_ ? "\r\n" : "\n";
  for (const Section& s : sections_) {
    if (s.has_header) (out += s.header_raw) += eol;
    for (const Line& l : s.lines) (out += l.raw) += eol;
  }
  if (unreadable_) return false;
  return WriteFileAtomically(path_, out);
}

IniFile::Section* IniFile::FindSection(std::string_view name) {
  auto it = section_index_.find(Lower(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  auto it = section_index_.find(Lower(name));
  return it == section_index_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Line* IniFile::FindKey(const Section& s, std::string_view key) {
  auto it = s.index.find(Lower(key));
  return it == s.index.end() ? nullptr : &s.lines[it->second];
}

bool IniFile::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::optional<std::string> IniFile::Get(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return std::nullopt;
  const Line* l = FindKey(*s, key);
  if (!l) return std::nullopt;
  return ValueOf(l->raw);
}

uint32_t IniFile::GetInt(std::string_view section, std::string_view key, uint32_t def) const {
  // Accumulated in 32 bits, as the value is stored in at most 32 bits anyway.
  return static_cast<uint32_t>(GetInt64(section, key, def));
}

uint64_t IniFile::GetInt64(std::string_view section, std::string_view key, uint64_t def) const {
  auto v = Get(section, key);
  if (!v) return def;
  std::string_view t = *v;
  size_t i = 0;
  if (i < t.size() && t[i] == '+') ++i;
  if (i >= t.size() || t[i] < '0' || t[i] > '9') {
    warnings_.push_back("[" + std::string(section) + "] " + std::string(key) + ": '" + v->substr(0, 40) +
                        "' is not a number; using " + std::to_string(def));
    return def;
  }
  uint64_t n = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) n = n * 10u + static_cast<uint64_t>(t[i] - '0');
  if (i < t.size())
    warnings_.push_back("[" + std::string(section) + "] " + std::string(key) + ": trailing text after " +
                        std::to_string(n) + " ignored");
  return n;
}

uint32_t IniFile::GetIntInRange(std::string_view section, std::string_view key, uint32_t def, uint32_t lo,
                                uint32_t hi) const {
  auto v = Get(section, key);
  if (!v) return def;
  std::string_view t = *v;
  size_t i = 0;
  if (i < t.size() && t[i] == '+') ++i;
  bool digits = i < t.size() && t[i] >= '0' && t[i] <= '9';
  uint64_t n = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    if (n <= hi) n = n * 10u + static_cast<uint64_t>(t[i] - '0');  // past hi it stays past hi
  if (!digits || n < lo || n > hi) {
    warnings_.push_back("[" + std::string(section) + "] " + std::string(key) + ": '" + v->substr(0, 40) +
                        "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                        "; using " + std::to_string(def));
    return def;
  }
  if (i < t.size())
    warnings_.push_back("[" + std::string(section) + "] " + std::string(key) + ": trailing text after " +
                        std::to_string(n) + " ignored");
  return static_cast<uint32_t>(n);
}

std::string IniFile::GetString(std::string_view section, std::string_view key, std::string_view def,
                               size_t bufsize) const {
  auto v = Get(section, key);
  std::string r = v ? *v : std::string(def);
  if (bufsize == 0) return std::string();
  if (r.size() > bufsize - 1) r.resize(bufsize - 1);
  return r;
}

bool IniFile::DecodeStruct(std::string_view text, void* buf, size_t size) {
  if (text.size() != 2 * size + 2) return false;
  std::string bytes(size, '\0');
  unsigned sum = 0;
  for (size_t i = 0; i <= size; ++i) {
    int hi = HexNibble(text[2 * i]), lo = HexNibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    unsigned b = static_cast<unsigned>(hi * 16 + lo);
    if (i < size) {
      bytes[i] = static_cast<char>(b);
      sum += b;
    } else if ((sum & 0xFFu) != b) {
      return false;
    }
  }
  if (size) std::memcpy(buf, bytes.data(), size);
  return true;
}

std::string IniFile::EncodeStruct(const void* buf, size_t size) {
  static const char* hex = "0123456789ABCDEF";
  const auto* p = static_cast<const unsigned char*>(buf);
  std::string r;
  r.reserve(2 * size + 2);
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) {
    r += hex[p[i] >> 4];
    r += hex[p[i] & 15];
    sum += p[i];
  }
  r += hex[(sum >> 4) & 15];
  r += hex[sum & 15];
  return r;
}

bool IniFile::GetStruct(std::string_view section, std::string_view key, void* buf, size_t size) const {
  auto v = Get(section, key);
  if (!v) return false;
  return DecodeStruct(*v, buf, size);
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string raw = std::string(key) + "=" + std::string(value);
  Section* s = FindSection(section);
  if (!s) {
    if (sections_.empty()) sections_.push_back(Section{});
    Section ns;
    ns.name = std::string(section);
    ns.has_header = true;
    ns.header_raw = "[" + ns.name + "]";
    section_index_.emplace(Lower(ns.name), sections_.size());
    sections_.push_back(std::move(ns));
    s = &sections_.back();
  }
  std::string lower = Lower(key);
  if (auto it = s->index.find(lower); it != s->index.end()) {
    s->lines[it->second].raw = raw;
    return;
  }
  // A new key goes after the section's last non-blank line, before the blank
  // lines that separate it from the next section. Only blank lines move, so
  // the index of every key stays as it is.
  size_t at = s->lines.size();
  while (at > 0 && Trim(s->lines[at - 1].raw).empty()) --at;
  Line nl;
  nl.raw = raw;
  nl.key = std::string(key);
  nl.is_key = true;
  s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(nl));
  s->index.emplace(std::move(lower), at);
}

void IniFile::SetInt(std::string_view section, std::string_view key, uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "%u", value);
  Set(section, key, b);
}

void IniFile::SetInt64(std::string_view section, std::string_view key, uint64_t value) {
  Set(section, key, std::to_string(value));
}

void IniFile::SetStruct(std::string_view section, std::string_view key, const void* buf, size_t size) {
  Set(section, key, EncodeStruct(buf, size));
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (!s) return;
  auto it = s->index.find(Lower(key));
  if (it == s->index.end()) return;
  s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
  s->Reindex();  // a later line with the same key comes forward
}

void IniFile::DeleteSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it) {
    if (it->has_header && IEquals(it->name, section)) {
      sections_.erase(it);
      ReindexSections();
      return;
    }
  }
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> r;
  for (const Section& s : sections_)
    if (s.has_header) r.push_back(s.name);
  return r;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> r;
  if (const Section* s = FindSection(section))
    for (const Line& l : s->lines)
      if (l.is_key) r.push_back(l.key);
  return r;
}

bool WriteFileAtomically(const std::string& path, std::string_view data) {
  std::string tmpl = path + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  // mkstemp's 0600 went through the umask; the home's files are 0600 for
  // certain. No umask() here: it is process-wide, and other threads create
  // files meanwhile.
  fchmod(fd, kPrivateFileMode);
  const char* p = data.data();
  size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) unlink(tmpl.c_str());
  return ok;
}

std::string IniTextProblem(std::string_view data) {
  for (unsigned char c : data)
    if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return Str(64191);
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);  // a byte-order mark from an editor
  size_t pos = 0;
  unsigned line = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    std::string_view raw = data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    ++line;
    std::string_view t = Trim(raw);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    if (t.front() == '[' && t.find(']') != std::string_view::npos) continue;
    size_t eq = t.find('=');
    if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) continue;
    return Format(Str(64190).c_str(), line);
  }
  return "";
}

bool SetAsideDamagedIni(const std::string& path, std::vector<std::string>* messages) {
  const std::string then = Format(Str(64194).c_str(), path.c_str());
  // A symbolic link to /dev/zero, a FIFO or an 80 MB file is not read at all.
  if (std::string why = HomeFileProblem(path); !why.empty()) return SetAsideDamagedFile(path, why, then, messages);
  std::string data, problem;
  if (!ReadHomeFile(path, &data, &problem)) {
    // Missing, or it changed under us into something unreadable.
    if (problem.empty()) return true;
    return SetAsideDamagedFile(path, problem, then, messages);
  }
  const std::string why = IniTextProblem(data);
  if (why.empty()) return true;
  return SetAsideDamagedFile(path, why, then, messages);
}

uint32_t ProfileGetInt(const std::string& path, std::string_view section, std::string_view key, uint32_t def) {
  IniFile f(path);
  f.Load();
  return f.GetInt(section, key, def);
}

std::string ProfileGetString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def, size_t bufsize) {
  IniFile f(path);
  f.Load();
  return f.GetString(section, key, def, bufsize);
}

bool ProfileGetStruct(const std::string& path, std::string_view section, std::string_view key, void* buf,
                      size_t size) {
  IniFile f(path);
  f.Load();
  return f.GetStruct(section, key, buf, size);
}

bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  IniFile f(path);
  f.Load();
  f.Set(section, key, value);
  return f.Save();
}

bool ProfileWriteInt(const std::string& path, std::string_view section, std::string_view key, uint32_t value) {
  IniFile f(path);
  f.Load();
  f.SetInt(section, key, value);
  return f.Save();
}

bool ProfileWriteStruct(const std::string& path, std::string_view section, std::string_view key,
                        const void* buf, size_t size) {
  IniFile f(path);
  f.Load();
  f.SetStruct(section, key, buf, size);
  return f.Save();
}

}  // namespace nv
