// SPDX-License-Identifier: GPL-3.0-or-later
#include "statistics/console_report.h"

#include "base/strings.h"
#include "statistics/console_model.h"

namespace nv {

std::vector<std::vector<std::string>> ConsoleReportRows(const tagStat& stat, MediumType medium) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"Tab", "Label", Str(62749), Str(62749) + " %", Str(62750), Str(62750) + " %"});
  for (ConsoleTab tab : {ConsoleTab::kPackets, ConsoleTab::kTcpUdp, ConsoleTab::kProtocols, ConsoleTab::kPacketSize}) {
    const ConsoleTable t = BuildConsoleTable(tab, stat, medium);
    for (const ConsoleItem& it : t.items) {
      std::vector<std::string> r = {Str(t.tab_label_id), Str(it.label_id), ConsoleItemCount(it, false),
                                    ConsoleItemShare(it, false, stat.TotalPackets)};
      if (t.has_octets) {
        r.push_back(ConsoleItemCount(it, true));
        r.push_back(ConsoleItemShare(it, true, stat.TotalOctets));
      } else {
        r.insert(r.end(), {std::string(), std::string()});
      }
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

}  // namespace nv
