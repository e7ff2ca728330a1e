/*
 * Marks reservations as arrived or not coming on a till and checks the three places where that
 * shows: the local columns of the reservation, the outbox row for the back office and the events
 * for the screens. The columns that came from the server stay as they are, and the view puts the
 * local ones in front while the outbox row still waits. The fixture supplies the till, the
 * sessions and a default booking for four; rows are read back as text joined with "|". Refusals
 * must leave all three places alone.
 */
#include "bookings/arrivals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "bookings/reservation_views.hpp"
#include "tests/bookings/booking_till.hpp"

namespace arrivals_test {

using testing_support::BookingTill;
using testing_support::ReservationRow;

class Arrivals : public ::testing::Test, public BookingTill {
 protected:
  // Returns an empty view after a failure, so the test reports the error and carries on instead of
  // reading a value that is not there.
  ReservationView arrive(std::optional<std::int64_t> count, const std::string& uuid = "res-1") {
    auto view = reservation_ops::mark_arrived(*till, host_session, uuid, count);
    EXPECT_TRUE(view.has_value()) << view.error().message();
    return view.value_or(ReservationView{});
  }

  // The refusal as its JSON form and message, or "changed".
  static std::string refusal(const std::expected<ReservationView, errors::PosError>& result) {
    // A call that succeeds by mistake then shows up as a plain text difference.
    return result ? "changed" : result.error().serialize().dump() + " " + result.error().message();
  }

  std::string local_columns() {
    // The time of the change varies from run to run, so it is reduced to 1 for set and 0 for null.
    return row("SELECT local_status, local_arrived_count, local_sale_uuid, local_changed_at IS NOT NULL "
               "FROM reservations WHERE uuid = 'res-1'");
  }
};

TEST_F(Arrivals, TheWholePartyWithoutACountIsArrivedAndTheCountIsSentAsNull) {
  add_reservation({});
  const ReservationView view = arrive(std::nullopt);
  EXPECT_EQ(view.status, "arrived");
  EXPECT_EQ(view.status_words, "Here");
  EXPECT_EQ(view.arrived_count, 4);
  EXPECT_TRUE(view.waiting_to_send);
  // The local count is filled in with the party size of 4, while the message below keeps null, so
  // the back office still sees that no number was typed.
  EXPECT_EQ(local_columns(), "arrived|4|NULL|1");
  EXPECT_EQ(row("SELECT status, arrived_count FROM reservations"), "confirmed|0");  // the server's columns stay

  EXPECT_EQ(outbox_count(), "1");
  EXPECT_EQ(row("SELECT kind, entity_uuid, depends_on_entity_uuid IS NULL, actor_staff_uuid, status FROM outbox"),
            "reservation.arrived|res-1|1|host-1|pending");
  EXPECT_EQ(row("SELECT payload FROM outbox"), R"({"arrived_count":null,"reservation_uuid":"res-1"})");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed"}));
}

// A later count replaces the earlier one instead of adding to it: 1 and then 3 gives 3 of 4.
// Counts above the party size, such as 6, are kept as typed and mean that the whole party is here.
TEST_F(Arrivals, CountsOfAPartyOfFour) {
  struct Case {
    std::vector<std::int64_t> counts;  // marked one after the other
    std::string status;
    std::string words;
    std::int64_t arrived_count;
  };
  const Case cases[] = {
      {{2}, "partially_arrived", "2 of 4 here", 2},
      {{2, 4}, "arrived", "Here", 4},
      {{1, 3}, "partially_arrived", "3 of 4 here", 3},
      {{1}, "partially_arrived", "1 of 4 here", 1},
      {{200}, "arrived", "Here", 200},
      {{6}, "arrived", "Here", 6},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM reservations; DELETE FROM outbox;");
    add_reservation({});
    ReservationView view;
    for (const std::int64_t count : c.counts) view = arrive(count);
    const std::string label = std::to_string(c.counts.back());
    EXPECT_EQ(view.status, c.status) << label;
    EXPECT_EQ(view.status_words, c.words) << label;
    EXPECT_EQ(view.arrived_count, c.arrived_count) << label;
    // The highest device_seq is the newest message, so for 2 and then 4 this reads 4. Each marking
    // adds its own row, and the number of rows is checked next.
    EXPECT_EQ(row("SELECT json_extract(payload, '$.arrived_count') FROM outbox ORDER BY device_seq DESC"), label);
    EXPECT_EQ(outbox_count(), std::to_string(c.counts.size())) << label;
  }
}

TEST_F(Arrivals, RefusalsLeaveTheReservationAndTheOutboxAlone) {
  struct Case {
    std::string status;
    std::optional<std::int64_t> count;
    std::string want;
  };
  const std::string invalid = R"({"error":"party_size_invalid"} type how many guests came)";
  const auto cannot = [](const std::string& words) {
    return R"({"error":"reservation_cannot_change","status":")" + words + R"("} that reservation is )" + words +
           " and cannot be changed here";
  };
  // Counts run from 1 to 200: 0, -1 and 201 are refused here, and 200 is accepted in the test
  // above. The status in a refusal is given in the words shown to staff, such as "did not come"
  // for no_show.
  const Case cases[] = {
      {"confirmed", 0, invalid},
      {"confirmed", 201, invalid},
      {"confirmed", -1, invalid},
      {"arrived", std::nullopt, cannot("here")},
      {"seated", 2, cannot("seated")},
      {"no_show", 2, cannot("did not come")},
      {"requested", 2, cannot("waiting for approval")},
      // The status is checked before the count.
      {"completed", 0, cannot("finished")},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM reservations");
    add_reservation({.status = c.status});
    const auto result = reservation_ops::mark_arrived(*till, host_session, "res-1", c.count);
    EXPECT_EQ(refusal(result), c.want) << c.status;
    EXPECT_EQ(local_columns(), "NULL|NULL|NULL|0") << c.status;
  }
  EXPECT_EQ(outbox_count(), "0");
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(Arrivals, ARunningLateBookingMayArrive) {
  add_reservation({.running_late = true});
  EXPECT_EQ(arrive(3).status_words, "3 of 4 here");
}

TEST_F(Arrivals, AnUnknownReservationIsNotFound) {
  const auto result = reservation_ops::mark_arrived(*till, host_session, "res-9", 2);
  EXPECT_EQ(refusal(result), R"({"error":"reservation_not_found"} that reservation is not on this POS)");
  // Both operations give the same refusal, text included, for a reservation the till does not
  // have.
  EXPECT_EQ(refusal(reservation_ops::mark_no_show(*till, host_session, "res-9")), refusal(result));
}

TEST_F(Arrivals, ANoShowKeepsTheGuestsAlreadyCounted) {
  add_reservation({});
  arrive(2);
  const auto view = reservation_ops::mark_no_show(*till, host_session, "res-1");
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->status, "no_show");
  EXPECT_EQ(view->status_words, "Did not come");
  // The two guests counted earlier stay in the view and in the local column, although the message
  // to the back office carries only the reservation.
  EXPECT_EQ(view->arrived_count, 2);
  EXPECT_FALSE(view->can_arrive);
  EXPECT_EQ(local_columns(), "no_show|2|NULL|1");
  EXPECT_EQ(row("SELECT payload FROM outbox WHERE kind = 'reservation.noshow'"), R"({"reservation_uuid":"res-1"})");
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"reservations_changed", "tabs_changed", "reservations_changed",
                                                     "tabs_changed"}));
}

