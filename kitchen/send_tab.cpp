/*
 * Sends a bill in three stages. One write transaction picks the unsent dishes, groups their lines
 * into in-memory station tickets, stores those as numbered tickets and records the change.
 * Printing, the hand-over to the screens and the announcement follow, working from the uuids of
 * the stored tickets. A last read then builds the answer from the database, adding the dish names
 * gathered during the write.
 */
#include "kitchen/send_tab.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/db_errors.hpp"
#include "core/local_changes.hpp"
#include "core/settings.hpp"
#include "db/kitchen_stations.hpp"
#include "db/sold_out.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_tickets.hpp"
#include "db/tabs.hpp"
#include "kitchen/kitchen_send.hpp"
#include "kitchen/print_ticket.hpp"
#include "records/decimal.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/ticket_json.hpp"

namespace kitchen_ops {

namespace {

using json = nlohmann::json;
using repo::restaurant::TabTicketRecord;

// Carries the outcome of the write transaction to the later stages. The two name lists only inform
// the caller: a dish named in either is still marked sent.
struct Sent {
  std::vector<TabTicketRecord> tickets;
  std::vector<std::string> no_station;
  std::vector<std::string> sold_out;
};

// A line without a course fits both an absent course and course 1, but not course 2. A line of
// course 0 fits only an absent course or an explicit 0, since a given course is matched exactly.
bool fits_course(const TabLine& line, std::optional<std::int64_t> course) {
  if (course) return line.course.value_or(1) == *course;
  return !line.course || *line.course < 2;
}

// No texts give nullopt rather than an empty string, so a dish without options has no option text
// at all. Two texts "rare" and "no salt" become two lines with no trailing break.
std::optional<std::string> joined(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  std::string out = texts.front();
  for (std::size_t i = 1; i < texts.size(); ++i) out += '\n' + texts[i];
  return out;
}

// The dish's line and its options: options of the dish's station join its line, the others are routed on
// their own first.
std::expected<void, errors::PosError> route_dish(db::Connection& conn, const TabLine& dish,
                                                 const std::vector<TabLine>& lines, std::vector<StationTicket>& tickets,
                                                 std::vector<std::string>& no_station) {
  // The dish's station is needed before the loop, because each option is compared with it to
  // decide whether it stays with the dish.
  VORLEK_TRY(const std::optional<std::string> dish_station,
             restaurant_ops::kitchen_station_for_line(conn, dish, lines));
  std::vector<std::string> options;
  for (const TabLine& option : lines) {
    if (option.parent_line_uuid != dish.uuid) continue;
    VORLEK_TRY(const std::optional<std::string> option_station,
               restaurant_ops::kitchen_station_for_line(conn, option, lines));
    if (same_station_name(dish_station, option_station)) {
      options.push_back(option_text(option));
      continue;
    }
    // The option leaves its dish here, so "for" and the dish name take the place of the option
    // text and tell the other station what it belongs to. If no station takes it, the option is
    // reported under its own name.
    TicketLine own{option.uuid, option.name, pricing::decimal::quantity_short_text(option.quantity),
                   "for " + dish.name, std::nullopt, option.seat};
    VORLEK_TRY_VOID(route_ticket_line(conn, tickets, no_station, option_station, std::move(own), option.name));
  }
  // Built after the loop, when the options that stay are all collected. A station first met
  // through an option therefore comes before the dish's own station in the ticket list.
  TicketLine line{dish.uuid, dish.name, pricing::decimal::quantity_short_text(dish.quantity), joined(options),
                  dish.note, dish.seat};
  return route_ticket_line(conn, tickets, no_station, dish_station, std::move(line), dish.name);
}

// Names only the dishes, although their options are marked sent as well. The tickets are written
// as they stand before the uuid of the recorded change is known, since that uuid comes from
// recording this very payload.
json lines_sent_payload(const std::vector<const TabLine*>& dishes, std::int64_t now_ms,
                        const std::vector<TabTicketRecord>& tickets) {
  json uuids = json::array();
  json quantities = json::array();
  for (const TabLine* dish : dishes) {
    uuids.push_back(dish->uuid);
    quantities.push_back({{"line_uuid", dish->uuid}, {"quantity", pricing::decimal::quantity_text(dish->quantity)}});
  }
  json made = json::array();
  for (const TabTicketRecord& ticket : tickets) made.push_back(ticket_json(ticket));
  return {{"line_uuids", std::move(uuids)},
          {"line_quantities", std::move(quantities)},
          {"sent_at", selling::rfc3339_from_ms(now_ms)},
          {"tickets", std::move(made)}};
}

std::expected<Sent, errors::PosError> send_in(db::Connection& conn, const auth::Session& session,
                                              std::string_view sale_uuid, std::optional<std::int64_t> course,
                                              std::int64_t now_ms) {
  VORLEK_TRY(repo::restaurant::Tab tab, restaurant_ops::load_open_tab(conn, sale_uuid));
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  VORLEK_TRY_AS(const std::vector<TabLine> lines, repo::restaurant::tab_lines(conn, sale_uuid), errors::from_db);

  // These pointers refer into `lines`, which must stay unchanged and alive for as long as they are
  // used.
  std::vector<const TabLine*> dishes;
  for (const TabLine& line : lines) {
    // Skipping lines that already have a sent time keeps a repeated send from making second
    // tickets. Sending the same course again with nothing added ends in nothing_to_send before any
    // write.
    if (restaurant_ops::is_dish(line) && !line.sent_at && fits_course(line, course)) dishes.push_back(&line);
  }
  if (dishes.empty()) return std::unexpected(errors::PosError(errors::kinds::NothingToSend{}));

  Sent sent;
  VORLEK_TRY_AS(const auto marks,
                repo::restaurant::sold_out_items(conn, restaurant_ops::business_date(settings, now_ms)),
                errors::from_db);
  // A sold-out mark for the business date warns but does not hold the dish back. Names are not
  // merged here, so two such lines of one dish give its name twice, and a dish without an item
  // uuid is not checked.
  for (const TabLine* dish : dishes) {
    if (dish->item_uuid && restaurant_ops::is_sold_out(marks, dish->item_uuid, dish->variant_uuid, std::nullopt)) {
      sent.sold_out.push_back(dish->name);
    }
  }

  std::vector<StationTicket> stations;
  std::vector<std::string> marked;
  // A dish is marked whether or not a station takes it. A dish without a station thus counts as
  // sent and appears in no_station, and would not come up again in the next send.
  for (const TabLine* dish : dishes) {
    marked.push_back(dish->uuid);
    VORLEK_TRY_VOID(route_dish(conn, *dish, lines, stations, sent.no_station));
  }
  // Options are marked together with their dish, found through the parent uuid, including those
  // that went to another station's ticket.
  for (const TabLine& line : lines) {
    if (line.parent_line_uuid && std::ranges::find(dishes, *line.parent_line_uuid, &TabLine::uuid) != dishes.end()) {
      marked.push_back(line.uuid);
    }
  }
  VORLEK_TRY_VOID_AS(repo::restaurant::mark_line_sent(conn, marked, now_ms), errors::from_db);

  // Course 1 goes out like an order without a course: kind "order" and no course number on the
  // ticket. Course 3 gives kind "course" with number 3.
  const bool by_course = course && *course >= 2;
  const std::string_view kind = by_course ? "course" : "order";
  const std::optional<std::int64_t> ticket_course = by_course ? course : std::nullopt;
  // Each entry has a station here, because route_ticket_line adds an entry only once it has found
  // one. The tickets are created in the order in which their stations were first met.
  for (StationTicket& station : stations) {
    VORLEK_TRY(TabTicketRecord ticket,
               create_ticket(conn, sale_uuid, kind, *station.station, ticket_course, std::move(station.lines),
                             session.staff_uuid, now_ms, std::nullopt, std::nullopt));
    sent.tickets.push_back(std::move(ticket));
  }

  // Recorded after the tickets exist because the payload contains them. The returned uuid is then
  // written back to the stored tickets and to the copies in memory, linking each ticket to the
  // change that carried it. When no dish found a station the change is still recorded, with an
  // empty ticket list.
  VORLEK_TRY(const std::string entity,
             restaurant_ops::record_tab_change(conn, tab, "tab.lines_sent", session.staff_uuid,
                                               lines_sent_payload(dishes, now_ms, sent.tickets)));
  if (!sent.tickets.empty()) {
    std::vector<std::string> uuids;
    for (TabTicketRecord& ticket : sent.tickets) {
      uuids.push_back(ticket.uuid);
      ticket.sent_entity_uuid = entity;
    }
    VORLEK_TRY_VOID_AS(repo::restaurant::set_ticket_sent_entity(conn, uuids, entity), errors::from_db);
  }
  return sent;
}

std::expected<SendTabResult, errors::PosError> send_at(till::Till& till, const auth::Session& session,
                                                       std::string_view sale_uuid, std::optional<std::int64_t> course,
                                                       std::int64_t now_ms, bool prints_at_now) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened_ready());
  VORLEK_TRY(const auth::Session live, restaurant_ops::require_restaurant(till, *device, session));
  // The session used inside the transaction is the one the restaurant check returned, so the staff
  // uuid on tickets and change comes from there.
  VORLEK_TRY(Sent sent, device->db.write([&](db::Connection& conn) { return send_in(conn, live, sale_uuid, course, now_ms); }));

