/*
 * Plays the store hub's ticket API over a real till core. A request that passed the fake hub's
 * gate and has no script reaches State::answer, which picks the route from path and method; the
 * route reads the query or body, calls the kitchen operation and turns its result or error into a
 * JSON answer. Test and server threads share one State, which holds the clock, the last fetch time
 * of each station and the switch for holding posts. Those fetch times decide whether a ticket that
 * needs a screen is taken.
 */
#include "tests/support/fake_hub_mode.hpp"

#include <atomic>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kitchen/hub_ticket_actions.hpp"
#include "kitchen/hub_ticket_store.hpp"
#include "kitchen/hub_ticket_sync.hpp"
#include "records/hub_requests.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/time_util.hpp"
#include "records/utf8_text.hpp"

namespace testing_support {

namespace {

using kitchen_screen::HubActor;

FakeResponse refused(int status, std::string_view code, std::string_view message) {
  return FakeResponse::json(status, nlohmann::json{{"error_code", code}, {"message", message}}.dump());
}

// Codes without a line of their own here answer 503, so a new kind of operation error shows up as
// the hub being unavailable until it is given a status.
FakeResponse error_answer(const errors::PosError& error) {
  const std::string code = error.code();
  int status = 503;
  if (code == "kitchen_ticket_unknown") status = 404;
  if (code == "kitchen_ticket_invalid") status = 422;
  if (code == "kitchen_ticket_done") status = 409;
  return refused(status, code, error.message());
}

// Tickets are already JSON texts, so they are joined as they are and not parsed again; no tickets
// give "[]".
std::string ticket_list(const std::vector<HubTicket>& tickets) {
  std::string out = "[";
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    if (i > 0) out += ',';
    out += tickets[i].to_json_text();
  }
  return out + "]";
}

FakeResponse changes_answer(const TicketChanges& changes, std::int64_t now_ms) {
  return FakeResponse::json(200, "{\"seq\":" + std::to_string(changes.seq) + ",\"tickets\":" +
                                     ticket_list(changes.tickets) + ",\"now\":" + std::to_string(now_ms) + "}");
}

// `more` is pasted behind the ticket inside the same object, so it must be empty or start with a
// comma, such as ",\"repeated\":true".
FakeResponse ticket_answer(int status, const HubTicket& ticket, std::string_view more = "") {
  return FakeResponse::json(status, "{\"ticket\":" + ticket.to_json_text() + std::string(more) + "}");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" back to its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end is copied unchanged, while "%2C"
    // becomes a comma. A "+" is not turned into a space.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The query's keys with their decoded values; a key given twice keeps its first value.
std::map<std::string, std::string> query_values(std::string_view query) {
  std::map<std::string, std::string> values;
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    const std::size_t equals = pair.find('=');
    // The pair is split before it is decoded, so an encoded "&" or "=" stays part of its key or
    // value. A key without "=" gets an empty value, and emplace leaves an earlier value of the
    // same key alone.
    values.emplace(percent_decode(pair.substr(0, equals)),
                   equals == std::string_view::npos ? std::string() : percent_decode(pair.substr(equals + 1)));
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return values;
}

// Whole signed decimals only; anything else is the default.
std::int64_t query_integer(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  if (found == values.end()) return 0;
  std::int64_t value = 0;
  const std::string& text = found->second;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must have been read: "12" gives 12 and "-3" gives -3, while "12x", "+5", an
  // empty text and a number beyond 64 bits all give 0.
  return ec == std::errc{} && end == text.data() + text.size() ? value : 0;
}

// Splits the value after it was decoded, so "a%2Cb" and "a,b" both name two stations. Empty items
// are dropped: "a,,b" gives two as well, and "," gives none, which the caller refuses.
std::vector<std::string> station_list(const std::map<std::string, std::string>& values) {
  std::vector<std::string> stations;
  const auto found = values.find("stations");
  if (found == values.end()) return stations;
  std::string_view rest = found->second;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = utf8::trim(rest.substr(0, comma));
    if (!item.empty()) stations.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return stations;
}

// Who may carry out an action, and the 403 code and message for a till that is not that one.
struct ActionRole {
  HubActor actor;
  const char* code;
  const char* message;
};

// The list of known actions. ticket_action relies on it: a word missing here ends in 404 before
// any operation runs.
std::optional<ActionRole> role_of(std::string_view action) {
  static constexpr ActionRole screen{HubActor::StationScreen, "not_station_screen",
                                     "This till is not the kitchen screen of that station."};
  if (action == "ready" || action == "bump" || action == "recall") return screen;
  if (action == "print-instead")
    return ActionRole{HubActor::Sender, "not_sender", "Only the till that sent this ticket can do this."};
  if (action == "printed")
    return ActionRole{HubActor::Printer, "not_printer", "This ticket was not handed to this till to print."};
  return std::nullopt;
}

}  // namespace

// Held by both HubMode and the handler on the hub. Routes run on the server's side while a test
// changes the clock or fetch times, hence the mutex and the atomic flag.
struct HubMode::State {
  explicit State(std::shared_ptr<till::Till> hub_till) : till(std::move(hub_till)) {}

