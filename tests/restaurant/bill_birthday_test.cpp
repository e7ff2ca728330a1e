/*
 * Checks when a birthday treat is offered for an open bill and when a treat already on it is taken
 * back. The fixture stores one bill for a customer, and the tests add lines, grants and outbox
 * rows before calling offer() or withdraw(). Withdrawing touches several places that must agree:
 * the grant, the bill's reservation row, the queued redemption, the changes queued after it and
 * the bill's version. What happens to the last three depends on whether the redemption has been
 * sent.
 */
#include "restaurant/bill_birthday.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/tab_lines.hpp"
#include "db/tab_reservations.hpp"
#include "db/tabs.hpp"
#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/reservations_fixture.hpp"

namespace bill_birthday_test {

namespace {

namespace rs = repo::reservations;

constexpr std::string_view SALE = "sale-1";
// 2024-05-03 12:00 in Nairobi.
constexpr std::int64_t kMay3 = 1'714'726'800'000;

class BillBirthday : public testing_support::ReservationsTest {
 protected:
  void SetUp() override {
    ReservationsTest::SetUp();
    repo::restaurant::Tab t;
    t.sale_uuid = SALE;
    t.receipt_number = "T1-000001";
    t.receipt_counter = 1;
    t.order_type = "dine_in";
    t.waiter_staff_uuid = "staff-1";
    t.opened_by_staff_uuid = "staff-1";
    t.opened_at = 1000;
    // Deliberately not the number of changes the tests queue, so a version that was recounted can
    // be told from one left alone.
    t.tab_version = 5;
    t.status = "open";
    t.customer_uuid = "cust-1";
    ASSERT_TRUE(repo::restaurant::insert_tab(conn, t).has_value());
  }

  repo::restaurant::Tab bill() {
    auto t = repo::restaurant::tab(conn, SALE);
    EXPECT_TRUE(t.has_value() && t->has_value());
    // If the bill cannot be read, the failure is recorded above and an empty bill is returned, so
    // the test goes on instead of reading a missing value.
    return t.value_or(std::nullopt).value_or(repo::restaurant::Tab{});
  }

  void line(std::string_view uuid, std::int64_t charged, std::int64_t discount = 0) {
    TabLine l;
    l.uuid = uuid;
    l.sale_uuid = SALE;
    l.position = next_position++;
    l.name = "Cake";
    l.quantity = pricing::Quantity{1000};
    // The price before the discount is the sum of the two, so a line given free, with 0 charged
    // and 500 off, still has a price of 500.
    l.unit_price_cents = charged + discount;
    l.discount_cents = discount;
    l.charged_cents = charged;
    l.added_by_staff_uuid = "staff-1";
    ASSERT_TRUE(repo::restaurant::insert_tab_line(conn, l).has_value());
  }

  std::optional<BirthdayTreatOffer> offer() {
    auto o = reservation_ops::tab_birthday_offer(conn, settings::Settings{}, bill(), kMay3);
    EXPECT_TRUE(o.has_value()) << o.error().message();
    return o.value_or(std::nullopt);
  }

