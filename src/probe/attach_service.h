// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Desktops watching the probe ([Attach] Socket, --attach-socket): the attach
// hub (capture/remote/attach_hub.h) on a Unix socket, fed with what the
// probe's capture driver hands out. netvane-probe --attach, run by ssh for a
// desktop, joins that socket to ssh's stream.
#include <memory>
#include <string>
#include <vector>

#include "probe/probe_service.h"

namespace nv {

// Where netvane-probe --attach connects without --attach-socket and without
// [Attach] Socket in the configuration: the packaged service's runtime folder.
constexpr const char* kDefaultAttachSocket = "/run/netvane-probe/attach.sock";

std::unique_ptr<ProbeService> MakeAttachService(const ProbeConfig& config, std::string* why);

// netvane-probe --attach [--attach-socket PATH] [--config FILE]: the relay.
int RunAttachCommand(const std::vector<std::string>& args);

}  // namespace nv
