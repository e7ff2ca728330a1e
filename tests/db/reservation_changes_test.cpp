/*
 * Sends birthday grant and reservation changes through apply_change and checks the stored rows,
 * the links to bills and a flag that reports a change. Rows are compared as one text with the
 * columns joined by "|", so the order of columns in a query is part of the expectation. Columns
 * set by the till must survive an upsert, and a used grant is kept only while the work that used
 * it is still unsent. The flag stays up once raised, so a test lowers it before the step it wants
 * to observe.
 */
#include "db/reservation_changes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/reservations.hpp"
#include "tests/support/reservations_fixture.hpp"
#include "tests/support/test_db.hpp"

namespace reservation_changes_test {

namespace {

namespace rs = repo::reservations;
using Json = nlohmann::json;
using repo::changes::ChangeOperation;

constexpr std::string_view GRANT = "grant-1";

// The last two columns record the grant's use on a bill. They are the till's, so values for them
// in a change are not stored.
constexpr std::string_view GRANT_ROW =
    "SELECT uuid, customer_uuid, kind, description, percent_off, reward_uuid, reward_name, reward_item_uuid, "
    "valid_from, valid_to, updated_seq, used_on_sale_uuid, used_at FROM birthday_grants WHERE uuid = ?1";
// Every column but the two times.
constexpr std::string_view RESERVATION_ROW =
    "SELECT uuid, reference, location_uuid, status, source, local_date, local_time, party_size, arrived_count, "
    "guest_name, customer_uuid, phone, occasion, occasion_label, birthday, allergies, special_requests, "
    "internal_notes, area_preference, running_late, table_uuids, sale_uuid, deposit_paid_cents, "
    "deposit_on_bill_cents, deposit_due_cents, birthday_grant_uuid, updated_at, updated_seq, created_locally, "
    "noshow_grace_minutes, package, waitlist_entry_uuid FROM reservations WHERE uuid = ?1";
// What the till itself records about a reservation; a change from the server must leave these as
// they are.
constexpr std::string_view TILL_COLUMNS =
    "SELECT local_status, local_arrived_count, local_sale_uuid, local_changed_at, package_lines_sale_uuid "
    "FROM reservations WHERE uuid = ?1";

class ChangeRecordsTest : public testing_support::ReservationsTest {
 protected:
  // Both entities go through here. The sequence ends up in updated_seq, so the 7 seen in expected
  // rows is this default.
  void apply(std::string_view entity, ChangeOperation op, std::string_view key, const Json& data,
             std::int64_t seq = 7) {
    auto r = rs::apply_change(conn, entity, op, key, data, seq);
    ASSERT_TRUE(r.has_value()) << entity << ": " << r.error().message();
  }

