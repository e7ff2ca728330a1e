/*
 * Checks the reservation list and single reservation views that the till shows, built from rows
 * written straight into the store. The list is asked for at a fixed moment and in a named time
 * zone, so day words, dates and clock times do not depend on when or where the tests run. Most
 * tests fill a table of cases, clear the rows between rounds and read back the one reservation
 * left; others check order, branch dates, lookup by uuid and the clock format.
 */
#include "bookings/reservation_views.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records/packages.hpp"
#include "tests/bookings/booking_till.hpp"

namespace reservation_views_test {

using testing_support::BookingTill;
using testing_support::ReservationRow;

// 2024-05-01 12:00 in Nairobi (UTC+3).
constexpr std::int64_t kNoonMay1 = 1'714'554'000'000;

// Everything but the zone keeps its default, so a difference between two results comes from the
// time zone alone.
settings::Settings zone(std::string name) {
  settings::Settings s;
  s.time_zone = std::move(name);
  return s;
}

class ReservationViews : public ::testing::Test, public BookingTill {
 protected:
  // Opens a connection for each call and passes the moment in. On an error the test is marked as
  // failed and gets an empty list, so callers must not take the first element unchecked.
  ReservationsView list_at(std::int64_t now_ms, const settings::Settings& settings = zone("Africa/Nairobi")) {
    auto conn = connection();
    auto view = reservation_ops::reservations_view_at(conn, settings, now_ms);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(ReservationsView{});
  }

  // Needs exactly one reservation dated 1 or 2 May 2024, because the list leaves out other days.
  // It returns an empty view when there is none, after recording the failure.
  ReservationView only_view() {
    const ReservationsView list = list_at(kNoonMay1);
    EXPECT_EQ(list.reservations.size(), 1u);
    return list.reservations.empty() ? ReservationView{} : list.reservations.front();
  }

  // One parameter fills two columns: with no sale, both used_on_sale_uuid and used_at are NULL;
  // with a sale, used_at gets a fixed time. A grant is thus never half used.
  void grant(const std::string& uuid, std::optional<std::string> used_on) {
    auto conn = connection();
    ASSERT_TRUE(conn.execute("INSERT INTO birthday_grants (uuid, customer_uuid, kind, description, percent_off, "
                             "valid_from, valid_to, updated_seq, used_on_sale_uuid, used_at) VALUES (?1, 'cust-1', "
                             "'percent_off', 'Birthday dessert', 10, '2024-05-01', '2024-05-07', 10, ?2, "
                             "CASE WHEN ?2 IS NULL THEN NULL ELSE 5000 END)",
                             uuid, used_on)
                    .has_value());
  }

