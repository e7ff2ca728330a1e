/*
 * Turns a kitchen ticket into printer bytes and decides which till, if any, prints it. Two sources
 * feed the same TicketDoc: ticket_header fills it from a stored record plus the bill, staff and
 * reservation data, while hub_ticket_doc uses the hub's record alone and needs no database.
 * render_payload then works from the document without knowing which source made it. ticket_route
 * checks the ticket, station, printed mark, device and printer address in that order, and renders
 * only when this till is the one to print.
 */
#include "kitchen/ticket_form.hpp"

#include <algorithm>
#include <utility>

#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "core/tab_place.hpp"
#include "db/device_state.hpp"
#include "db/tabs.hpp"
#include "printing/escpos.hpp"
#include "printing/kitchen.hpp"
#include "records/try.hpp"
#include "restaurant/bill_reservation.hpp"
#include "restaurant/staff_names.hpp"

namespace kitchen_ops {

namespace {

// A text that matches none of the three names, an unknown one included, counts as an ordinary
// order and not as an error.
TicketKind kind_of(std::string_view text) {
  if (text == "course") return TicketKind::Course;
  if (text == "void") return TicketKind::Void;
  if (text == "reprint") return TicketKind::Reprint;
  return TicketKind::Order;
}

// Pieces between line feeds, a carriage return before a line feed dropped, empty pieces left out.
std::vector<std::string> option_lines(const std::optional<std::string>& modifiers_text) {
  std::vector<std::string> out;
  if (!modifiers_text) return out;
  // A view into the caller's text, so nothing is copied until a piece is stored.
  std::string_view rest = *modifiers_text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    // Dropped only when a line feed followed: "Rare\r\nNo salt\r" gives "Rare" and "No salt\r".
    if (end != std::string_view::npos && piece.ends_with('\r')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    // The last piece has no line feed after it. Going on would add 1 to npos, which wraps to 0,
    // removes nothing and loops forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return out;
}

// A template because stored lines and hub lines are separate types; they need only share the field
// names read here.
template <class Line>
TicketDocLine print_line(const Line& line) {
  TicketDocLine out;
  // VOID lines are stored with a leading minus, but the form shows the bare amount: "-2.000"
  // prints as "2.000". The ticket's kind is what marks it as a void.
  std::string_view quantity = line.quantity;
  while (quantity.starts_with('-')) quantity.remove_prefix(1);
  out.quantity = std::string(quantity);
  out.name = line.name;
  out.modifiers = option_lines(line.modifiers_text);
  out.seat = line.seat;
  out.note = line.note;
  return out;
}

}  // namespace

std::expected<TicketDoc, errors::PosError> ticket_header(db::Connection& conn,
                                                         const repo::restaurant::TabTicketRecord& ticket) {
  VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
  // A bill that is not found is no failure here: tab is then empty and the fallback texts set
  // below stay in place.
  VORLEK_TRY_AS(const std::optional<repo::restaurant::Tab> tab, repo::restaurant::tab(conn, ticket.sale_uuid),
                errors::from_db);

  TicketDoc doc;
  doc.kind = kind_of(ticket.kind);
  doc.ticket_number = ticket.ticket_number;
  doc.course = ticket.course;
  doc.station_name = ticket.station_name.value_or("Kitchen");
  doc.place = "Bill";
  doc.waiter = "Staff";
  if (tab) {
    VORLEK_TRY(doc.place, restaurant_ops::tab_place(conn, *tab));
    VORLEK_TRY(doc.waiter, restaurant_ops::staff_name(conn, tab->waiter_staff_uuid));
    doc.covers = tab->covers;
  }
  // Has to come after the bill's waiter is filled in, because it replaces that name. It also
  // applies when the bill is gone, so such a VOID still names its sender instead of "Staff".
  if (doc.kind == TicketKind::Void && ticket.sent_by_staff_uuid) {
    VORLEK_TRY(doc.waiter, restaurant_ops::staff_name(conn, *ticket.sent_by_staff_uuid));
  }
  doc.sent_at = ticket.sent_at;
  doc.time_zone = settings.time_zone;
  doc.lines.reserve(ticket.lines.size());
  for (const TicketLine& line : ticket.lines) doc.lines.push_back(print_line(line));
  // Looked up by the ticket's own sale uuid, so this runs whether or not the bill was found.
  VORLEK_TRY(doc.notes, reservation_ops::tab_notes(conn, ticket.sale_uuid));
  doc.void_reason = ticket.void_reason;
  return doc;
}

TicketDoc hub_ticket_doc(const HubTicket& ticket, std::string_view time_zone) {
  TicketDoc doc;
  doc.kind = kind_of(ticket.kind);
  doc.ticket_number = ticket.ticket_number;
  doc.course = ticket.course;
  doc.station_name = ticket.station_name;
  doc.place = ticket.place;
  doc.waiter = ticket.waiter_name;
  doc.covers = ticket.covers;
  doc.sent_at = ticket.sent_at;
  doc.time_zone = std::string(time_zone);
  for (const HubTicketLine& line : ticket.lines) {
    // Lines voided since posting are skipped, so a ticket whose lines are all voided gives a
    // document with no lines.
    if (!line.voided_at) doc.lines.push_back(print_line(line));
  }
  doc.notes = ticket.alerts;
  doc.void_reason = ticket.void_reason;
  return doc;
}

std::string render_payload(const TicketDoc& doc, std::int64_t paper_width_mm, std::int64_t copies) {
  printing::LayoutOptions options;
  // 80 itself counts as wide: 58 gives 32 characters on 384 dots, 80 gives 48 on 576. Both pairs
  // work out at 12 dots a character, so change the two values together.
  const bool narrow = paper_width_mm < 80;
  options.characters_per_line = narrow ? 32 : 48;
  options.dot_width = narrow ? 384 : 576;
  options.code_page = printing::CodePage::Cp437;
  options.supports_qr = false;
  const std::vector<Block> blocks = kitchen::ticket_blocks(doc);
  // Laid out once and the bytes repeated, so the copies are identical.
  const escpos::Bytes once = escpos::render(blocks, options);
  // Clamped before the cast, since a negative count would turn into a huge unsigned one. 0 or -3
  // prints one copy, 12 prints nine.
  const auto times = static_cast<std::size_t>(std::clamp<std::int64_t>(copies, 1, 9));
  std::string out;
  out.reserve(once.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(once.begin(), once.end());
  return out;
}

std::expected<std::string, errors::PosError> ticket_payload(db::Connection& conn,
                                                            const repo::restaurant::TabTicketRecord& ticket,
                                                            std::int64_t paper_width_mm, std::int64_t copies) {
  VORLEK_TRY(const TicketDoc doc, ticket_header(conn, ticket));
  return render_payload(doc, paper_width_mm, copies);
}

std::expected<bool, errors::PosError> prints_here(db::Connection& conn,
                                                  const repo::restaurant::KitchenStation& station) {
  // Read before the station is looked at, so a till without a device row fails even for a station
  // that names no device.
  VORLEK_TRY_AS(const DeviceState device, repo::device_state::require(conn), errors::from_db);
  return !station.print_from_device_uuid || *station.print_from_device_uuid == device.device_uuid;
}

std::expected<std::optional<repo::restaurant::KitchenStation>, errors::PosError> ticket_station(
    db::Connection& conn, const std::optional<std::string>& station_uuid, std::string_view station_name) {
  // A uuid that finds no station does not end the search; the name gets its turn below.
  if (station_uuid) {
    VORLEK_TRY_AS(auto by_uuid, repo::restaurant::kitchen_station(conn, *station_uuid), errors::from_db);
    if (by_uuid) return by_uuid;
  }
  if (station_name.empty()) return std::nullopt;
  VORLEK_TRY_AS(auto by_name, repo::restaurant::kitchen_station_named(conn, station_name), errors::from_db);
  return by_name;
}

}  // namespace kitchen_ops

namespace kitchen_screen {

std::expected<TicketRoute, errors::PosError> ticket_route(db::Connection& conn, std::string_view ticket_uuid,
                                                          std::string_view station_uuid) {
  VORLEK_TRY_AS(const auto ticket, repo::restaurant::tab_ticket(conn, ticket_uuid), errors::from_db);
  if (!ticket) return std::unexpected(errors::PosError{errors::kinds::TicketNotFound{}});
  // The station is looked up before the printed mark is tested, so a ticket already printed still
  // answers NoPrinter when its station is unknown.
  VORLEK_TRY_AS(const auto station, repo::restaurant::kitchen_station(conn, station_uuid), errors::from_db);
  if (!station) return NoPrinter{};
  if (ticket->printed_at) return AlreadyPrinted{};
  VORLEK_TRY(const bool here, kitchen_ops::prints_here(conn, *station));
  // prints_here says no only when print_from_device_uuid is set, which is why it can be
  // dereferenced without another check.
  if (!here) return PrintElsewhere{*station->print_from_device_uuid};
  // Asked only once this till is known to be the printing one. A station tied to another device
  // answers PrintElsewhere even if it has no address.
  if (!station->printer_address) return NoPrinter{};
  // Left until last because building the payload reads the settings, bill, staff and notes, which
  // the other answers do not need.
  VORLEK_TRY(std::string payload, kitchen_ops::ticket_payload(conn, *ticket, station->paper_width_mm, station->copies));
  return PrintHere{std::move(payload)};
}

}  // namespace kitchen_screen

namespace database {

std::expected<kitchen_screen::TicketRoute, errors::PosError> read_ticket_route(Database& database,
                                                                               std::string_view ticket_uuid,
                                                                               std::string_view station_uuid) {
  return database.read(
      [&](db::Connection& conn) { return kitchen_screen::ticket_route(conn, ticket_uuid, station_uuid); });
}

}  // namespace database
