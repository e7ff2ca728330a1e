/*
 * Takes the tickets waiting for this device from stored record to output. A read collects the
 * candidates, then prepare_ticket loads each one again inside its write and either dismisses it or
 * gives it a number, a date and, where needed, printer bytes. Those steps touch the database alone
 * and leave behind two lists of uuids. prepare acts on the lists once the loop is over, so no
 * write is open while a printer or the network is busy. Errors travel up as std::expected values
 * and end in prepare, which logs them.
 */
#include "kitchen/prepare_tickets.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db_errors.hpp"
#include "core/events.hpp"
#include "db/device_state.hpp"
#include "db/kitchen_ticket_numbers.hpp"
#include "db/screen_delivery.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "kitchen/kitchen_send.hpp"
#include "kitchen/print_ticket.hpp"
#include "kitchen/ticket_form.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace kitchen_ops {

namespace {

using errors::from_db;
using errors::PosError;
using repo::restaurant::TabTicketRecord;

// Stored as the ticket's print_error, so the report of the dismissal carries this text too.
constexpr std::string_view NO_STATION = "no kitchen station on this till";

// Where a prepared ticket goes after the transactions.
struct Prepared {
  // Both false means nothing follows: the ticket was skipped or dismissed.
  bool print = false;
  bool screen = false;
};

// A ticket whose station both prints and shows on a screen has its uuid in both lists.
struct PreparedLists {
  std::vector<std::string> print;
  std::vector<std::string> screen;
};

// A screen-only ticket gets no payload, so the reported time handed to number_ticket is what keeps
// a later pass from numbering it again.
bool still_pending(const TabTicketRecord& t) {
  return !t.payload && !t.printed_at && !t.dismissed_at && !t.reported_at;
}

std::expected<std::string, PosError> actor_of(db::Connection& conn, const TabTicketRecord& ticket) {
  VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, ticket.sale_uuid), from_db);
  return tab ? tab->waiter_staff_uuid : std::string("unknown");
}

std::expected<Prepared, PosError> dismiss_unplaced(db::Connection& conn, const TabTicketRecord& ticket,
                                                   std::string_view business_date, std::string_view actor,
                                                   std::int64_t now) {
  // One time fills both dismissed_at and reported_at, which turns still_pending false for this
  // ticket.
  VORLEK_TRY_VOID_AS(conn.run("UPDATE tab_tickets SET business_date = ?2, dismissed_at = ?3, reported_at = ?3, "
                              "print_error = ?4 WHERE uuid = ?1",
                              ticket.uuid, business_date, now, NO_STATION),
                     from_db);
  // Read back after the update, because queue_ticket_update copies print_error from the record it
  // is given; the record passed in still has the old values.
  VORLEK_TRY_AS(const auto stored, repo::restaurant::tab_ticket(conn, ticket.uuid), from_db);
  if (!stored) return std::unexpected(PosError{errors::kinds::TicketNotFound{}});
  VORLEK_TRY_VOID(queue_ticket_update(conn, *stored, actor, true, now));
  return Prepared{};
}

