/*
 * Records a party without a booking in one write and answers with the views read back.
 * record_walk_in opens the booking gate, checks the party size and permission and makes the uuid,
 * all before the write starts. walk_in_in then does the storing through the BookingChange's
 * connection, so the bill, the reservation row, their link and the queued mutation belong to the
 * same transaction. The steps build on each other: the row needs the bill's sale uuid, and the
 * link needs the stored row.
 */
#include "bookings/walk_ins.hpp"

#include <nlohmann/json.hpp>

#include "bookings/booking_change.hpp"
#include "bookings/booking_header.hpp"
#include "bookings/reservation_views.hpp"
#include "core/db_errors.hpp"
#include "core/settings.hpp"
#include "db/customers.hpp"
#include "db/reservations.hpp"
#include "db/tab_reservations.hpp"
#include "records/ids.hpp"
#include "records/try.hpp"
#include "restaurant/bill_view.hpp"
#include "restaurant/booking_days.hpp"
#include "restaurant/kitchen_text.hpp"
#include "restaurant/open_tab.hpp"

namespace reservation_ops {

namespace {

using json = nlohmann::json;

// Inside the write transaction: the customer, the bill when one is wanted, the walk-in row, the bill's
// link and the mutation.
std::expected<std::optional<TabView>, errors::PosError> walk_in_in(till::Till& till, BookingChange& change,
                                                                   const WalkInInput& input,
                                                                   const std::string& uuid) {
  db::Connection& conn = change.conn;
  const auth::Session& live = change.session;
  const std::int64_t now_ms = change.now_ms;
  VORLEK_TRY(const settings::Settings loaded, settings::Settings::load(conn));
  // Clipped once here so that the bill, the row and the mutation carry the same name, and the row
  // and the mutation the same phone.
  const auto name = kitchen_ops::clip_optional_text(input.name, kWalkInNameChars);
  const auto phone = kitchen_ops::clip_optional_text(input.phone, kWalkInPhoneChars);

  std::optional<std::string> customer_uuid;
  if (input.customer_uuid) {
    VORLEK_TRY_AS(const auto customer, repo::people::customer_by_uuid(conn, *input.customer_uuid), errors::from_db);
    if (!customer) return std::unexpected(errors::PosError(errors::kinds::CustomerNotFound{}));
    // A customer record that itself stands for walk-ins is not linked: the bill, the row and the
    // mutation then carry no customer. An unknown uuid has already failed above, before anything
    // is written.
    if (!customer->is_walk_in) customer_uuid = customer->uuid;
  }
  std::vector<std::string> tables;
  if (input.dining_table_uuid) tables.push_back(*input.dining_table_uuid);

  std::optional<repo::restaurant::Tab> tab;
  // The bill comes before the reservation because the row and the mutation both carry its sale
  // uuid. Without open_bill the tab stays empty, and a chosen table is still kept on the row.
  if (input.open_bill) {
    restaurant_ops::OpenTabInput open;
    open.order_type = "dine_in";
    open.dining_table_uuid = input.dining_table_uuid;
    open.covers = input.party_size;
    open.tab_name = name;
    VORLEK_TRY(auto opened, restaurant_ops::open_tab_in(conn, live.staff_uuid, open, customer_uuid, now_ms));
    tab = std::move(opened);
  }

  repo::reservations::NewWalkIn walk_in;
  walk_in.uuid = uuid;
  walk_in.reference = "Walk-in";
  walk_in.local_date = format_local_date(loaded, now_ms);
  walk_in.local_time = format_local_time(loaded, now_ms);
  walk_in.guest_name = name.value_or("Walk-in");
  walk_in.table_uuids = tables;
  walk_in.starts_at = now_ms;
  walk_in.party_size = input.party_size;
  walk_in.customer_uuid = customer_uuid;
  walk_in.phone = phone;
  walk_in.occasion = input.occasion;
  walk_in.allergies = input.allergies;
  walk_in.special_requests = input.special_requests;
  if (tab) walk_in.sale_uuid = tab->sale_uuid;
  VORLEK_TRY_VOID_AS(repo::reservations::insert_walk_in(conn, walk_in), errors::from_db);

  if (tab) {
    // Read back after the insert because the link's header is made from the stored reservation,
    // not from the input.
    VORLEK_TRY_AS(const auto stored, repo::reservations::reservation(conn, uuid), errors::from_db);
    if (stored) {
      auto link = repo::reservations::TabReservation::empty_link(tab->sale_uuid);
      link.reservation_uuid = uuid;
      link.header = header_json(*stored);
      VORLEK_TRY_VOID_AS(repo::reservations::save_tab_reservation(conn, link), errors::from_db);
    }
  }

  // Allergies and special requests are clipped only for sending, while the row above takes them
  // whole: a note of 2,500 characters is stored in full and sent as its first 2,000. Without a
  // table, table_uuids is null and not an empty array.
  const json payload{
      {"uuid", uuid},
      {"party_size", input.party_size},
      {"name", text_or_null(name)},
      {"phone", text_or_null(phone)},
      {"customer_uuid", text_or_null(customer_uuid)},
      {"table_uuids", tables.empty() ? json(nullptr) : json(tables)},
      {"sale_uuid", tab ? json(tab->sale_uuid) : json(nullptr)},
      {"occasion", text_or_null(input.occasion)},
      {"allergies", text_or_null(kitchen_ops::clip_optional_text(input.allergies, kWalkInNoteChars))},
      {"special_requests", text_or_null(kitchen_ops::clip_optional_text(input.special_requests, kWalkInNoteChars))},
  };
  // The payload names the bill's sale, so the mutation is queued as depending on it; without a
  // bill it depends on nothing. The view points into tab, which must stay unchanged until queue
  // returns.
  std::optional<std::string_view> depends_on;
  if (tab) depends_on = tab->sale_uuid;
  VORLEK_TRY_VOID(change.queue("reservation.walk_in", uuid, depends_on, payload));

  if (!tab) return std::optional<TabView>{};
  // Built on the transaction's own connection, so it can see the rows just written.
  VORLEK_TRY(TabView view, restaurant_ops::tab_view(till, conn, live, *tab));
  return std::optional<TabView>(std::move(view));
}

}  // namespace

std::expected<WalkInOutcome, errors::PosError> record_walk_in(till::Till& till, const auth::Session& session,
                                                              const WalkInInput& input) {
  VORLEK_TRY(const BookingGate gate, open_booking_change(till, session, {.ready_to_sell = true}));
  if (input.party_size < 1 || input.party_size > kMostGuests) {
    return std::unexpected(errors::PosError(errors::kinds::PartySizeInvalid{}));
  }
  // Only a walk-in that opens a bill needs this permission; one left on the day's list passes
  // without it.
  if (input.open_bill) {
    VORLEK_TRY_VOID(require_permission(gate.session, Permission::PointsAward));
  }
  // Made outside the lambda because the same uuid is needed after the write to read the
  // reservation back.
  const std::string uuid = ids::new_uuid();
  VORLEK_TRY(std::optional<TabView> tab, write_booking_change(till, gate, [&](BookingChange& change) {
               return walk_in_in(till, change, input, uuid);
             }));
  // Runs once the write has returned, so an error from here does not mean that the walk-in was not
  // recorded.
  VORLEK_TRY(ReservationView reservation, reservation_view_by_uuid(till, uuid));
  return WalkInOutcome{std::move(reservation), std::move(tab)};
}

}  // namespace reservation_ops
