/*
 * Builds the VOID tickets for one dish by sorting its lines into one pile per station and then
 * storing each pile. void_tickets_for_lines folds options that share the dish's station into the
 * dish's text and hands the other lines to route_void_line, which finds or opens the right pile.
 * Storing starts only after routing is done, through create_ticket for a station and
 * store_stationless otherwise. It all runs in the caller's transaction, so after an error the
 * caller has to roll back what was already inserted.
 */
#include "kitchen/void_tickets.hpp"

#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/kitchen_stations.hpp"
#include "records/decimal.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"

namespace kitchen_ops {

namespace {

using repo::restaurant::TabTicketRecord;

// A text prefix and not arithmetic, so the quantity passed in is the positive amount taken off.
// print_line strips the minus again for paper.
std::string void_quantity(pricing::Quantity quantity) { return "-" + pricing::decimal::quantity_text(quantity); }

// Stored without station, number or print data, and dismissed at once: the bill keeps it on record only.
std::expected<TabTicketRecord, errors::PosError> store_stationless(db::Connection& conn, std::string_view sale_uuid,
                                                                   const TabLine& dish, std::vector<TicketLine> lines,
                                                                   const std::optional<std::string>& reason,
                                                                   std::string_view staff_uuid, std::int64_t now_ms) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  TabTicketRecord ticket;
  ticket.uuid = ids::new_uuid();
  ticket.sale_uuid = std::string(sale_uuid);
  ticket.kind = "void";
  ticket.course = dish.course;
  // Worked out from the same now_ms as sent_at and dismissed_at, so the three describe one moment.
  ticket.business_date = restaurant_ops::business_date(settings, now_ms);
  ticket.sent_at = now_ms;
  ticket.sent_by_staff_uuid = std::string(staff_uuid);
  ticket.dismissed_at = now_ms;
  ticket.void_reason = reason;
  ticket.lines = std::move(lines);
  VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_ticket(conn, ticket), errors::from_db);
  return ticket;
}

}  // namespace

std::expected<std::vector<TabTicketRecord>, errors::PosError> void_tickets_for_lines(
    db::Connection& transaction, std::string_view sale_uuid, const TabLine& line, const std::vector<TabLine>& lines,
    const std::optional<std::string>& reason, std::string_view staff_uuid, std::int64_t now_ms) {
  VORLEK_TRY(const std::optional<std::string> dish_station,
             restaurant_ops::kitchen_station_for_line(transaction, line, lines));

  std::vector<std::string> options;
  // Held back until the dish itself is routed, so that the dish's ticket is the first one opened.
  std::vector<std::pair<std::optional<std::string>, TicketLine>> own_lines;
  for (const TabLine& option : lines) {
    // Only direct options of this dish count; a line with another parent, or none, is skipped.
    if (option.parent_line_uuid != line.uuid) continue;
    VORLEK_TRY(std::optional<std::string> option_station,
               restaurant_ops::kitchen_station_for_line(transaction, option, lines));
    // An option without a station of its own follows its dish wherever that goes.
    if (!option_station || same_station_name(dish_station, option_station)) {
      options.push_back(option_text(option));
      continue;
    }
    // The text "for " plus the dish name goes in the modifiers field, so a station that gets only
    // the option can tell which dish it belonged to. The note stays empty.
    own_lines.emplace_back(std::move(option_station),
                           TicketLine{option.uuid, option.name, void_quantity(option.quantity), "for " + line.name,
                                      std::nullopt, option.seat});
  }
  // Stays empty when no option was folded in. Otherwise the texts are joined by line feeds, which
  // option_lines splits again for printing: "No onion" and "Extra cheese" become two printed
  // lines.
  std::optional<std::string> modifiers;
  for (const std::string& text : options) modifiers = modifiers ? *modifiers + '\n' + text : text;

  std::vector<StationTicket> tickets;
  VORLEK_TRY_VOID(route_void_line(transaction, tickets, dish_station,
                                  TicketLine{line.uuid, line.name, void_quantity(line.quantity), std::move(modifiers),
                                             line.note, line.seat}));
  // Two options bound for the same station end up on one ticket. The strings are moved out, so
  // own_lines is spent after this loop.
  for (auto& [station_name, own] : own_lines) {
    VORLEK_TRY_VOID(route_void_line(transaction, tickets, station_name, std::move(own)));
  }

  std::vector<TabTicketRecord> made;
  for (StationTicket& ticket : tickets) {
    // create_ticket needs a station to work with, so the pile without one takes the other path.
    if (ticket.station) {
      VORLEK_TRY(TabTicketRecord stored, create_ticket(transaction, sale_uuid, "void", *ticket.station, line.course,
                                                       std::move(ticket.lines), staff_uuid, now_ms, std::nullopt,
                                                       reason));
      made.push_back(std::move(stored));
    } else {
      VORLEK_TRY(TabTicketRecord stored, store_stationless(transaction, sale_uuid, line, std::move(ticket.lines),
                                                           reason, staff_uuid, now_ms));
      made.push_back(std::move(stored));
    }
  }
  return made;
}

std::expected<void, errors::PosError> route_void_line(db::Connection& transaction, std::vector<StationTicket>& tickets,
                                                      const std::optional<std::string>& station_name, TicketLine line) {
  // Stays empty both when no name was given and when no station of that name is found, so the two
  // cases share one ticket.
  std::optional<repo::restaurant::KitchenStation> station;
  if (station_name) {
    VORLEK_TRY_AS(station, repo::restaurant::kitchen_station_named(transaction, *station_name), errors::from_db);
  }
  for (StationTicket& ticket : tickets) {
    // With a station, the uuids must match; without one, only a pile that has none matches. This
    // keeps at most one pile per station and one station-less pile.
    const bool same = station ? ticket.station && ticket.station->uuid == station->uuid : !ticket.station;
    if (same) {
      ticket.lines.push_back(std::move(line));
      return {};
    }
  }
  // New piles go at the end, so tickets are later created in the order their first line arrived.
  // The line is still whole here, because the move in the loop returns at once.
  tickets.push_back(StationTicket{std::move(station), {std::move(line)}});
  return {};
}

}  // namespace kitchen_ops
