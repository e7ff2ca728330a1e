/*
 * Checks the link between a bill and its reservation, deposit and birthday treat: saving it,
 * merging in the server's version of a bill, and moving a treat between bills. Cases start from
 * the link built by seated() and state the expected link as that one with a few fields changed.
 * Beside the link itself, the tests watch two side effects, the sale recorded on the grant and a
 * flag raised when a treat is freed or moved. Queued mutations matter too, because local work that
 * is still unsent holds back parts of the server's data.
 */
#include "db/tab_reservations.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "tests/support/reservations_fixture.hpp"

namespace tab_reservations_test {

namespace {

namespace rs = repo::reservations;
using Json = nlohmann::json;

constexpr std::string_view SALE = "sale-1";
constexpr std::string_view GRANT = "grant-1";

// A bill seated here on reservation res-till with a deposit and a treat.
rs::TabReservation seated(std::string_view sale = SALE) {
  return rs::TabReservation{std::string(sale), "res-till", 5000, Json{{"uuid", "res-till"}},
                            std::string(GRANT), "line-free", 50000};
}

// Everything but the deposit stays absent, so this also serves to show that a save clears fields.
rs::TabReservation with_deposit(std::string_view sale, std::int64_t cents) {
  auto link = rs::TabReservation::empty_link(sale);
  link.deposit_cents = cents;
  return link;
}

class TabReservations : public testing_support::ReservationsTest {
 protected:
  // ASSERT_TRUE leaves only this helper, so after a failure the calling test still runs on.
  void ok(const std::expected<void, db::DbError>& r) { ASSERT_TRUE(r.has_value()) << r.error().message(); }

  rs::TabReservation link(std::string_view sale = SALE) {
    auto l = rs::tab_reservation(conn, sale);
    EXPECT_TRUE(l.has_value()) << l.error().message();
    // Reached only after a failed read; a bill without a row is no failure and gives the empty
    // link.
    return l.value_or(rs::TabReservation{});
  }

  std::int64_t rows_of(std::string_view sale) {
    return value<std::int64_t>("SELECT count(*) FROM tab_reservations WHERE sale_uuid = ?1", sale).value_or(-1);
  }

  std::optional<std::string> used_on(std::string_view grant_uuid = GRANT) {
    return text("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = ?1", grant_uuid);
  }
};

TEST_F(TabReservations, ABillWithoutARowHasTheEmptyLinkAndSavingStoresItWhole) {
  const auto empty = link("sale-9");
  EXPECT_EQ(empty, rs::TabReservation::empty_link("sale-9"));
  ok(rs::save_tab_reservation(conn, empty));
  EXPECT_EQ(rows_of("sale-9"), 1);

  auto full = seated();
  // The null member has to survive inside the header; it is not the same as having no header.
  full.header = Json{{"uuid", "res-till"}, {"party_size", 4}, {"allergies", nullptr}};
  ok(rs::save_tab_reservation(conn, full));
  EXPECT_EQ(link(), full);
  // The library's default object type keeps its keys sorted, so the stored text is alphabetical
  // whatever the order above.
  EXPECT_EQ(text("SELECT header FROM tab_reservations WHERE sale_uuid = ?1", SALE),
            R"({"allergies":null,"party_size":4,"uuid":"res-till"})");

  // Absent fields replace what was stored.
  ok(rs::save_tab_reservation(conn, with_deposit(SALE, 100)));
  EXPECT_EQ(link(), with_deposit(SALE, 100));
  EXPECT_FALSE(flag_raised());

  // A lone 0xff byte is not valid UTF-8, so the header cannot be written out as JSON text. The
  // save reports that as a Json error.
  full.header = Json(std::string("\xff"));
  auto bad = rs::save_tab_reservation(conn, full);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is<db::dberr::Json>()) << bad.error().message();
}

TEST_F(TabReservations, StoredHeaderReadsAsNoneUnlessItIsJson) {
  // Well-formed JSON, yet it is expected to read as none: nesting is limited, not just syntax.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string stored;
    std::optional<Json> want;
  } cases[] = {
      {" {\"uuid\":\"res-1\"}\n", Json{{"uuid", "res-1"}}},
      {"{\"uuid\":", std::nullopt},
      {"res-1", std::nullopt},
      {"{} {}", std::nullopt},
      {deep, std::nullopt},
  };
  ok(rs::save_tab_reservation(conn, seated()));
  for (const auto& c : cases) {
    exec("UPDATE tab_reservations SET header = ?2 WHERE sale_uuid = ?1", SALE, c.stored);
    auto got = link();
    EXPECT_EQ(got.header, c.want) << c.stored;
    // An unreadable header costs only the header; the rest of the row is still returned.
    EXPECT_EQ(got.reservation_uuid, "res-till") << c.stored;
  }
}