TEST_F(Arrivals, ANoShowNeedsAPartyStillExpected) {
  // The status comes from the server's column here, with no local change, and it blocks the
  // no-show just the same.
  add_reservation({.status = "arrived", .arrived_count = 4});
  EXPECT_EQ(refusal(reservation_ops::mark_no_show(*till, host_session, "res-1")),
            R"({"error":"reservation_cannot_change","status":"here"} that reservation is here and cannot be changed here)");
  EXPECT_EQ(outbox_count(), "0");
}

TEST_F(Arrivals, TheHostNeedsToManageReservationsBeforeTheWriterIsTaken) {
  add_reservation({});
  // The waiter may take orders but not manage reservations; the permissions the caller hands in are not
  // trusted, only those of the till's own session.
  auth::Session claimed = waiter_session;
  claimed.permissions.insert(std::string(permission_text(Permission::ReservationsManage)));
  auto device = till->opened();
  ASSERT_TRUE(device.has_value());
  auto locked = (*device)->db.lock_writer();
  ASSERT_TRUE(locked.has_value());
  std::optional<database::WriterGuard> writer(std::move(*locked));  // a refusal must not wait for it
  // The calls run on another thread because this one holds the writer; a call that waited for it
  // here would never return.
  auto refused = std::async(std::launch::async, [&] {
    std::vector<std::string> out;
    for (const auth::Session& session : {waiter_session, claimed}) {
      out.push_back(refusal(reservation_ops::mark_arrived(*till, session, "res-1", 2)));
      out.push_back(refusal(reservation_ops::mark_no_show(*till, session, "res-1")));
    }
    return out;
  });
  const bool without_writer = refused.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The writer is released before the results are fetched, so that a call which did wait for it
  // can finish and the test fails instead of hanging.
  writer.reset();
  EXPECT_TRUE(without_writer);
  const std::string want =
      R"({"error":"permission_required","permission":"tenant.reservations.manage"} this needs ReservationsManage)";
  // Two sessions times two operations give four equal refusals.
  EXPECT_EQ(refused.get(), std::vector<std::string>(4, want));
  EXPECT_EQ(local_columns(), "NULL|NULL|NULL|0");
  EXPECT_EQ(outbox_count(), "0");
  EXPECT_EQ(setting("reservations.changed"), std::nullopt);
  EXPECT_TRUE(event_kinds().empty());
}

TEST_F(Arrivals, TheTillNeedsTablesOn) {
  add_reservation({});
  // Empty settings mean that table orders are off, so the feature has to be switched on
  // explicitly.
  tenant_settings(nlohmann::json::object());
  EXPECT_EQ(refusal(reservation_ops::mark_arrived(*till, host_session, "res-1", 2)),
            R"({"error":"restaurant_off"} this business does not take table orders on the till)");
  EXPECT_EQ(outbox_count(), "0");
}

TEST_F(Arrivals, OnceTheArrivalIsSentTheBackOfficesColumnsShowAgain) {
  add_reservation({});
  arrive(2);
  // Once the message is applied, the local values no longer cover the server's, even though those
  // still say confirmed with nobody here. The next statement plays the part of the back office's
  // update arriving.
  exec("UPDATE outbox SET status = 'applied'");
  auto view = reservation_ops::reservation_view_by_uuid(*till, "res-1");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->status, "confirmed");
  EXPECT_EQ(view->arrived_count, 0);
  EXPECT_FALSE(view->waiting_to_send);

  exec("UPDATE reservations SET status = 'partially_arrived', arrived_count = 2");
  view = reservation_ops::reservation_view_by_uuid(*till, "res-1");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->status_words, "2 of 4 here");
  // A partly arrived party may come in full.
  EXPECT_EQ(arrive(std::nullopt).status, "arrived");
}

}  // namespace arrivals_test
