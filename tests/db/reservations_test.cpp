/*
 * Exercises the reservations repository on the fixture's database connection. A test puts rows in
 * place with raw SQL, fixture helpers or the repository's own writes, then reads them back through
 * the repository, or column by column where the merged view would hide what was stored. The thread
 * through the cases is that one row holds the server's columns and the till's local_ columns, and
 * the state of the mutation queue decides which side is shown. Writes are also checked for their
 * reach: which linked bills and waitlist entries change, which stay as they were, and whether the
 * change flag goes up. Tests lower that flag just before a call so that a raised one can be put
 * down to it.
 */
#include "db/reservations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tab_reservations.hpp"
#include "tests/support/reservations_fixture.hpp"

namespace reservations_test {

namespace {

namespace rs = repo::reservations;
using Json = nlohmann::json;
using testing_support::RESERVATION_DAY;

// Case tables and SQL text below spell this uuid out as res-1, so changing it here alone would
// separate the row under test from its mutations.
constexpr std::string_view BOOKING = "res-1";

// Helpers that unwrap repository results into plain values. A failed call is recorded as a test
// failure and the helper returns an empty value, so the comparisons after it still run and may
// fail as well.
class ReservationsStore : public testing_support::ReservationsTest {
 protected:
  // Two layers are unwrapped: the outer one fails on a database error, the inner one when no row
  // has the uuid. Either way the caller gets a default Reservation. The error text is streamed
  // only when the check fails, so error() is not called on a good result.
  rs::Reservation read(std::string_view uuid = BOOKING) {
    auto r = rs::reservation(conn, uuid);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r.has_value() && r->has_value()) << uuid;
    return r.value_or(std::nullopt).value_or(rs::Reservation{});
  }

  // Keeps the order of the list, which lets a test compare sorting and filtering in one go.
  std::vector<std::string> uuids_on(std::string_view date) {
    auto list = rs::reservations_on(conn, date);
    EXPECT_TRUE(list.has_value()) << list.error().message();
    std::vector<std::string> out;
    for (const auto& r : list.value_or(std::vector<rs::Reservation>{})) out.push_back(r.uuid);
    return out;
  }

  // A fatal assertion leaves only the function it stands in, so after a failure here the calling
  // test still goes on to its next line.
  void ok(const std::expected<void, db::DbError>& r) { ASSERT_TRUE(r.has_value()) << r.error().message(); }

  // A bill link naming `reservation`, with a deposit, a header and a treat.
  void seated_link(std::string_view sale, std::optional<std::string> reservation, std::int64_t deposit = 5000) {
    // Values are positional and must follow the field order of TabReservation. The header repeats
    // the reservation's uuid, or holds "none" without one, so tests can tell whether a change
    // reached the JSON as well as the column. The last value, 50000, is read back as
    // treat_in_lines_cents.
    rs::TabReservation link{std::string(sale),
                            reservation,
                            deposit,
                            Json{{"uuid", reservation ? *reservation : "none"}, {"reference", "R-100"}},
                            "grant-1",
                            "line-free",
                            50000};
    ok(rs::save_tab_reservation(conn, link));
  }

  rs::TabReservation link(std::string_view sale) {
    auto l = rs::tab_reservation(conn, sale);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    return l.value_or(rs::TabReservation{});
  }

