// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts of name resolution: capitalisation of NetBIOS and DNS names, the
// rule that turns a DNS answer into an address-book name, and the station's
// DNS domain. (The computer name is nv::ComputerName of the address book.)
#include <string>
#include <string_view>

namespace nv {

// The longest host name the address book keeps (bytes).
constexpr size_t kHostNameMax = 40;

// Lower-cases the whole name, then upper-cases its first character and
// every character that follows a space ("FINANCE PC 2" -> "Finance Pc 2").
// Only ASCII letters change case.
std::string CapitaliseName(std::string_view name);

// A NetBIOS name as the address book stores it: cut at the first NUL of its
// 16 characters, control characters dropped, capitalised, trailing spaces
// removed.
std::string BiosNameText(const char* name16);

// The address-book name for a DNS answer `host` when the station's domain
// is `domain` (lower case, may be empty): control characters are dropped;
// when the domain occurs in the name as whole labels after a first label
// ("pc7.lab.example" with "lab.example"), the name is cut before the dot
// that precedes it and capitalised ("Pc7"); otherwise it is kept as it is.
// The result is at most kHostNameMax bytes, never splitting a UTF-8 character.
std::string DnsAnswerName(std::string_view host, std::string_view domain);

// The station's DNS domain from a resolv.conf file: its `domain` line, else
// the first entry of its `search` line; lower-cased; empty when neither is
// there or the file cannot be read. The last of several `domain` or
// `search` lines counts, as for the resolver.
std::string ReadResolvDomain(const std::string& path = "/etc/resolv.conf");

}  // namespace nv