  // Starts only after the write has succeeded, since printing receives nothing but a uuid and
  // needs the stored ticket behind it. A fixed moment is passed on to the print; otherwise the
  // print is called without one.
  std::vector<std::string> uuids;
  for (const TabTicketRecord& ticket : sent.tickets) {
    uuids.push_back(ticket.uuid);
    if (prints_at_now) {
      print_ticket(till, ticket.uuid, now_ms);
    } else {
      print_ticket(till, ticket.uuid);
    }
  }
  kitchen_screen::spawn_kitchen_send(till, uuids);
  restaurant_ops::announce_tabs_changed(till);

  // The tickets are read again instead of reusing the copies from the write, so the answer
  // reflects what is stored by now. A ticket that is gone is left out, whereas a missing bill ends
  // with tab_not_open while the dishes stay sent.
  return device->db.read([&](db::Connection& conn) -> std::expected<SendTabResult, errors::PosError> {
    VORLEK_TRY_AS(const auto tab, repo::restaurant::tab(conn, sale_uuid), errors::from_db);
    if (!tab) return std::unexpected(errors::PosError(errors::kinds::TabNotOpen{}));
    SendTabResult out;
    for (const std::string& uuid : uuids) {
      VORLEK_TRY_AS(const auto stored, repo::restaurant::tab_ticket(conn, uuid), errors::from_db);
      if (!stored) continue;
      VORLEK_TRY(TabTicket shown, render_ticket(conn, *stored));
      out.tickets.push_back(std::move(shown));
    }
    VORLEK_TRY(out.tab, restaurant_ops::tab_view(till, conn, live, *tab));
    out.no_station = std::move(sent.no_station);
    out.sold_out = std::move(sent.sold_out);
    return out;
  });
}

}  // namespace

