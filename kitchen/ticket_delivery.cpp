/*
 * Makes one attempt to bring a kitchen ticket to the screen and stores how it ended. An attempt
 * claims the ticket, reads its facts in one go, talks to the hub outside of these transactions,
 * and turns the result into a single outcome value. That outcome is then written in one
 * transaction, and printing and events follow the commit. A failed post can end in a later retry,
 * in paper here or at another till, or in giving up, depending on the station's output and the
 * ticket's age.
 */
#include "kitchen/ticket_delivery.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/error_kinds_restaurant.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "db/ticket_printing.hpp"
#include "kitchen/hub_requests.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/ticket_form.hpp"
#include "records/ids.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/kitchen_text.hpp"

namespace kitchen_screen {

namespace {

using errors::PosError;
using repo::kitchen_screen::TicketScreenState;
using repo::restaurant::TabTicketRecord;

// What an attempt reads before it talks to the hub.
struct AttemptFacts {
  // Empty when no screen state is stored for the ticket; the attempt then ends as not_shown.
  std::optional<TicketScreenState> state;
  // The ticket in the form the hub takes. Empty ends the attempt in the same way as a missing
  // state.
  std::optional<HubTicketPost> post;
  TabTicketRecord ticket;
  // Stays false for a dismissed ticket too, so a dismissal stops delivery just as a closed bill
  // does.
  bool bill_open = false;
  // Of a VOID: an earlier ticket carrying one of its dishes still waits for the screen, or went to paper.
  bool earlier_waiting = false;
  // Both flags can be set at once by different tickets; waiting is then looked at first.
  bool earlier_printed_instead = false;
};

// Decides whether a VOID depends on another ticket of the bill: that ticket must be no VOID
// itself, have a station that fits, and share at least one dish line.
bool carries_voided_dish(const TabTicketRecord& earlier, const TabTicketRecord& voiding,
                         const std::vector<std::string>& voided_lines) {
  if (earlier.kind == "void" || !earlier.station_uuid) return false;
  // A VOID without a station matches tickets of any station. With one, the same dish at another
  // station does not count.
  if (voiding.station_uuid && *earlier.station_uuid != *voiding.station_uuid) return false;
  // Lines are compared by uuid, and lines without one never match. If the VOID holds lines A and
  // B, a ticket with B and C matches through B.
  return std::ranges::any_of(earlier.lines, [&](const TicketLine& line) {
    return line.line_uuid && std::ranges::find(voided_lines, *line.line_uuid) != voided_lines.end();
  });
}

// Goes through the tickets of the whole bill. The VOID being delivered cannot match itself,
// because tickets of kind void are ruled out.
std::expected<void, PosError> read_earlier_tickets(db::Connection& conn, AttemptFacts& facts) {
  std::vector<std::string> voided_lines;
  for (const TicketLine& line : facts.ticket.lines)
    if (line.line_uuid) voided_lines.push_back(*line.line_uuid);
  VORLEK_TRY_AS(const auto tickets, repo::restaurant::tab_tickets(conn, facts.ticket.sale_uuid), errors::from_db);
  for (const TabTicketRecord& earlier : tickets) {
    if (!carries_voided_dish(earlier, facts.ticket, voided_lines)) continue;
    VORLEK_TRY_AS(const auto state, repo::kitchen_screen::screen_state(conn, earlier.uuid), errors::from_db);
    // A ticket without a screen state has nothing to wait for on the screen and sets no flag.
    if (!state) continue;
    if (state->state == "waiting") facts.earlier_waiting = true;
    if (state->state == "printed_instead") facts.earlier_printed_instead = true;
  }
  return {};
}

// Collects what the decision needs inside one read, so that no database read stays open while the
// hub is asked. Only a ticket missing from the store is an error here; an empty state or post is
// left for the caller to handle.
std::expected<AttemptFacts, PosError> read_facts(db::Connection& conn, std::string_view ticket_uuid) {
  AttemptFacts facts;
  VORLEK_TRY_AS(facts.state, repo::kitchen_screen::screen_state(conn, ticket_uuid), errors::from_db);
  // False for a station that prints as well, and for a ticket without a screen state.
  const bool needs_screen = facts.state && facts.state->output == "screen";
  VORLEK_TRY(facts.post, hub_ticket_post(conn, ticket_uuid, needs_screen));
  VORLEK_TRY_AS(auto ticket, repo::restaurant::tab_ticket(conn, ticket_uuid), errors::from_db);
  if (!ticket) return std::unexpected(PosError(errors::kinds::TicketNotFound{}));
  facts.ticket = std::move(*ticket);
  // The bill of a dismissed ticket is not looked up, which leaves bill_open false.
  if (!facts.ticket.dismissed_at) {
    VORLEK_TRY_AS(const auto bill, repo::restaurant::tab(conn, facts.ticket.sale_uuid), errors::from_db);
    facts.bill_open = bill && bill->status == "open";
  }
  if (facts.ticket.kind == "void") {
    VORLEK_TRY_VOID(read_earlier_tickets(conn, facts));
  }
  return facts;
}

// Cuts the message to 255 characters before it goes into an outcome.
std::string failure_text(const PosError& error) {
  return kitchen_ops::truncate_chars(error.message(), DELIVERY_ERROR_CHARS);
}

// The deadline itself still counts as in time: with 120000, an age of 120000 is tried again and
// 120001 gives up. A missing error becomes an empty text when giving up.
DeliveryOutcome retry_until(std::int64_t age, std::int64_t deadline, std::optional<std::string> error) {
  if (age <= deadline) return delivery::RetryLater{std::move(error)};
  return delivery::GaveUp{std::move(error).value_or("")};
}

// A client that cannot be set up and a post that fails come back the same way, so callers treat
// both as a failed delivery.
std::expected<void, PosError> post_once(till::Till& till, till::OpenTill& device, const HubTicketPost& post,
                                        std::chrono::milliseconds limit) {
  VORLEK_TRY(host::HubClient client, hub_client(till, device));
  VORLEK_TRY_VOID(post_ticket(post.to_json(), limit, std::move(client)));
  return {};
}

// The ticket goes to the till that prints its station: the hub keeps it for that device, off the screens.
DeliveryOutcome hand_over(till::Till& till, till::OpenTill& device, HubTicketPost post, const std::string& printer,
                          std::optional<std::string> first_error, std::int64_t age,
                          std::chrono::milliseconds limit) {
  // The post is taken by value, so these changes stay in this copy and the caller's post keeps its
  // own fields for the writes and events.
  post.print_device_uuid = printer;
  post.needs_screen = false;
  auto handed = post_once(till, device, post, limit);
  // The error kept is the one that led to the handover, if any. When the handover itself fails,
  // its own error takes that place.
  if (handed) return delivery::PrintingElsewhere{std::move(first_error)};
  return retry_until(age, SCREEN_DEADLINE_MS, failure_text(handed.error()));
}

// A VOID whose dishes went to paper follows them there, without asking the screen first.
std::expected<DeliveryOutcome, PosError> void_to_paper(till::Till& till, till::OpenTill& device,
                                                       const HubTicketPost& post, std::int64_t age,
                                                       std::chrono::milliseconds limit) {
  // The route tells whether the ticket is already on paper, can be printed by this till, or
  // belongs to another one.
  VORLEK_TRY(const TicketRoute route, ::database::read_ticket_route(device.db, post.uuid, post.station_uuid));
  if (std::holds_alternative<AlreadyPrinted>(route)) return delivery::PrintedBefore{};
  if (const auto* here = std::get_if<PrintHere>(&route)) return delivery::PrintingHere{here->payload, std::nullopt};
  if (const auto* elsewhere = std::get_if<PrintElsewhere>(&route))
    return hand_over(till, device, post, elsewhere->device_uuid, std::nullopt, age, limit);
  return delivery::RetryLater{};
}

// Picks the way on after the hub did not take the ticket. The error text travels with the outcome,
// so the stored state can tell why the ticket went to paper or waits.
std::expected<DeliveryOutcome, PosError> after_failed_post(till::Till& till, till::OpenTill& device,
                                                           const HubTicketPost& post, const std::string& output,
                                                           const PosError& error, std::int64_t age,
                                                           std::chrono::milliseconds limit) {
  std::string text = failure_text(error);
  // Such a ticket is printed anyway, so no paper route is searched; it is just offered again for
  // up to two minutes after sending.
  if (output != "screen") return retry_until(age, BOTH_DEADLINE_MS, std::move(text));
  VORLEK_TRY(const TicketRoute route, ::database::read_ticket_route(device.db, post.uuid, post.station_uuid));
  if (std::holds_alternative<AlreadyPrinted>(route)) return delivery::PrintedBefore{std::move(text)};
  if (const auto* here = std::get_if<PrintHere>(&route)) return delivery::PrintingHere{here->payload, std::move(text)};
  if (const auto* elsewhere = std::get_if<PrintElsewhere>(&route)) {
    // Only a hub that answered (or showed another certificate) hands the ticket on; an unreachable one
    // could not take it for the printing till either.
    if (error.is<errors::kinds::HubRefused>())
      return hand_over(till, device, post, elsewhere->device_uuid, std::move(text), age, limit);
  }
  // Reached when no route applies, or when another till prints but the hub did not refuse. The
  // limit of 43200000 ms is twelve hours after sending.
  return retry_until(age, SCREEN_DEADLINE_MS, std::move(text));
}

// The order of the checks matters: a closed bill ends the attempt before any request, and a VOID
// waits for its dishes before it is posted, since it could otherwise reach the screen ahead of
// them.
std::expected<DeliveryOutcome, PosError> decide(till::Till& till, till::OpenTill& device, const AttemptFacts& facts,
                                                std::chrono::milliseconds limit, std::int64_t now_ms) {
  const HubTicketPost& post = *facts.post;
  const std::string& output = facts.state->output;
  // Counted from the sending of the ticket, not from the first attempt, so time spent waiting uses
  // up the deadline as well.
  const std::int64_t age = now_ms - facts.ticket.sent_at;
  if (!facts.bill_open) return delivery::BillClosed{};
  if (facts.earlier_waiting) return delivery::WaitForEarlierTicket{};
  // Only for screen-only stations. Where the output is another one, the VOID is still posted to
  // the screen.
  if (facts.earlier_printed_instead && output == "screen") return void_to_paper(till, device, post, age, limit);
  auto posted = post_once(till, device, post, limit);
  if (posted) return delivery::Shown{};
  return after_failed_post(till, device, post, output, posted.error(), age, limit);
}

// The view points into the outcome's own string, so the outcome must live until the store call is
// done.
std::optional<std::string_view> text_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The writes of an outcome, inside the caller's transaction.
std::expected<void, db::DbError> write_outcome(db::Connection& conn, std::string_view ticket_uuid,
                                               const HubTicketPost& post, const DeliveryOutcome& outcome,
                                               std::int64_t now_ms) {
  namespace store = repo::kitchen_screen;
  // Shared by the outcomes that count as an attempt. Of these, only a retry passes a next time;
  // the others leave it empty.
  const auto attempt = [&](std::string_view state, std::optional<std::string_view> error,
                           std::optional<std::int64_t> next) {
    return store::record_screen_attempt(conn, ticket_uuid, state, error, next, now_ms);
  };
  // Used just for the two outcomes in which the hub accepted the post, so that the place last sent
  // is one the hub was given.
  const auto sent_place = [&] { return store::record_sent_place(conn, ticket_uuid, post.place, post.sale_uuid, false); };
  return std::visit(
      [&](const auto& o) -> std::expected<void, db::DbError> {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, delivery::Shown>) {
          if (auto r = attempt("shown", std::nullopt, std::nullopt); !r) return r;
          return sent_place();
        } else if constexpr (std::is_same_v<O, delivery::PrintedBefore>) {
          return attempt("printed_instead", text_of(o.error), std::nullopt);
        } else if constexpr (std::is_same_v<O, delivery::PrintingHere>) {
          const std::vector<std::uint8_t> bytes(o.payload.begin(), o.payload.end());
          // The printer bytes are stored in the same transaction as the state, because the print
          // after the commit is started with the ticket's uuid alone.
          if (auto r = store::set_ticket_payload(conn, ticket_uuid, bytes, now_ms); !r) return r;
          return attempt("printed_instead", text_of(o.error), std::nullopt);
        } else if constexpr (std::is_same_v<O, delivery::PrintingElsewhere>) {
          if (auto r = attempt("printed_instead", text_of(o.error), std::nullopt); !r) return r;
          return sent_place();
        } else if constexpr (std::is_same_v<O, delivery::RetryLater>) {
          // At 10000 the next attempt is set to 15000.
          return attempt("waiting", text_of(o.error), now_ms + RETRY_AFTER_MS);
        } else if constexpr (std::is_same_v<O, delivery::GaveUp>) {
          return attempt("not_shown", o.error, std::nullopt);
        } else if constexpr (std::is_same_v<O, delivery::BillClosed>) {
          return attempt("not_shown", BILL_CLOSED, std::nullopt);
        } else {
          // Takes the wait for an earlier ticket: the send is moved by one second and no attempt
          // is recorded through the helper above. A new outcome type without its own branch would
          // also end up here.
          return store::reschedule_screen_send(conn, ticket_uuid, now_ms + WAIT_FOR_EARLIER_MS, now_ms);
        }
      },
      outcome);
}

// The last flag tells the two cases apart: true when paper takes over, false when the ticket is
// still waiting for a screen.
void emit_missed(till::Till& till, const HubTicketPost& post, bool printed_instead) {
  till.events.emit(events::TillEvent(
      events::kinds::KitchenScreenMissed{post.uuid, post.station_name, post.place, printed_instead}));
}

void emit_tabs_changed(till::Till& till) { till.events.emit(events::TillEvent(events::kinds::TabsChanged{})); }

}  // namespace