  // Leaves status and arrived count out on purpose: NewWalkIn gets no such values here, and
  // insert_walk_in has to derive them from the sale and the party size.
  rs::NewWalkIn walk_in(std::string_view uuid, std::optional<std::string> sale) {
    rs::NewWalkIn w;
    w.uuid = uuid;
    w.reference = "W-7";
    w.local_date = RESERVATION_DAY;
    w.local_time = "13:05";
    w.guest_name = "Kamau";
    w.table_uuids = {"table-4", "table-5"};
    // Milliseconds since the epoch: 10:05 UTC on 1 May 2024, which is 13:05 on a clock three hours
    // ahead, in step with local_time above.
    w.starts_at = 1'714'557'900'000;
    w.party_size = 3;
    w.phone = "0722 000 111";
    w.allergies = "peanuts";
    w.sale_uuid = std::move(sale);
    w.waitlist_entry_uuid = "entry-1";
    return w;
  }
};

// The row stays the same throughout and only the mutation about it changes, so a different result
// can come only from the queue. Pending, sending and held for a dependency count as unsent, and so
// does a deferred mutation.
TEST_F(ReservationsStore, TillStateShowsOnlyWhileItsMutationIsUnsent) {
  server_reservation(BOOKING);
  // Both sides get different values, so the result tells which one was read: 4 arrived and
  // sale-till from the till, against 0 arrived and sale-server from the server.
  exec("UPDATE reservations SET sale_uuid = 'sale-server', local_status = 'seated', local_arrived_count = 4, "
       "local_sale_uuid = 'sale-till', local_changed_at = 1000 WHERE uuid = ?1",
       BOOKING);
  const std::optional<std::string_view> none;
  // A mutation counts by the entity it is about, not by a uuid inside its payload: the last two
  // cases name res-1 only there and leave the server's values showing. A superseded_by value ends
  // the claim too, whether it names another mutation or m-1 itself.
  const struct {
    const char* what;
    const char* kind;
    const char* entity;
    const char* payload;
    const char* status;  // empty: a deferred mutation
    std::optional<std::string_view> code;
    std::optional<std::string_view> superseded_by;
    bool till_shows;
  } cases[] = {
      {"pending", "reservation.seated", "res-1", "{}", "pending", none, none, true},
      {"sending", "reservation.seated", "res-1", "{}", "sending", none, none, true},
      {"held for a dependency", "reservation.seated", "res-1", "{}", "held", "waiting_for_dependency", none, true},
      {"deferred, any kind", "tab.opened", "res-1", "{}", "", none, none, true},
      {"held for another reason", "reservation.seated", "res-1", "{}", "held", "server_error", none, false},
      {"applied", "reservation.seated", "res-1", "{}", "applied", none, none, false},
      {"duplicate", "reservation.seated", "res-1", "{}", "duplicate", none, none, false},
      {"rejected", "reservation.seated", "res-1", "{}", "rejected", "validation_failed", none, false},
      {"superseded", "reservation.seated", "res-1", "{}", "pending", none, "m-next", false},
      {"settled", "reservation.seated", "res-1", "{}", "pending", none, "m-1", false},
      {"named only in the payload", "tab.opened", "sale-till", R"({"reservation_uuid":"res-1"})", "pending", none,
       none, false},
      {"deferred about another entity", "reservation.seated", "res-2", R"({"uuid":"res-1"})", "", none, none, false},
  };
  for (const auto& c : cases) {
    // The id m-1 is used again in each round, so the previous mutation has to go first.
    clear();
    if (std::string_view(c.status).empty())
      defer("m-1", c.kind, c.entity, c.payload);
    else
      queue("m-1", c.kind, c.entity, c.payload, c.status, c.code, c.superseded_by);
    const auto r = read();
    // The flag and the three values must switch together; a mix of till status and server bill
    // would describe a state neither side holds.
    EXPECT_EQ(r.waiting_to_send, c.till_shows) << c.what;
    EXPECT_EQ(r.status, c.till_shows ? "seated" : "confirmed") << c.what;
    EXPECT_EQ(r.arrived_count, c.till_shows ? 4 : 0) << c.what;
    EXPECT_EQ(r.sale_uuid, c.till_shows ? "sale-till" : "sale-server") << c.what;
  }
}

// The fallback works column by column. Having unsent work does not mean that an empty till column
// blanks out the server's value.
TEST_F(ReservationsStore, TillColumnsLeftEmptyShowTheServersAndATillMadeRowAlwaysShowsItsOwn) {
  server_reservation(BOOKING);
  // Only local_status is filled on the till side, so the count of 2 and the bill sale-server must
  // come from the server's columns.
  exec("UPDATE reservations SET arrived_count = 2, sale_uuid = 'sale-server', local_status = 'arrived' WHERE uuid = ?1",
       BOOKING);
  queue("m-1", "reservation.arrived", BOOKING, "{}");
  auto r = read();
  EXPECT_EQ(r.status, "arrived");
  EXPECT_EQ(r.arrived_count, 2);
  EXPECT_EQ(r.sale_uuid, "sale-server");

  // Unsent work without a till status: the server's status, but still waiting to send.
  exec("UPDATE reservations SET local_status = NULL WHERE uuid = ?1", BOOKING);
  r = read();
  EXPECT_EQ(r.status, "confirmed");
  EXPECT_TRUE(r.waiting_to_send);

  // With the queue emptied, created_locally is the only thing left that can make the row count as
  // waiting to send.
  clear();
  exec("UPDATE reservations SET created_locally = 1, local_status = 'seated', local_arrived_count = 4, "
       "local_sale_uuid = 'sale-till' WHERE uuid = ?1",
       BOOKING);
  r = read();
  EXPECT_TRUE(r.waiting_to_send);
  EXPECT_EQ(r.status, "seated");
  EXPECT_EQ(r.arrived_count, 4);
  EXPECT_EQ(r.sale_uuid, "sale-till");
}

// Compares a whole Reservation at once, so a field that is skipped or read from the wrong column
// makes the test fail.
TEST_F(ReservationsStore, ReadsEveryColumnIntoItsField) {
  // Stored through to_json_text and decoded again by the read, so the package has to survive the
  // round trip with its line. The total fits its parts: 250000 a head times 4 is 1000000.
  const ReservationPackage package{"pk-1", "Birthday set", 250000, 4, 1000000, 1714570000000, true, false,
                                   {PackageLine{"l1", "svc-1", "v1", "Cake", 1, 150000, 0, "no nuts"}}};
  // No column names are given, so the values depend on the table's column order and count; a
  // schema change means changing this statement as well. The timestamp and the 12 after grant-1
  // have no counterpart in the expected value below.
  exec("INSERT INTO reservations VALUES ('res-1', 'R-100', 'loc-1', 'reconfirmed', 'online', '2024-05-01', '19:30', "
       "1714581000000, 1714588200000, 6, 2, 'Wanjiru', 'cust-1', '0711 222 333', 'birthday', 'Birthday', 1, "
       "'shellfish', 'cake at 9', 'regular', 'terrace', 1, '[\"t1\",\"t2\"]', 'sale-1', 200000, 150000, 50000, "
       "'grant-1', '2024-04-30T10:00:00Z', 12, NULL, NULL, NULL, NULL, 0, 20, ?1, 'entry-1', 'sale-2')",
       package.to_json_text());
  const rs::Reservation want{"res-1",        "R-100",          "reconfirmed", "online",     "2024-05-01",
                             "19:30",        1714581000000,    1714588200000, 6,           2,
                             "Wanjiru",      "cust-1",         "0711 222 333", "birthday", "Birthday",
                             true,           "shellfish",      "cake at 9",   "regular",    "terrace",
                             true,           {"t1", "t2"},     "sale-1",      200000,       150000,
                             50000,          "grant-1",        false,         20,           package,
                             "entry-1",      "sale-2"};
  EXPECT_EQ(read(), want);
}

TEST_F(ReservationsStore, ReservationsOfADateComeByTimeAsTextThenReference) {
  server_reservation("res-a", "19:00", "R-2");
  // Goes in after res-a at the same time, yet must be listed before it, because R-1 sorts before
  // R-2.
  server_reservation("res-b", "19:00", "R-1");
  // Sorts after 19:00 because text is compared character by character and 1 comes before 9. Times
  // follow the clock only when the hour has two digits.
  server_reservation("res-c", "9:30", "R-0");
  server_reservation("res-d", "08:00", "R-9", "2024-05-02");
  EXPECT_EQ(uuids_on(RESERVATION_DAY), (std::vector<std::string>{"res-b", "res-a", "res-c"}));
  // A date without bookings gives an empty list, not an error.
  EXPECT_EQ(uuids_on("2024-05-03"), std::vector<std::string>{});
}

// Draws the line between two kinds of bad data: text that does not decode costs only its own
// field, while a value of the wrong column type fails the whole read.
TEST_F(ReservationsStore, UndecodableTablesOrPackageReadAsNoneButAWrongColumnTypeFailsTheList) {
  const std::string good_package = ReservationPackage{std::nullopt, "Set", 100, 2, 200, std::nullopt, false, true, {}}
                                       .to_json_text();
  // Spaces around the JSON do no harm in res-1. The other tables are plain text, an array of
  // numbers and an object, so none is a list of strings. The res-3 package is valid JSON but has
  // no name and reads as none, stricter than package_from_change, which fills such gaps with
  // defaults.
  const struct {
    const char* uuid;
    const char* table_uuids;
    std::optional<std::string> package;
    std::vector<std::string> want_tables;
    bool want_package;
  } cases[] = {
      {"res-1", " [\"t1\", \"t2\"] ", good_package, {"t1", "t2"}, true},
      {"res-2", "table 4", std::nullopt, {}, false},
      {"res-3", "[1,2]", std::string(R"({"price_per_head_cents":1,"head_count":1,"total_cents":1,)"
                                     R"("final_numbers_locked":false,"lines_on_bill":false,"lines":[]})"),
       {}, false},
      {"res-4", "{\"t1\":1}", std::string("{not json"), {}, false},
  };
  for (const auto& c : cases) {
    // Using the uuid as the reference, with one time for all, makes the list come back in the
    // order of the cases, so the index loop below can pair them up.
    server_reservation(c.uuid, "19:00", c.uuid);
    exec("UPDATE reservations SET table_uuids = ?2, package = ?3 WHERE uuid = ?1", c.uuid, c.table_uuids, c.package);
  }
  auto list = rs::reservations_on(conn, RESERVATION_DAY);
  ASSERT_TRUE(list.has_value()) << list.error().message();
  // Fatal, because the loop uses the list's index on the cases array and would run past its end if
  // there were more rows.
  ASSERT_EQ(list->size(), std::size(cases));
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_EQ((*list)[i].table_uuids, cases[i].want_tables) << cases[i].uuid;
    EXPECT_EQ((*list)[i].package.has_value(), cases[i].want_package) << cases[i].uuid;
  }