  template <class... A>
  std::string row(std::string_view sql, const A&... args) {
    // The arguments fill ?1 and onwards. NULL columns appear as "NULL", and a query without a row
    // gives "none".
    return testing_support::first_row(conn, sql, args...);
  }
};

class BirthdayGrantChanges : public ChangeRecordsTest {
 protected:
  void upsert_grant(const Json& data, std::int64_t seq = 7) {
    // An upsert takes its uuid from the data, so the key is a text that would stand out if it were
    // stored. Deletes work the other way round and go by the key.
    apply("birthday_grant", ChangeOperation::Upsert, "key-not-read", data, seq);
  }
};

class ReservationChanges : public ChangeRecordsTest {
 protected:
  void upsert_reservation(const Json& data, std::int64_t seq = 7) {
    apply("reservation", ChangeOperation::Upsert, "key-not-read", data, seq);
  }
};

// ---- birthday grants --------------------------------------------------------------------------------

TEST_F(BirthdayGrantChanges, UpsertFillsTheServerColumnsAndRaisesTheFlag) {
  // "15" is read as a number, and the reward object is spread over three columns.
  // used_on_sale_uuid and used_at are sent but must stay NULL.
  upsert_grant({{"uuid", GRANT},
                {"customer_uuid", "cust-1"},
                {"kind", "free_item"},
                {"description", "Free cake"},
                {"percent_off", "15"},
                {"reward", {{"uuid", "rw-1"}, {"name", "Cake"}, {"catalogue_item_uuid", "i-cake"}}},
                {"valid_from", "2024-05-01"},
                {"valid_to", "2024-05-31"},
                {"used_on_sale_uuid", "sale-x"},
                {"used_at", 5}},
               12);
  EXPECT_EQ(row(GRANT_ROW, GRANT),
            "grant-1|cust-1|free_item|Free cake|15|rw-1|Cake|i-cake|2024-05-01|2024-05-31|12|NULL|NULL");
  EXPECT_TRUE(flag_raised());

  // The data's uuid names the grant; without one the grant is written under the empty uuid.
  upsert_grant({{"reward", "Cake"}, {"percent_off", 2.5}});
  // A reward that is not an object leaves its three columns NULL, and 2.5 percent rounds to 3.
  // Missing texts are stored as empty, not as NULL.
  EXPECT_EQ(row(GRANT_ROW, ""), "||||3|NULL|NULL|NULL|||7|NULL|NULL");
}

TEST_F(BirthdayGrantChanges, AUsedGrantStaysUsedOnlyWhileItsWorkIsUnsent) {
  // The use survives while its mutation is pending, sending, deferred, or held because of
  // waiting_for_dependency, provided nothing supersedes it. A bill change counts as well when its
  // payload names the grant. Once the mutation is applied, refused, superseded or held for another
  // reason, the server's version wins and the use is cleared.
  const struct {
    std::string_view what;
    std::string_view kind;
    std::string_view entity;
    std::string_view payload;
    std::string_view status;  // empty: a deferred mutation
    std::optional<std::string_view> error_code;
    std::optional<std::string_view> superseded_by;
    bool stays_used;
    std::string_view superseded_after;  // of the mutation, "NULL" when none
  } cases[] = {
      {"pending redemption", "birthday_grant.redeemed", GRANT, "{}", "pending", {}, {}, true, "NULL"},
      {"redemption being sent", "birthday_grant.redeemed", GRANT, "{}", "sending", {}, {}, true, "NULL"},
      {"held for a dependency", "birthday_grant.redeemed", GRANT, "{}", "held", "waiting_for_dependency", {}, true,
       "NULL"},
      {"deferred redemption", "birthday_grant.redeemed", GRANT, "{}", "", {}, {}, true, "none"},
      {"bill change naming the grant", "tab.lines_added", "sale-1", R"({"birthday_grant_uuid":"grant-1"})",
       "pending", {}, {}, true, "NULL"},
      {"redemption applied", "birthday_grant.redeemed", GRANT, "{}", "applied", {}, {}, false, "NULL"},
      {"held for another reason", "birthday_grant.redeemed", GRANT, "{}", "held", "server_error", {}, false, "NULL"},
      {"superseded redemption", "birthday_grant.redeemed", GRANT, "{}", "pending", {}, "m-2", false, "m-2"},
      {"refused redemption", "birthday_grant.redeemed", GRANT, "{}", "rejected", "grant_used", {}, false, "m-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases reuse the same grant, sale and mutation uuids, so what the previous case left has
    // to go first.
    exec("DELETE FROM birthday_grants");
    exec("DELETE FROM tab_reservations");
    clear();
    // Starts out used on sale-1, with the bill's link pointing back at the grant, so both sides
    // can be checked after the upsert.
    grant(GRANT, "cust-1", "2024-05-01", "2024-05-31", "percent_off", "sale-1");
    treat_on("sale-1", GRANT);
    // A deferred mutation is not in the outbox, which is why its case expects "none" from the
    // outbox query further down.
    if (c.status.empty())
      defer("m-1", c.kind, c.entity, c.payload);
    else
      queue("m-1", c.kind, c.entity, c.payload, c.status, c.error_code, c.superseded_by);
    // Lowered after the setup, so that the check at the end of the round proves the upsert raised
    // it.
    lower_flag();

    upsert_grant({{"uuid", GRANT}, {"customer_uuid", "cust-1"}, {"kind", "percent_off"}, {"description", "20% off"},
                  {"percent_off", 20}, {"valid_from", "2024-05-01"}, {"valid_to", "2024-06-30"}},
                 3);
    // The server's columns are replaced in every case, whether or not the use is kept.
    EXPECT_EQ(row("SELECT description, percent_off, valid_to, updated_seq FROM birthday_grants WHERE uuid = ?1", GRANT),
              "20% off|20|2024-06-30|3");
    EXPECT_EQ(row("SELECT used_on_sale_uuid, used_at FROM birthday_grants WHERE uuid = ?1", GRANT),
              c.stays_used ? "sale-1|5000" : "NULL|NULL");
    // The bill's link goes together with the use: keeping one without the other would leave a bill
    // pointing at a grant that is free again.
    EXPECT_EQ(text("SELECT birthday_grant_uuid FROM tab_reservations WHERE sale_uuid = 'sale-1'"),
              c.stays_used ? std::optional<std::string>(GRANT) : std::nullopt);
    // A refused redemption ends up superseded by its own uuid, m-1. The other cases keep the value
    // they started with.
    EXPECT_EQ(row("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-1'"), c.superseded_after);
    EXPECT_TRUE(flag_raised());
  }
}

TEST_F(BirthdayGrantChanges, DeleteRemovesOnlyAFreeGrant) {
  grant("g-free", "cust-1", "2024-05-01", "2024-05-31");
  grant("g-used", "cust-1", "2024-05-01", "2024-05-31", "percent_off", "sale-1");
  treat_on("sale-1", "g-used");

  // The key and the data name different grants, and the key decides. g-used is in use, so it stays
  // along with its bill link, yet the flag is raised all the same.
  apply("birthday_grant", ChangeOperation::Delete, "g-used", Json{{"uuid", "g-free"}});
  EXPECT_EQ(row("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = ?1", "g-used"), "sale-1");
  EXPECT_EQ(text("SELECT birthday_grant_uuid FROM tab_reservations WHERE sale_uuid = 'sale-1'"), "g-used");
  EXPECT_TRUE(flag_raised());

  // Needed because the first delete already raised the flag.
  lower_flag();
  apply("birthday_grant", ChangeOperation::Delete, "g-free", Json::object());
  // group_concat joins all remaining uuids, so this shows both that g-free is gone and that g-used
  // is still there.
  EXPECT_EQ(row("SELECT group_concat(uuid) FROM birthday_grants"), "g-used");
  EXPECT_TRUE(flag_raised());
}

// ---- reservations -----------------------------------------------------------------------------------

TEST_F(ReservationChanges, FullRecordFillsEveryServerColumn) {
  // Several values come in another type than the column's: party_size "6", arrived_count 2.5,
  // which rounds to 3, and a phone sent as a number. Table entries that are not text are dropped,
  // and so is the package line without a service. local_status and created_locally are sent to
  // show that they are ignored.
  upsert_reservation(
      {{"uuid", "r-1"},
       {"reference", "R-204"},
       {"location_uuid", "loc-1"},
       {"status", "reconfirmed"},
       {"source", "online"},
       {"local_date", "2024-05-01"},
       {"local_time", "19:30"},
       {"party_size", "6"},
       {"arrived_count", 2.5},
       {"guest_name", "Wanjiru"},
       {"customer_uuid", "cust-1"},
       {"phone", 254700000001},
       {"occasion", "birthday"},
       {"occasion_label", "Birthday"},
       {"birthday", true},
       {"allergies", "nuts"},
       {"special_requests", "window"},
       {"internal_notes", "regular"},
       {"area_preference", "terrace"},
       {"running_late", "1"},
       {"table_uuids", {"t-1", 4, "t-2", {{"uuid", "t-3"}}}},
       {"sale_uuid", "sale-1"},
       {"deposit_paid_cents", 200000},
       {"deposit_on_bill_cents", 0},
       {"deposit_due_cents", "-100"},
       {"birthday_grant_uuid", GRANT},
       {"updated_at", "2024-05-01T10:00:00.123456+03:00"},
       {"noshow_grace_minutes", 15},
       {"package",
        {{"uuid", "pk-1"},
         {"name", "Nyama feast"},
         {"price_per_head_cents", 250000},
         {"head_count", "6"},
         {"total_cents", 1500000},
         {"final_numbers_locked", true},
         {"lines_on_bill", 1},
         {"lines",
          {{{"uuid", "pl-1"}, {"service_uuid", "svc-1"}, {"name", "Goat"}, {"quantity", 2},
            {"unit_price_cents", 100000}, {"note", "well done"}},
           {{"uuid", "pl-no-service"}, {"quantity", 1}}}}}},
       {"waitlist_entry_uuid", "w-1"},
       {"local_status", "seated"},
       {"created_locally", 1}},
      42);
  // The package is stored as JSON text in a fixed key order with gaps filled in: final_numbers_at
  // and variant_uuid become null, discount_cents becomes 0, and lines_on_bill 1 becomes true.
  // created_locally is 0 although the data said 1.
  EXPECT_EQ(row(RESERVATION_ROW, "r-1"),
            "r-1|R-204|loc-1|reconfirmed|online|2024-05-01|19:30|6|3|Wanjiru|cust-1|254700000001|birthday|Birthday|1|"
            "nuts|window|regular|terrace|1|[\"t-1\",\"t-2\"]|sale-1|200000|0|-100|grant-1|"
            "2024-05-01T10:00:00.123456+03:00|42|0|15|"
            "{\"uuid\":\"pk-1\",\"name\":\"Nyama feast\",\"price_per_head_cents\":250000,\"head_count\":6,"
            "\"total_cents\":1500000,\"final_numbers_at\":null,\"final_numbers_locked\":true,\"lines_on_bill\":true,"
            "\"lines\":[{\"uuid\":\"pl-1\",\"service_uuid\":\"svc-1\",\"variant_uuid\":null,\"name\":\"Goat\","
            "\"quantity\":2,\"unit_price_cents\":100000,\"discount_cents\":0,\"note\":\"well done\"}]}|w-1");
  EXPECT_EQ(row(TILL_COLUMNS, "r-1"), "NULL|NULL|NULL|NULL|NULL");
  EXPECT_TRUE(flag_raised());
}

TEST_F(ReservationChanges, MissingFieldsTakeTheirDefaults) {
  // An empty object, a list and null are all treated as a record without fields, not as errors.
  for (const Json& data : {Json::object(), Json::array({"r-1"}), Json(nullptr)}) {
    SCOPED_TRACE(data.dump());
    // All three rounds write the empty uuid. Without the delete, the later ones would update a row
    // that already holds the defaults.
    exec("DELETE FROM reservations");
    upsert_reservation(data);
    EXPECT_EQ(row(RESERVATION_ROW, ""),
              "||NULL|confirmed|phone|||1|0||NULL|NULL|NULL|NULL|0|NULL|NULL|NULL|NULL|0|[]|NULL|0|0|0|NULL|NULL|7|0|"
              "NULL|NULL|NULL");
    EXPECT_EQ(row("SELECT starts_at, ends_at FROM reservations WHERE uuid = ?1", ""), "NULL|NULL");
  }
  // Text in place of a table list gives an empty list, but text in place of a package gives NULL.
  upsert_reservation({{"uuid", "r-2"}, {"table_uuids", "t-1"}, {"package", "Nyama feast"}});
  EXPECT_EQ(row("SELECT table_uuids, package FROM reservations WHERE uuid = ?1", "r-2"), "[]|NULL");
}

TEST_F(ReservationChanges, FlagsAreSetOnlyByTrueNonZeroIntegersAndTwoTexts) {
  // Any non-zero integer counts, even -3, but 1.0 does not because it is a floating-point value.
  // Text must match exactly, so "TRUE" gives 0. The long number is 2^64 - 1, too large for a
  // signed 64-bit integer, and gives 0 as well.
  const struct {
    Json value;
    int stored;
  } cases[] = {
      {true, 1},       {1, 1},        {-3, 1},         {"1", 1},          {"true", 1},
      {false, 0},      {0, 0},        {1.0, 0},        {2.5, 0},          {nullptr, 0},
      {"yes", 0},      {"TRUE", 0},   {Json::array({1}), 0}, {Json::object({{"on", true}}), 0},
      {Json::parse("18446744073709551615"), 0},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same row, so a 0 after a 1 also shows that a flag is cleared and
    // not just left alone.
    upsert_reservation({{"uuid", "r-1"}, {"birthday", c.value}, {"running_late", c.value}});
    const std::string want = std::to_string(c.stored);
    EXPECT_EQ(row("SELECT birthday, running_late FROM reservations WHERE uuid = ?1", "r-1"), want + "|" + want)
        << c.value.dump();
  }
}

TEST_F(ReservationChanges, NoShowGraceComesFromTheRecordOrItsSettings) {
  // The record's own value comes first, and 0 is a valid one. A negative value gives NULL without
  // trying the settings, so -5 does not turn into 10. A value that cannot be read, such as "soon",
  // does fall back to the settings, where "20" is read as 20.
  const struct {
    Json data;
    std::string_view stored;
  } cases[] = {
      {{{"noshow_grace_minutes", 15}, {"reservation_settings", {{"noshow_grace_minutes", 10}}}}, "15"},
      {{{"noshow_grace_minutes", 0}}, "0"},
      {{{"noshow_grace_minutes", -5}, {"reservation_settings", {{"noshow_grace_minutes", 10}}}}, "NULL"},
      {{{"reservation_settings", {{"noshow_grace_minutes", 10}}}}, "10"},
      {{{"noshow_grace_minutes", "soon"}, {"reservation_settings", {{"noshow_grace_minutes", "20"}}}}, "20"},
      {{{"reservation_settings", {{"noshow_grace_minutes", -1}}}}, "NULL"},
      {{{"reservation_settings", 10}}, "NULL"},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "r-1";
    upsert_reservation(data);
    EXPECT_EQ(row("SELECT noshow_grace_minutes FROM reservations WHERE uuid = ?1", "r-1"), c.stored) << c.data.dump();
  }
}

TEST_F(ReservationChanges, DepositOnTheBillReachesItsLinkOnlyWhenAbove0) {
  exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid, deposit_cents) VALUES "
       "('sale-1', 'r-1', 500), ('sale-2', 'r-2', 700)");
  // The till's seating of the bill is still unsent; the back office's deposit counts all the same.
  queue("m-1", "reservation.seated", "r-1", R"({"sale_uuid":"sale-1"})");

