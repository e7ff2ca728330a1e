#pragma once
// The demo back office: the tests' HTTPS fake answering the till's routes from the scenario in force,
// with the loopback control routes of its own:
//   POST /test/scenario   replaces the scenario (see demo_scenario.hpp); answers {"shop": summary or null}
//                         or 400 {"error": text} for a scenario it cannot play
// A scenario's scripted answers ("answers") come before everything else on their method and path.
//   GET  /test/requests   the requests received since the scenario was set, [{method, path, query, body}];
//                         "?path=/api/v1/..." keeps those to one path
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "tests/demo/demo_scenario.hpp"
#include "tests/support/fake_back_office.hpp"

namespace demo {

class DemoOffice {
 public:
  DemoOffice();  // serves at once, playing the default scenario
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
  Response device_answer(std::string_view wrapper) const;
  Response poll(const Request& request);
  Response summary() const;
  Response page(const std::string& entity, const Request& request);
  Response mutations(const Request& request);
  Response pin_check(const Request& request) const;
  Response payments() const;
  Response reserve(const std::string& uuid, bool take);
  Response set_scenario(const Request& request);
  Response requests(const Request& request) const;

  mutable std::mutex mutex_;  // guards scenario_, polls_ and routed_
  Scenario scenario_;
  std::size_t polls_ = 0;          // enrolment polls answered under this scenario
  std::set<std::string> routed_;   // "METHOD path" of the routes already handed to the server
  // Last, so that it stops (and its threads stop calling the handlers) before the rest goes.
  testing_support::FakeBackOffice office_;
};

}  // namespace demo