  void withdraw() {
    auto r = reservation_ops::withdraw_birthday_treat(conn, SALE);
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  // The grant used on the bill, held there with `free_line` (none: a percent off), its redemption queued.
  void treat_held(std::optional<std::string_view> free_line, std::string_view redemption_status = "pending") {
    grant("grant-1", "cust-1", "2024-05-01", "2024-05-07", free_line ? "free_item" : "percent_off", SALE);
    exec("INSERT INTO tab_reservations (sale_uuid, birthday_grant_uuid, birthday_free_line_uuid) VALUES (?1, "
         "'grant-1', ?2)",
         SALE, free_line);
    // The order of these three matters. The void was queued with version 2 before it, counting the
    // opening and the redemption; when the redemption drops out, that number has to go down by
    // one.
    queue("m-opened", "tab.opened", SALE, R"({"uuid":"sale-1"})");
    queue("m-redeemed", "birthday_grant.redeemed", "grant-1", R"({"grant_uuid":"grant-1","sale_uuid":"sale-1"})",
          redemption_status);
    queue("m-voided", "tab.line_voided", "e-1", R"({"sale_uuid":"sale-1","tab_version_before":2})");
  }

  std::optional<std::string> used_on() { return text("SELECT used_on_sale_uuid FROM birthday_grants WHERE uuid = 'grant-1'"); }

  int next_position = 0;
};

TEST_F(BillBirthday, TheOfferNamesTheRewardItemFromTheCatalogueElseFromTheGrant) {
  testing_support::store_item(conn, {.uuid = "item-cake", .name = "Chocolate cake"});
  grant("grant-1", "cust-1", "2024-05-01", "2024-05-07", "free_item");
  exec("UPDATE birthday_grants SET reward_item_uuid = 'item-cake', reward_name = 'Cake' WHERE uuid = 'grant-1'");

  const auto shown = offer();
  ASSERT_TRUE(shown.has_value());
  const BirthdayTreatOffer expected{"grant-1", "cust-1", "Birthday treat", "free_item", 10, "item-cake",
                                    "Chocolate cake", "2024-05-07"};
  EXPECT_EQ(*shown, expected);

  // The new uuid is not in the catalogue, so the name stored with the grant is used instead.
  exec("UPDATE birthday_grants SET reward_item_uuid = 'item-gone' WHERE uuid = 'grant-1'");
  EXPECT_EQ(offer()->item_name, "Cake");
}

TEST_F(BillBirthday, NoOfferWithoutACustomerOutsideTheDatesOrWhileTheBillHoldsATreat) {
  grant("grant-1", "cust-1", "2024-05-01", "2024-05-07");
  EXPECT_TRUE(offer().has_value());

  exec("UPDATE birthday_grants SET valid_to = '2024-05-02' WHERE uuid = 'grant-1'");
  EXPECT_FALSE(offer().has_value());
  // Each condition is put back before the next one is tried, so that every missing offer has a
  // single cause.
  exec("UPDATE birthday_grants SET valid_to = '2024-05-07' WHERE uuid = 'grant-1'");

  exec("UPDATE tabs SET customer_uuid = NULL WHERE sale_uuid = ?1", SALE);
  EXPECT_FALSE(offer().has_value());
  exec("UPDATE tabs SET customer_uuid = 'cust-1' WHERE sale_uuid = ?1", SALE);

  grant("grant-old", "cust-1", "2024-04-01", "2024-04-07", "percent_off", SALE);
  treat_on(SALE, "grant-old");
  EXPECT_FALSE(offer().has_value());

  // A rejected redemption no longer counts as a treat held by the bill, so the customer's other
  // grant is offered again.
  queue("m-refused", "birthday_grant.redeemed", "grant-old", "{}", "rejected", "grant_used");
  const auto again = offer();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->grant_uuid, "grant-1");
}

TEST_F(BillBirthday, ATreatKeepingItsDishStaysOnTheBill) {
  line("line-free", 0, 500);
  treat_held("line-free");
  withdraw();
  EXPECT_EQ(used_on(), SALE);
  EXPECT_EQ(text("SELECT status FROM outbox WHERE mutation_uuid = 'm-redeemed'"), "pending");
  EXPECT_EQ(bill().tab_version, 5);
}

TEST_F(BillBirthday, LosingItsDishBeforeSendingWithdrawsTheRedemptionAndRecountsTheVersion) {
  line("line-other", 800);
  // No line "line-free" was stored, which stands for the dish having left the bill. The other
  // line, with 800 to pay, does not keep a free-item treat alive.
  treat_held("line-free");
  withdraw();

  EXPECT_FALSE(used_on().has_value());
  EXPECT_FALSE(rs::tab_reservation(conn, SALE)->birthday_grant_uuid.has_value());
  EXPECT_EQ(text("SELECT last_error_code FROM outbox WHERE mutation_uuid = 'm-redeemed'"), "withdrawn");
  EXPECT_EQ(value<std::int64_t>("SELECT json_extract(payload, '$.tab_version_before') FROM outbox "
                                "WHERE mutation_uuid = 'm-voided'"),
            1);
  // The version is counted afresh from the unsent changes and not lowered from 5 to 4.
  EXPECT_EQ(bill().tab_version, 2);  // the opening and the void still unsent
}

TEST_F(BillBirthday, ARedemptionAlreadySentFreesTheGrantButKeepsTheVersion) {
  // As the redemption has already gone out, its row stays as it is and the versions built on it
  // stay valid; only the grant is released.
  treat_held("line-free", "applied");
  withdraw();
  EXPECT_FALSE(used_on().has_value());
  EXPECT_EQ(text("SELECT status FROM outbox WHERE mutation_uuid = 'm-redeemed'"), "applied");
  EXPECT_EQ(bill().tab_version, 5);
}

TEST_F(BillBirthday, APercentTreatGoesWhenNothingOnTheBillIsLeftToTakeOff) {
  struct Case {
    std::int64_t charged;
    std::int64_t discount;
    bool stays;
  };
  // What counts is the price before the discount, charged plus discount, which must be above zero:
  // 0 + 200 keeps the treat although nothing is left to pay, while -100 + 100 = 0 loses it.
  const Case cases[] = {{0, 0, false}, {0, 200, true}, {300, 0, true}, {-100, 100, false}};
  for (const auto& c : cases) {
    // treat_held() uses the same uuids each time, and lines of an earlier case would add to the
    // bill's total, so all but the bill itself is cleared.
    ASSERT_TRUE(conn.execute_batch("DELETE FROM tab_lines; DELETE FROM tab_reservations; "
                                   "DELETE FROM birthday_grants; DELETE FROM outbox;")
                    .has_value());
    line("line-" + std::to_string(next_position), c.charged, c.discount);
    treat_held(std::nullopt);
    withdraw();
    EXPECT_EQ(used_on().has_value(), c.stays) << c.charged << " " << c.discount;
  }
}

}  // namespace

}  // namespace bill_birthday_test
