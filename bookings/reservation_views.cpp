/*
 * Turns stored reservations into the views the bookings screen shows, working out day, clock texts
 * and permitted actions in the branch's time zone. The two till-level functions each open a read,
 * load the settings and take the clock once, then pass both down to the connection-level ones.
 * reservation_view does the assembly for one reservation, and the list function calls it for each
 * one of today and tomorrow. Local dates are compared as "%Y-%m-%d" text, so the date formatting
 * here has to match the stored form exactly.
 */
#include "bookings/reservation_views.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "core/db_errors.hpp"
#include "db/birthday_grants.hpp"
#include "db/floor_plans.hpp"
#include "pricing/local_time.hpp"
#include "records/time_util.hpp"
#include "records/try.hpp"

namespace reservation_ops {

namespace {

// As format_local_date: the span a nanosecond instant holds, with a day to spare for the zone's offset.
constexpr std::int64_t kFarthestMs = 9'000'000'000'000;

// English whatever the host's locale.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Moments come from stored data and may be any 64-bit number, so they are clamped before
// conversion. The limit of 9,000,000,000,000 ms is 9.0e18 ns, just under the 9.22e18 a signed
// 64-bit count can hold; an unclamped larger value would overflow.
pricing::LocalTime local_at(const settings::Settings& settings, std::int64_t moment_ms) {
  return settings.zone().local(pricing::instant_from_ms(std::clamp(moment_ms, -kFarthestMs, kFarthestMs)));
}

// Zero-padded so it can be compared as text: the 9th of March 2025 gives "2025-03-09", never
// "2025-3-9".
std::string date_text(const std::chrono::year_month_day& date) {
  char text[24];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Takes minutes since local midnight: 1290 gives 1290 / 60 = 21 and 1290 % 60 = 30, so "21:30".
std::string clock_text(int minutes) {
  char text[16];  // any int, not only the minutes of a day
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  return text;
}

// "21:30" on the same branch date as now, else "3 May 18:00".
std::string final_numbers_text(const settings::Settings& settings, std::int64_t at_ms, std::int64_t now_ms) {
  // Both moments are converted to branch dates before they are compared, so two moments a few
  // minutes apart on either side of midnight get the long form.
  const pricing::LocalTime at = local_at(settings, at_ms);
  if (at.date == local_at(settings, now_ms).date) return clock_text(at.minutes);
  // The month number starts at 1 and the name table at 0: May is 5 and reads entry 4. The day is
  // not padded, unlike in date_text.
  return std::to_string(static_cast<unsigned>(at.date.day())) + " " +
         kMonths[static_cast<unsigned>(at.date.month()) - 1] + " " + clock_text(at.minutes);
}

}  // namespace

std::string format_local_time(const settings::Settings& settings, std::int64_t moment_ms) {
  return clock_text(local_at(settings, moment_ms).minutes);
}

std::expected<ReservationView, errors::PosError> reservation_view(db::Connection& conn,
                                                                  const settings::Settings& settings,
                                                                  const repo::reservations::Reservation& reservation,
                                                                  std::string_view today, std::int64_t now_ms) {
  const repo::reservations::Reservation& r = reservation;
  ReservationView view;
  for (const std::string& table_uuid : r.table_uuids) {
    // A table uuid the till has no row for is left out of the names but stays in table_uuids, so
    // the two lists can differ in length and must not be paired by index.
    VORLEK_TRY_AS(const auto table, repo::restaurant::dining_table(conn, table_uuid), errors::from_db);
    if (table) view.table_names.push_back(table->name);
  }
  if (r.birthday_grant_uuid) {
    VORLEK_TRY_AS(const auto grant, repo::reservations::birthday_grant(conn, *r.birthday_grant_uuid),
                  errors::from_db);
    // The treat is shown only while it is still to be given: a grant that already names a bill, or
    // that the till does not hold, leaves the field unset.
    if (grant && (!grant->used_on_sale_uuid || grant->used_on_sale_uuid->empty())) {
      view.birthday_treat = grant->description;
    }
  }
  const bool is_today = r.local_date == today;
  // An empty bill uuid counts as no bill, the same reading as for the grant above.
  const bool on_bill = r.sale_uuid && !r.sale_uuid->empty();
  view.uuid = r.uuid;
  view.reference = r.reference;
  view.status = r.status;
  view.status_words = status_words(r);
  view.source = r.source;
  view.day = is_today ? "today" : "tomorrow";
  view.local_date = r.local_date;
  view.local_time = r.local_time;
  view.party_size = r.party_size;
  view.arrived_count = r.arrived_count;
  view.guest_name = r.guest_name;
  view.phone = r.phone;
  view.customer_uuid = r.customer_uuid;
  view.occasion = r.occasion;
  view.occasion_label = r.occasion_label;
  view.birthday = r.birthday;
  view.allergies = r.allergies;
  view.special_requests = r.special_requests;
  view.area_preference = r.area_preference;
  view.running_late = r.running_late;
  view.table_uuids = r.table_uuids;
  view.sale_uuid = r.sale_uuid;
  view.deposit_paid_cents = r.deposit_paid_cents;
  view.deposit_due_cents = r.deposit_due_cents;
  // Arrival and no-show share one condition, today's date and guests still awaited. Seating asks
  // something else, an open reservation without a bill, so a party may be past arriving and still
  // be seatable.
  view.can_arrive = is_today && r.awaits_guests();
  view.can_no_show = view.can_arrive;
  view.can_seat = is_today && !on_bill && r.is_open();
  view.waiting_to_send = r.waiting_to_send;
  if (r.package) {
    const ReservationPackage& p = *r.package;
    // The package counts as on the bill if the back office says so or if this till has recorded a
    // bill for its lines. The final-numbers text depends on now_ms: the same deadline reads as a
    // bare time on its own day and with day and month before that.
    view.package = ReservationPackageView{
        .name = p.name,
        .head_count = p.head_count,
        .price_per_head_cents = p.price_per_head_cents,
        .total_cents = p.total_cents,
        .final_numbers_locked = p.final_numbers_locked,
        .final_numbers_by = p.final_numbers_at ? std::optional(final_numbers_text(settings, *p.final_numbers_at, now_ms))
                                               : std::nullopt,
        .lines_on_bill = p.lines_on_bill || (r.package_lines_sale_uuid && !r.package_lines_sale_uuid->empty()),
    };
  }
  view.waitlist_entry_uuid = r.waitlist_entry_uuid;
  return view;
}

// Convenience form that reads the clock itself. The date still comes from the caller, and now_ms
// affects only the final-numbers text.
std::expected<ReservationView, errors::PosError> reservation_view(db::Connection& conn,
                                                                  const settings::Settings& settings,
                                                                  const repo::reservations::Reservation& reservation,
                                                                  std::string_view today) {
  return reservation_view(conn, settings, reservation, today, time_util::now_ms());
}

std::expected<ReservationsView, errors::PosError> reservations_view_at(db::Connection& conn,
                                                                       const settings::Settings& settings,
                                                                       std::int64_t now_ms) {
  // The calendar date after today, not the date a day of milliseconds later: on the eve of a day the
  // clocks go forward that would skip a day for an hour.
  const std::chrono::year_month_day today = local_at(settings, now_ms).date;
  ReservationsView out;
  out.today = date_text(today);
  // Going through sys_days lets the calendar carry over month and year ends: the 31st of January
  // plus one day is the 1st of February.
  out.tomorrow = date_text(std::chrono::year_month_day(std::chrono::sys_days(today) + std::chrono::days(1)));
  // The loop order is the list order, today first. Both days are built against out.today, which is
  // what marks the second group as tomorrow's and keeps its arrive, no-show and seat actions off.
  for (const std::string& date : {out.today, out.tomorrow}) {
    VORLEK_TRY_AS(const auto reservations, repo::reservations::reservations_on(conn, date), errors::from_db);
    for (const auto& reservation : reservations) {
      VORLEK_TRY(ReservationView view, reservation_view(conn, settings, reservation, out.today, now_ms));
      out.reservations.push_back(std::move(view));
    }
  }
  return out;
}

std::expected<ReservationsView, errors::PosError> reservations_view(till::Till& till) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  // Settings and reservations are read in the same callback, so the zone and the rows come from
  // one read of the database.
  return device->db.read([](db::Connection& conn) -> std::expected<ReservationsView, errors::PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    return reservations_view_at(conn, settings, time_util::now_ms());
  });
}

std::expected<ReservationView, errors::PosError> reservation_view_by_uuid(till::Till& till, std::string_view uuid) {
  VORLEK_TRY(const std::shared_ptr<till::OpenTill> device, till.opened());
  return device->db.read([&](db::Connection& conn) -> std::expected<ReservationView, errors::PosError> {
    VORLEK_TRY(const settings::Settings settings, settings::Settings::load(conn));
    // One reading serves both the date and the final-numbers text. Two readings around midnight
    // could call a reservation today's while formatting its deadline for the next day.
    const std::int64_t now_ms = time_util::now_ms();
    VORLEK_TRY_AS(const auto reservation, repo::reservations::reservation(conn, uuid), errors::from_db);
    if (!reservation) return std::unexpected(errors::PosError(errors::kinds::ReservationNotFound{}));
    return reservation_view(conn, settings, *reservation, format_local_date(settings, now_ms), now_ms);
  });
}

}  // namespace reservation_ops