TEST_F(TabReservations, ServerBillTakesReservationAndDepositUnlessASeatingIsUnsentButAlwaysItsTreat) {
  // Applies the change to a fresh seated() link, so a case names only the fields that the server
  // is expected to alter.
  auto with = [](auto change) {
    auto l = seated();
    change(l);
    return l;
  };
  const auto unchanged = seated();
  // Fields are taken one by one. A bill without sale_uuid is ignored, a deposit sent as the text
  // "7000" counts as 7000, and an unusable value leaves the stored one alone. A reservation
  // without a uuid replaces the header but keeps the stored reservation_uuid.
  const struct {
    const char* what;
    const char* bill;
    const char* unsent_kind;  // an unsent mutation queued first, or empty
    const char* unsent_entity;
    rs::TabReservation want;
  } cases[] = {
      {"no sale", R"({"deposit_cents":7000,"birthday_treat":null})", "", "", unchanged},
      {"reservation and deposit",
       R"({"sale_uuid":"sale-1","deposit_cents":"7000","reservation":{"uuid":"res-server","reference":"R-1"}})", "",
       "", with([](auto& l) {
         l.deposit_cents = 7000;
         l.reservation_uuid = "res-server";
         l.header = Json{{"uuid", "res-server"}, {"reference", "R-1"}};
       })},
      {"reservation without a uuid", R"({"sale_uuid":"sale-1","reservation":{"reference":"R-1"}})", "", "",
       with([](auto& l) { l.header = Json{{"reference", "R-1"}}; })},
      {"unusable reservation and deposit", R"({"sale_uuid":"sale-1","reservation":"res-server","deposit_cents":"n/a"})",
       "", "", unchanged},
      {"seating unsent",
       R"({"sale_uuid":"sale-1","deposit_cents":7000,"reservation":{"uuid":"res-server"},)"
       R"("birthday_treat":{"grant_uuid":"grant-2","discount_cents":30000}})",
       "reservation.seated", "res-till", with([](auto& l) {
         // With the seating unsent, the server's reservation and its deposit of 7000 are ignored,
         // but its treat is taken. The free line stays line-free because the bill names none.
         l.birthday_grant_uuid = "grant-2";
         l.treat_in_lines_cents = 30000;
       })},
      {"treat without grant or value", R"({"sale_uuid":"sale-1","birthday_treat":{"free_line":"x"}})", "", "",
       with([](auto& l) { l.treat_in_lines_cents = 0; })},
      {"treat gone while its redemption is unsent", R"({"sale_uuid":"sale-1","birthday_treat":null})",
       "birthday_grant.redeemed", "grant-1", unchanged},
  };
  for (const auto& c : cases) {
    // The cases reuse the same sale and the mutation uuid m-1, so nothing may remain from the one
    // before.
    clear();
    if (*c.unsent_kind) queue("m-1", c.unsent_kind, c.unsent_entity, R"({"sale_uuid":"sale-1"})");
    ok(rs::save_tab_reservation(conn, seated()));
    ok(rs::apply_server_tab_reservation(conn, Json::parse(c.bill)));
    EXPECT_EQ(link(), c.want) << c.what;
  }

  // A treat taken off a bill that holds no grant changes nothing; a new bill gets its row.
  ok(rs::save_tab_reservation(conn, rs::TabReservation::empty_link("sale-2")));
  ok(rs::apply_server_tab_reservation(conn, Json::parse(R"({"sale_uuid":"sale-2","birthday_treat":false})")));
  EXPECT_EQ(link("sale-2"), rs::TabReservation::empty_link("sale-2"));
  ok(rs::apply_server_tab_reservation(conn, Json::parse(R"({"sale_uuid":"sale-3","deposit_cents":100})")));
  EXPECT_EQ(link("sale-3"), with_deposit("sale-3", 100));
  EXPECT_FALSE(flag_raised());
}

