/*
 * Seats a reservation: opens a dine-in bill for it, links the two, and places the lines of its
 * package where the till is the one to do so. seat_reservation makes the opening checks and runs
 * seat_in as one booking write. Inside, everything that can be refused from the reservation, its
 * table, its package items or the age check is settled before the bill is opened. prepare_package
 * resolves the lines first, and put_package_lines writes them last, once the bill and its link
 * exist. Amounts go through overflow-checked arithmetic because they come from outside the till.
 */
#include "bookings/seat_reservation.hpp"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "bookings/booking_change.hpp"
#include "bookings/booking_header.hpp"
#include "core/db_errors.hpp"
#include "db/catalogue_items.hpp"
#include "db/reservations.hpp"
#include "db/shared_bills_switch.hpp"
#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "pricing/overflow.hpp"
#include "records/permission.hpp"
#include "records/try.hpp"
#include "restaurant/bill_frame.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/dish_lines.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/open_tab.hpp"
#include "restaurant/package_lines.hpp"

namespace reservation_ops {

namespace {

using json = nlohmann::json;
using repo::reservations::Reservation;

errors::PosError overflow_error() { return errors::PosError(errors::kinds::Pricing{pricing::engine::overflow()}); }

// One package line's quantity and price in the units a bill line stores.
struct LineAmounts {
  std::int64_t thousandths = 0;
  std::int64_t charged_cents = 0;
};

// Whole units to thousandths, and units x unit price less the line's discount (no floor at zero); the
// back office's numbers may be anything a 64-bit integer holds.
std::expected<LineAmounts, errors::PosError> line_amounts(const PackageLine& line) {
  // Quantity 3 at 4500 cents less 500 gives 3000 thousandths, a gross of 13500 and 13000 charged.
  // A discount above the gross gives a negative charge: 1 at 1000 less 1500 is -500. The first
  // step that overflows ends the chain and the partial amounts are thrown away.
  LineAmounts amounts;
  std::int64_t gross = 0;
  if (__builtin_mul_overflow(line.quantity, std::int64_t{1000}, &amounts.thousandths) ||
      __builtin_mul_overflow(line.quantity, line.unit_price_cents, &gross) ||
      __builtin_sub_overflow(gross, line.discount_cents, &amounts.charged_cents)) {
    return std::unexpected(overflow_error());
  }
  return amounts;
}

// A text column the back office may send empty instead of null.
bool is_set(const std::optional<std::string>& text) { return text && !text->empty(); }

// True for empty text as well as for spaces only. The unsigned char parameter matters: isspace is
// undefined for negative values, which bytes of UTF-8 text can be where char is signed.
bool blank(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return std::isspace(c) != 0; });
}

// The package's lines for this bill: none unless the package is the till's to place (not on the bill by
// the back office, not empty, not placed already) and bills are not shared with other tills.
std::expected<std::vector<PreparedPackageLine>, errors::PosError> prepare_package(db::Connection& conn,
                                                                                  const Reservation& reservation) {
  std::vector<PreparedPackageLine> prepared;
  const auto& package = reservation.package;
  // An empty answer is not an error; the seating goes on and put_package_lines then has nothing to
  // do.
  if (!package || package->lines_on_bill || package->lines.empty() || is_set(reservation.package_lines_sale_uuid)) {
    return prepared;
  }
  VORLEK_TRY_AS(const bool shared, repo::restaurant::shared_bills_enabled(conn), errors::from_db);
  if (shared) return prepared;
  for (const PackageLine& line : package->lines) {
    // Each item has to be in the till's catalogue, since the age restriction is taken from it. One
    // missing item refuses the whole seating instead of placing part of the package.
    VORLEK_TRY_AS(const auto item, repo::catalogue::load_item(conn, line.service_uuid), errors::from_db);
    if (!item) {
      // With no item to take a name from, a nameless line is reported under the package's name.
      const std::string& name = blank(line.name) ? package->name : line.name;
      return std::unexpected(errors::PosError(errors::kinds::PackageItemMissing{name}));
    }
    // A line's own name wins over the catalogue's; the catalogue name fills in only for a blank
    // one.
    prepared.push_back(PreparedPackageLine{line, blank(line.name) ? item->name : line.name, item->age_restricted});
  }
  return prepared;
}

