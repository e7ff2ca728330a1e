// The booking commands of the restaurant screens through the headless driver: today's reservations and the
// waitlist without a session, and seating a reservation or a waiting party on a new bill.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/commands/driver_restaurant.hpp"
#include "tests/support/json_keys.hpp"

namespace driver_table_bookings_test {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
using testing_support::keys_of;

// The tests run on the restaurant till's prepared bookings: reservation "res-1" and waiting party
// "wl-1". They go from reading the lists, through the way a seating's input is parsed, to seating
// both bookings and seeing the effect. Views work with no session, while a seating takes a session
// and an `input` that may be an object or an array of fields by position.
class TableBookings : public testing_support::RestaurantTill {};

TEST_F(TableBookings, TheViewsNeedNoSessionAndReadNoArguments) {
  const Ordered reservations = till.ok("reservations_view");
  // The answers keep the order in which the keys were written, so this checks their order as well
  // as their names.
  EXPECT_EQ(keys_of(reservations), (std::vector<std::string>{"today", "tomorrow", "reservations"}));
  // The day is the one in Nairobi, whatever time zone the machine is set to.
  EXPECT_EQ(reservations["today"], testing_support::nairobi_date(testing_support::clock_ms()));
  ASSERT_EQ(reservations["reservations"].size(), 1u);
  EXPECT_EQ(reservations["reservations"][0]["uuid"], "res-1");
  EXPECT_EQ(reservations["reservations"][0]["can_seat"], true);
  // A session that is a mere number and a day that is not asked for change nothing, as neither is
  // read.
  EXPECT_EQ(till.ok("reservations_view", {{"session", 7}, {"day", "tomorrow"}}), reservations);

  const Ordered waitlist = till.ok("waitlist_view", {{"unrelated", true}});
  EXPECT_EQ(keys_of(waitlist), (std::vector<std::string>{"entries", "waiting", "waiting_covers", "seated"}));
  ASSERT_EQ(waitlist["entries"].size(), 1u);
  EXPECT_EQ(waitlist["entries"][0]["uuid"], "wl-1");
  EXPECT_EQ(waitlist["waiting"], 1);
  EXPECT_EQ(waitlist["waiting_covers"], 2);
  EXPECT_EQ(waitlist["seated"], 0);
}

TEST_F(TableBookings, ASeatingsInputIsReadBeforeTheCore) {
  // `reason` is only a part of the expected text. The arrays are read by position: an empty one
  // lacks the reservation's uuid, and one with a single entry lacks the table that a waiting party
  // needs.
  const struct {
    const char* command;
    Json input;
    const char* reason;
  } cases[] = {
      {"seat_reservation", {{"reservation_uuid", "res-1"}, {"age_confirmed", nullptr}}, "invalid type: null"},
      {"seat_reservation", {{"reservation_uuid", "res-1"}, {"covers", 2.0}}, "expected i64"},
      {"seat_reservation", {{"reservationUuid", "res-1"}}, "missing field `reservation_uuid`"},
      {"seat_reservation", Json::array(), "invalid length 0"},
      {"seat_waitlist_entry", {{"waitlist_entry_uuid", "wl-1"}}, "missing field `dining_table_uuid`"},
      {"seat_waitlist_entry", {{"waitlist_entry_uuid", "wl-1"}, {"dining_table_uuid", nullptr}}, "invalid type: null"},
      {"seat_waitlist_entry", {"wl-1"}, "invalid length 1"},
  };
  for (const auto& c : cases) {
    // The session is valid in each case, so the fault can only be in `input`.
    const Ordered rejected = till.error(c.command, {{"session", manager}, {"input", c.input}});
    // Checked before the text is taken out, since an error of the core would be an object and
    // `get` would throw.
    ASSERT_TRUE(rejected.is_string()) << c.command << " " << c.input.dump() << ": " << rejected.dump();
    const std::string text = rejected.get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `input` for command `" + std::string(c.command) + "`: ")) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
  // With both at fault, the session is the one named.
  const Ordered both = till.error("seat_reservation", {{"session", {{"staff_uuid", "x"}}}, {"input", 3}});
  ASSERT_TRUE(both.is_string());
  EXPECT_TRUE(both.get<std::string>().starts_with("invalid args `session` for command `seat_reservation`: "));
  // A text the till holds no reservation by reaches the core.
  EXPECT_EQ(till.refusal("seat_reservation", {{"session", manager}, {"input", {{"reservation_uuid", ""}}}}),
            "reservation_not_found");
}

TEST_F(TableBookings, SeatingOpensTheBillOfTheBookingOrOfTheWaitingParty) {
  // Only the reservation's uuid, as an array: its table and its party.
  const Ordered seated = till.ok("seat_reservation", {{"session", manager}, {"input", {"res-1"}}});
  ASSERT_TRUE(seated.is_object());
  // The input named neither table nor party, so table-3, the 4 covers and the deposit on the bill
  // all come from the reservation.
  EXPECT_EQ(seated["summary"]["dining_table_uuid"], "table-3");
  EXPECT_EQ(seated["summary"]["covers"], 4);
  EXPECT_EQ(seated["reservation"]["reservation_uuid"], "res-1");
  EXPECT_EQ(seated["bill"]["deposit_cents"], 200000);
  // The same call again is refused, so one reservation cannot open two bills.
  EXPECT_EQ(till.refusal("seat_reservation", {{"session", manager}, {"input", {"res-1"}}}),
            "reservation_already_seated");
  // Seating takes orders: the waiter may not manage reservations.
  const Json entry_at_t2 = {{"waitlist_entry_uuid", "wl-1"}, {"dining_table_uuid", "table-2"}};
  // The refusal must leave the party waiting, because the manager seats the same entry next.
  EXPECT_EQ(till.refusal("seat_waitlist_entry", {{"session", waiter}, {"input", entry_at_t2}}), "permission_required");

  Json no_covers = entry_at_t2;
  // Zero covers count as not given: the bill below gets 2, the size of the waiting party.
  no_covers["covers"] = 0;
  const Ordered party = till.ok("seat_waitlist_entry", {{"session", manager}, {"input", no_covers}});
  ASSERT_TRUE(party.is_object());
  EXPECT_EQ(party["summary"]["dining_table_uuid"], "table-2");
  EXPECT_EQ(party["summary"]["covers"], 2);
  const Ordered waitlist = till.ok("waitlist_view");
  // The party moves from one count to the other: waiting goes from 1 to 0 and seated from 0 to 1.
  EXPECT_EQ(waitlist["waiting"], 0);
  EXPECT_EQ(waitlist["seated"], 1);
}

}  // namespace

}  // namespace driver_table_bookings_test
