/*
 * Builds the Answer values the hub sends, without doing any I/O itself. The error builders funnel
 * through error_response, and that through json_response, so the error shape and the content type
 * are each set in one place. Answers without a body are filled in directly and leave the content
 * type empty.
 */
#include "hub/answer.hpp"

#include <utility>

namespace server {

Answer json_response(const nlohmann::json& value, unsigned status) {
  // dump() with its default settings throws on a string that is not valid UTF-8, so text must be
  // UTF-8 by the time it gets here.
  return Answer{.status = status, .body = value.dump(), .content_type = std::string(JSON_TYPE)};
}

nlohmann::json ticket_list(const std::vector<HubTicket>& tickets) {
  // Made an array explicitly: a default json value is null, and no tickets would then be written
  // as null instead of [].
  nlohmann::json list = nlohmann::json::array();
  for (const HubTicket& ticket : tickets) list.push_back(ticket.to_json());
  return list;
}

Answer error_response(unsigned status, std::string_view code, std::string_view message) {
  return json_response(nlohmann::json{{"error_code", code}, {"message", message}}, status);
}

Answer pos_error_response(const errors::PosError& error) {
  const std::string code = error.code();
  // The fallback for codes not named below, so a new error code answers 503 until it gets a branch
  // here.
  unsigned status = 503;
  if (code == "kitchen_ticket_unknown")
    status = 404;
  else if (code == "kitchen_ticket_invalid")
    status = 422;
  else if (code == "kitchen_ticket_done")
    status = 409;
  return error_response(status, code, error.message());
}

Answer forbidden_response(kitchen_screen::HubActor role) {
  switch (role) {
    case kitchen_screen::HubActor::StationScreen:
      return error_response(403, "not_station_screen", "This till is not the kitchen screen of that station.");
    case kitchen_screen::HubActor::Sender:
      return error_response(403, "not_sender", "Only the till that sent this ticket can do this.");
    case kitchen_screen::HubActor::Printer:
      return error_response(403, "not_printer", "This ticket was not handed to this till to print.");
  }
  // Reached only by a value that none of the cases names, as each case returns.
  return error_response(403, "forbidden", "forbidden");
}

Answer invalid_body_response(const json::Error& error) { return error_response(422, "invalid_request", error.message); }

Answer empty_response(unsigned status) { return Answer{.status = status}; }

Answer method_not_allowed(std::string_view allow) { return Answer{.status = 405, .allow = std::string(allow)}; }

// 0 is no HTTP status; the abandon flag is what tells the sender to close without writing.
Answer abandoned() { return Answer{.status = 0, .abandon = true}; }

Answer no_room_response() {
  // Room comes back as requests end, within a second or so for the tills' own.
  constexpr unsigned RETRY_AFTER_SECONDS = 1;
  Answer answer = error_response(503, "busy", "The hub is busy; try again shortly.");
  answer.retry_after = RETRY_AFTER_SECONDS;
  return answer;
}

Answer text_response(unsigned status, std::string text) {
  return Answer{.status = status, .body = std::move(text), .content_type = std::string(TEXT_TYPE)};
}

}  // namespace server