// Used to fit the status words into an error. Bytes pass through unsigned char for the same reason
// as in blank.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::expected<void, errors::PosError> put_package_lines(db::Connection& conn, std::string_view actor_staff_uuid,
                                                        repo::restaurant::Tab& tab,
                                                        std::string_view reservation_uuid,
                                                        const std::vector<PreparedPackageLine>& lines,
                                                        std::int64_t now_ms) {
  // Returning here keeps an empty lines-added change from being recorded and the reservation from
  // being marked as having its package placed.
  if (lines.empty()) return {};
  // Line uuids are computed from the package line's uuid and the bill's, so a second call for the
  // same bill meets the rows of the first. All are looked up before any insert, and a single hit
  // means the package is already there: nothing is added, recorded or marked.
  std::vector<std::string> uuids;
  for (const PreparedPackageLine& prepared : lines) {
    uuids.push_back(package_line_uuid(prepared.line.uuid, tab.sale_uuid));
    VORLEK_TRY_AS(const auto placed, repo::restaurant::tab_line(conn, uuids.back()), errors::from_db);
    if (placed) return {};
  }

  // Read once, then counted up in memory. With a next position of 4, three lines take 4, 5 and 6
  // in package order.
  VORLEK_TRY_AS(std::int64_t position, repo::restaurant::next_line_position(conn, tab.sale_uuid), errors::from_db);
  std::vector<json> payload_lines;
  bool age_restricted = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const PackageLine& source = lines[i].line;
    // An overflow in a later line fails the call after earlier lines were inserted, so the caller
    // has to run this inside a transaction that rolls back on error.
    VORLEK_TRY(const LineAmounts amounts, line_amounts(source));
    TabLine line;
    line.uuid = uuids[i];
    line.sale_uuid = tab.sale_uuid;
    line.position = position++;
    line.item_uuid = source.service_uuid;
    line.variant_uuid = source.variant_uuid;
    line.name = lines[i].name;
    // The stored line counts in thousandths while the payload below sends whole units: a quantity
    // of 2 is 2000 here and 2 there.
    line.quantity = pricing::Quantity{amounts.thousandths};
    line.unit_price_cents = source.unit_price_cents;
    line.discount_cents = source.discount_cents;
    line.charged_cents = amounts.charged_cents;
    line.note = source.note;
    line.added_by_staff_uuid = std::string(actor_staff_uuid);
    line.added_at = now_ms;
    VORLEK_TRY_VOID_AS(repo::restaurant::insert_tab_line(conn, line), errors::from_db);
    // One restricted line is enough to flag the whole change.
    age_restricted = age_restricted || lines[i].age_restricted;
    payload_lines.push_back(json{{"uuid", line.uuid},
                                 {"service_uuid", source.service_uuid},
                                 {"variant_uuid", text_or_null(source.variant_uuid)},
                                 {"quantity", source.quantity},
                                 {"unit_price_cents", source.unit_price_cents},
                                 {"discount_cents", source.discount_cents},
                                 {"note", text_or_null(source.note)},
                                 {"modifiers", json::array()}});
  }
  VORLEK_TRY_VOID(restaurant_ops::record_tab_change(
      conn, tab, "tab.lines_added", actor_staff_uuid,
      restaurant_ops::lines_added_payload(tab, payload_lines, age_restricted)));
  // Remembering the bill on the reservation is what makes prepare_package return nothing for it
  // from then on.
  VORLEK_TRY_VOID_AS(repo::reservations::set_package_sale(conn, reservation_uuid, tab.sale_uuid), errors::from_db);
  return {};
}

