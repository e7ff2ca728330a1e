/*
 * Checks three things the booking list rests on: the branch's calendar date for a moment, the
 * words for a reservation's status, and which reservations are still expected today. The first two
 * are tested on plain values, the last on rows in the fixture's database. They are linked by the
 * date, because the list takes the reservations whose date equals the branch date of the moment
 * passed in.
 */
#include "restaurant/booking_days.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/reservations_fixture.hpp"

namespace booking_days_test {

namespace {

// Only the zone differs from the default settings.
settings::Settings in_zone(std::string zone) {
  settings::Settings s;
  s.time_zone = std::move(zone);
  return s;
}

TEST(BookingDays, LocalDateIsTheBranchCalendarDateNotTheHostsOrUtc) {
  struct Case {
    std::string zone;
    std::int64_t moment_ms;
    std::string date;
  };
  // One moment falls on the 10th in Nairobi and on the 9th in UTC and New York. The moment of -1
  // ms needs rounding down to the day before: rounding toward zero would give 1970-01-01.
  const Case cases[] = {
      {"Africa/Nairobi", 1'710'019'800'000, "2024-03-10"},  // 21:30Z is 00:30 in Nairobi
      {"Africa/Nairobi", 1'710'017'999'000, "2024-03-09"},  // 20:59:59Z is 23:59:59
      {"UTC", 1'710'019'800'000, "2024-03-09"},
      {"America/New_York", 1'710'019'800'000, "2024-03-09"},
      {"UTC", -1, "1969-12-31"},
      {"Not/A_Zone", 1'710'019'800'000, "2024-03-09"},  // an unknown zone reads as UTC
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reservation_ops::format_local_date(in_zone(c.zone), c.moment_ms), c.date) << c.zone << " " << c.moment_ms;
  }
}

// Adding a zone's offset to the largest value would overflow. Ten characters is the length of
// YYYY-MM-DD, so even these extremes must come out with a four-digit year.
TEST(BookingDays, MomentsFarFromNowStillGiveADate) {
  for (const std::int64_t far : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(reservation_ops::format_local_date(in_zone("Africa/Nairobi"), far).size(), 10u) << far;
  }
}

TEST(BookingDays, StatusWordsFollowTheStatusAndOnlyBookedPartiesRunLate) {
  struct Case {
    std::string status;
    bool running_late;
    std::string words;
  };
  // Lateness is added for confirmed and reconfirmed only, so a party that is here or partly here
  // keeps its plain words. A status that isn't known is shown with its underscores turned into
  // spaces, and "Confirmed" takes that path because of its capital, which is why it gets no late
  // note.
  const Case cases[] = {
      {"requested", false, "Waiting for approval"},
      {"pending_payment", false, "Waiting for deposit"},
      {"confirmed", false, "Booked"},
      {"confirmed", true, "Booked, running late"},
      {"reconfirmed", true, "Confirmed by the guest, running late"},
      {"partially_arrived", false, "2 of 6 here"},
      {"partially_arrived", true, "2 of 6 here"},
      {"arrived", true, "Here"},
      {"seated", false, "Seated"},
      {"completed", false, "Finished"},
      {"cancelled", false, "Cancelled"},
      {"declined", false, "Declined"},
      {"no_show", false, "Did not come"},
      {"expired", false, "Not paid in time"},
      {"waiting_for_table_two", false, "waiting for table two"},
      {"Confirmed", true, "Confirmed"},  // statuses are compared exactly
  };
  for (const auto& c : cases) {
    repo::reservations::Reservation r;
    r.status = c.status;
    r.running_late = c.running_late;
    r.party_size = 6;
    r.arrived_count = 2;
    EXPECT_EQ(reservation_ops::status_words(r), c.words) << c.status;
  }
}

class ExpectedToday : public testing_support::ReservationsTest {
 protected:
  // 2024-05-01 12:00 in Nairobi.
  static constexpr std::int64_t kNoon = 1'714'554'000'000;

  // Keeps the order of the list, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> uuids(const std::vector<reservation_ops::ExpectedReservation>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.reservation.uuid);
    return out;
  }
};

TEST_F(ExpectedToday, ListsTodaysOpenReservationsWithoutABillWithTheirGrace) {
  // Stored before the earlier booking, so the expected order can't come from the order of
  // insertion.
  server_reservation("res-late", "20:00", "R-3");
  server_reservation("res-early", "18:00", "R-2");
  server_reservation("res-tomorrow", "18:00", "R-4", "2024-05-02");
  server_reservation("res-seated", "19:00", "R-5");
  // A reservation with a bill is no longer expected, although its time and date would still fit.
  exec("UPDATE reservations SET sale_uuid = 'sale-1' WHERE uuid = 'res-seated'");
  server_reservation("res-cancelled", "19:00", "R-6");
  exec("UPDATE reservations SET status = 'cancelled' WHERE uuid = 'res-cancelled'");
  server_reservation("res-partly", "19:30", "R-7");
  exec("UPDATE reservations SET status = 'partially_arrived', noshow_grace_minutes = 15 WHERE uuid = 'res-partly'");
  server_reservation("res-here", "19:45", "R-8");
  // Having arrived doesn't take a party off the list: without a bill it still has to be seated.
  exec("UPDATE reservations SET local_status = 'arrived', created_locally = 1 WHERE uuid = 'res-here'");

  const auto expected = reservation_ops::expected_today(conn, settings::Settings{}, kNoon);
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  EXPECT_EQ(uuids(*expected), (std::vector<std::string>{"res-early", "res-partly", "res-here", "res-late"}));
  // The default is 30 minutes, 30 x 60,000 ms. The next one has its own 15 minutes, which gives
  // 900,000.
  EXPECT_EQ(expected->at(0).grace_ms, 1'800'000);  // neither the booking nor the branch sets one
  EXPECT_EQ(expected->at(1).grace_ms, 900'000);

  // Turning this many minutes into milliseconds would overflow, so the result is held at the
  // largest value and doesn't wrap to a negative grace.
  exec("UPDATE reservations SET noshow_grace_minutes = 9223372036854775807 WHERE uuid = 'res-early'");
  const auto far = reservation_ops::expected_today(conn, settings::Settings{}, kNoon);
  ASSERT_TRUE(far.has_value()) << far.error().message();
  EXPECT_EQ(far->at(0).grace_ms, std::numeric_limits<std::int64_t>::max());
}

TEST_F(ExpectedToday, TodayIsTheBranchDateOfNow) {
  server_reservation("res-1", "09:00", "R-1", "2024-05-02");
  // 2024-05-01 21:30 UTC is already 2024-05-02 in Nairobi.
  const auto expected = reservation_ops::expected_today(conn, settings::Settings{}, 1'714'599'000'000);
  ASSERT_TRUE(expected.has_value()) << expected.error().message();
  EXPECT_EQ(uuids(*expected), std::vector<std::string>{"res-1"});
}

}  // namespace

}  // namespace booking_days_test