std::expected<void, PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                             std::chrono::milliseconds limit) {
  return deliver_ticket(till, ticket_uuid, limit, time_util::now_ms());
}

// The claim, the read and the final write are separate transactions, with the hub requests between
// them. Hub failures become outcomes, while errors of the till or the store are returned.
std::expected<void, PosError> deliver_ticket(till::Till& till, std::string_view ticket_uuid,
                                             std::chrono::milliseconds limit, std::int64_t now_ms) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  ::database::Database& database = device->db;
  // A fresh uuid for each call marks this attempt as the holder of the ticket.
  const std::string claim = ids::new_uuid();
  // Committed before the requests start, so that a second attempt can see the claim while this one
  // waits for the hub.
  VORLEK_TRY(const bool claimed, database.write([&](db::Connection& conn) -> std::expected<bool, PosError> {
    VORLEK_TRY_AS(const bool taken, repo::kitchen_screen::claim_screen_send(conn, ticket_uuid, claim, now_ms),
                  errors::from_db);
    return taken;
  }));
  // Not getting the claim is no error: there is nothing to do for this call.
  if (!claimed) return {};

  VORLEK_TRY(const AttemptFacts facts,
             database.read([&](db::Connection& conn) { return read_facts(conn, ticket_uuid); }));
  // Nothing can be posted without these two, so the ticket is closed with the no-station text and
  // no next time. No event is raised on this path.
  if (!facts.state || !facts.post) {
    return database.write([&](db::Connection& conn) -> std::expected<void, PosError> {
      VORLEK_TRY_VOID_AS(repo::kitchen_screen::record_screen_attempt(conn, ticket_uuid, "not_shown", NO_STATION,
                                                                     std::nullopt, now_ms),
                         errors::from_db);
      return {};
    });
  }
  VORLEK_TRY(const DeliveryOutcome outcome, decide(till, *device, facts, limit, now_ms));
  return record_delivery(till, *device, ticket_uuid, *facts.state, *facts.post, outcome, now_ms);
}