namespace {

// Steps of a seating inside the write transaction, from loading the reservation to the new bill's view.
std::expected<TabView, errors::PosError> seat_in(till::Till& till, BookingChange& change,
                                                 const SeatReservationInput& input) {
  db::Connection& conn = change.conn;
  const auth::Session& live = change.session;
  // Read inside the write transaction, so the checks below and the writes after them see the same
  // state of the reservation.
  VORLEK_TRY(const Reservation reservation, change.load_reservation(input.reservation_uuid));
  // Tested before the general state check so that the error can carry the uuid of the bill the
  // party already sits on.
  if (is_set(reservation.sale_uuid)) {
    return std::unexpected(errors::PosError(errors::kinds::ReservationAlreadySeated{*reservation.sale_uuid}));
  }
  if (!reservation.is_open()) {
    return std::unexpected(errors::PosError(errors::kinds::ReservationCannotChange{lower(status_words(reservation))}));
  }
  // The table chosen by the staff member comes first, then the first one assigned to the
  // reservation; with neither there is no bill to open.
  std::optional<std::string> table = input.dining_table_uuid;
  if (!table && !reservation.table_uuids.empty()) table = reservation.table_uuids.front();
  if (!table) return std::unexpected(errors::PosError(errors::kinds::TableNotFound{}));

  // Done before the bill is opened, so a missing item or an unconfirmed age check is reported
  // before any write is made. The same prepared list is written at the end, without a second
  // catalogue lookup.
  VORLEK_TRY(const std::vector<PreparedPackageLine> prepared, prepare_package(conn, reservation));
  const bool age_restricted = std::ranges::any_of(prepared, &PreparedPackageLine::age_restricted);
  if (age_restricted && !input.age_confirmed) return std::unexpected(errors::PosError(errors::kinds::AgeCheckNeeded{}));

  restaurant_ops::OpenTabInput open;
  open.order_type = "dine_in";
  open.dining_table_uuid = table;
  // An explicit cover count replaces the booked party size, and a tab name the guest's name; the
  // typed name is clipped to the bill's limit first.
  open.covers = input.covers.value_or(reservation.party_size);
  open.tab_name = kitchen_ops::clip_optional_text(input.tab_name, restaurant_ops::kTabNameChars)
                      .value_or(reservation.guest_name);
  VORLEK_TRY(repo::restaurant::Tab tab,
             restaurant_ops::open_tab_in(conn, live.staff_uuid, open, reservation.customer_uuid, change.now_ms));
  // Getting this far with restricted lines means the input confirmed the age check, so the bill
  // records when and by whom. Without restricted lines a confirmation in the input is ignored.
  if (age_restricted) {
    tab.age_confirmed_at = change.now_ms;
    tab.age_confirmed_by_staff_uuid = live.staff_uuid;
    VORLEK_TRY_VOID_AS(repo::restaurant::update_tab(conn, tab), errors::from_db);
  }

  auto link = repo::reservations::TabReservation::empty_link(tab.sale_uuid);
  link.reservation_uuid = reservation.uuid;
  // The larger of the two deposit figures is kept, not their sum: 5000 paid and 3000 on the bill
  // gives 5000.
  link.deposit_cents = std::max(reservation.deposit_paid_cents, reservation.deposit_on_bill_cents);
  // A copy taken at seating; it comes from the reservation as loaded, before the state change
  // below.
  link.header = header_json(reservation);
  VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(conn, link), errors::from_db);
  // Seating counts the whole party as arrived without lowering a higher count: 2 arrived of 6
  // becomes 6, while 8 arrived for a booking of 6 stays 8. The new bill's uuid goes in too, which
  // is what the already-seated check above looks at on the next attempt.
  VORLEK_TRY_VOID(change.set_local_state(reservation.uuid, "seated",
                                         std::max(reservation.arrived_count, reservation.party_size), tab.sale_uuid));
  // Names the new bill as the entity it depends on, and is queued before the package lines are
  // recorded.
  VORLEK_TRY_VOID(change.queue("reservation.seated", reservation.uuid, tab.sale_uuid,
                               json{{"reservation_uuid", reservation.uuid}, {"sale_uuid", tab.sale_uuid}}));
  // Runs after the link is saved and the reservation is marked seated; a failure here still undoes
  // the bill, since all of it is one transaction.
  VORLEK_TRY_VOID(put_package_lines(conn, live.staff_uuid, tab, reservation.uuid, prepared, change.now_ms));
  return restaurant_ops::tab_view(till, conn, live, tab);
}

}  // namespace

std::expected<TabView, errors::PosError> seat_reservation(till::Till& till, const auth::Session& session,
                                                          const SeatReservationInput& input) {
  // Both permissions are required for each seating, whether or not the reservation has a package
  // or a customer. ready_to_sell is set because a seating opens a bill.
  VORLEK_TRY(const BookingGate gate,
             open_booking_change(till, session, {.ready_to_sell = true,
                                                 .permissions = {Permission::ReservationsManage,
                                                                 Permission::PointsAward}}));
  return write_booking_change(till, gate, [&](BookingChange& change) { return seat_in(till, change, input); });
}

}  // namespace reservation_ops
