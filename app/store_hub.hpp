#pragma once
// The till's link to the branch's store hub, as the store-hub thread uses it: run the hub inside this till
// when the device says so, otherwise look for it on the shop network. The hub module fills this in; a
// program without it registers none.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace till {
class Till;
}

namespace app {

// A hub server running inside this till; stopping it is the implementation's business.
class RunningHub {
 public:
  virtual ~RunningHub() = default;
};

// The store-hub thread's record of the hub this till may run, kept across passes.
struct InTillHub {
  std::optional<std::string> lan_host;  // host to advertise; none: the till's own address
  std::unique_ptr<RunningHub> server;   // the running hub, or none
  std::uint16_t port = 8443;
  bool announce = true;  // announce the hub on the shop network by multicast DNS
};

class StoreHub {
 public:
  virtual ~StoreHub() = default;
  // Starts or stops the hub in this till as the device setting says; answers whether one runs afterwards.
  virtual std::expected<bool, std::string> start_in_till_hub(till::Till& till, InTillHub& hub) = 0;
  // Checks the branch hub's known address and otherwise looks for it on the shop network.
  virtual std::expected<void, std::string> find_hub(till::Till& till) = 0;
};

}  // namespace app
