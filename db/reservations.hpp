#pragma once
// Table reservations. Each row keeps the back office's columns beside what this till did and has not yet
// seen confirmed (the local_* columns); a read merges the two.
//
// Writes run inside the caller's write transaction; nothing here begins or commits. Every write ends by
// raising the reservations flag (repo::reservations::mark_changed) once its statements succeeded, whether
// or not they changed a row; adopt_server_uuid with equal uuids and apply_result without a reservation
// are the only calls that leave it alone.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/sqlite.hpp"
#include "records/packages.hpp"

namespace repo::reservations {

// One reservation as the till shows it. While a mutation about it is unsent (or the row exists only on
// this till) the till's status, arrived count and bill show over the server's.
struct Reservation {
  std::string uuid;
  std::string reference;
  std::string status;
  std::string source;  // "walk_in" for rows made on the till
  std::string local_date;  // "%Y-%m-%d"
  std::string local_time;
  std::optional<std::int64_t> starts_at;  // ms since 1970
  std::optional<std::int64_t> ends_at;
  std::int64_t party_size = 0;
  std::int64_t arrived_count = 0;
  std::string guest_name;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> phone;
  std::optional<std::string> occasion;
  std::optional<std::string> occasion_label;
  bool birthday = false;
  std::optional<std::string> allergies;
  std::optional<std::string> special_requests;
  std::optional<std::string> internal_notes;
  std::optional<std::string> area_preference;
  bool running_late = false;
  std::vector<std::string> table_uuids;
  std::optional<std::string> sale_uuid;
  std::int64_t deposit_paid_cents = 0;
  std::int64_t deposit_on_bill_cents = 0;
  std::int64_t deposit_due_cents = 0;
  std::optional<std::string> birthday_grant_uuid;
  bool waiting_to_send = false;
  std::optional<std::int64_t> noshow_grace_minutes;
  std::optional<ReservationPackage> package;
  std::optional<std::string> waitlist_entry_uuid;
  std::optional<std::string> package_lines_sale_uuid;

  // Confirmed, reconfirmed, partly or fully arrived.
  bool is_open() const;
  // Arrival or no-show may still be recorded.
  bool awaits_guests() const;

  bool operator==(const Reservation&) const = default;
};

// A walk-in (or a waitlist party seated) made on this till.
struct NewWalkIn {
  std::string uuid;
  std::string reference;
  std::string local_date;
  std::string local_time;  // "%H:%M"
  std::string guest_name;
  std::vector<std::string> table_uuids;
  std::int64_t starts_at = 0;
  std::int64_t party_size = 0;
  std::optional<std::string> customer_uuid;
  std::optional<std::string> phone;
  std::optional<std::string> occasion;
  std::optional<std::string> allergies;
  std::optional<std::string> special_requests;
  std::optional<std::string> sale_uuid;
  std::optional<std::string> waitlist_entry_uuid;
};

// Reads.

// The reservations of a "%Y-%m-%d" date by local_time, then reference. One unreadable row fails the list;
// table_uuids or a package that does not decode read as none.
std::expected<std::vector<Reservation>, db::DbError> reservations_on(db::Connection& conn,
                                                                     std::string_view local_date);
std::expected<std::optional<Reservation>, db::DbError> reservation(db::Connection& conn, std::string_view uuid);
// The reservation whose server or till-side bill is the sale; one of them when several name it.
std::expected<std::optional<Reservation>, db::DbError> reservation_for_sale(db::Connection& conn,
                                                                            std::string_view sale_uuid);
// The reservation's own grace, else the branch's, else 30.
std::expected<std::int64_t, db::DbError> noshow_grace_minutes(db::Connection& conn, const Reservation& reservation);

// The package of a reservation change record's data, read leniently; none without a "package" object.
std::optional<ReservationPackage> package_from_change(const nlohmann::json& reservation);

// Writes of the reservation operations.

// A local sale of none keeps the stored one.
std::expected<void, db::DbError> set_local_state(db::Connection& conn, std::string_view uuid,
                                                 std::string_view local_status, std::int64_t local_arrived_count,
                                                 const std::optional<std::string>& local_sale_uuid,
                                                 std::int64_t changed_at);
std::expected<void, db::DbError> clear_local_state(db::Connection& conn, std::string_view uuid);
// Status "seated" when the walk-in has a bill, else "arrived", in both the server and the till columns.
// An existing uuid fails.
std::expected<void, db::DbError> insert_walk_in(db::Connection& conn, const NewWalkIn& walk_in);
// Deletes the reservation only while it exists on this till alone, and unlinks it from every bill.
std::expected<void, db::DbError> drop_local_reservation(db::Connection& conn, std::string_view uuid);
// Takes the reservation and its deposit off the bill (a link naming another reservation stays), then
// clears the reservation's till-side state.
std::expected<void, db::DbError> detach_tab_reservation(db::Connection& conn, std::string_view sale_uuid,
                                                        std::string_view reservation_uuid);
std::expected<void, db::DbError> set_package_sale(db::Connection& conn, std::string_view uuid,
                                                  std::string_view sale_uuid);
std::expected<void, db::DbError> clear_package_sale(db::Connection& conn, std::string_view uuid);
std::expected<void, db::DbError> clear_package_sale_for(db::Connection& conn, std::string_view sale_uuid);

// Sync hooks.

// The back office gave a till-made reservation its own uuid: bills and waitlist entries follow it, and
// the till-made row goes (the server's row comes with the next change records).
std::expected<void, db::DbError> adopt_server_uuid(db::Connection& conn, std::string_view till_uuid,
                                                   std::string_view server_uuid);
// The back office's answer to a pushed reservation mutation, written into the server columns and the
// deposit of the bill it names.
std::expected<void, db::DbError> apply_result(db::Connection& conn, const nlohmann::json& result);

}  // namespace repo::reservations
