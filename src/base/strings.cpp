// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/strings_table.h"

namespace nv {
namespace {

struct Cache {
  std::vector<std::string> texts;
  Cache() {
    texts.reserve(detail::kStringTableSize);
    for (unsigned i = 0; i < detail::kStringTableSize; ++i) texts.emplace_back(detail::kStringTable[i].text);
  }
};

const Cache& GetCache() {
  static const Cache cache;
  return cache;
}

int IndexOf(unsigned id) {
  const auto* begin = detail::kStringTable;
  const auto* end = detail::kStringTable + detail::kStringTableSize;
  const auto* it = std::lower_bound(begin, end, id, [](const detail::StringEntry& e, unsigned v) { return e.id < v; });
  if (it == end || it->id != id) return -1;
  return static_cast<int>(it - begin);
}

}  // namespace

const std::string& Str(unsigned id) {
  static const std::string empty;
  int i = IndexOf(id);
  return i < 0 ? empty : GetCache().texts[static_cast<size_t>(i)];
}

bool HasStr(unsigned id) { return IndexOf(id) >= 0; }

std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

unsigned StrCount() { return detail::kStringTableSize; }
unsigned StrIdAt(unsigned index) { return index < detail::kStringTableSize ? detail::kStringTable[index].id : 0; }

}  // namespace nv