  // SQLite keeps text in a column of integer affinity when it cannot be converted, so the update
  // succeeds and the trouble appears only on reading. One such row fails the list for the whole
  // date, and the error names the column.
  exec("UPDATE reservations SET party_size = 'six' WHERE uuid = 'res-4'");
  list = rs::reservations_on(conn, RESERVATION_DAY);
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().message().find("party_size"), std::string::npos) << list.error().message();
}

TEST_F(ReservationsStore, LooksUpByUuidAndByServerOrTillSideBill) {
  server_reservation("res-1");
  server_reservation("res-2");
  exec("UPDATE reservations SET sale_uuid = 'sale-1' WHERE uuid = 'res-1'");
  // No mutation is queued for res-2, so the bill is found by its till column even though a plain
  // read would not show that column.
  exec("UPDATE reservations SET local_sale_uuid = 'sale-2' WHERE uuid = 'res-2'");

  auto missing = rs::reservation(conn, "res-9");
  // An unknown uuid is a successful lookup that found nothing; callers have to check both layers.
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  for (const auto& [sale, want] : {std::pair{"sale-1", "res-1"}, std::pair{"sale-2", "res-2"}}) {
    auto found = rs::reservation_for_sale(conn, sale);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_TRUE(found->has_value()) << sale;
    EXPECT_EQ((*found)->uuid, want);
  }
  auto none = rs::reservation_for_sale(conn, "sale-9");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST_F(ReservationsStore, LocalStateWithoutASaleKeepsTheStoredOneAndClearingEmptiesIt) {
  server_reservation(BOOKING);
  using Local = std::tuple<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                           std::optional<std::int64_t>>;
  // Reads the four till columns directly, since rs::reservation would merge them with the server's
  // values and, with nothing queued, hide them.
  auto local = [&] {
    auto r = repo::query_one_row(
        conn,
        "SELECT local_status, local_arrived_count, local_sale_uuid, local_changed_at FROM reservations WHERE uuid = ?1",
        [](const db::Statement& s) {
          return db::read_row<std::optional<std::string>, std::optional<std::int64_t>, std::optional<std::string>,
                              std::optional<std::int64_t>>(s);
        },
        BOOKING);
    EXPECT_TRUE(r.has_value() && r->has_value());
    return r.value_or(std::nullopt).value_or(Local{});
  };

  ok(rs::set_local_state(conn, BOOKING, "seated", 4, std::string("sale-1"), 1000));
  EXPECT_EQ(local(), (Local{"seated", 4, "sale-1", 1000}));
  EXPECT_TRUE(flag_raised());

  lower_flag();
  // Status, count and time are replaced, but a missing sale means "leave it", so sale-1 stays.
  // Removing the bill takes clear_local_state.
  ok(rs::set_local_state(conn, BOOKING, "partially_arrived", 2, std::nullopt, 2000));
  EXPECT_EQ(local(), (Local{"partially_arrived", 2, "sale-1", 2000}));
  EXPECT_TRUE(flag_raised());

  lower_flag();
  ok(rs::clear_local_state(conn, BOOKING));
  EXPECT_EQ(local(), Local{});
  EXPECT_TRUE(flag_raised());

  // A uuid without a row changes nothing and still raises the flag.
  lower_flag();
  ok(rs::set_local_state(conn, "res-9", "arrived", 1, std::nullopt, 3000));
  EXPECT_TRUE(flag_raised());
}

// The sale alone decides the status: seated with one, arrived without. In both cases the guests
// are already there, so the arrived count equals the party size of 3.
TEST_F(ReservationsStore, WalkInIsSeatedWithABillAndArrivedWithout) {
  const struct {
    const char* uuid;
    std::optional<std::string> sale;
    const char* status;
  } cases[] = {{"walk-1", "sale-1", "seated"}, {"walk-2", std::nullopt, "arrived"}};
  for (const auto& c : cases) {
    lower_flag();
    ok(rs::insert_walk_in(conn, walk_in(c.uuid, c.sale)));
    EXPECT_TRUE(flag_raised()) << c.uuid;

    // Fields not set here must hold their defaults, since the whole struct is compared. Nothing
    // was queued, so waiting_to_send follows from the row being made on the till.
    rs::Reservation want;
    want.uuid = c.uuid;
    want.reference = "W-7";
    want.status = c.status;
    want.source = "walk_in";
    want.local_date = RESERVATION_DAY;
    want.local_time = "13:05";
    want.starts_at = 1'714'557'900'000;
    want.party_size = 3;
    want.arrived_count = 3;
    want.guest_name = "Kamau";
    want.phone = "0722 000 111";
    want.allergies = "peanuts";
    want.table_uuids = {"table-4", "table-5"};
    want.sale_uuid = c.sale;
    want.waiting_to_send = true;
    want.waitlist_entry_uuid = "entry-1";
    EXPECT_EQ(read(c.uuid), want);

    // Server and till columns start equal.
    auto stored = repo::query_one_row(
        conn,
        "SELECT status, arrived_count, sale_uuid, table_uuids, local_status, local_arrived_count, local_sale_uuid, "
        "local_changed_at, created_locally FROM reservations WHERE uuid = ?1",
        [](const db::Statement& s) {
          return db::read_row<std::string, std::int64_t, std::optional<std::string>, std::string, std::string,
                              std::int64_t, std::optional<std::string>, std::int64_t, std::int64_t>(s);
        },
        c.uuid);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    // The last two values are local_changed_at, which takes the walk-in's start time, and
    // created_locally, set to 1.
    EXPECT_EQ(**stored, std::make_tuple(std::string(c.status), std::int64_t{3}, c.sale,
                                        std::string(R"(["table-4","table-5"])"), std::string(c.status), std::int64_t{3},
                                        c.sale, std::int64_t{1'714'557'900'000}, std::int64_t{1}));
  }

  lower_flag();
  // A uuid that is already taken must be refused, not overwritten. Without a sale a replacement
  // would have read arrived, so the seated found below proves that the first row is intact.
  auto again = rs::insert_walk_in(conn, walk_in("walk-1", std::nullopt));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().is<db::dberr::Sqlite>());
  EXPECT_EQ(value<std::string>("SELECT status FROM reservations WHERE uuid = 'walk-1'"), "seated");
}