std::expected<SendTabResult, errors::PosError> send_tab(till::Till& till, const auth::Session& session,
                                                        std::string_view sale_uuid,
                                                        std::optional<std::int64_t> course) {
  return send_at(till, session, sale_uuid, course, time_util::now_ms(), false);
}

std::expected<SendTabResult, errors::PosError> send_tab(till::Till& till, const auth::Session& session,
                                                        std::string_view sale_uuid, std::optional<std::int64_t> course,
                                                        std::int64_t now_ms) {
  return send_at(till, session, sale_uuid, course, now_ms, true);
}

std::expected<void, errors::PosError> route_ticket_line(db::Connection& transaction,
                                                        std::vector<StationTicket>& tickets,
                                                        std::vector<std::string>& no_station,
                                                        const std::optional<std::string>& station_name,
                                                        TicketLine line, std::string_view reported_name) {
  std::optional<repo::restaurant::KitchenStation> station;
  if (station_name) {
    VORLEK_TRY_AS(station, repo::restaurant::kitchen_station_named(transaction, *station_name), errors::from_db);
  }
  // A missing name and a name without a station end the same way, and neither is an error. The
  // name is added once, so three unrouted lines called "Fries" give one entry.
  if (!station) {
    if (std::ranges::find(no_station, reported_name) == no_station.end()) no_station.emplace_back(reported_name);
    return {};
  }
  // Compared by uuid and not by name, so two spellings that lead to the same station share one
  // ticket.
  for (StationTicket& ticket : tickets) {
    if (ticket.station && ticket.station->uuid == station->uuid) {
      ticket.lines.push_back(std::move(line));
      return {};
    }
  }
  tickets.push_back(StationTicket{std::move(station), {std::move(line)}});
  return {};
}

}  // namespace kitchen_ops
