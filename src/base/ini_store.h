// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Private-profile (ini) files with the semantics the program's settings and
// profile files were written with: case-insensitive section and key names,
// integers written "%u" and read as decimal, struct values as uppercase hex
// plus a checksum byte. Every change replaces the file atomically, and every
// other section, key, comment and line of the file is kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace nv {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  // Reads the file. A missing, unreadable or garbage file leaves an empty
  // store and returns false; it never throws. Only a regular file of at
  // most kMaxHomeTextFile bytes is read (never a FIFO or a device); when
  // something else stands at the path, Save refuses to replace it.
  bool Load();
  // Writes the whole store through a temporary file and a rename, so a
  // reader never sees a half-written file. Returns false on failure.
  bool Save() const;

  const std::string& path() const { return path_; }

  // Raw value of a key (trimmed, surrounding quotes removed), if present.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;

  // Decimal value modulo 2^32. A missing key gives `def`; a value that is not
  // a decimal number gives `def` and records a warning (see Warnings()).
  uint32_t GetInt(std::string_view section, std::string_view key, uint32_t def) const;
  // The same for a 64-bit value (modulo 2^64).
  uint64_t GetInt64(std::string_view section, std::string_view key, uint64_t def) const;
  // A decimal value from lo to hi. A missing key gives `def`; a value that is
  // not a number, or a number outside the range however many digits it has,
  // gives `def` and records the same warning.
  uint32_t GetIntInRange(std::string_view section, std::string_view key, uint32_t def, uint32_t lo,
                         uint32_t hi) const;
  // At most bufsize - 1 characters, as a fixed text buffer would hold.
  std::string GetString(std::string_view section, std::string_view key, std::string_view def,
                        size_t bufsize) const;
  // Fills buf with `size` bytes when the value is exactly 2*size+2 hex digits
  // (either case) whose last byte is the low 8 bits of the sum of the others;
  // otherwise buf is untouched and false is returned.
  bool GetStruct(std::string_view section, std::string_view key, void* buf, size_t size) const;

  void Set(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, uint32_t value);
  void SetInt64(std::string_view section, std::string_view key, uint64_t value);
  void SetStruct(std::string_view section, std::string_view key, const void* buf, size_t size);
  void DeleteKey(std::string_view section, std::string_view key);
  void DeleteSection(std::string_view section);

  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

  // Problems met while reading values (bad numbers), for the caller to report.
  const std::vector<std::string>& Warnings() const { return warnings_; }

  static std::string EncodeStruct(const void* buf, size_t size);
  static bool DecodeStruct(std::string_view text, void* buf, size_t size);

 private:
  struct Line {
    std::string raw;      // the line as it stands in the file (without EOL)
    std::string key;      // key name for key lines, else empty
    bool is_key = false;
  };
  struct Section {
    std::string name;     // empty name: lines before the first header
    bool has_header = false;
    std::string header_raw;
    std::vector<Line> lines;
    // Lower-case key -> its first line, so that setting every key of a
    // whole-file rewrite costs one pass, not a scan per key.
    std::unordered_map<std::string, size_t> index;
    void Reindex();
  };

  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  static const Line* FindKey(const Section& s, std::string_view key);
  void ReindexSections();

  std::string path_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> section_index_;  // lower-case name -> first such section
  bool crlf_ = false;
  bool unreadable_ = false;
  mutable std::vector<std::string> warnings_;
};

// One-call forms: a read loads the file, a write loads, changes one key and
// replaces the file (as each write of a private-profile file does).
uint32_t ProfileGetInt(const std::string& path, std::string_view section, std::string_view key, uint32_t def);
std::string ProfileGetString(const std::string& path, std::string_view section, std::string_view key,
                             std::string_view def, size_t bufsize);
bool ProfileGetStruct(const std::string& path, std::string_view section, std::string_view key, void* buf,
                      size_t size);
bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);
bool ProfileWriteInt(const std::string& path, std::string_view section, std::string_view key, uint32_t value);
bool ProfileWriteStruct(const std::string& path, std::string_view section, std::string_view key,
                        const void* buf, size_t size);

// Why `data` cannot be a private-profile file, or "" when it can: every line
// must be blank, a [section], a ; or # comment, or key=value, and there are
// no control characters but tabs and line ends. An empty file is fine.
std::string IniTextProblem(std::string_view data);
// Checks the file at `path` (a missing one is fine); a damaged file is moved
// aside as "<path>.damaged-<time>", never deleted or overwritten, and the
// messages say which file, why, its new name, and that the defaults are used.
// True when the file is usable or absent afterwards.
bool SetAsideDamagedIni(const std::string& path, std::vector<std::string>* messages);

// Replaces `path` with `data` through a temporary file in the same folder and
// a rename; the new file is 0600. Returns false (and leaves the old file) on
// any failure.
bool WriteFileAtomically(const std::string& path, std::string_view data);

}  // namespace nv
