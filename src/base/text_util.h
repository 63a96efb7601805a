// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>
#include <string_view>

namespace nv {

// Text that came from the wire or from a file (user names, NetBIOS and DNS
// names) loses its control characters before it is shown or stored: each
// byte below 0x20 and DEL is dropped.
std::string CleanControlChars(std::string_view s);

// Cuts s to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string_view s, size_t max);

// Bytes from a file or the wire as UTF-8 text to show: valid UTF-8 as it
// is, anything else read as Windows-1252 (the 8-bit text older Windows
// programs wrote). Only for display: the bytes themselves are kept.
std::string DisplayUtf8(std::string_view bytes);

// Copies s into a fixed NUL-terminated field of `cap` bytes (cap - 1 characters at most).
void CopyField(char* field, size_t cap, std::string_view s);

}  // namespace nv