  // The clock is called with the mutex held, so a test's clock must not call set_clock or
  // screen_fetched, which lock the same mutex.
  std::int64_t now() {
    std::lock_guard lock(mutex);
    return clock ? clock() : time_util::now_ms();
  }

  bool screen_online(const std::string& station_uuid, std::int64_t now_ms) {
    std::lock_guard lock(mutex);
    const auto found = fetched_at.find(station_uuid);
    // The limit itself still counts: a station fetched at 100000 is online at 125000 and offline
    // at 125001. A station never fetched is offline, and a fetch time ahead of now counts as
    // online.
    return found != fetched_at.end() && now_ms - found->second <= kScreenOnlineMs;
  }

  void note_fetch(const std::vector<std::string>& stations, std::int64_t now_ms) {
    std::lock_guard lock(mutex);
    for (const std::string& station : stations) fetched_at[station] = now_ms;
  }

  FakeResponse answer(const RecordedRequest& request);
  FakeResponse post_ticket(const std::string& caller, const RecordedRequest& request);
  FakeResponse screen_tickets(const std::string& caller, const RecordedRequest& request);
  FakeResponse ticket_states(const RecordedRequest& request);
  FakeResponse ticket_action(const std::string& caller, const std::string& ticket_uuid, std::string_view action,
                             const RecordedRequest& request);
  FakeResponse sync_tickets(const std::string& caller, const RecordedRequest& request);

