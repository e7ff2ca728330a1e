#pragma once
// The demo back office: the tests' HTTPS fake answering the till's routes from the scenario in force,
// with the loopback control routes of its own:
//   POST /test/scenario   replaces the scenario (see demo_scenario.hpp); answers {"shop": summary or null}
//                         or 400 {"error": text} for a scenario it cannot play
// A scenario's scripted answers ("answers") come before everything else on their method and path.
//   GET  /test/requests   the requests received since the scenario was set, [{method, path, query, body}];
//                         "?path=/api/v1/..." keeps those to one path
//   GET  /test/bill?sale_uuid=...   a shared bill as the back office keeps it: {"bill": copy or null}
// With "shared_bills" the tests' shared bills model keeps the bills (made at the first such scenario and kept
// with its bills for good) and answers the mutation, change, heartbeat and bill routes; the enrolments hand
// out the scenario's devices in order, and each device's token names it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/demo/demo_scenario.hpp"
#include "tests/support/fake_back_office.hpp"
#include "tests/support/shared_bills_model.hpp"

namespace demo {

class DemoOffice {
 public:
  // Serves at once, playing the default scenario, on that port of 127.0.0.1 (0: a free one); throws
  // std::runtime_error when it cannot listen there.
  explicit DemoOffice(std::uint16_t port = 0);
  DemoOffice(const DemoOffice&) = delete;
  DemoOffice& operator=(const DemoOffice&) = delete;

  testing_support::FakeBackOffice& server() { return office_; }
  const Scenario& scenario() const { return scenario_; }  // only while no test sets another

  // Replaces the scenario and forgets the requests received so far.
  void play(Scenario scenario);

 private:
  using Request = testing_support::RecordedRequest;
  using Response = testing_support::FakeResponse;
  using Handler = std::function<Response(const Request&)>;

  // Hands a route to the server once; its scripted answers come first.
  void route(const std::string& method, const std::string& path, Handler handler);
  std::optional<Response> scripted_answer(const Request& request);
  void route_fixed();
  void route_scenario_paths();  // the per-entity and per-payment paths of the scenario in force
  // The model's handler of a route while a shared-bills scenario is in force; none otherwise.
  std::optional<Handler> model_route(const std::string& key) const;
  void share_bills();  // makes the model when needed and enrols the scenario's devices
  // Under the lock: the devices the enrolments hand out (shared bills or a hub branch); none otherwise.
  const std::vector<BranchDevice>* handed_devices() const;
  const BranchDevice* device_of(const Request& request) const;  // by its token, among those
  nlohmann::json branch_device_record(const BranchDevice& device) const;
  // Under the lock: the device a request's token names when devices are handed out, else the first.
  nlohmann::json device_record(const Request* request) const;
  Response device_answer(const Request& request) const;
  Response heartbeat(const Request& request);
  Response changes(const Request& request) const;
  Response start_enrolment();
  Response poll(const Request& request);
  Response token_refresh(const Request& request) const;
  Response shared_bill(const Request& request) const;
  Response summary() const;
  Response page(const std::string& entity, const Request& request);
  Response mutations(const Request& request);
  Response pin_check(const Request& request) const;
  Response payments() const;
  Response reserve(const std::string& uuid, bool take);
  Response set_scenario(const Request& request);
  Response requests(const Request& request) const;

  mutable std::mutex mutex_;  // guards scenario_, polls_, enrolments_, routed_, model_routes_, bills_,
                              // hub_reports_ and change_seq_
  Scenario scenario_;
  std::size_t polls_ = 0;          // enrolment polls answered under this scenario
  std::size_t enrolments_ = 0;     // enrolments begun, for handing out the shared-bills devices
  std::set<std::string> routed_;   // "METHOD path" of the routes already handed to the server
  std::map<std::string, Handler> model_routes_;  // the model's handlers by "METHOD path"
  std::unique_ptr<testing_support::SharedBillsModel> bills_;
  // What each till of a hub branch last reported of its hub, and the change that carried it.
  struct HubReport {
    nlohmann::json fields;
    std::int64_t seq = 0;
  };
  std::map<std::string, HubReport> hub_reports_;
  std::int64_t change_seq_ = 1;  // the download ends at 1
  // Last, so that it stops (and its threads stop calling the handlers) before the rest goes.
  testing_support::FakeBackOffice office_;
};

}  // namespace demo