  // Builds the JSON text through the package type itself, so it has the shape that the store's
  // reader expects. Only the final numbers moment varies; 4 heads at 250000 agree with the total
  // of 1000000.
  static std::string package_due(std::optional<std::int64_t> final_numbers_at) {
    return ReservationPackage{std::nullopt, "Set menu", 250000, 4, 1000000, final_numbers_at, false, false, {}}
        .to_json_text();
  }
};

TEST_F(ReservationViews, WhatMayBeDoneDependsOnTheDayTheStatusAndTheBill) {
  struct Case {
    std::string status;
    std::string local_date;
    std::optional<std::string> sale_uuid;
    bool can_arrive, can_seat, can_no_show;
    std::string day;
  };
  // Once the whole party is there, seating is the one step left, and a sale on the reservation
  // takes that away too. Bookings for tomorrow allow nothing yet, even with the status "arrived".
  // The rows keep the default time of 19:00 while the clock says noon, so arriving, seating and
  // no-show are open all day and do not wait for the booked hour.
  const Case cases[] = {
      {"confirmed", "2024-05-01", std::nullopt, true, true, true, "today"},
      {"partially_arrived", "2024-05-01", std::nullopt, true, true, true, "today"},
      {"arrived", "2024-05-01", std::nullopt, false, true, false, "today"},
      {"arrived", "2024-05-01", "sale-1", false, false, false, "today"},
      {"seated", "2024-05-01", "sale-1", false, false, false, "today"},
      {"requested", "2024-05-01", std::nullopt, false, false, false, "today"},
      {"no_show", "2024-05-01", std::nullopt, false, false, false, "today"},
      {"confirmed", "2024-05-02", std::nullopt, false, false, false, "tomorrow"},
      {"arrived", "2024-05-02", std::nullopt, false, false, false, "tomorrow"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM reservations");
    add_reservation({.status = c.status, .local_date = c.local_date, .sale_uuid = c.sale_uuid});
    const ReservationView view = only_view();
    const std::string label = c.status + " " + c.local_date + " " + c.sale_uuid.value_or("-");
    EXPECT_EQ(view.day, c.day) << label;
    EXPECT_EQ(view.can_arrive, c.can_arrive) << label;
    EXPECT_EQ(view.can_seat, c.can_seat) << label;
    EXPECT_EQ(view.can_no_show, c.can_no_show) << label;
  }
}

TEST_F(ReservationViews, FieldsShownBesideTheReservation) {
  // Done once for all cases, as the loop clears reservations and grants but not tables. The first
  // case relies on it: T2 is switched off and still named.
  exec("UPDATE dining_tables SET is_active = 0 WHERE uuid = 'table-2'");
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::function<void(const ReservationView&)> check;
  };
  const Case cases[] = {
      {"two tables, one on the till: both uuids, one name; a switched-off table keeps its name",
       [&] { add_reservation({.table_uuids = {"table-9", "table-2", "table-1"}}); },
       [](const ReservationView& v) {
         // table-9 is unknown to the till, so its uuid is kept and it adds no name. The names
         // follow the order of the reservation's uuids, T2 before T1, and the two lists can differ
         // in length.
         EXPECT_EQ(v.table_uuids, (std::vector<std::string>{"table-9", "table-2", "table-1"}));
         EXPECT_EQ(v.table_names, (std::vector<std::string>{"T2", "T1"}));
       }},
      {"free grant: its description",
       [&] {
         grant("grant-1", std::nullopt);
         add_reservation({.birthday_grant_uuid = "grant-1"});
       },
       [](const ReservationView& v) { EXPECT_EQ(v.birthday_treat, "Birthday dessert"); }},
      {"used grant: none",
       [&] {
         grant("grant-1", "sale-7");
         add_reservation({.birthday_grant_uuid = "grant-1"});
       },
       [](const ReservationView& v) { EXPECT_EQ(v.birthday_treat, std::nullopt); }},
      {"grant not on the till: none", [&] { add_reservation({.birthday_grant_uuid = "grant-9"}); },
       [](const ReservationView& v) { EXPECT_EQ(v.birthday_treat, std::nullopt); }},
      {"final numbers later today: the clock time",
       [&] { add_reservation({.package = package_due(1'714'588'200'000)}); },
       [](const ReservationView& v) {
         // An ASSERT inside a lambda leaves only that lambda. It guards the access to the package
         // on the next line, and the loop goes on with the next case.
         ASSERT_TRUE(v.package);
         // The moment lies nine and a half hours after noon in Nairobi, so it is still today and
         // the date is left out.
         EXPECT_EQ(v.package->final_numbers_by, "21:30");
       }},
      {"final numbers on another day: day, English month and time",
       [&] { add_reservation({.package = package_due(1'714'748'400'000)}); },
       [](const ReservationView& v) {
         ASSERT_TRUE(v.package);
         EXPECT_EQ(v.package->final_numbers_by, "3 May 18:00");
       }},
      {"final numbers on the same UTC day but the branch's next day",
       [&] { add_reservation({.package = package_due(1'714'599'000'000)}); },
       [](const ReservationView& v) {
         ASSERT_TRUE(v.package);
         // The moment is 21:30 UTC on 1 May, which is 00:30 on 2 May in Nairobi. Comparing UTC
         // days would take it for today and drop the date.
         EXPECT_EQ(v.package->final_numbers_by, "2 May 00:30");
       }},
      {"no final numbers moment",
       [&] { add_reservation({.package = package_due(std::nullopt)}); },
       [](const ReservationView& v) {
         ASSERT_TRUE(v.package);
         EXPECT_EQ(v.package->final_numbers_by, std::nullopt);
         EXPECT_FALSE(v.package->lines_on_bill);
       }},
      {"package lines already on a bill",
       [&] {
         add_reservation({.package = package_due(std::nullopt)});
         exec("UPDATE reservations SET package_lines_sale_uuid = 'sale-1'");
       },
       [](const ReservationView& v) {
         ASSERT_TRUE(v.package);
         EXPECT_TRUE(v.package->lines_on_bill);
       }},
      {"partly arrived and running late: the count, no suffix",
       [&] {
         add_reservation({.status = "partially_arrived", .party_size = 6, .arrived_count = 2, .running_late = true});
       },
       [](const ReservationView& v) { EXPECT_EQ(v.status_words, "2 of 6 here"); }},
  };
  for (const Case& c : cases) {
    // The checks carry no label of their own, so the trace adds the case's name to each failure.
    SCOPED_TRACE(c.name);
    exec("DELETE FROM reservations; DELETE FROM birthday_grants;");
    c.setup();
    c.check(only_view());
  }
}

TEST_F(ReservationViews, TheListHoldsTodayThenTomorrowByTimeThenReference) {
  // Stored out of order on purpose. res-a has the earliest clock time but comes last, as the date
  // counts first. res-b and res-c share day and time, so R-1 goes before R-9. The bookings of 30
  // April and 3 May fall outside the two days.
  add_reservation({.uuid = "res-a", .reference = "R-2", .local_date = "2024-05-02", .local_time = "12:00"});
  add_reservation({.uuid = "res-b", .reference = "R-9", .local_date = "2024-05-01", .local_time = "20:00"});
  add_reservation({.uuid = "res-c", .reference = "R-1", .local_date = "2024-05-01", .local_time = "20:00"});
  add_reservation({.uuid = "res-d", .reference = "R-3", .local_date = "2024-05-01", .local_time = "18:30"});
  add_reservation({.uuid = "res-e", .reference = "R-4", .local_date = "2024-05-03", .local_time = "18:30"});
  add_reservation({.uuid = "res-f", .reference = "R-5", .local_date = "2024-04-30", .local_time = "18:30"});
  const ReservationsView list = list_at(kNoonMay1);
  EXPECT_EQ(list.today, "2024-05-01");
  EXPECT_EQ(list.tomorrow, "2024-05-02");
  std::vector<std::string> order;
  for (const auto& r : list.reservations) order.push_back(r.uuid);
  EXPECT_EQ(order, (std::vector<std::string>{"res-d", "res-c", "res-b", "res-a"}));
}

TEST_F(ReservationViews, DatesComeFromTheBranchCalendar) {
  struct Case {
    std::string name;
    std::int64_t now_ms;
    std::string zone;
    std::string today, tomorrow;
  };
  // The London case is 23:30 on 30 March, and the next day has just 23 hours. Adding 24 hours
  // would land at 00:30 on 1 April and skip the 31st, so tomorrow must be found by calendar day.
  // The moment -1 is the last millisecond of 1969, whose day must be rounded down, not toward 0.
  const Case cases[] = {
      {"nothing booked: the two dates alone", kNoonMay1, "Africa/Nairobi", "2024-05-01", "2024-05-02"},
      {"eve of the day the clocks go forward: the next calendar day", 1'711'841'400'000, "Europe/London",
       "2024-03-30", "2024-03-31"},
      {"22:00 UTC is already the next day in Nairobi", 1'714'600'800'000, "Africa/Nairobi", "2024-05-02",
       "2024-05-03"},
      {"end of the year", 1'735'678'800'000, "Africa/Nairobi", "2025-01-01", "2025-01-02"},
      {"before 1970", -1, "UTC", "1969-12-31", "1970-01-01"},
  };
  for (const Case& c : cases) {
    const ReservationsView list = list_at(c.now_ms, zone(c.zone));
    EXPECT_EQ(list.today, c.today) << c.name;
    EXPECT_EQ(list.tomorrow, c.tomorrow) << c.name;
    EXPECT_TRUE(list.reservations.empty()) << c.name;
  }
}

TEST_F(ReservationViews, OneReservationByUuid) {
  add_reservation({.uuid = "res-1"});
  // Unlike the list, this lookup gets no moment from the test, and the reservation's date of
  // 2024-05-01 does not keep it from being found.
  const auto found = reservation_ops::reservation_view_by_uuid(*till, "res-1");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(found->guest_name, "Wanjiru");
  EXPECT_EQ(found->status_words, "Booked");

  const auto missing = reservation_ops::reservation_view_by_uuid(*till, "res-9");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "reservation_not_found");
  EXPECT_EQ(missing.error().message(), "that reservation is not on this POS");
}

TEST_F(ReservationViews, ClockTimeIsTheBranchsWhateverTheMoment) {
  struct Case {
    std::int64_t moment_ms;
    std::string zone;
    std::string want;
  };
  // London is on summer time in May, hence 10:00 for 09:00 UTC. At -60001 ms the clock stands at
  // 23:58:59.999; dividing toward 0 would give 23:59. The last case is one millisecond before
  // midnight and stays 23:59, since minutes are cut off and not rounded up.
  const Case cases[] = {
      {kNoonMay1, "Africa/Nairobi", "12:00"},
      {kNoonMay1, "Europe/London", "10:00"},
      {-60'001, "UTC", "23:58"},  // before 1970: toward the past, not toward 0
      {1'714'597'199'999, "Africa/Nairobi", "23:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reservation_ops::format_local_time(zone(c.zone), c.moment_ms), c.want) << c.moment_ms << " " << c.zone;
  }
}

}  // namespace reservation_views_test
