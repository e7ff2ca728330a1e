/*
 * Runs the birthday grant functions on a test database to pin down how grants are picked, read,
 * marked used, freed, deleted and withdrawn. A test seeds grants, tab reservations and outbox rows
 * through the fixture, makes its call, then mostly reads the tables back with plain SQL. A grant's
 * use lives in two places, its own used_on_sale_uuid and the birthday_grant_uuid of a tab
 * reservation, and the tests fix which call changes which. Marking, freeing, detaching and
 * deleting must also leave the fixture's flag raised.
 */
#include "db/birthday_grants.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tab_reservations.hpp"
#include "tests/support/reservations_fixture.hpp"

namespace birthday_grants_test {

namespace {

namespace rs = repo::reservations;

constexpr std::string_view GRANT = "grant-1";
constexpr std::string_view CUSTOMER = "cust-1";

class BirthdayGrants : public testing_support::ReservationsTest {
 protected:
  void ok(const std::expected<void, db::DbError>& r) { ASSERT_TRUE(r.has_value()) << r.error().message(); }

  std::optional<std::string> used_on(std::string_view grant_uuid = GRANT) {
    return text("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = ?1", grant_uuid);
  }

  std::optional<std::string> treat_of(std::string_view sale) {
    return text("SELECT birthday_grant_uuid FROM tab_reservations WHERE sale_uuid = ?1", sale);
  }

  bool refused(std::string_view grant_uuid = GRANT) {
    auto r = rs::grant_was_refused(conn, grant_uuid);
    EXPECT_TRUE(r.has_value()) << r.error().message();
    return r.value_or(false);
  }

