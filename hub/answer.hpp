#pragma once
// What the hub answers: a status with a compact JSON body (objects' keys in byte order), the one error form
// {"error_code", "message"} with its builders, and the empty answers of the router.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "records/json_reader.hpp"

namespace server {

struct Answer {
  unsigned status = 200;
  std::string body{};
  std::string content_type{};  // none with an empty body
  std::string allow{};         // the Allow header of a 405
  // Send nothing and close: the connection is being cut while the request waited.
  bool abandon = false;
  unsigned retry_after = 0;  // seconds; sent as Retry-After when set
  // The signed-request layer refused the request's signing (missing, forged, stale, replayed, or of a device
  // that is no till of the branch): counted against its connection.
  bool refused_caller = false;
};

inline constexpr std::string_view JSON_TYPE = "application/json";
inline constexpr std::string_view TEXT_TYPE = "text/plain; charset=utf-8";

// The value written compactly; an object built as a JSON value has its keys in byte order.
Answer json_response(const nlohmann::json& value, unsigned status = 200);

// A list of tickets in its order, each as the hub writes it.
nlohmann::json ticket_list(const std::vector<HubTicket>& tickets);

// {"error_code": code, "message": message}. Every error answer of the hub is built here.
Answer error_response(unsigned status, std::string_view code, std::string_view message);

// The error's code and message; 404 kitchen_ticket_unknown, 422 kitchen_ticket_invalid, 409
// kitchen_ticket_done, 503 for every other code.
Answer pos_error_response(const errors::PosError& error);

// 403 for the role the caller lacks: not_station_screen, not_sender or not_printer.
Answer forbidden_response(kitchen_screen::HubActor role);

// 422 "invalid_request" with the reader's description, which ends with its position.
Answer invalid_body_response(const json::Error& error);

// A status with no body: the router's 404, and its 405 with the path's methods.
Answer empty_response(unsigned status);
Answer method_not_allowed(std::string_view allow);

// Nothing is sent; the connection closes.
Answer abandoned();

// 503 "busy" with Retry-After: no room for the request now, as other peers hold what the hub may hold.
Answer no_room_response();

// A plain-text refusal of the HTTP layer (a query that does not read, a missing caller).
Answer text_response(unsigned status, std::string text);

}  // namespace server
