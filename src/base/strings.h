// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

namespace nv {

// Text of string-table entry `id`; empty when the table has no such entry.
const std::string& Str(unsigned id);

// True when the table holds `id`.
bool HasStr(unsigned id);

// printf-style formatting into a std::string (for the table's "%s"/"%u" texts).
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Every number in the table, ascending (tests and diagnostics).
unsigned StrCount();
unsigned StrIdAt(unsigned index);

}  // namespace nv
