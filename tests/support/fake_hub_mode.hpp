#pragma once
// The fake hub as a store hub: its ticket routes without a script run the hub's own kitchen operations
// on a till core of their own (a second device folder) and answer as the hub server does, except that a
// poll is answered at once instead of being held. The caller is the signed "x-vorlek-device".
// `hold_posts` makes the hub keep ticket posts unanswered.
//
//   POST /hub/v1/tickets                  201 or 200 {"ticket", "screen_online", "repeated"}; with
//                                         "needs_screen" and no screen fetch of the station within
//                                         25000 ms: the stored ticket (200) or 409 "no_screen"
//   GET  /hub/v1/tickets?stations=&since= {"seq", "tickets", "now"}; 422 "stations_needed",
//                                         403 "not_station_screen"; notes each station's fetch time
//   GET  /hub/v1/tickets/states?since=    {"seq", "tickets", "now"}
//   POST /hub/v1/tickets/{uuid}/{action}  {"ticket"}; 404 "not_found" for another word, 403
//                                         "not_station_screen", "not_sender" or "not_printer",
//                                         422 "invalid_request" for a body that does not read
//   POST /hub/v1/tickets/sync             {"tickets": [changed]}; 422 "invalid_request"
//
// An operation's error answers 404 (kitchen_ticket_unknown), 422 (kitchen_ticket_invalid), 409
// (kitchen_ticket_done) or 503, with {"error_code", "message"}.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/till_gate.hpp"
#include "tests/support/fake_hub.hpp"

namespace testing_support {

// A screen that fetched a station this long ago or less counts as online.
inline constexpr std::int64_t kScreenOnlineMs = 25'000;

class HubMode {
 public:
  // Serves `hub`'s unscripted routes from `hub_till`, whose device is open and holds the branch's
  // stations. Scripted routes keep their scripts.
  HubMode(FakeHub& hub, std::shared_ptr<till::Till> hub_till);

  // The hub's clock from now on (the system clock at first): every operation's time and "now".
  void set_clock(std::function<std::int64_t()> clock);
  // As if a kitchen screen had fetched the station at `at_ms`, hub time.
  void screen_fetched(const std::string& station_uuid, std::int64_t at_ms);
  // While held, a posted ticket gets no answer: the hub keeps the request open and stores nothing.
  void hold_posts(bool hold);

 private:
  struct State;
  // Shared with the hub's handler, which may outlive this.
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