// Deletes the row only if it was made on the till; the link on the bill goes in both cases. The
// deposit of 5000, the grant and the treat amount stay on the bill, unlike with
// detach_tab_reservation, which sets the deposit to 0.
TEST_F(ReservationsStore, DroppingALocalReservationKeepsServerRowsAndUnlinksBillsOnly) {
  ok(rs::insert_walk_in(conn, walk_in("walk-1", "sale-1")));
  server_reservation("res-1");
  seated_link("sale-1", "walk-1");
  seated_link("sale-2", "res-1");

  for (const char* uuid : {"walk-1", "res-1"}) {
    lower_flag();
    ok(rs::drop_local_reservation(conn, uuid));
    EXPECT_TRUE(flag_raised()) << uuid;
  }
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM reservations WHERE uuid = 'walk-1'"), 0);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM reservations WHERE uuid = 'res-1'"), 1);
  for (const char* sale : {"sale-1", "sale-2"}) {
    const auto l = link(sale);
    EXPECT_EQ(l.reservation_uuid, std::nullopt) << sale;
    EXPECT_EQ(l.header, std::nullopt) << sale;
    EXPECT_EQ(l.deposit_cents, 5000) << sale;
    EXPECT_EQ(l.birthday_grant_uuid, "grant-1") << sale;
    EXPECT_EQ(l.treat_in_lines_cents, 50000) << sale;
  }
}