  // The column itself can be NULL, so value() gives an optional inside an optional and value_or
  // flattens them. json_extract yields NULL for a JSON null and for an absent key alike.
  std::optional<std::int64_t> version_before(std::string_view mutation_uuid) {
    return value<std::optional<std::int64_t>>(
               "SELECT json_extract(payload, '$.tab_version_before') FROM outbox WHERE mutation_uuid = ?1",
               mutation_uuid)
        .value_or(std::nullopt);
  }
};

// The day asked about is 2024-05-01, and both ends of a grant's range count: one that starts or
// ends on that day is usable, while one starting on 05-02 or ending on 04-30 is not.
TEST_F(BirthdayGrants, UsableGrantIsTheFirstToRunOutThenTheSmallerUuid) {
  struct Grant {
    const char* uuid;
    const char* customer;
    const char* from;
    const char* to;
    const char* kind;
    std::optional<std::string_view> used_on;
  };
  const std::optional<std::string_view> free;
  // In the tie, g-2 is inserted first and starts earlier, yet g-1 must win on uuid. The voucher
  // runs out on 05-02, before g-2 on 05-31, so it would be picked if its kind were not filtered
  // out.
  const struct {
    const char* what;
    std::vector<Grant> grants;
    std::optional<std::string> want;
  } cases[] = {
      {"earlier valid_to first",
       {{"g-1", "cust-1", "2024-04-01", "2024-05-31", "percent_off", free},
        {"g-2", "cust-1", "2024-04-20", "2024-05-10", "free_item", free}},
       "g-2"},
      {"equal valid_to: smaller uuid",
       {{"g-2", "cust-1", "2024-04-01", "2024-05-10", "percent_off", free},
        {"g-1", "cust-1", "2024-04-20", "2024-05-10", "percent_off", free}},
       "g-1"},
      {"first day", {{"g-1", "cust-1", "2024-05-01", "2024-05-31", "percent_off", free}}, "g-1"},
      {"last day", {{"g-1", "cust-1", "2024-04-01", "2024-05-01", "free_item", free}}, "g-1"},
      {"not yet valid", {{"g-1", "cust-1", "2024-05-02", "2024-05-31", "percent_off", free}}, std::nullopt},
      {"run out", {{"g-1", "cust-1", "2024-04-01", "2024-04-30", "percent_off", free}}, std::nullopt},
      {"kind not offered",
       {{"g-1", "cust-1", "2024-04-01", "2024-05-02", "voucher", free},
        {"g-2", "cust-1", "2024-04-01", "2024-05-31", "percent_off", free}},
       "g-2"},
      {"used", {{"g-1", "cust-1", "2024-04-01", "2024-05-31", "percent_off", "sale-1"}}, std::nullopt},
      {"another customer's", {{"g-1", "cust-2", "2024-04-01", "2024-05-31", "percent_off", free}}, std::nullopt},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM birthday_grants");
    for (const auto& g : c.grants) grant(g.uuid, g.customer, g.from, g.to, g.kind, g.used_on);
    auto found = rs::usable_grant_for(conn, CUSTOMER, "2024-05-01");
    ASSERT_TRUE(found.has_value()) << c.what << ": " << found.error().message();
    EXPECT_EQ(*found ? std::optional<std::string>((*found)->uuid) : std::nullopt, c.want) << c.what;
  }
}

TEST_F(BirthdayGrants, ReadsEveryColumnAndNoneForAnUnknownGrant) {
  // Inserts by position, without column names, so the values must follow the table's column order.
  // The 10 has no counterpart in the struct compared below.
  exec("INSERT INTO birthday_grants VALUES ('grant-1', 'cust-1', 'free_item', 'Free cake', NULL, 'rw-1', 'Cake', "
       "'item-1', '2024-04-01', '2024-05-31', 10, 'sale-1', 5000)");
  auto g = rs::birthday_grant(conn, GRANT);
  ASSERT_TRUE(g.has_value() && g->has_value());
  EXPECT_EQ(**g, (rs::BirthdayGrant{"grant-1", "cust-1", "free_item", "Free cake", std::nullopt, "rw-1", "Cake",
                                    "item-1", "2024-04-01", "2024-05-31", "sale-1", 5000}));
  auto missing = rs::birthday_grant(conn, "grant-9");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(BirthdayGrants, MarkingUsedOverwritesAnEarlierUse) {
  grant(GRANT, CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-1");
  ok(rs::mark_grant_used(conn, GRANT, "sale-2", 9000));
  EXPECT_EQ(used_on(), "sale-2");
  EXPECT_EQ(value<std::int64_t>("SELECT used_at FROM birthday_grants WHERE uuid = ?1", GRANT), 9000);
  EXPECT_TRUE(flag_raised());
}

// Each later case changes one thing from the first: the superseding id, the status or the kind.
// That shows each condition is needed by itself.
TEST_F(BirthdayGrants, RefusalCountsOnlyAnUnsettledRejectedRedemption) {
  const std::optional<std::string_view> none;
  const struct {
    const char* what;
    const char* kind;
    const char* status;
    std::optional<std::string_view> superseded_by;
    bool refused;
  } cases[] = {
      {"rejected", "birthday_grant.redeemed", "rejected", none, true},
      {"settled", "birthday_grant.redeemed", "rejected", "m-1", false},
      {"pending", "birthday_grant.redeemed", "pending", none, false},
      {"another kind", "tab.paid", "rejected", none, false},
  };
  for (const auto& c : cases) {
    clear();
    queue("m-1", c.kind, GRANT, R"({"sale_uuid":"sale-1"})", c.status, std::nullopt, c.superseded_by);
    EXPECT_EQ(refused(), c.refused) << c.what;
  }
}

// grant-2, with its own tab and rejected m-4, is the control and must come through unchanged. The
// freed grant sits on two tabs but records only sale-1, so the tabs have to be found by grant and
// not through used_on_sale_uuid.
TEST_F(BirthdayGrants, UnredeemingFreesTheGrantEverywhereAndSettlesItsRefusals) {
  grant(GRANT, CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-1");
  grant("grant-2", CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-3");
  treat_on("sale-1", GRANT);
  treat_on("sale-2", GRANT);
  treat_on("sale-3", "grant-2");
  queue("m-1", "birthday_grant.redeemed", GRANT, "{}", "rejected");
  queue("m-2", "birthday_grant.redeemed", GRANT, "{}", "rejected");
  queue("m-3", "birthday_grant.redeemed", GRANT, "{}", "pending");
  queue("m-4", "birthday_grant.redeemed", "grant-2", "{}", "rejected");
  // Without this, the later check for no refusal could pass on a setup that never counted as
  // refused.
  ASSERT_TRUE(refused());

  ok(rs::unredeem_grant(conn, GRANT));
  EXPECT_FALSE(refused());
  EXPECT_TRUE(refused("grant-2"));
  EXPECT_EQ(used_on(), std::nullopt);
  // Expects a filled outer optional around an empty inner one. A plain nullopt would make the
  // outer one empty, which compares as different, hence std::in_place.
  EXPECT_EQ(value<std::optional<std::int64_t>>("SELECT used_at FROM birthday_grants WHERE uuid = ?1", GRANT),
            std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt));
  EXPECT_EQ(used_on("grant-2"), "sale-3");
  for (const char* sale : {"sale-1", "sale-2"}) {
    auto link = rs::tab_reservation(conn, sale);
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(*link, rs::TabReservation::empty_link(sale)) << sale;
  }
  EXPECT_EQ(treat_of("sale-3"), "grant-2");
  // A refusal is settled by pointing superseded_by at its own mutation, so m-1 and m-2 name
  // themselves. The pending m-3 and the other grant's m-4 keep NULL, shown as '-'.
  EXPECT_EQ(text("SELECT group_concat(mutation_uuid || '>' || COALESCE(superseded_by, '-'), ' ') FROM "
                 "(SELECT * FROM outbox ORDER BY device_seq)"),
            "m-1>m-1 m-2>m-2 m-3>- m-4>-");
  EXPECT_TRUE(flag_raised());
}

TEST_F(BirthdayGrants, DeletingRemovesAUsedGrantAndItsTreats) {
  grant(GRANT, CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-1");
  treat_on("sale-1", GRANT);
  ok(rs::delete_grant(conn, GRANT));
  auto g = rs::birthday_grant(conn, GRANT);
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->has_value());
  EXPECT_EQ(treat_of("sale-1"), std::nullopt);
  EXPECT_TRUE(flag_raised());

  // Detaching alone leaves the grant as it is.
  grant("grant-2", CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-2");
  treat_on("sale-2", "grant-2");
  // The delete above already raised the flag; unless it is lowered, the last check would pass even
  // if detaching raised nothing.
  lower_flag();
  ok(rs::detach_grant_from_tabs(conn, "grant-2"));
  EXPECT_EQ(treat_of("sale-2"), std::nullopt);
  EXPECT_EQ(used_on("grant-2"), "sale-2");
  EXPECT_TRUE(flag_raised());
}

// Queue order matters: a waiting tab change on sale-1 has tab_version_before lowered by one for
// each withdrawn redemption queued ahead of it. m-03 has m-02 ahead and goes from 6 to 5; m-05 has
// m-02 and m-04 ahead and goes from 8 to 6.
TEST_F(BirthdayGrants, WithdrawingSkipsOneBeingSentAndLowersLaterBillVersionsOncePerRedemption) {
  const char* redeemed = "birthday_grant.redeemed";
  const char* on_sale_1 = R"({"sale_uuid":"sale-1"})";
  queue("m-01", "tab.line_added", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":5})");
  queue("m-02", redeemed, GRANT, on_sale_1);
  queue("m-03", "tab.line_added", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":6})");
  // Waiting for a dependency still counts as not sent, so this one is withdrawn. m-13 is held for
  // server_error instead and stays.
  queue("m-04", redeemed, GRANT, on_sale_1, "held", "waiting_for_dependency");
  queue("m-05", "tab.line_removed", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":8,"x":[1]})", "held",
        "waiting_for_dependency");
  queue("m-06", "tab.paid", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":9})", "sending");
  queue("m-07", "tab.note_set", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":null})");
  queue("m-08", "tab.line_added", "sale-2", R"({"sale_uuid":"sale-2","tab_version_before":3})");
  queue("m-09", redeemed, GRANT, on_sale_1, "sending");
  queue("m-10", "sale.recorded", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":10})");
  queue("m-11", "tab.line_added", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":11})", "pending",
        std::nullopt, "m-12");
  queue("m-12", redeemed, "grant-2", on_sale_1);
  queue("m-13", redeemed, GRANT, on_sale_1, "held", "server_error");
  queue("m-14", "tab.line_added", "sale-1", R"({"sale_uuid":"sale-1","tab_version_before":12})", "held",
        "server_error");
  // An unparsable payload names no sale whose versions could be lowered, yet the redemption is
  // still withdrawn and counted.
  queue("m-15", redeemed, GRANT, "not json");
  // Deferred redemptions are withdrawn by removal, and d-1 adds one to the count. d-2 has the same
  // grant but another kind, so it stays.
  defer("d-1", redeemed, GRANT, on_sale_1);
  defer("d-2", "tab.opened", GRANT, "{}");
  grant(GRANT, CUSTOMER, "2024-04-01", "2024-05-31", "percent_off", "sale-1");
  treat_on("sale-1", GRANT);

  auto n = rs::withdraw_redemption(conn, GRANT);
  ASSERT_TRUE(n.has_value()) << n.error().message();
  EXPECT_EQ(*n, 4);  // m-02, m-04, m-15 and d-1

  // Withdrawn rows stay in the outbox as rejected and supersede themselves, the mark of a settled
  // refusal, so grant_was_refused does not count them.
  EXPECT_EQ(text("SELECT group_concat(mutation_uuid, ' ') FROM (SELECT mutation_uuid FROM outbox "
                 "WHERE last_error_code = 'withdrawn' AND status = 'rejected' AND superseded_by = mutation_uuid "
                 "AND last_error_message = 'the dish for this birthday treat was taken off before it was sent' "
                 "ORDER BY device_seq)"),
            "m-02 m-04 m-15");
  // Unchanged versions each have a reason: m-01 precedes the redemptions, m-06 is being sent, m-07
  // has no number, m-08 is on another sale, m-10 is no tab change, m-11 is superseded and m-14 is
  // held for server_error.
  const struct {
    const char* mutation;
    std::optional<std::int64_t> version;
  } versions[] = {{"m-01", 5}, {"m-03", 5},  {"m-05", 6},  {"m-06", 9},  {"m-07", std::nullopt},
                  {"m-08", 3}, {"m-10", 10}, {"m-11", 11}, {"m-14", 12}};
  for (const auto& v : versions) EXPECT_EQ(version_before(v.mutation), v.version) << v.mutation;
  EXPECT_EQ(text("SELECT json_extract(payload, '$.x') FROM outbox WHERE mutation_uuid = 'm-05'"), "[1]");
  EXPECT_EQ(text("SELECT group_concat(mutation_uuid, ' ') FROM deferred_mutations"), "d-2");
  // The grant and the bill are the caller's to free.
  EXPECT_EQ(used_on(), "sale-1");
  EXPECT_EQ(treat_of("sale-1"), GRANT);

  // Rows already rejected are not counted again, so repeating the call is harmless to the count.
  n = rs::withdraw_redemption(conn, GRANT);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);

  defer("d-3", redeemed, GRANT, on_sale_1);
  n = rs::withdraw_redemption(conn, GRANT);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 1);
}

}  // namespace

}  // namespace birthday_grants_test
