/*
 * Answers three requests about hub tickets: storing a posted one, applying a sync and running one
 * action on a ticket. Each route refuses a request without a caller, reads its input, then awaits
 * a lambda handed to `state.blocking`. The result comes back in layers: an outer error means the
 * run itself failed and gives a 500, an inner one is the store's own PosError. A sequence number
 * is published on `state.signal` only after the store step has returned, so a poll is not woken
 * before the change it should read has been made.
 */
#include "hub/routes.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "kitchen/hub_ticket_actions.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "kitchen/hub_ticket_sync.hpp"
#include "records/hub_requests.hpp"

namespace server {

namespace {

using kitchen_screen::HubActor;

enum class Action { Ready, Bump, Recall, PrintInstead, Printed };

// The match is exact and case-sensitive: "print-instead" is known, "Print-Instead" gives nullopt,
// which `ticket_action` answers with 404 before any store step runs.
std::optional<Action> action_named(std::string_view word) {
  if (word == "ready") return Action::Ready;
  if (word == "bump") return Action::Bump;
  if (word == "recall") return Action::Recall;
  if (word == "print-instead") return Action::PrintInstead;
  if (word == "printed") return Action::Printed;
  return std::nullopt;
}

// Gives the role the caller must hold, which `ticket_action` has checked before `perform` runs. A
// new Action needs a case here and in `perform`: here it would fall through to StationScreen,
// there it would leave `step` empty, and an empty std::function throws when called.
HubActor role_of(Action action) {
  switch (action) {
    case Action::Ready:
    case Action::Bump:
    case Action::Recall: return HubActor::StationScreen;
    case Action::PrintInstead: return HubActor::Sender;
    case Action::Printed: return HubActor::Printer;
  }
  return HubActor::StationScreen;
}

Answer ticket_answer(const HubTicket& ticket) { return json_response(nlohmann::json{{"ticket", ticket.to_json()}}); }

// The answer of a post: 201 when this request stored the ticket, 200 when the hub held it already.
Answer posted_ticket_answer(const HubTicket& ticket, bool screen_online, bool stored_now) {
  return json_response(
      nlohmann::json{{"ticket", ticket.to_json()}, {"screen_online", screen_online}, {"repeated", !stored_now}},
      stored_now ? 201 : 200);
}

// Reads the action's body (an empty one as "{}") and runs its store step.
boost::asio::awaitable<Answer> perform(HubServerState& state, const std::string& caller, const std::string& uuid,
                                       Action action, std::string_view body_text) {
  const std::string_view body = body_text.empty() ? std::string_view("{}") : body_text;
  // Read once before the work is handed over, so the store step gets the time of the request and
  // not the time at which it came to run.
  const std::int64_t now = state.now_ms();
  std::function<std::expected<HubTicket, errors::PosError>()> step;
  switch (action) {
    case Action::Ready: {
      auto request = ReadyRequest::from_json_text(body);
      if (!request) co_return invalid_body_response(request.error());
      // The step owns its strings and the parsed request, so it does not depend on references held
      // by this coroutine while it runs elsewhere.
      step = [till = state.till, caller, uuid, request = std::move(*request), now] {
        return kitchen_screen::hub_ready_action(*till, caller, uuid, request, now);
      };
      break;
    }
    case Action::Bump:
    case Action::Recall: {
      auto request = StaffRequest::from_json_text(body);
      if (!request) co_return invalid_body_response(request.error());
      // Bump and recall share one body type; the flag captured here picks the store function when
      // the step runs.
      step = [till = state.till, caller, uuid, bump = action == Action::Bump, request = std::move(*request), now] {
        return bump ? kitchen_screen::hub_bump_action(*till, caller, uuid, request, now)
                    : kitchen_screen::hub_recall_action(*till, caller, uuid, request, now);
      };
      break;
    }
    case Action::PrintInstead: {
      auto request = PrintInsteadRequest::from_json_text(body);
      if (!request) co_return invalid_body_response(request.error());
      step = [till = state.till, caller, uuid, request = std::move(*request), now] {
        return kitchen_screen::hub_print_instead_action(*till, caller, uuid, request, now);
      };
      break;
    }
    case Action::Printed:
      step = [till = state.till, caller, uuid, now] {
        return kitchen_screen::hub_printed_action(*till, caller, uuid, now);
      };
      break;
  }
  // `done` is the outcome of the run, `*done` that of the store step and `**done` the ticket, so
  // the two tests must come in this order before the ticket is touched.
  auto done = co_await state.blocking.run(std::move(step));
  if (!done) co_return error_response(500, "hub_error", done.error().text);
  if (!*done) co_return pos_error_response(done->error());
  const HubTicket& ticket = **done;
  // Published after every successful action, whereas `post_ticket` publishes only when it created
  // the ticket.
  state.signal.publish(ticket.seq);
  co_return ticket_answer(ticket);
}

}  // namespace

boost::asio::awaitable<Answer> post_ticket(HubServerState& state, const Request& request) {
  if (!request.caller) co_return missing_caller();
  const std::string caller = request.caller->device_uuid;
  auto read = HubTicketPost::from_json_text(request.body);
  if (!read) co_return error_response(422, "invalid_ticket", read.error().message);
  const HubTicketPost& post = *read;
  // Asked once, so the decision to store and the `screen_online` in the answer agree even if the
  // screen goes away while the store step runs.
  const bool watched = state.presence.is_watched(post.station_uuid);

  // Only a ticket that needs a screen and has none skips the store. With `needs_screen` false and
  // nobody watching, a new ticket is still stored and answered 201 with `screen_online` false.
  if (!post.needs_screen || watched) {
    auto store = [till = state.till, caller, post, now = state.now_ms()] {
      return kitchen_screen::hub_store_ticket(*till, caller, post, now);
    };
    auto stored = co_await state.blocking.run(std::move(store));
    if (!stored) co_return error_response(500, "hub_error", stored.error().text);
    if (!*stored) co_return pos_error_response(stored->error());
    const kitchen_screen::StoredHubTicket& kept = **stored;
    // A repeated post finds the ticket already held, so there is nothing new to wake polls for.
    if (kept.created) state.signal.publish(kept.ticket.seq);
    co_return posted_ticket_answer(kept.ticket, watched, kept.created);
  }

  // A sender may repeat a post that was stored while a screen was still watching. Looking the uuid
  // up first gives that repeat its ticket with a 200; only a ticket the hub does not hold is
  // refused with 409.
  auto find = [till = state.till, uuid = post.uuid] { return kitchen_screen::hub_ticket(*till, uuid); };
  auto held = co_await state.blocking.run(std::move(find));
  if (!held) co_return error_response(500, "hub_error", held.error().text);
  if (!*held) co_return pos_error_response(held->error());
  if (**held) co_return posted_ticket_answer(***held, false, false);
  co_return error_response(409, "no_screen", "No kitchen screen is showing " + post.station_name + " now.");
}

boost::asio::awaitable<Answer> sync_tickets(HubServerState& state, const Request& request) {
  if (!request.caller) co_return missing_caller();
  auto read = TicketSyncRequest::from_json_text(request.body);
  if (!read) co_return invalid_body_response(read.error());
  auto apply = [till = state.till, caller = request.caller->device_uuid, sync = std::move(*read), now = state.now_ms()] {
    return kitchen_screen::hub_apply_sync(*till, caller, sync, now);
  };
  auto changed = co_await state.blocking.run(std::move(apply));
  if (!changed) co_return error_response(500, "hub_error", changed.error().text);
  if (!*changed) co_return pos_error_response(changed->error());
  const std::vector<HubTicket>& tickets = **changed;
  // One publication covers the whole batch: tickets with sequence numbers 7, 9 and 8 publish 9.
  // The empty case must be skipped, because `std::ranges::max` needs at least one element.
  if (!tickets.empty())
    state.signal.publish(std::ranges::max(tickets, {}, &HubTicket::seq).seq);
  co_return json_response(nlohmann::json{{"tickets", ticket_list(tickets)}});
}

// The order decides which error a caller sees: an unknown action word gives 404, then the role is
// checked in a store step of its own, and only then does `perform` parse the body. A caller
// without the role therefore learns nothing about whether its body was valid.
boost::asio::awaitable<Answer> ticket_action(HubServerState& state, const Request& request, std::string_view uuid,
                                             std::string_view action_word) {
  if (!request.caller) co_return missing_caller();
  const auto action = action_named(action_word);
  if (!action) co_return error_response(404, "not_found", "No such ticket action.");
  const std::string caller = request.caller->device_uuid;
  const HubActor role = role_of(*action);
  // Copied out of the view, because the text is used again after the coroutine has been suspended.
  const std::string ticket_uuid(uuid);
  auto check = [till = state.till, caller, ticket_uuid, role] {
    return kitchen_screen::hub_ticket_for_action(*till, caller, ticket_uuid, role);
  };
  auto allowed = co_await state.blocking.run(std::move(check));
  if (!allowed) co_return error_response(500, "hub_error", allowed.error().text);
  if (!*allowed) co_return pos_error_response(allowed->error());
  if (!**allowed) co_return forbidden_response(role);
  // "printed" takes no input, so whatever body came with it is passed on as empty and not parsed.
  co_return co_await perform(state, caller, ticket_uuid, *action,
                             *action == Action::Printed ? std::string_view() : std::string_view(request.body));
}

}  // namespace server