// The write comes first, and a failure there returns before any event or print. What is announced
// depends on the outcome and on whether the station has a screen only.
std::expected<void, PosError> record_delivery(till::Till& till, till::OpenTill& device, std::string_view ticket_uuid,
                                              const TicketScreenState& state, const HubTicketPost& post,
                                              const DeliveryOutcome& outcome, std::int64_t now_ms) {
  VORLEK_TRY_VOID(device.db.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(write_outcome(conn, ticket_uuid, post, outcome, now_ms), errors::from_db);
    return {};
  }));

  const bool screen_only = state.output == "screen";
  // Nothing visible changed, so a VOID that waits second after second stays silent.
  if (std::holds_alternative<delivery::WaitForEarlierTicket>(outcome)) return {};
  if (std::holds_alternative<delivery::PrintingHere>(outcome)) {
    if (screen_only) emit_missed(till, post, true);
    // Needs the printer bytes committed above.
    kitchen_ops::print_ticket(till, ticket_uuid, now_ms);
  } else if (std::holds_alternative<delivery::PrintingElsewhere>(outcome)) {
    emit_missed(till, post, true);
  } else if (std::holds_alternative<delivery::RetryLater>(outcome)) {
    // Only the first failure is announced; the retries every few seconds are not.
    if (screen_only && state.attempts == 0) emit_missed(till, post, false);
  } else if (std::holds_alternative<delivery::GaveUp>(outcome)) {
    // With a station that also prints, giving up on the screen raises no such event, as the ticket
    // has its paper.
    if (screen_only) {
      till.events.emit(
          events::TillEvent(events::kinds::KitchenScreenGaveUp{post.uuid, post.station_name, post.place}));
    }
  }
  // Reached by all outcomes but the wait for an earlier ticket, including those without an event
  // of their own, such as a ticket shown.
  emit_tabs_changed(till);
  return {};
}

// Works without a claim or a hub request and raises no events. The empty next time means no
// further attempt is scheduled.
std::expected<void, PosError> mark_not_shown(::database::Database& database, std::string_view ticket_uuid,
                                             std::int64_t now_ms) {
  return database.write([&](db::Connection& conn) -> std::expected<void, PosError> {
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::record_screen_attempt(conn, ticket_uuid, "not_shown",
                                                                   SCREEN_DID_NOT_TAKE, std::nullopt, now_ms),
                       errors::from_db);
    return {};
  });
}

}  // namespace kitchen_screen