TEST_F(ReservationsStore, DetachingTakesTheReservationAndDepositOffItsBillOnly) {
  server_reservation("res-1");
  exec("UPDATE reservations SET local_status = 'seated', local_sale_uuid = 'sale-1' WHERE uuid = 'res-1'");
  seated_link("sale-1", "res-1");
  // A bill that names no reservation is still cleaned: its deposit of 3000 goes to 0 and its
  // header is removed.
  seated_link("sale-2", std::nullopt, 3000);
  // Names another reservation than the one being detached, so the call must leave this bill's
  // link, deposit and header alone.
  seated_link("sale-3", "res-2");

  for (const char* sale : {"sale-1", "sale-2", "sale-3"}) ok(rs::detach_tab_reservation(conn, sale, "res-1"));
  for (const char* sale : {"sale-1", "sale-2"}) {
    const auto l = link(sale);
    EXPECT_EQ(l.reservation_uuid, std::nullopt) << sale;
    EXPECT_EQ(l.deposit_cents, 0) << sale;
    EXPECT_EQ(l.header, std::nullopt) << sale;
    EXPECT_EQ(l.birthday_grant_uuid, "grant-1") << sale;
  }
  const auto other = link("sale-3");
  EXPECT_EQ(other.reservation_uuid, "res-2");
  EXPECT_EQ(other.deposit_cents, 5000);
  EXPECT_TRUE(other.header.has_value());
  // Detaching also drops the till's state on the reservation itself, which would otherwise still
  // claim to be seated at this bill.
  EXPECT_EQ(text("SELECT local_status FROM reservations WHERE uuid = 'res-1'"), std::nullopt);
  EXPECT_TRUE(flag_raised());
}

