// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the Display Filter dialog does to a profile list, without a widget:
// the texts and parsing of the address-range cells, the protocol check
// boxes as mask bits, and adding, deleting and renaming profiles with the
// list's limits. The dialog (filter_dialog.h) shows and asks; this decides.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filters/filter_profile.h"

namespace nv {

// --- Address range cells -------------------------------------------------------

// kError: a cell the store skips without a word (a broadcast name);
// kInvalid: IPv6 text that is no address or prefix, which the dialog
// points out before it stores anything.
enum class CellState { kEmpty, kAddress, kError, kInvalid };

struct CellAddress {
  CellState state = CellState::kEmpty;
  uint8_t family = 4;  // 4 or 6 (kIpFamilyV4, kIpFamilyV6) when kAddress
  uint32_t addr = 0;   // IPv4, network order (first octet in the lowest byte); 0 unless kAddress
  uint8_t addr6[16] = {};  // IPv6, as written (host bits kept)
  int prefix_len = 128;    // IPv6: 128 for a plain address
};

// Only this many characters of a dotted address take part in its parsing
// (the longest dotted text a cell can usefully hold, plus some blanks).
constexpr size_t kDottedParseLimit = 19;

// A dotted address as the cells read it: split at '.', empty parts skipped,
// at most four parts, each a decimal number as atoi reads it whose low 8
// bits give the octet; missing parts are 0. Network order; 0 is no address.
uint32_t ParseDottedAddress(std::string_view text);

// One cell of the range grid.
//   "Broadcast" anywhere                      -> error
//   "Multicast" with a '(' : the text between the first '(' and the first ')'
//   other text: cut at the first ',' (when not the first character); IPv6
//   when it holds a ':' (an address or a prefix such as 2001:db8::/64,
//   blanks around it ignored; "::" alone is no address; anything else
//   with a ':' is kInvalid); else an IPv4 address when a '.' follows the
//   first character
CellAddress ParseRangeCell(std::string_view text);

// The cell texts of a stored IPv6 range: a single address in From, a
// prefix's block as "address/length" in From, any other range as its two
// ends.
struct RangeRow {
  std::string from, to;
};
RangeRow Ipv6RangeCellTexts(const Ipv6AddressRange& r);

// The text a stored range end is shown as: "<cast name> (a.b.c.d)" for a
// known IP multicast group, else the dotted address with ", <host name>"
// when the address book knows one; empty for 0. `cast_name` is the group's
// name as the program shows it (ending in "Multicast"), so the text reads
// back as the same address.
std::string RangeCellText(uint32_t addr, const std::string& cast_name, const std::string& host_name);

// Texts of the Known Addresses tree.
std::string KnownMulticastText(const std::string& name, uint32_t addr);  // name + " Multicast " + "(a.b.c.d)"
std::string KnownHostText(uint32_t addr, const std::string& name);       // a.b.c.d[, name]

// The group name an IP multicast address is shown with in the cells.
std::string MulticastCellName(const std::string& name);  // name + " Multicast"

// The Address page's store: all ranges of both families cleared, the mode
// (1 inclusive, 2 exclusive) and one range per grid row that holds an
// address, in order, IPv4 rows into the IPv4 ranges and IPv6 rows into the
// IPv6 ones (ten rows in all). A row with an empty From takes its To as
// From; a row whose To is below its From is swapped; a row with an error in
// either cell, or with an IPv4 and an IPv6 cell, is skipped. An IPv6 row
// spans from the lowest to the highest address its cells name (a prefix
// names its whole block).
void StoreAddressRows(FilterContent& f, bool inclusive, const std::vector<RangeRow>& rows);

// What is wrong with a row that the store would skip for its text (not a
// broadcast name, which is skipped by design): the cell (0 From, 1 To) and
// why. kFine for a good, empty or broadcast row.
enum class RowProblem { kFine, kBadIpv6, kMixedFamilies };
struct RowCheck {
  RowProblem problem = RowProblem::kFine;
  int cell = 0;
};
RowCheck CheckRangeRow(const RangeRow& row);

// --- Protocol page ----------------------------------------------------------------

// The tree's children, in order: FTP, Telnet, SMTP, HTTP, NNTP, HTTPS, POP3,
// IMAP4, DNS, LDAP, NTP, Others; child k stands for type bit 3 + k.
constexpr int kProtocolChildren = 12;
constexpr unsigned kProtocolChildFirstBit = 3;
constexpr unsigned kOthersBit = 14;

// Child k's label: its type string without the trailing comma.
std::string ProtocolChildLabel(int k);
std::string ProtocolRootLabel();  // "TCP"
bool ProtocolChildChecked(uint32_t mask, int k);
inline bool ProtocolRootChecked(uint32_t mask) { return mask != 0; }
// The mask the checked children give; "Others" brings IP, TCP and UDP with it.
uint32_t ProtocolMaskFromChecks(const std::vector<bool>& checked);

// --- The profile list ---------------------------------------------------------------

enum class ProfileEditResult {
  kDone,
  kLimit,        // 64127: 40 profiles already
  kNotDeletable, // 64128: profile 0
  kReadOnly,     // 64129: profile 0 cannot be renamed
};

// The list as the dialog holds it while it is open.
class FilterProfileEditor {
 public:
  // `current` is the window's profile index (one not below the count becomes 0).
  FilterProfileEditor(FilterProfileList list, uint32_t current);

  const FilterProfileList& list() const { return list_; }
  size_t count() const { return list_.profiles.size(); }
  uint32_t selected() const { return selected_; }
  const FilterProfile& profile(size_t i) const { return list_.profiles[i]; }
  FilterProfile& selectedProfile() { return list_.profiles[selected_]; }
  const FilterProfile& selectedProfile() const { return list_.profiles[selected_]; }
  bool ReadOnlySelected() const { return selected_ == 0; }

  void Select(uint32_t i);
  ProfileEditResult Rename(const std::string& name);
  // A new profile "New<Next>" with a copy of the selected content, selected.
  ProfileEditResult AddNew();
  // Check with CanDelete first (the dialog asks the user in between).
  ProfileEditResult CanDelete() const;
  void DeleteSelected();

 private:
  FilterProfileList list_;
  uint32_t selected_ = 0;
};

}  // namespace nv