  // The cases run in order on the same link, so each expected deposit includes what came before:
  // 500 stays through the first three, "1500" replaces it, and the unreadable "none" leaves 1500.
  // The third case names no sale, so its 900 reaches no link.
  const struct {
    Json data;
    std::int64_t deposit;
  } cases[] = {
      {{{"sale_uuid", "sale-1"}, {"deposit_on_bill_cents", 0}}, 500},
      {{{"sale_uuid", "sale-1"}, {"deposit_on_bill_cents", -10}}, 500},
      {{{"deposit_on_bill_cents", 900}}, 500},
      {{{"sale_uuid", "sale-1"}, {"deposit_on_bill_cents", "1500"}}, 1500},
      {{{"sale_uuid", "sale-1"}, {"deposit_on_bill_cents", "none"}}, 1500},
  };
  for (const auto& c : cases) {
    Json data = c.data;
    data["uuid"] = "r-1";
    upsert_reservation(data);
    EXPECT_EQ(value<std::int64_t>("SELECT deposit_cents FROM tab_reservations WHERE sale_uuid = 'sale-1'"),
              c.deposit)
        << c.data.dump();
  }
  // The link of another reservation's bill must not move along with r-1's.
  EXPECT_EQ(value<std::int64_t>("SELECT deposit_cents FROM tab_reservations WHERE sale_uuid = 'sale-2'"), 700);