TEST_F(ReservationsStore, PackageBillIsSetAndClearedByReservationOrByBill) {
  server_reservation("res-1");
  server_reservation("res-2");
  server_reservation("res-3");
  // Two reservations may share one package bill, which is what separates the two ways of clearing:
  // by reservation frees res-1 alone, by bill frees whatever still points to sale-1.
  for (const char* uuid : {"res-1", "res-2"}) ok(rs::set_package_sale(conn, uuid, "sale-1"));
  ok(rs::set_package_sale(conn, "res-3", "sale-2"));
  EXPECT_EQ(read("res-2").package_lines_sale_uuid, "sale-1");

  ok(rs::clear_package_sale(conn, "res-1"));
  EXPECT_EQ(read("res-1").package_lines_sale_uuid, std::nullopt);
  EXPECT_EQ(read("res-2").package_lines_sale_uuid, "sale-1");

  lower_flag();
  ok(rs::clear_package_sale_for(conn, "sale-1"));
  EXPECT_TRUE(flag_raised());
  EXPECT_EQ(read("res-2").package_lines_sale_uuid, std::nullopt);
  EXPECT_EQ(read("res-3").package_lines_sale_uuid, "sale-2");
}

// The links move even though no row called res-server exists at that point, so adoption does not
// depend on the server's row having arrived first.
TEST_F(ReservationsStore, AdoptingTheServersUuidMovesBillAndWaitlistLinksAndDropsTheTillRow) {
  ok(rs::insert_walk_in(conn, walk_in("walk-1", "sale-1")));
  seated_link("sale-1", "walk-1");
  // The links cover the states a header can be in: unreadable on sale-1, empty on sale-2, proper
  // JSON on sale-3. Only the last has a uuid to rewrite; the others must pass through unchanged
  // without stopping the move.
  exec("UPDATE tab_reservations SET header = 'not json' WHERE sale_uuid = 'sale-1'");
  seated_link("sale-2", "walk-1");
  exec("UPDATE tab_reservations SET header = NULL WHERE sale_uuid = 'sale-2'");
  seated_link("sale-3", "walk-1");
  seated_link("sale-4", "res-other");
  exec("INSERT INTO waitlist_entries (uuid, status, source, guest_name, party_size, added_at, reservation_uuid, "
       "local_reservation_uuid) VALUES ('entry-1', 'seated', 'till', 'Kamau', 3, 1000, 'walk-1', 'walk-1'), "
       "('entry-2', 'seated', 'till', 'Otieno', 2, 1000, 'res-other', 'res-other')");

  // Equal uuids: nothing happens, not even the flag.
  lower_flag();
  ok(rs::adopt_server_uuid(conn, "walk-1", "walk-1"));
  EXPECT_FALSE(flag_raised());
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM reservations WHERE uuid = 'walk-1'"), 1);

  ok(rs::adopt_server_uuid(conn, "walk-1", "res-server"));
  EXPECT_TRUE(flag_raised());
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM reservations WHERE uuid = 'walk-1'"), 0);
  // Compared as raw text, because a decoded header could not show that the stored characters were
  // kept.
  EXPECT_EQ(text("SELECT header FROM tab_reservations WHERE sale_uuid = 'sale-1'"), "not json");
  EXPECT_EQ(link("sale-2").header, std::nullopt);
  EXPECT_EQ(link("sale-3").header, (Json{{"uuid", "res-server"}, {"reference", "R-100"}}));
  for (const char* sale : {"sale-1", "sale-2", "sale-3"}) EXPECT_EQ(link(sale).reservation_uuid, "res-server");
  EXPECT_EQ(link("sale-4").reservation_uuid, "res-other");
  // Joining the columns checks both at once; if either were NULL, SQLite would make the whole text
  // NULL.
  EXPECT_EQ(value<std::string>("SELECT reservation_uuid || ',' || local_reservation_uuid FROM waitlist_entries "
                               "WHERE uuid = 'entry-1'"),
            "res-server,res-server");
  EXPECT_EQ(value<std::string>("SELECT reservation_uuid || ',' || local_reservation_uuid FROM waitlist_entries "
                               "WHERE uuid = 'entry-2'"),
            "res-other,res-other");

  // A server row that carries the till uuid stays.
  server_reservation("res-kept");
  ok(rs::adopt_server_uuid(conn, "res-kept", "res-new"));
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM reservations WHERE uuid = 'res-kept'"), 1);
}

