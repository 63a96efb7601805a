// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/attach_service.h"

#include <grp.h>
#include <unistd.h>

#include <iostream>

#include "capture/remote/attach_hub.h"
#include "probe/probe_config.h"

namespace nv {

namespace {

bool OptionsOf(const ProbeConfig& c, AttachHubOptions* o, std::string* why) {
  o->socket_path = c.GetString("Attach", "Socket");
  o->queue_entries = c.GetUint("Attach", "QueueFrames", o->queue_entries);
  if (o->queue_entries < 1024 || o->queue_entries > (size_t{1} << 24)) {
    *why = "[Attach] QueueFrames must be from 1024 to 16777216";
    return false;
  }
  const std::string group = c.GetString("Attach", "Group");
  if (!group.empty()) {
    const struct group* g = ::getgrnam(group.c_str());
    if (!g) {
      *why = "[Attach] Group: no group " + group;
      return false;
    }
    o->group = g->gr_gid;
  }
  return true;
}

class AttachService : public ProbeService {
 public:
  explicit AttachService(AttachHubOptions o) : options_(std::move(o)) {
    // One line at a time: the desktops' threads say these beside the probe's own messages.
    options_.note = [](const std::string& text) {
      std::cerr << ("netvane-probe: attach: " + text + "\n") << std::flush;
    };
  }
  bool Start(std::string* why) { return hub_.Start(options_, why); }

  void OnBind(DriverHandle& handle, const std::string& adapter, MediumType medium) override {
    SetDriverTap(handle, &hub_);
    AdapterRecord rec;
    if (!GetMACAddress(handle, medium, rec)) rec = AdapterRecord{};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    hub_.SetAdapter(medium, rec.mac, rec.ip, adapter, std::string("netvane-probe on ") + host + ": " + adapter);
  }

  void Reload(const ProbeConfig& config) override {
    AttachHubOptions next;
    std::string why;
    if (!OptionsOf(config, &next, &why)) {
      std::cerr << "netvane-probe: SIGHUP: " << why << "; the attach socket in use is kept\n";
      return;
    }
    if (next.socket_path == options_.socket_path && next.queue_entries == options_.queue_entries &&
        next.group == options_.group)
      return;
    // Attached desktops come back on their own to the new socket.
    hub_.Stop();
    next.note = options_.note;
    options_ = next;
    if (!options_.socket_path.empty() && !hub_.Start(options_, &why))
      std::cerr << "netvane-probe: SIGHUP: " << why << "\n";
  }

  void Stop() override { hub_.Stop(); }

 private:
  AttachHubOptions options_;
  AttachHub hub_;
};

}  // namespace

std::unique_ptr<ProbeService> MakeAttachService(const ProbeConfig& config, std::string* why) {
  AttachHubOptions o;
  if (!OptionsOf(config, &o, why)) return nullptr;
  if (o.socket_path.empty()) return nullptr;
  auto s = std::make_unique<AttachService>(o);
  if (!s->Start(why)) return nullptr;
  return s;
}

int RunAttachCommand(const std::vector<std::string>& args) {
  std::string socket;
  ProbeArgs pa;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--attach") continue;
    if ((a == "--attach-socket" || a == "--config") && i + 1 < args.size()) {
      (a == "--config" ? pa.config : socket) = args[++i];
      if (a == "--config") pa.config_given = true;
      continue;
    }
    std::cerr << "netvane-probe --attach: unknown option " << a
              << " (only --attach-socket PATH and --config FILE go with --attach)\n";
    return 2;
  }
  if (socket.empty()) {
    ProbeConfig config;
    std::string error;
    std::vector<std::string> warnings;
    // The configuration may be unreadable to a desktop's user: then the default.
    if (LoadProbeConfig(pa, &config, &error, &warnings)) socket = config.GetString("Attach", "Socket");
    if (socket.empty()) socket = kDefaultAttachSocket;
  }
  return RunAttachRelay(socket);
}

}  // namespace nv