  // A bill without a link gets none.
  upsert_reservation({{"uuid", "r-3"}, {"sale_uuid", "sale-3"}, {"deposit_on_bill_cents", 100}});
  // Still the two links inserted at the start, so sale-3 did not get one.
  EXPECT_EQ(row("SELECT count(*) FROM tab_reservations"), "2");
}

TEST_F(ReservationChanges, UpsertKeepsWhatTheTillDidAndTakesOverATillMadeRow) {
  server_reservation("r-1");
  // Fills the till's columns with values the following upsert does not mention, so any of them
  // being reset would show.
  ASSERT_TRUE(rs::set_local_state(conn, "r-1", "arrived", 3, std::string("sale-9"), 5000).has_value());
  ASSERT_TRUE(rs::set_package_sale(conn, "r-1", "sale-9").has_value());
  upsert_reservation({{"uuid", "r-1"}, {"status", "confirmed"}, {"party_size", 5}}, 3);
  EXPECT_EQ(row("SELECT status, party_size, updated_seq FROM reservations WHERE uuid = ?1", "r-1"), "confirmed|5|3");
  EXPECT_EQ(row(TILL_COLUMNS, "r-1"), "arrived|3|sale-9|5000|sale-9");

  // Makes a row on the till first, so the upsert below meets an existing uuid that did not come
  // from the server.
  rs::NewWalkIn walk_in;
  walk_in.uuid = "r-walk";
  walk_in.reference = "W-1";
  walk_in.local_date = "2024-05-01";
  walk_in.local_time = "18:00";
  walk_in.guest_name = "Otieno";
  walk_in.party_size = 2;
  walk_in.starts_at = 4000;
  ASSERT_TRUE(rs::insert_walk_in(conn, walk_in).has_value());
  // The row is taken over in place: the reference W-1 becomes R-900 and created_locally ends at 0,
  // while the till's local_status remains.
  upsert_reservation({{"uuid", "r-walk"}, {"reference", "R-900"}, {"status", "arrived"}, {"source", "walk_in"}});
  EXPECT_EQ(row("SELECT reference, created_locally, local_status FROM reservations WHERE uuid = ?1", "r-walk"),
            "R-900|0|arrived");
}

TEST_F(ReservationChanges, DeleteRemovesTheRowWhateverItsStateAndLeavesBillLinks) {
  // Set up with everything that might hold a delete back: seated, tied to a bill and marked as
  // made on the till. A used grant is kept in such a case, but a reservation is not.
  server_reservation("r-1");
  ASSERT_TRUE(rs::set_local_state(conn, "r-1", "seated", 4, std::string("sale-1"), 5000).has_value());
  exec("UPDATE reservations SET created_locally = 1 WHERE uuid = 'r-1'");
  exec("INSERT INTO tab_reservations (sale_uuid, reservation_uuid, deposit_cents) VALUES ('sale-1', 'r-1', 500)");
  server_reservation("r-2", "20:00", "R-101");
  lower_flag();

  // The data names r-2 on purpose. Going by the data instead of the key would remove the wrong
  // reservation.
  apply("reservation", ChangeOperation::Delete, "r-1", Json{{"uuid", "r-2"}});
  EXPECT_EQ(row("SELECT group_concat(uuid) FROM reservations"), "r-2");
  // The bill keeps its link and its deposit of 500 even though the reservation they refer to is
  // gone.
  EXPECT_EQ(row("SELECT reservation_uuid, deposit_cents FROM tab_reservations WHERE sale_uuid = ?1", "sale-1"),
            "r-1|500");
  EXPECT_TRUE(flag_raised());
}

TEST_F(ReservationChanges, ATableListThatCannotBeWrittenFailsWithoutRaisingTheFlag) {
  // The byte 0xff never occurs in valid UTF-8, so the table list cannot be written as JSON text.
  // Calls apply_change directly because apply() would fail the test on the expected error.
  auto r = rs::apply_change(conn, "reservation", ChangeOperation::Upsert, "r-1",
                            Json{{"uuid", "r-1"}, {"table_uuids", {"t-1", "t-\xff"}}}, 7);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is<db::dberr::Json>()) << r.error().message();
  // The failure leaves neither a partly filled row nor a raised flag, so nobody is told of a
  // change that did not happen.
  EXPECT_EQ(row("SELECT count(*) FROM reservations"), "0");
  EXPECT_FALSE(flag_raised());
}

