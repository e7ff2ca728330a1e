#pragma once
// The hub's link to the eTIMS control unit, and the cell through which the hub program's supervisor
// reports the control unit's process to the hub's routes.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/hub_reports.hpp"
#include "records/poison_mutex.hpp"

namespace server {

// A receipt to sign: two texts and the receipt as JSON. No route sends one yet.
struct SignRequest {
  std::string kind;
  std::string reference;
  nlohmann::json receipt;
};

class EtimsLink {
 public:
  virtual ~EtimsLink() = default;
  virtual std::optional<nlohmann::json> sign(const SignRequest& request) = 0;
  virtual EtimsReadiness readiness() = 0;
};

// The only link so far: no control unit is set up.
class UnconfiguredEtimsLink final : public EtimsLink {
 public:
  std::optional<nlohmann::json> sign(const SignRequest&) override { return std::nullopt; }
  EtimsReadiness readiness() override { return EtimsReadiness{etims_readiness::NotConfigured{}}; }
};

// The supervisor writes the state; the routes copy it.
struct ProcessCell {
  guarded::PoisonMutex mutex;  // guards state
  SupervisedProcessState state{::process_state::Stopped{}};
};

// A copy of the cell's state; "stopped" once a writer failed while holding the lock.
SupervisedProcessState process_state(ProcessCell& cell);

}  // namespace server