  std::shared_ptr<till::Till> till;
  std::mutex mutex;  // guards clock and fetched_at
  std::function<std::int64_t()> clock;
  std::map<std::string, std::int64_t> fetched_at;  // station uuid -> hub time of the last screen fetch
  std::atomic<bool> holding_posts{false};
};

// The paths "states" and "sync" are compared before the general action route. A known path with
// the wrong method falls through to the 404 at the end, as "states" by POST has no second segment
// to name an action.
FakeResponse HubMode::State::answer(const RecordedRequest& request) {
  const std::string caller = request.header("x-vorlek-device").value_or("");
  constexpr std::string_view prefix = "/hub/v1/tickets";
  if (request.path == prefix) {
    // Held before the body is read or anything is stored. Ticket actions and syncs are still
    // answered, as they take other branches.
    if (request.method == "POST" && holding_posts.load()) {
      FakeResponse held;
      held.stall = FakeResponse::Stall::Head;
      return held;
    }
    if (request.method == "POST") return post_ticket(caller, request);
    if (request.method == "GET") return screen_tickets(caller, request);
  } else if (request.path == "/hub/v1/tickets/states" && request.method == "GET") {
    return ticket_states(request);
  } else if (request.path == "/hub/v1/tickets/sync" && request.method == "POST") {
    return sync_tickets(caller, request);
  } else if (request.method == "POST" && request.path.starts_with(std::string(prefix) + "/")) {
    const std::string_view rest = std::string_view(request.path).substr(prefix.size() + 1);
    const std::size_t slash = rest.find('/');
    // Exactly two segments must follow the prefix: "/hub/v1/tickets/abc/ready" leaves "abc/ready",
    // giving ticket "abc" and action "ready". One segment or three give 404. The uuid is decoded
    // after the split, so an encoded slash in it does not add a segment.
    if (slash != std::string_view::npos && rest.find('/', slash + 1) == std::string_view::npos)
      return ticket_action(caller, percent_decode(rest.substr(0, slash)), rest.substr(slash + 1), request);
  }
  return refused(404, "not_found", "No such route.");
}

FakeResponse HubMode::State::post_ticket(const std::string& caller, const RecordedRequest& request) {
  const auto post = HubTicketPost::from_json_text(request.body);
  if (!post) return refused(422, "invalid_ticket", post.error().message);
  // Read once, so that the online check and the stored ticket go by the same moment.
  const std::int64_t now_ms = now();
  const bool online = screen_online(post->station_uuid, now_ms);
  if (post->needs_screen && !online) {
    // A till that repeats a post whose answer it missed must learn that the ticket was taken, even
    // if the screen has gone since. So a known uuid answers 200 with the stored ticket, and a 409
    // means that nothing is stored under it.
    const auto known = kitchen_screen::hub_ticket(*till, post->uuid);
    if (!known) return error_answer(known.error());
    if (!*known) return refused(409, "no_screen", "No kitchen screen is showing " + post->station_name + " now.");
    return ticket_answer(200, **known, ",\"screen_online\":false,\"repeated\":true");
  }
  const auto stored = kitchen_screen::hub_store_ticket(*till, caller, *post, now_ms);
  if (!stored) return error_answer(stored.error());
  // "repeated" is the reverse of created: a first post answers 201 with false, a second one 200
  // with true.
  const std::string flags = std::string(",\"screen_online\":") + (online ? "true" : "false") +
                            ",\"repeated\":" + (stored->created ? "false" : "true");
  return ticket_answer(stored->created ? 201 : 200, stored->ticket, flags);
}

FakeResponse HubMode::State::screen_tickets(const std::string& caller, const RecordedRequest& request) {
  const auto values = query_values(request.query);
  const std::vector<std::string> stations = station_list(values);
  if (stations.empty()) return refused(422, "stations_needed", "Name the stations this screen shows.");
  // Every station is checked before any fetch is noted, so one foreign station refuses the whole
  // request and leaves none of them looking online.
  for (const std::string& station_uuid : stations) {
    const auto station = kitchen_screen::hub_station_check(*till, station_uuid);
    if (!station) return error_answer(station.error());
    if (!*station || !(*station)->shows_on_screen() || (*station)->screen_device_uuid != caller)
      return refused(403, "not_station_screen", "This till is not the kitchen screen of those stations.");
  }
  const std::int64_t now_ms = now();
  // Noted ahead of the fetch itself, so the stations count as online even when the operation below
  // fails.
  note_fetch(stations, now_ms);
  const auto changes =
      kitchen_screen::hub_screen_fetch(*till, caller, stations, query_integer(values, "since"), now_ms);
  if (!changes) return error_answer(changes.error());
  return changes_answer(*changes, now_ms);
}

FakeResponse HubMode::State::ticket_states(const RecordedRequest& request) {
  const auto changes = kitchen_screen::hub_states_since(*till, query_integer(query_values(request.query), "since"));
  if (!changes) return error_answer(changes.error());
  return changes_answer(*changes, now());
}

FakeResponse HubMode::State::ticket_action(const std::string& caller, const std::string& ticket_uuid,
                                           std::string_view action, const RecordedRequest& request) {
  // Order of refusals: unknown action 404, then the ticket lookup's own error, then 403 for the
  // wrong till, and last 422 for the body. A till without the right to act thus learns nothing
  // about its body.
  const std::optional<ActionRole> role = role_of(action);
  if (!role) return refused(404, "not_found", "No such ticket action.");
  const auto allowed = kitchen_screen::hub_ticket_for_action(*till, caller, ticket_uuid, role->actor);
  if (!allowed) return error_answer(allowed.error());
  if (!*allowed) return refused(403, role->code, role->message);

  // An empty body reads as an empty object, so whether fields may be left out is up to the
  // request's own reader.
  const std::string body = request.body.empty() ? "{}" : request.body;
  const std::int64_t now_ms = now();
  // Holds an error until an operation has run; each branch below either replaces it or returns.
  std::expected<HubTicket, errors::PosError> done = std::unexpected(errors::PosError(errors::kinds::KitchenTicketUnknown{}));
  if (action == "ready") {
    const auto read = ReadyRequest::from_json_text(body);
    if (!read) return refused(422, "invalid_request", read.error().message);
    done = kitchen_screen::hub_ready_action(*till, caller, ticket_uuid, *read, now_ms);
  } else if (action == "bump" || action == "recall") {
    const auto read = StaffRequest::from_json_text(body);
    if (!read) return refused(422, "invalid_request", read.error().message);
    done = action == "bump" ? kitchen_screen::hub_bump_action(*till, caller, ticket_uuid, *read, now_ms)
                            : kitchen_screen::hub_recall_action(*till, caller, ticket_uuid, *read, now_ms);
  } else if (action == "print-instead") {
    const auto read = PrintInsteadRequest::from_json_text(body);
    if (!read) return refused(422, "invalid_request", read.error().message);
    done = kitchen_screen::hub_print_instead_action(*till, caller, ticket_uuid, *read, now_ms);
  } else {
    // What remains is "printed", since role_of let no other word through; its body is not read. An
    // action added there needs its own branch above this one.
    done = kitchen_screen::hub_printed_action(*till, caller, ticket_uuid, now_ms);
  }
  if (!done) return error_answer(done.error());
  return ticket_answer(200, *done);
}

FakeResponse HubMode::State::sync_tickets(const std::string& caller, const RecordedRequest& request) {
  const auto read = TicketSyncRequest::from_json_text(request.body);
  if (!read) return refused(422, "invalid_request", read.error().message);
  const auto changed = kitchen_screen::hub_apply_sync(*till, caller, *read, now());
  if (!changed) return error_answer(changed.error());
  return FakeResponse::json(200, "{\"tickets\":" + ticket_list(*changed) + "}");
}

HubMode::HubMode(FakeHub& hub, std::shared_ptr<till::Till> hub_till)
    : state_(std::make_shared<State>(std::move(hub_till))) {
  // The handler takes its own reference to the state and not `this`, so requests can still be
  // answered after the HubMode is gone.
  hub.otherwise([state = state_](const RecordedRequest& request) { return state->answer(request); });
}

void HubMode::set_clock(std::function<std::int64_t()> clock) {
  std::lock_guard lock(state_->mutex);
  state_->clock = std::move(clock);
}

// Affects posts that arrive from now on; one already held was given a stalled answer and does not
// get a reply when this is turned off.
void HubMode::hold_posts(bool hold) { state_->holding_posts.store(hold); }

// Overwrites the last fetch time even with an earlier one, so a test can also take a screen
// offline by giving a time more than kScreenOnlineMs back.
void HubMode::screen_fetched(const std::string& station_uuid, std::int64_t at_ms) {
  std::lock_guard lock(state_->mutex);
  state_->fetched_at[station_uuid] = at_ms;
}

}  // namespace testing_support