TEST_F(ReservationsStore, ServersAnswerFillsPresentFieldsAndTheBillsDeposit) {
  using Server = std::tuple<std::string, std::int64_t, std::optional<std::string>, std::int64_t, std::int64_t,
                            std::string>;
  const Server before{"confirmed", 0, std::nullopt, 0, 0, "R-100"};
  // Two writes with separate keys: the reservation's row is found by reservation_uuid, the bill's
  // deposit by sale_uuid. So an unknown reservation still sets the deposit of sale-1 to 0, and an
  // answer without a sale stores 3000 on the row but leaves the bill at 7000. Absent fields and an
  // empty reference keep the row's values, and a count sent as "4" is read as a number.
  const struct {
    const char* what;
    const char* answer;
    Server want;
    std::int64_t want_deposit;  // of the link of sale-1, 7000 before
    bool flag;
  } cases[] = {
      {"no reservation uuid", R"({"status":"seated","sale_uuid":"sale-1","deposit_on_bill_cents":3000})", before, 7000,
       false},
      {"everything",
       R"({"reservation_uuid":"res-1","status":"seated","arrived_count":"4","sale_uuid":"sale-1",)"
       R"("deposit_paid_cents":5000,"deposit_on_bill_cents":3000,"reference":"R-200"})",
       Server{"seated", 4, "sale-1", 5000, 3000, "R-200"}, 3000, true},
      {"empty reference, no deposit on the bill",
       R"({"reservation_uuid":"res-1","sale_uuid":"sale-1","reference":""})",
       Server{"confirmed", 0, "sale-1", 0, 0, "R-100"}, 0, true},
      {"no sale", R"({"reservation_uuid":"res-1","arrived_count":2,"deposit_on_bill_cents":3000})",
       Server{"confirmed", 2, std::nullopt, 0, 3000, "R-100"}, 7000, true},
      {"unknown reservation", R"({"reservation_uuid":"res-9","sale_uuid":"sale-1"})", before, 0, true},
  };
  for (const auto& c : cases) {
    // Rebuilding the row and saving the link again gives each case the same start: the values in
    // before, and 7000 on the bill.
    exec("DELETE FROM reservations");
    server_reservation("res-1");
    seated_link("sale-1", "res-1", 7000);
    lower_flag();
    ok(rs::apply_result(conn, Json::parse(c.answer)));
    auto stored = repo::query_one_row(
        conn,
        "SELECT status, arrived_count, sale_uuid, deposit_paid_cents, deposit_on_bill_cents, reference "
        "FROM reservations WHERE uuid = 'res-1'",
        [](const db::Statement& s) {
          return db::read_row<std::string, std::int64_t, std::optional<std::string>, std::int64_t, std::int64_t,
                              std::string>(s);
        });
    ASSERT_TRUE(stored.has_value() && stored->has_value()) << c.what;
    EXPECT_EQ(**stored, c.want) << c.what;
    EXPECT_EQ(link("sale-1").deposit_cents, c.want_deposit) << c.what;
    EXPECT_EQ(flag_raised(), c.flag) << c.what;
  }
}

