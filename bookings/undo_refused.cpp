/*
 * Takes back, through the caller's transaction, the local rows that one refused outbox entry left
 * behind. undo_refused picks a handler by the entry's kind, and the handler reads the ids it needs
 * from the entry's JSON payload, changes the rows and returns at most one event. Guest names are
 * read before any row is dropped, because the event still has to show them. An error returns at
 * once with the earlier writes still in the transaction, so the caller has to roll back on
 * failure.
 */
#include "bookings/undo_refused.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/place_of_sale.hpp"
#include "db/birthday_grants.hpp"
#include "db/reservations.hpp"
#include "db/reservations_unsent.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "db/waitlist.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/package_lines.hpp"
#include "restaurant/take_off_line.hpp"
#include "restaurant/ticket_json.hpp"

namespace reservation_ops {

namespace {

using json = nlohmann::json;
using Events = std::vector<events::TillEvent>;
using repo::outbox::OutboxEntry;

// Both the VOID tickets and the "tab.line_voided" change carry this as their reason.
constexpr std::string_view kSeatingRefused = "Seating refused";

// A payload that is not an object, a missing key and a value that is not a string, JSON null
// included, all read as none. Callers can therefore chain fallbacks without telling these cases
// apart.
std::optional<std::string> payload_text(const OutboxEntry& entry, std::string_view key) {
  if (!entry.payload.is_object()) return std::nullopt;
  const auto found = entry.payload.find(key);
  if (found == entry.payload.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The entry's kind goes into the event along with the code, so a refused arrival and a refused
// seating with the same code stay distinguishable.
events::TillEvent reservation_refused(const OutboxEntry& entry, std::string_view code,
                                      std::optional<std::string> guest_name, std::optional<std::string> place) {
  return events::TillEvent(
      events::kinds::ReservationRefused{entry.kind, std::string(code), std::move(guest_name), std::move(place)});
}

events::TillEvent treat_refused(std::string_view code, std::optional<std::string> place) {
  return events::TillEvent(events::kinds::BirthdayTreatRefused{std::string(code), std::move(place)});
}

// A reservation that is not stored is a success holding nullopt; only a database failure is an
// error. The undo goes on without the row and its event then has no guest name.
std::expected<std::optional<repo::reservations::Reservation>, errors::PosError> load_reservation(
    db::Connection& conn, std::string_view uuid) {
  VORLEK_TRY_AS(auto reservation, repo::reservations::reservation(conn, uuid), errors::from_db);
  return reservation;
}

std::optional<std::string> guest_of(const std::optional<repo::reservations::Reservation>& reservation) {
  if (!reservation) return std::nullopt;
  return reservation->guest_name;
}

// The set-menu lines a refused seating put on the bill, off again with VOID tickets for those already sent.
std::expected<void, errors::PosError> take_package_off(db::Connection& conn, restaurant_ops::KitchenTickets* kitchen,
                                                       const OutboxEntry& entry,
                                                       const repo::reservations::Reservation& reservation,
                                                       const std::string& sale_uuid) {
  // put_package_lines marks the reservation with the bill that received its package. Without that
  // mark, or with another bill's uuid in it, this bill has nothing to take off.
  if (reservation.package_lines_sale_uuid != sale_uuid || !reservation.package) return {};
  VORLEK_TRY_AS(auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
  // A bill that is gone or no longer open keeps its lines, and this early return also leaves the
  // reservation's package mark as it is.
  if (!tab || tab->status != "open") return {};
  const std::string& actor = entry.actor_staff_uuid;
  const std::int64_t now = time_util::now_ms();

  for (const PackageLine& package_line : reservation.package->lines) {
    // The bill line's uuid is derived from the package line and the sale, so the lines are found
    // again by computing it, and lines added by hand are not matched.
    const std::string uuid = package_line_uuid(package_line.uuid, sale_uuid);
    // Read again on each pass, since the pass before may have deleted lines. A package line
    // already off the bill is skipped.
    VORLEK_TRY_AS(const auto lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);
    const auto line = std::ranges::find(lines, uuid, &TabLine::uuid);
    if (line == lines.end()) continue;

    // Lines that name this one as their parent or as the line their deposit is for go with it, so
    // none is left pointing at a deleted line. One child and one deposit make three uuids to
    // delete.
    std::vector<std::string> gone{uuid};
    for (const TabLine& other : lines) {
      if (other.parent_line_uuid == uuid || other.deposit_for_line_uuid == uuid) gone.push_back(other.uuid);
    }
    std::vector<repo::restaurant::TabTicketRecord> tickets;
    if (line->sent_at) {
      // Only a line already sent needs a ticket. With no ticket maker the whole undo fails here,
      // before this line is deleted, so a sent line never disappears without the kitchen being
      // told.
      if (!kitchen) {
        return std::unexpected(
            errors::PosError(errors::kinds::NotFound{"VOID tickets of the kitchen tickets layer"}));
      }
      // Made before the delete, while the line and those linked to it are still on the bill.
      VORLEK_TRY(tickets, kitchen->void_tickets_for_lines(conn, sale_uuid, *line, lines,
                                                          std::string(kSeatingRefused), actor, now));
    }
    VORLEK_TRY_VOID_AS(repo::restaurant::delete_tab_line(conn, gone), errors::from_db);
    // The actor is the staff member of the refused entry, and no approver is recorded. The payload
    // must be built before the tickets are moved away below; it shows the first ticket only, or
    // null when nothing had been sent.
    json payload = {{"line_uuid", uuid},
                    {"reason", kSeatingRefused},
                    {"voided_by_user_uuid", actor},
                    {"approved_by_user_uuid", nullptr},
                    {"void_ticket", tickets.empty() ? json(nullptr) : kitchen_ops::ticket_json(tickets.front())}};
    // The returned id ties the stored tickets to this change, which is why the change is recorded
    // before set_ticket_sent_entity runs.
    VORLEK_TRY(const std::string sent_entity,
               restaurant_ops::record_tab_change(conn, *tab, "tab.line_voided", actor, std::move(payload)));
    const std::vector<std::string> ticket_uuids = restaurant_ops::void_ticket_uuids(std::move(tickets));
    if (!ticket_uuids.empty()) {
      VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, ticket_uuids, sent_entity), errors::from_db);
    }
  }
  // Reached even when none of the lines was found, so the mark is also cleared for a bill whose
  // package lines had already been taken off.
  VORLEK_TRY_VOID_AS(repo::reservations::clear_package_sale(conn, reservation.uuid), errors::from_db);
  return {};
}

// Only the birthday grant named in the payload is touched; the sale itself stays. With the code
// "birthday_grant_used" the grant keeps its state and an event is shown, while with another code
// its use is given back without an event.
std::expected<Events, errors::PosError> undo_sale(db::Connection& conn, const OutboxEntry& entry,
                                                  std::string_view code) {
  const auto grant = payload_text(entry, "birthday_grant_uuid");
  if (!grant) return Events{};
  if (code == "birthday_grant_used") return Events{treat_refused(code, std::nullopt)};
  VORLEK_TRY_VOID_AS(repo::reservations::unredeem_grant(conn, *grant), errors::from_db);
  return Events{};
}

// Handles arrivals, no-shows and seatings. The reservation and the place are read first, so the
// event describes the booking as it was before the undo.
std::expected<Events, errors::PosError> undo_booking(db::Connection& conn, restaurant_ops::KitchenTickets* kitchen,
                                                     const OutboxEntry& entry, std::string_view code,
                                                     const std::optional<std::string>& sale) {
  const std::string uuid = payload_text(entry, "reservation_uuid").value_or("");
  VORLEK_TRY(const auto reservation, load_reservation(conn, uuid));
  VORLEK_TRY(auto place, place_of_sale(conn, sale));
  // A refused seating keeps its bill and only loses the package lines and the link to the booking.
  // A seating entry without a sale_uuid is handled like an arrival.
  if (entry.kind == "reservation.seated" && sale) {
    if (reservation) VORLEK_TRY_VOID(take_package_off(conn, kitchen, entry, *reservation, *sale));
    VORLEK_TRY_VOID_AS(repo::reservations::detach_tab_reservation(conn, *sale, uuid), errors::from_db);
  } else {
    // A later change of the booking still unsent (a seating after a refused arrival) keeps the till's state.
    VORLEK_TRY_AS(const bool later_work, repo::reservations::has_unsent_work(conn, uuid), errors::from_db);
    // The refused entry itself must not count as unsent work at this point, otherwise its local
    // state would never be cleared.
    if (!later_work) VORLEK_TRY_VOID_AS(repo::reservations::clear_local_state(conn, uuid), errors::from_db);
  }
  return Events{reservation_refused(entry, code, guest_of(reservation), std::move(place))};
}

// A walk-in's reservation row was made by the till, so it is dropped whole instead of being reset.
// Its guest name is loaded first for the event.
std::expected<Events, errors::PosError> undo_walk_in(db::Connection& conn, const OutboxEntry& entry,
                                                     std::string_view code, const std::optional<std::string>& sale) {
  const std::string uuid = payload_text(entry, "uuid").value_or(entry.entity_uuid);
  VORLEK_TRY(const auto reservation, load_reservation(conn, uuid));
  VORLEK_TRY(auto place, place_of_sale(conn, sale));
  VORLEK_TRY_VOID_AS(repo::reservations::drop_local_reservation(conn, uuid), errors::from_db);
  return Events{reservation_refused(entry, code, guest_of(reservation), std::move(place))};
}

std::expected<Events, errors::PosError> undo_waitlist(db::Connection& conn, const OutboxEntry& entry,
                                                      std::string_view code, const std::optional<std::string>& sale) {
  // "waitlist.added" carries the entry's id as "uuid"; the later changes carry it as
  // "waitlist_entry_uuid" and are queued under a fresh id of their own. The payload therefore has
  // to be tried before entity_uuid.
  const std::string uuid =
      payload_text(entry, "waitlist_entry_uuid").or_else([&] { return payload_text(entry, "uuid"); })
          .value_or(entry.entity_uuid);
  VORLEK_TRY_AS(const auto waiting, repo::waitlist::entry(conn, uuid), errors::from_db);
  std::optional<std::string> guest;
  if (waiting) guest = waiting->guest_name;
  VORLEK_TRY(auto place, place_of_sale(conn, sale));
  // A refused addition removes the entry. After a refused notice, seating or removal the entry
  // stays and its pending changes are replayed.
  if (entry.kind == "waitlist.added") {
    VORLEK_TRY_VOID_AS(repo::waitlist::remove_local(conn, uuid), errors::from_db);
  } else {
    // Seating from the waitlist also inserted a walk-in reservation, which has to go before the
    // entry is replayed. The bill that was opened is left alone.
    if (entry.kind == "waitlist.seated") {
      if (const auto reservation = payload_text(entry, "reservation_uuid")) {
        VORLEK_TRY_VOID_AS(repo::reservations::drop_local_reservation(conn, *reservation), errors::from_db);
      }
    }
    VORLEK_TRY_VOID_AS(repo::waitlist::replay_pending(conn, uuid), errors::from_db);
  }
  return Events{reservation_refused(entry, code, std::move(guest), std::move(place))};
}

// The code decides how much goes: an unknown grant is deleted, a grant already used is only
// detached from the bills, and after another refusal its use is given back. All three show an
// event.
std::expected<Events, errors::PosError> undo_redemption(db::Connection& conn, const OutboxEntry& entry,
                                                        std::string_view code,
                                                        const std::optional<std::string>& sale) {
  const std::string grant = payload_text(entry, "grant_uuid").value_or(entry.entity_uuid);
  VORLEK_TRY(auto place, place_of_sale(conn, sale));
  if (code == "birthday_grant_not_found") {
    VORLEK_TRY_VOID_AS(repo::reservations::delete_grant(conn, grant), errors::from_db);
  } else if (code == "birthday_grant_used") {
    VORLEK_TRY_VOID_AS(repo::reservations::detach_grant_from_tabs(conn, grant), errors::from_db);
  } else {
    VORLEK_TRY_VOID_AS(repo::reservations::unredeem_grant(conn, grant), errors::from_db);
  }
  return Events{treat_refused(code, std::move(place))};
}

}  // namespace

// The sale_uuid is read once here and is optional, because an arrival or a notice may have no
// bill. A kind without a handler succeeds with no writes and no event.
std::expected<Events, errors::PosError> undo_refused(db::Connection& transaction,
                                                     restaurant_ops::KitchenTickets* kitchen,
                                                     const OutboxEntry& entry, std::string_view error_code) {
  const std::optional<std::string> sale = payload_text(entry, "sale_uuid");
  const std::string_view kind = entry.kind;
  if (kind == "sale.recorded") return undo_sale(transaction, entry, error_code);
  if (kind == "reservation.arrived" || kind == "reservation.noshow" || kind == "reservation.seated") {
    return undo_booking(transaction, kitchen, entry, error_code, sale);
  }
  if (kind == "reservation.walk_in") return undo_walk_in(transaction, entry, error_code, sale);
  if (kind == "waitlist.added" || kind == "waitlist.notified" || kind == "waitlist.seated" ||
      kind == "waitlist.removed") {
    return undo_waitlist(transaction, entry, error_code, sale);
  }
  if (kind == "birthday_grant.redeemed") return undo_redemption(transaction, entry, error_code, sale);
  return Events{};
}

}  // namespace reservation_ops
