/*
 * Checks the two questions the till asks about rows that have not reached the server, and the flag
 * that says reservations changed. Each case table is run through write(), which leaves a single
 * outbox or deferred row in the database, and the query's yes or no is then compared with the
 * case. Both queries share the same idea of unsent for outbox rows: pending, sending, or held for
 * a dependency, and not superseded. They differ in how a row is tied to the uuid asked for.
 */
#include "db/reservations_unsent.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <tuple>

#include "db/reservations_marks.hpp"
#include "db/rows.hpp"
#include "tests/support/unsent_work_fixture.hpp"

namespace reservations_unsent_test {

namespace {

namespace rs = repo::reservations;

constexpr std::string_view RESERVATION = "reservation-1";
constexpr std::string_view SALE = "sale-1";

// One outbox or deferred row and whether it is unsent work about the uuid asked for.
struct Case {
  const char* what;
  const char* kind;
  const char* entity;
  const char* payload;
  const char* status;  // empty: a deferred mutation
  // Set in the held and refused cases; among held rows it decides the answer, since
  // waiting_for_dependency counts as unsent and server_error does not.
  std::optional<std::string_view> code;
  // Any value here takes the row out of unsent work, even the row's own uuid, as the case with m-1
  // shows.
  std::optional<std::string_view> superseded_by;
  bool unsent;
};

class ReservationFlagAndUnsentWork : public testing_support::UnsentWorkTest {
 protected:
  // Clears first because each case reuses the uuid m-1, and a row left from the case before could
  // answer for this one.
  void write(const Case& c) {
    clear();
    // An empty status picks the deferred table, where code and superseded_by have no place and are
    // dropped.
    if (std::string_view(c.status).empty())
      defer("m-1", c.kind, c.entity, c.payload);
    else
      queue("m-1", c.kind, c.entity, c.payload, c.status, c.code, c.superseded_by);
  }
};

// A row counts when its entity is the uuid, whatever its kind, or when birthday_grant_uuid in its
// payload is. A plain uuid field in the payload does not count, and a payload that cannot be
// parsed is a no, not an error.
TEST_F(ReservationFlagAndUnsentWork, UnsentWorkNamesTheUuidAsEntityOrAsBirthdayGrant) {
  const std::optional<std::string_view> none;
  const Case cases[] = {
      {"pending", "reservation.arrived", "reservation-1", "{}", "pending", none, none, true},
      {"sending", "reservation.noshow", "reservation-1", "{}", "sending", none, none, true},
      {"held for a dependency", "reservation.seated", "reservation-1", "{}", "held", "waiting_for_dependency", none,
       true},
      {"held for another reason", "reservation.seated", "reservation-1", "{}", "held", "server_error", none, false},
      {"refused", "reservation.arrived", "reservation-1", "{}", "rejected", "validation_failed", none, false},
      {"applied", "reservation.arrived", "reservation-1", "{}", "applied", none, none, false},
      {"superseded", "reservation.arrived", "reservation-1", "{}", "pending", none, "m-next", false},
      {"dealt with", "reservation.arrived", "reservation-1", "{}", "pending", none, "m-1", false},
      {"grant in the payload", "tab.paid", "sale-9", R"({"birthday_grant_uuid":"reservation-1"})", "pending", none,
       none, true},
      {"another entity", "reservation.arrived", "reservation-2", R"({"uuid":"reservation-1"})", "pending", none, none,
       false},
      {"payload not JSON", "reservation.arrived", "reservation-2", "{not json", "pending", none, none, false},
      {"deferred of any kind", "sale.recorded", "reservation-1", "{}", "", none, none, true},
      {"deferred grant in the payload", "tab.paid", "sale-9", R"({"birthday_grant_uuid":"reservation-1"})", "", none,
       none, true},
      {"deferred about another entity", "reservation.arrived", "reservation-2", "not json", "", none, none, false},
  };
  for (const auto& c : cases) {
    write(c);
    auto unsent = rs::has_unsent_work(conn, RESERVATION);
    // Stops the test on an error, so the dereference below has a value to read.
    ASSERT_TRUE(unsent.has_value()) << c.what << ": " << unsent.error().message();
    EXPECT_EQ(*unsent, c.unsent) << c.what;
  }
}

TEST_F(ReservationFlagAndUnsentWork, UnsentSeatingIsASeatingKindNamingTheSale) {
  const std::optional<std::string_view> none;
  const Case cases[] = {
      {"reservation seated", "reservation.seated", "reservation-1", R"({"sale_uuid":"sale-1"})", "pending", none, none,
       true},
      {"walk in", "reservation.walk_in", "reservation-1", R"({"sale_uuid":"sale-1"})", "sending", none, none, true},
      {"waitlist seated", "waitlist.seated", "entry-1", R"({"sale_uuid":"sale-1"})", "held", "waiting_for_dependency",
       none, true},
      {"arrived", "reservation.arrived", "reservation-1", R"({"sale_uuid":"sale-1"})", "pending", none, none, false},
      {"held for another reason", "reservation.seated", "reservation-1", R"({"sale_uuid":"sale-1"})", "held",
       "server_error", none, false},
      {"refused", "reservation.seated", "reservation-1", R"({"sale_uuid":"sale-1"})", "rejected", none, none, false},
      {"superseded", "reservation.seated", "reservation-1", R"({"sale_uuid":"sale-1"})", "pending", none, "m-next",
       false},
      {"another sale", "reservation.seated", "sale-1", R"({"sale_uuid":"sale-2"})", "pending", none, none, false},
      {"payload not JSON", "reservation.seated", "sale-1", "sale-1", "pending", none, none, false},
      {"deferred", "waitlist.seated", "entry-1", R"({"sale_uuid":"sale-1"})", "", none, none, true},
      {"deferred other kind", "tab.opened", "sale-1", R"({"sale_uuid":"sale-1"})", "", none, none, false},
  };
  for (const auto& c : cases) {
    write(c);
    auto unsent = rs::has_unsent_seating(conn, SALE);
    ASSERT_TRUE(unsent.has_value()) << c.what << ": " << unsent.error().message();
    EXPECT_EQ(*unsent, c.unsent) << c.what;
  }
}

TEST_F(ReservationFlagAndUnsentWork, MarkingChangedTwiceLeavesOneFlagWithTheLaterTime) {
  ASSERT_TRUE(rs::mark_changed(conn).has_value());
  // Puts the time back to 1, so that a second mark within the same clock tick still shows as a
  // later time.
  ASSERT_TRUE(conn.execute("UPDATE local_settings SET updated_at = 1 WHERE key = ?1", rs::CHANGED_SETTING));
  ASSERT_TRUE(rs::mark_changed(conn).has_value());
  // Aggregates give one row however many settings match, so a duplicate flag would show as a count
  // of 2 and a lost one as 0.
  auto rows = repo::query_one_row(
      conn, "SELECT count(*), min(value), min(updated_at) FROM local_settings WHERE key = ?1",
      [](const db::Statement& s) { return db::read_row<std::int64_t, std::string, std::int64_t>(s); },
      rs::CHANGED_SETTING);
  ASSERT_TRUE(rows.has_value() && rows->has_value());
  // The first star opens the result, the second the optional row; both were checked above.
  const auto& [count, value, updated_at] = **rows;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(value, "1");
  EXPECT_GT(updated_at, 1);
}

}  // namespace

}  // namespace reservations_unsent_test