// The change's JSON may be loosely typed. No package object means no package; inside one, an
// unusable value falls back to its default and never fails the rest.
TEST_F(ReservationsStore, PackageFromAChangeIsReadLeniently) {
  const PackageLine cake{"l1", "svc-1", std::nullopt, "Cake", 2, 150000, 0, std::nullopt};
  // In the full case "250000" becomes a number, 4.4 heads become 4, and 18:30:00.250 at +03:00
  // becomes 1714577400250, which is 15:30 UTC and 250 ms. Of its lines only the cake survives: l2
  // has no service or price, and l3 is not an object. As flags, 1, "1" and "true" are true, while
  // "yes" and 0.5 are false. A time given as a number is dropped.
  const struct {
    const char* change;
    std::optional<ReservationPackage> want;
  } cases[] = {
      {R"({"uuid":"res-1"})", std::nullopt},
      {R"({"package":null})", std::nullopt},
      {R"({"package":"Birthday set"})", std::nullopt},
      {R"([{"package":{}}])", std::nullopt},
      {R"({"package":{}})", ReservationPackage{}},
      {R"({"package":{"uuid":"pk-1","name":"Birthday set","price_per_head_cents":"250000","head_count":4.4,)"
       R"("total_cents":1000000,"final_numbers_at":"2024-05-01T18:30:00.250+03:00","final_numbers_locked":"1",)"
       R"("lines_on_bill":1,"lines":[{"uuid":"l1","service_uuid":"svc-1","name":"Cake","quantity":2,)"
       R"("unit_price_cents":150000},{"uuid":"l2","name":"Juice","quantity":1},"l3"]}})",
       ReservationPackage{"pk-1", "Birthday set", 250000, 4, 1000000, 1714577400250, true, true, {cake}}},
      {R"({"package":{"name":7,"final_numbers_at":1714577400250,"final_numbers_locked":"yes",)"
       R"("lines_on_bill":true,"lines":{"uuid":"l1"}}})",
       ReservationPackage{std::nullopt, "7", 0, 0, 0, std::nullopt, false, true, {}}},
      {R"({"package":{"final_numbers_locked":0.5,"lines_on_bill":"true","head_count":"four"}})",
       ReservationPackage{std::nullopt, "", 0, 0, 0, std::nullopt, false, true, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(rs::package_from_change(Json::parse(c.change)), c.want) << c.change;
}

TEST_F(ReservationsStore, NoShowGraceIsTheBookingsThenTheBranchsThenThirty) {
  exec("INSERT INTO branches (uuid, name, is_hq, is_active, updated_seq, noshow_grace_minutes) "
       "VALUES ('br-1', 'Westlands', 0, 1, 1, 45)");
  // Kept as a step of its own because the first check needs a till without a device row: the
  // branch's 45 is already stored, but nothing yet says that this till belongs to it.
  const auto enrol = [&] {
    exec("INSERT INTO device_state (id, device_uuid, device_code, device_name, branch_uuid, branch_code, tenant_uuid, "
         "tenant_name, api_base_url, role, receipt_prefix, enrolled_at, schema_version, app_version) VALUES (1, "
         "'dev-1', 'T1', 'Till 1', 'br-1', 'B1', 'tn-1', 'Shop', 'https://example.test', 'till', 'T1', 1000, 1, '1')");
  };
  rs::Reservation own;
  // Zero is a real setting, no grace at all, and must not be taken for a missing one; the branch's
  // 45 would win if it were.
  own.noshow_grace_minutes = 0;
  const rs::Reservation without;

  const auto grace = [&](const rs::Reservation& r) {
    auto g = rs::noshow_grace_minutes(conn, r);
    EXPECT_TRUE(g.has_value()) << g.error().message();
    // A failed call gives -1, which matches none of the expected values.
    return g.value_or(-1);
  };
  EXPECT_EQ(grace(without), 30);  // not enrolled
  enrol();
  EXPECT_EQ(grace(own), 0);
  EXPECT_EQ(grace(without), 45);
  exec("UPDATE branches SET noshow_grace_minutes = NULL");
  EXPECT_EQ(grace(without), 30);
}

// Open and awaiting guests part ways at arrived: the party is complete but not yet seated. Names
// match exactly, so "Confirmed" with a capital is neither.
TEST_F(ReservationsStore, StatusTestsReadTheShownStatus) {
  const struct {
    const char* status;
    bool open;
    bool awaits;
  } cases[] = {
      {"confirmed", true, true}, {"reconfirmed", true, true}, {"partially_arrived", true, true},
      {"arrived", true, false},  {"seated", false, false},    {"no_show", false, false},
      {"cancelled", false, false}, {"Confirmed", false, false},
  };
  for (const auto& c : cases) {
    rs::Reservation r;
    r.status = c.status;
    EXPECT_EQ(r.is_open(), c.open) << c.status;
    EXPECT_EQ(r.awaits_guests(), c.awaits) << c.status;
  }

  // An unsent arrival recorded here closes the booking to further arrivals.
  server_reservation(BOOKING);
  ok(rs::set_local_state(conn, BOOKING, "arrived", 4, std::nullopt, 1000));
  // The queued mutation is what lets the stored arrived show. With the server's confirmed showing
  // instead, the booking would still await guests.
  queue("m-1", "reservation.arrived", BOOKING, "{}");
  EXPECT_FALSE(read().awaits_guests());
}

}  // namespace

}  // namespace reservations_test