TEST_F(ReservationChanges, OtherEntitiesAreLeftAlone) {
  // Entity names must match exactly, so a capital or a plural is already a different entity. These
  // calls succeed without doing anything, for upserts and deletes alike.
  for (std::string_view entity : {"Reservation", "reservations", "birthday_grants", "waitlist_entry", "tab", ""}) {
    apply(entity, ChangeOperation::Upsert, "r-1", Json{{"uuid", "r-1"}});
    apply(entity, ChangeOperation::Delete, "r-1", Json::object());
  }
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(row("SELECT (SELECT count(*) FROM reservations) + (SELECT count(*) FROM birthday_grants)"), "0");
  EXPECT_FALSE(flag_raised());
}

// Pruning also removes a reservation, but unlike a delete change it does not raise the flag.
TEST_F(ReservationChanges, PruneLeavesTheFlagDown) {
  server_reservation("r-1");
  ASSERT_TRUE(rs::prune_before(conn, 50).has_value());
  EXPECT_EQ(row("SELECT count(*) FROM reservations"), "0");
  EXPECT_FALSE(flag_raised());
}

TEST_F(ReservationChanges, StartsAtAndEndsAtTimes) {
  // Times are stored as milliseconds since 1970 in UTC. 18:30:00.250 at +03:00 is 15:30:00.250
  // UTC, hence the ending 250. The second time shows that a space instead of the T and a Z for UTC
  // are read too.
  upsert_reservation(
      {{"uuid", "r-1"}, {"starts_at", "2024-05-01T18:30:00.250+03:00"}, {"ends_at", "2024-05-01 17:30:00Z"}});
  EXPECT_EQ(row("SELECT starts_at, ends_at FROM reservations WHERE uuid = ?1", "r-1"), "1714577400250|1714584600000");
  // A number is not accepted as a time, even the very value stored a moment ago. Both columns turn
  // to NULL, so an unreadable time clears the old one instead of keeping it.
  upsert_reservation({{"uuid", "r-1"}, {"starts_at", 1714577400250}, {"ends_at", "after dinner"}});
  EXPECT_EQ(row("SELECT starts_at, ends_at FROM reservations WHERE uuid = ?1", "r-1"), "NULL|NULL");
}

}  // namespace

}  // namespace reservation_changes_test
