// SPDX-License-Identifier: GPL-3.0-or-later
#include "probe/delivery_service.h"

#include <cstdio>

#include "delivery/alarm_delivery.h"

namespace nv {

namespace {

void Say(const std::string& line) {
  // One call a line, so that lines of the delivery's threads and of the
  // probe never run into each other.
  const std::string text = "netvane-probe: " + line + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
  return out;
}

class DeliveryService : public ProbeService {
 public:
  DeliveryService(const DeliveryConfig& c, std::vector<std::string>* problems) : delivery_(c, Say, problems) {
    SetProcessAlarmDelivery(&delivery_);
  }
  ~DeliveryService() override {
    SetProcessAlarmDelivery(nullptr);
    delivery_.Stop();
  }
  void OnAlarm(const AlarmRecord& alarm) override { delivery_.Post(alarm); }
  void Reload(const ProbeConfig& config) override {
    std::vector<std::string> problems;
    const DeliveryConfig c = DeliveryConfigOf(config, &problems);
    if (!problems.empty()) {
      Say("SIGHUP: delivery: " + Joined(problems) + "; alarms go where they went before");
      return;
    }
    if (!delivery_.Reload(c, &problems))
      Say("SIGHUP: delivery: " + Joined(problems) + "; alarms go where they went before");
  }
  void Stop() override { delivery_.Stop(); }

 private:
  AlarmDelivery delivery_;
};

}  // namespace

DeliveryConfig DeliveryConfigOf(const ProbeConfig& config, std::vector<std::string>* problems) {
  DeliveryConfig c = ReadDeliveryConfig([&](std::string_view key) { return config.Get("Delivery", key); }, problems);
  c.identifier = "netvane-probe";
  c.probe_name = config.name;
  return c;
}

std::unique_ptr<ProbeService> MakeDeliveryService(const ProbeConfig& config, std::string* why) {
  std::vector<std::string> problems;
  const DeliveryConfig c = DeliveryConfigOf(config, &problems);
  if (!problems.empty()) {
    *why = Joined(problems);
    return nullptr;
  }
  if ((c.syslog == "off" || c.syslog == "none") && c.webhook.empty() && c.mail_to.empty()) return nullptr;
  auto service = std::make_unique<DeliveryService>(c, &problems);
  if (!problems.empty()) {
    *why = Joined(problems);
    return nullptr;
  }
  return service;
}

}  // namespace nv
