/*
 * Builds a kitchen ticket in memory, completes it with its number and, where needed, its print
 * bytes, and then inserts it. All of it uses the caller's transaction, so the number taken, the
 * stored row and the place in the screen queue stand or fall together. The two helpers at the end
 * settle how options are worded and when two station names match.
 */
#include "kitchen/create_ticket.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/kitchen_ticket_numbers.hpp"
#include "db/screen_delivery.hpp"
#include "kitchen/ticket_form.hpp"
#include "records/decimal.hpp"
#include "records/ids.hpp"
#include "records/lower_case.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace kitchen_ops {

namespace {

// Counted from the `now_ms` passed in, not from the clock: 10000 gives a first attempt at 15000.
constexpr std::int64_t kFirstPrintDelayMs = 5000;

}  // namespace

std::expected<repo::restaurant::TabTicketRecord, errors::PosError> create_ticket(
    db::Connection& transaction, std::string_view sale_uuid, std::string_view kind,
    const repo::restaurant::KitchenStation& station, std::optional<std::int64_t> course,
    std::vector<TicketLine> lines, std::string_view sent_by_staff_uuid, std::int64_t now_ms,
    std::optional<std::string> reprint_of_ticket_uuid, std::optional<std::string> void_reason) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(transaction));
  repo::restaurant::TabTicketRecord ticket;
  ticket.uuid = ids::new_uuid();
  ticket.sale_uuid = std::string(sale_uuid);
  ticket.kind = std::string(kind);
  ticket.station_uuid = station.uuid;
  ticket.station_name = station.name;
  ticket.course = course;
  ticket.business_date = restaurant_ops::business_date(settings, now_ms);
  // The number has to be set before the payload is made below, as the payload is rendered from
  // this record.
  VORLEK_TRY_AS(ticket.ticket_number,
                repo::restaurant::next_ticket_number(transaction, station.uuid, ticket.business_date),
                errors::from_db);
  ticket.sent_at = now_ms;
  ticket.sent_by_staff_uuid = std::string(sent_by_staff_uuid);
  ticket.reprint_of_ticket_uuid = std::move(reprint_of_ticket_uuid);
  ticket.void_reason = std::move(void_reason);
  ticket.lines = std::move(lines);

  // A "both" station goes through this block and the screen queue below. When this till does not
  // print for the station, the ticket is stored without print data and without a time for the next
  // attempt.
  if (station.ticket_output != "screen") {
    VORLEK_TRY(const bool here, prints_here(transaction, station));
    if (here) {
      VORLEK_TRY(const std::string bytes,
                 ticket_payload(transaction, ticket, station.paper_width_mm, station.copies));
      ticket.payload = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
      ticket.next_attempt_at = now_ms + kFirstPrintDelayMs;
    }
  }
  // Inserted ahead of the queue entry, which names the ticket by its uuid.
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_ticket(transaction, ticket), errors::from_db);
  if (station.shows_on_screen()) {
    VORLEK_TRY_VOID_AS(repo::kitchen_screen::queue_ticket(transaction, ticket.uuid, station.ticket_output, now_ms),
                       errors::from_db);
  }
  return ticket;
}

std::string option_text(const TabLine& option) {
  if (option.quantity == pricing::ONE_PIECE || option.quantity.thousandths == 0) return option.name;
  return pricing::decimal::quantity_short_text(option.quantity) + " x " + option.name;
}

bool same_station_name(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // One name missing and the other present is no match. With both present, "Bar" equals "bar" but
  // not "Bar ".
  if (!a || !b) return !a && !b;
  return utf8::to_lower(*a) == utf8::to_lower(*b);
}

}  // namespace kitchen_ops