// One ticket inside its transaction; a ticket that another caller finished meanwhile is left alone.
std::expected<Prepared, PosError> prepare_ticket(db::Connection& conn, std::string_view ticket_uuid,
                                                 const settings::Settings& settings, std::int64_t now) {
  VORLEK_TRY_AS(const auto found, repo::restaurant::tab_ticket(conn, ticket_uuid), from_db);
  // Not an error: the pass goes on with the next ticket, and this uuid enters neither list.
  if (!found || !still_pending(*found)) return Prepared{};
  const TabTicketRecord& ticket = *found;

  VORLEK_TRY(const auto station, ticket_station(conn, ticket.station_uuid, ticket.station_name.value_or("")));
  // Dated by when the ticket was sent, not by when it is prepared: one sent at 23:50 and prepared
  // at 00:10 is still dated from 23:50.
  const std::string business_date = restaurant_ops::business_date(settings, ticket.sent_at);
  VORLEK_TRY(const std::string actor, actor_of(conn, ticket));
  if (!station) return dismiss_unplaced(conn, ticket, business_date, actor, now);

  // The counter is the station's as found, also when found by name; a number given by the sender is kept.
  std::int64_t number = 0;
  if (ticket.ticket_number) {
    number = *ticket.ticket_number;
    // The counter is told of the sender's number as well; otherwise next_ticket_number could later
    // hand out the same number for this station and date.
    VORLEK_TRY_VOID_AS(repo::restaurant::raise_ticket_number(conn, station->uuid, business_date, number), from_db);
  } else {
    VORLEK_TRY_AS(number, repo::restaurant::next_ticket_number(conn, station->uuid, business_date), from_db);
  }
  // A copy with the new number and date, since `ticket` still shows the row as it was read. Both
  // fields must be set before ticket_payload and queue_ticket_update use the record.
  TabTicketRecord numbered = ticket;
  numbered.ticket_number = number;
  numbered.business_date = business_date;

  std::optional<std::vector<std::uint8_t>> payload;
  // Whether the optional is filled, not how many bytes it has, decides from here on if the ticket
  // counts as printing.
  if (station->ticket_output != "screen") {
    VORLEK_TRY(const std::string bytes, ticket_payload(conn, numbered, station->paper_width_mm, station->copies));
    payload.emplace(bytes.begin(), bytes.end());
  }
  // Exactly one of the two times is set. With now = 1000, a printing station gives due 1000 and no
  // reported time; a screen-only station gives no due time and reported 1000.
  const std::optional<std::int64_t> due = payload ? std::optional(now) : std::nullopt;
  const std::optional<std::int64_t> reported = payload ? std::nullopt : std::optional(now);
  VORLEK_TRY_VOID_AS(repo::restaurant::number_ticket(conn, ticket.uuid, number, business_date, payload, due, reported),
                     from_db);

  const bool screen = station->shows_on_screen();
  if (screen) {
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::queue_ticket(conn, ticket.uuid, station->ticket_output, now), from_db);
  }
  // A ticket that prints is reported when its printing ends.
  if (!payload) {
    VORLEK_TRY_VOID(queue_ticket_update(conn, numbered, actor, false, now));
  }
  return Prepared{payload.has_value(), screen};
}

std::expected<PreparedLists, PosError> prepare_all(till::Till& till, std::optional<std::int64_t> fixed_now) {
  VORLEK_TRY(const auto device, till.opened_ready());
  VORLEK_TRY(const settings::Settings settings, device->db.settings());
  PreparedLists lists;
  // Two empty lists, so prepare neither prints nor emits an event.
  if (!settings.features.contains(BusinessFeature::Tables)) return lists;

  // This list may be out of date by the time a ticket's turn comes, which is why prepare_ticket
  // gets the uuid and not the record.
  VORLEK_TRY(const auto pending,
             device->db.read([](db::Connection& conn) -> std::expected<std::vector<TabTicketRecord>, PosError> {
               VORLEK_TRY_AS(const auto state, repo::device_state::require(conn), from_db);
               VORLEK_TRY_AS(auto tickets, repo::restaurant::tickets_to_report(conn, state.device_uuid), from_db);
               return tickets;
             }));

  for (const TabTicketRecord& ticket : pending) {
    const std::int64_t now = fixed_now ? *fixed_now : time_util::now_ms();
    // An error here leaves the whole function, and the lists gathered so far are dropped with it.
    VORLEK_TRY(const Prepared prepared, device->db.write([&](db::Connection& conn) {
      return prepare_ticket(conn, ticket.uuid, settings, now);
    }));
    if (prepared.print) lists.print.push_back(ticket.uuid);
    if (prepared.screen) lists.screen.push_back(ticket.uuid);
  }
  return lists;
}

bool silent(const PosError& error) {
  const std::string code = error.code();
  return code == "not_enrolled" || code == "database_damaged" || code == "migration_pending";
}

void prepare(till::Till& till, std::optional<std::int64_t> fixed_now) {
  auto lists = prepare_all(till, fixed_now);
  if (!lists) {
    // Tickets prepared before the failure stay committed; the print and kitchen workers take them up.
    if (!silent(lists.error())) SPDLOG_WARN("kitchen tickets from Vorlek error={}", lists.error().message());
    return;
  }
  for (const auto& uuid : lists->print) {
    // Without a fixed time print_ticket reads the clock itself, so a long row of prints does not
    // share one old time.
    if (fixed_now) {
      print_ticket(till, uuid, *fixed_now);
    } else {
      print_ticket(till, uuid);
    }
  }
  // Worked out before the next line moves the screen list away.
  const bool changed = !lists->print.empty() || !lists->screen.empty();
  if (!lists->screen.empty()) kitchen_screen::spawn_kitchen_send(till, std::move(lists->screen));
  if (changed) till.events.emit(events::TillEvent{events::kinds::TabsChanged{}});
}

}  // namespace

void prepare_pending_tickets(till::Till& till) { prepare(till, std::nullopt); }

void prepare_pending_tickets(till::Till& till, std::int64_t now_ms) { prepare(till, now_ms); }

}  // namespace kitchen_ops
