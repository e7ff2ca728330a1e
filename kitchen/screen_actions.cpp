/*
 * Checks the session first, then hands the hub a path made of the ticket uuid and an action word,
 * with a JSON body naming the staff member. Bump and recall share one helper, while ready builds a
 * larger body of its own. All of them return the hub's ticket or the first error met.
 */
#include "kitchen/screen_actions.hpp"

#include <nlohmann/json.hpp>

#include "kitchen/hub_requests.hpp"
#include "kitchen/screen_session.hpp"
#include "records/hub_requests.hpp"
#include "records/try.hpp"

namespace kitchen_screen {

namespace {

std::expected<HubTicket, errors::PosError> staff_action(till::Till& till, const auth::Session& session,
                                                        std::string_view ticket_uuid, std::string_view action) {
  // The request is signed from the session that the check returns, not from the caller's argument,
  // so the name and uuid are those the till itself holds.
  VORLEK_TRY(const ScreenSession screen, require_screen_session(till, session));
  const StaffRequest request{screen.session.staff_name, screen.session.staff_uuid};
  return ticket_action(till, *screen.device, ticket_path(ticket_uuid, action),
                       request.to_json());
}

}  // namespace

std::expected<HubTicket, errors::PosError> kitchen_ready(till::Till& till, const auth::Session& session,
                                                         std::string_view ticket_uuid,
                                                         const std::optional<std::vector<std::string>>& line_uuids,
                                                         bool ready) {
  VORLEK_TRY(const ScreenSession screen, require_screen_session(till, session));
  // An absent line list is passed on as absent, not replaced by a list of lines. With ready false
  // the same request takes the mark back.
  const ReadyRequest request{line_uuids, ready, screen.session.staff_name, screen.session.staff_uuid};
  return ticket_action(till, *screen.device, ticket_path(ticket_uuid, "ready"),
                       request.to_json());
}

std::expected<HubTicket, errors::PosError> kitchen_bump(till::Till& till, const auth::Session& session,
                                                        std::string_view ticket_uuid) {
  return staff_action(till, session, ticket_uuid, "bump");
}

std::expected<HubTicket, errors::PosError> kitchen_recall(till::Till& till, const auth::Session& session,
                                                          std::string_view ticket_uuid) {
  return staff_action(till, session, ticket_uuid, "recall");
}

}  // namespace kitchen_screen