TEST_F(TabReservations, TreatTakenOffByTheServerFreesTheGrantOnEveryBillOnceNothingIsUnsent) {
  grant(GRANT, "cust-1", "2024-04-01", "2024-05-31", "percent_off", SALE);
  ok(rs::save_tab_reservation(conn, seated()));
  // A second bill carries the same grant, to show that freeing it reaches beyond the bill the
  // server sent.
  treat_on("sale-2", GRANT);
  // A rejected redemption does not hold the treat back, unlike the unsent one in the cases above.
  queue("m-1", "birthday_grant.redeemed", GRANT, R"({"sale_uuid":"sale-1"})", "rejected");

  ok(rs::apply_server_tab_reservation(
      conn, Json::parse(R"({"sale_uuid":"sale-1","deposit_cents":6000,"birthday_treat":null})")));
  auto want = seated();
  want.deposit_cents = 6000;
  // The grant, its free line and its value go together, while the reservation stays and the
  // deposit is still updated to 6000.
  want.birthday_grant_uuid.reset();
  want.birthday_free_line_uuid.reset();
  want.treat_in_lines_cents.reset();
  EXPECT_EQ(link(), want);
  EXPECT_EQ(link("sale-2").birthday_grant_uuid, std::nullopt);
  EXPECT_EQ(used_on(), std::nullopt);
  // The rejected redemption is marked as superseded by its own uuid.
  EXPECT_EQ(text("SELECT superseded_by FROM outbox WHERE mutation_uuid = 'm-1'"), "m-1");
  EXPECT_TRUE(flag_raised());
}

TEST_F(TabReservations, MovingATreatGoesToABillWithoutOneAndAlwaysEmptiesTheSource) {
  const struct {
    const char* what;
    std::optional<std::string_view> grant_used_on;
    bool target_holds_grant_2;
    std::optional<std::string> want_target_grant;
    std::optional<std::string> want_used_on;
  } cases[] = {
      {"to a new bill", "sale-1", false, "grant-1", "sale-2"},
      {"grant used on another sale", "sale-9", false, "grant-1", "sale-9"},
      {"target holds a treat", "sale-1", true, "grant-2", "sale-1"},
  };
  // In the first case used_on follows the treat from sale-1 to sale-2. A grant recorded on sale-9
  // keeps that sale although the link moves. A target that already has grant-2 keeps it, so
  // grant-1 ends on neither bill's link while its used_on stays sale-1.
  for (const auto& c : cases) {
    exec("DELETE FROM tab_reservations");
    exec("DELETE FROM birthday_grants");
    grant(GRANT, "cust-1", "2024-04-01", "2024-05-31", "percent_off", c.grant_used_on);
    ok(rs::save_tab_reservation(conn, seated()));
    if (c.target_holds_grant_2) treat_on("sale-2", "grant-2", 20000);
    // Lowered after the setup, so that the check below can see only what move_grant did.
    lower_flag();

    ok(rs::move_grant(conn, SALE, "sale-2"));
    auto source = seated();
    source.birthday_grant_uuid.reset();
    source.birthday_free_line_uuid.reset();
    source.treat_in_lines_cents.reset();
    EXPECT_EQ(link(), source) << c.what;
    const auto target = link("sale-2");
    EXPECT_EQ(target.birthday_grant_uuid, c.want_target_grant) << c.what;
    // 20000 is the target's own treat, kept; 50000 is the value brought over from the source.
    EXPECT_EQ(target.treat_in_lines_cents, c.target_holds_grant_2 ? 20000 : 50000) << c.what;
    EXPECT_EQ(target.birthday_free_line_uuid, "line-free") << c.what;
    // Only the treat moves; the reservation stays with the source bill.
    EXPECT_EQ(target.reservation_uuid, std::nullopt) << c.what;
    EXPECT_EQ(used_on(), c.want_used_on) << c.what;
    EXPECT_TRUE(flag_raised()) << c.what;
  }

  // A source without a treat: nothing is written.
  lower_flag();
  ok(rs::move_grant(conn, "sale-7", "sale-8"));
  // Neither bill had a row, and the call must not create an empty one for either.
  EXPECT_EQ(rows_of("sale-7") + rows_of("sale-8"), 0);
  EXPECT_FALSE(flag_raised());
}

}  // namespace

}  // namespace tab_reservations_test
