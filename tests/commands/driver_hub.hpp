#pragma once
// The branch's store hub for the browser tests, run inside the headless driver on request: the fake hub in
// hub mode on a store of its own, which the test fills as a sending till would and works on as the hub.
//
//   fake_hub_start  {"stations": [{"uuid", "name", "screenDevice"}]}  -> {"address", "fingerprint", "lanSecret"}
//   fake_hub_store  {"sender", "ticket": <the post a till sends>}    -> the stored ticket
//   fake_hub_action {"action": "ready"|"bump"|"recall", "device", "ticketUuid", "request": {...}}
//                                                                     -> the ticket after the action
//   fake_hub_refuse {} / fake_hub_accept {}                           -> null: the hub goes away, comes back
//   fake_hub_hold   {"hold": bool}                                    -> null: ticket posts stay unanswered
//                                                                        while held
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace driver_hub {

// The command's answer as JSON text, or the reason it failed.
struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text when ok, else the reason
};

class DriverHub {
 public:
  DriverHub();
  ~DriverHub();
  DriverHub(const DriverHub&) = delete;
  DriverHub& operator=(const DriverHub&) = delete;

  static bool handles(const std::string& cmd);
  Answer invoke(const std::string& cmd, const nlohmann::json& args);

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace driver_hub
