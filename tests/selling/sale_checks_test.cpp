/*
 * Checks the rules a cart must pass before it may be sold: which tenders may be taken, whether
 * points and credit suffice, whether stock is on hand and whether a needed age check was made.
 * Expected results are error codes, to which outcome() reduces a result. The tender tests work on
 * values in memory, while the others pass the conn of SalesStoreTest, so sales, stock or staff are
 * inserted before the call that reads them. Where the code alone says too little, a test also
 * reads the figures the error carries.
 */
#include "selling/sale_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/sales.hpp"
#include "db/stock.hpp"
#include "tests/selling/sale_fixture.hpp"
#include "tests/support/sales_fixture.hpp"

namespace sale_checks_test {
namespace {

namespace kinds = errors::kinds;
using pricing::PaymentMethod;
using testing_support::priced_line;
using testing_support::tender;

// "" for a pass, else the error's code.
template <class T>
std::string outcome(const std::expected<T, errors::PosError>& result) {
  return result ? "" : result.error().code();
}

selling::PricingContext context_with(std::optional<Customer> customer) {
  selling::PricingContext context;
  context.customer = std::move(customer);
  return context;
}

// A walk-in is a customer record that is present but names nobody, so credit is refused with
// customer_required, as if no customer were given.
Customer walk_in() {
  Customer c = testing_support::customer("walk-in");
  c.is_walk_in = true;
  return c;
}

// Runs one table of cases through the check; fields left out of a case take the defaults below. By
// default the till is online and not revoked, and the sale has no customer.
TEST(TenderRules, RefuseWhatThisTillMayNotTakeHereAndNow) {
  struct Case {
    const char* name;
    std::vector<pricing::Tender> tenders;
    // Empty means there is no list to keep to, so no method is refused for being missing from it.
    std::vector<std::string> accepted{};
    bool online = true;
    bool revoked = false;
    std::optional<Customer> customer{};
    std::optional<std::string> billing_account{};
    bool redemption = false;
    // Empty means the case must pass, matching what outcome() gives for a success.
    std::string error{};
  };
  const Customer known = testing_support::customer("c-1");
  // Some cases break two rules at once and so fix which is reported. An M-Pesa prompt on a revoked
  // till that is offline gives mpesa_prompt_needs_connection, not revoked_cash_only. A deposit
  // tender passes with cash as the sole accepted method, offline and on a revoked till, yet it
  // still counts as a second tender beside a voucher.
  const std::vector<Case> cases = {
      {.name = "card not in the list", .tenders = {tender(PaymentMethod::Card, 100)}, .accepted = {"cash", "mpesa"},
       .error = "payment_method_not_accepted"},
      {.name = "an empty list takes every method", .tenders = {tender(PaymentMethod::Card, 100)}},
      {.name = "a deposit tender passes every rule",
       .tenders = {tender(PaymentMethod::Deposit, 100)},
       .accepted = {"cash"},
       .online = false,
       .revoked = true},
      {.name = "voucher offline", .tenders = {tender(PaymentMethod::Voucher, 100)}, .online = false,
       .error = "voucher_needs_connection"},
      {.name = "voucher beside cash",
       .tenders = {tender(PaymentMethod::Voucher, 50), tender(PaymentMethod::Cash, 50)},
       .error = "voucher_must_be_the_only_tender"},
      {.name = "voucher beside a deposit tender",
       .tenders = {tender(PaymentMethod::Voucher, 50), tender(PaymentMethod::Deposit, 50)},
       .error = "voucher_must_be_the_only_tender"},
      {.name = "prompt on a revoked till offline", .tenders = {tender(PaymentMethod::MpesaStk, 100)}, .online = false,
       .revoked = true, .error = "mpesa_prompt_needs_connection"},
      {.name = "card on a revoked till", .tenders = {tender(PaymentMethod::Card, 100)}, .online = false,
       .revoked = true, .error = "revoked_cash_only"},
      {.name = "cash on a revoked till", .tenders = {tender(PaymentMethod::Cash, 100)}, .online = false,
       .revoked = true},
      {.name = "account without the account", .tenders = {tender(PaymentMethod::Account, 100)}, .customer = known,
       .error = "billing_account_required"},
      {.name = "account without a customer", .tenders = {tender(PaymentMethod::Account, 100)},
       .billing_account = "acc-1", .error = "customer_required"},
      {.name = "account with both", .tenders = {tender(PaymentMethod::Account, 100)}, .customer = known,
       .billing_account = "acc-1"},
      {.name = "credit for a walk-in", .tenders = {tender(PaymentMethod::Credit, 100)}, .customer = walk_in(),
       .error = "customer_required"},
      {.name = "a redemption without a customer", .tenders = {}, .redemption = true, .error = "customer_required"},
      {.name = "an account named without a customer", .tenders = {tender(PaymentMethod::Cash, 100)},
       .billing_account = "acc-1", .error = "customer_required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto context = context_with(c.customer);
    context.settings.payment_methods = c.accepted;
    Cart cart;
    cart.billing_account_uuid = c.billing_account;
    if (c.redemption) cart.redemptions.push_back(CartRedemption{"reward-1", std::nullopt, std::nullopt, std::nullopt});
    const auto result = selling::check_tenders_allowed(c.tenders, context, cart, c.online, c.revoked);
    EXPECT_EQ(outcome(result), c.error);
  }
}

TEST(TenderRules, NameTheRefusedMethod) {
  auto context = context_with(std::nullopt);
  context.settings.payment_methods = {"cash"};
  const auto result = selling::check_tenders_allowed({tender(PaymentMethod::BankTransfer, 100)}, context, Cart{},
                                                     true, false);
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().get<kinds::PaymentMethodNotAccepted>(), nullptr);
  EXPECT_EQ(result.error().get<kinds::PaymentMethodNotAccepted>()->method, "bank_transfer");
  EXPECT_EQ(result.error().message(), "this business does not take bank_transfer");
}

TEST(TenderRules, ExchangeCreditTenderSkipsTheAcceptedMethodsButNotTheCustomerRules) {
  auto context = context_with(std::nullopt);
  context.settings.payment_methods = {"cash"};
  const std::vector<pricing::Tender> tenders = {tender(PaymentMethod::Card, 300), tender(PaymentMethod::Cash, 200)};
  // The last argument is the position of the tender that stands for exchange credit. The card at
  // position 0 is spared from the list; without the argument the same tenders are refused.
  EXPECT_EQ(outcome(selling::check_tenders_allowed(tenders, context, Cart{}, true, false, 0)), "");
  EXPECT_EQ(outcome(selling::check_tenders_allowed(tenders, context, Cart{}, true, false)),
            "payment_method_not_accepted");
  // Only the marked position is spared.
  const std::vector<pricing::Tender> card_second = {tender(PaymentMethod::Cash, 300), tender(PaymentMethod::Card, 200)};
  EXPECT_EQ(outcome(selling::check_tenders_allowed(card_second, context, Cart{}, true, false, 0)),
            "payment_method_not_accepted");
  // Credit given back as store credit still needs a customer.
  context.settings.payment_methods = {};
  EXPECT_EQ(outcome(selling::check_tenders_allowed({tender(PaymentMethod::Credit, 300)}, context, Cart{}, true, false,
                                                   0)),
            "customer_required");
}

// A store with unsynced sales of customer "customer-1": 200 points spent and 300 cents on credit, made at
// 1'700'000'000'000; the till last synced at `last_sync`.
class PointsAndCredit : public testing_support::SalesStoreTest {
 protected:
  void SetUp() override {
    SalesStoreTest::SetUp();
    SaleRecord sale = testing_support::sample_sale("sale-1", "NRB-000001");
    sale.header.points_spent = 200;
    sale.header.total_cents = 300;
    sale.payments.push_back(testing_support::sample_payment("sale-1", "pay-1", 0, PaymentMethod::Credit, 300));
    ASSERT_TRUE(repo::sales::insert_sale(conn, sale).has_value());
    // Earlier than the sale, so its 200 points and 300 cents count as used since the last sync.
    // Moving this past 1'700'000'000'000 gives the offline caps back in full.
    device.last_successful_sync_at = 1'600'000'000'000;
  }

  // Of the 500 points 300 are usable, because the unsynced sale took 200. credit_available_cents
  // stays unset, which means credit without a limit.
  Customer member() {
    Customer c = testing_support::customer("customer-1");
    c.points_balance = 500;
    c.credit_enabled = true;
    return c;
  }

  // Keeps the error in last as well as returning its code. Each call overwrites last and a pass
  // clears it, so the figures must be read before the next call. credit_tender is the position of
  // a tender that carries exchange credit, or none.
  std::string check(const Customer& customer, std::size_t redemptions, std::int64_t points,
                    const std::vector<pricing::Tender>& tenders, bool online,
                    std::optional<std::size_t> credit_tender = std::nullopt) {
    auto result = selling::check_points_and_credit(conn, context_for(customer), redemptions, points, tenders, device,
                                                   online, credit_tender);
    last = result ? std::nullopt : std::optional(result.error());
    return outcome(result);
  }
  selling::PricingContext context_for(const Customer& customer) {
    auto context = context_with(customer);
    context.settings.offline_max_redeem_points = cap_points;
    context.settings.offline_max_credit_cents = cap_cents;
    return context;
  }

  DeviceState device;
  // A cap of zero allows no points or credit offline; online checks pass regardless of both caps.
  std::int64_t cap_points = 0;
  std::int64_t cap_cents = 0;
  std::optional<errors::PosError> last;
};

// 500 - 200 leaves 300 points, so 400 are refused and exactly 300 pass.
TEST_F(PointsAndCredit, PointsAreCountedNetOfUnsyncedUse) {
  EXPECT_EQ(check(member(), 1, 400, {}, true), "not_enough_points");
  ASSERT_TRUE(last && last->get<kinds::NotEnoughPoints>());
  EXPECT_EQ(last->get<kinds::NotEnoughPoints>()->available_points, 300);
  EXPECT_EQ(check(member(), 1, 300, {}, true), "");

  // The balance of 100 is less than the 200 already spent. The difference of -100 is reported as 0
  // available, not as a negative number.
  Customer overdrawn = member();
  overdrawn.points_balance = 100;
  EXPECT_EQ(check(overdrawn, 1, 1, {}, true), "not_enough_points");
  EXPECT_EQ(last->get<kinds::NotEnoughPoints>()->available_points, 0);
}

TEST_F(PointsAndCredit, OfflineCapsCountWhatWasUsedSinceTheLastSync) {
  EXPECT_EQ(check(member(), 1, 10, {}, false), "offline_redemption_cap");
  EXPECT_EQ(last->get<kinds::OfflineRedemptionCap>()->allowed_points, 0);
  EXPECT_EQ(check(member(), 1, 0, {}, false), "") << "a redemption that spends no points";
  EXPECT_EQ(check(member(), 0, 0, {tender(PaymentMethod::Credit, 1)}, false), "offline_credit_cap");
  EXPECT_EQ(last->get<kinds::OfflineCreditCap>()->allowed_cents, 0);

  // The earlier sale is taken off both caps: 250 - 200 leaves 50 points and 1000 - 300 leaves 700
  // cents. So 60 points and 701 cents are refused, and an account tender uses up the credit cap as
  // well.
  cap_points = 250;
  cap_cents = 1000;
  EXPECT_EQ(check(member(), 1, 60, {}, false), "offline_redemption_cap");
  EXPECT_EQ(last->get<kinds::OfflineRedemptionCap>()->allowed_points, 50);
  EXPECT_EQ(check(member(), 1, 50, {}, false), "");
  EXPECT_EQ(check(member(), 0, 0, {tender(PaymentMethod::Account, 701)}, false), "offline_credit_cap");
  EXPECT_EQ(last->get<kinds::OfflineCreditCap>()->allowed_cents, 700);

  // A sync after the earlier sale leaves the whole cap.
  device.last_successful_sync_at = 1'800'000'000'000;
  // The 250 points also stay within the customer's balance, which is 300 even if the earlier sale
  // is still deducted.
  EXPECT_EQ(check(member(), 1, 250, {}, false), "");
}

TEST_F(PointsAndCredit, CreditNeedsANamedCustomerWithCreditLeft) {
  Customer limited = member();
  limited.credit_available_cents = 1000;
  // Both tenders draw on the same limit: 500 + 300 = 800 against 1000 - 300 = 700 left after the
  // unsynced sale. The limit itself may be reached, as the next call with 700 shows.
  EXPECT_EQ(check(limited, 0, 0, {tender(PaymentMethod::Credit, 500), tender(PaymentMethod::Account, 300)}, true),
            "not_enough_credit");
  EXPECT_EQ(last->get<kinds::NotEnoughCredit>()->available_cents, 700);
  EXPECT_EQ(check(limited, 0, 0, {tender(PaymentMethod::Credit, 700)}, true), "");

  // credit_enabled governs the credit tender, not the account tender, though both count towards
  // the limit above.
  Customer no_credit = member();
  no_credit.credit_enabled = false;
  EXPECT_EQ(check(no_credit, 0, 0, {tender(PaymentMethod::Credit, 1)}, true), "credit_not_enabled");
  EXPECT_EQ(check(no_credit, 0, 0, {tender(PaymentMethod::Account, 1)}, true), "") << "an account is not credit";

  Customer unlimited = member();
  EXPECT_EQ(check(unlimited, 0, 0, {tender(PaymentMethod::Credit, 1'000'000)}, true), "");

  // A walk-in passes the points rule but not the credit rule.
  Customer walk = walk_in();
  EXPECT_EQ(check(walk, 1, 0, {}, true), "");
  EXPECT_EQ(check(walk, 0, 0, {tender(PaymentMethod::Credit, 100)}, true), "customer_required");
}

// One redemption needs a customer even when it spends no points. With no redemption and a cash
// tender the missing customer does not matter.
TEST_F(PointsAndCredit, PointsWithoutAnyCustomerAreRefused) {
  auto context = context_with(std::nullopt);
  auto result = selling::check_points_and_credit(conn, context, 1, 0, {}, device, true);
  EXPECT_EQ(outcome(result), "customer_required");
  EXPECT_EQ(outcome(selling::check_points_and_credit(conn, context, 0, 0, {tender(PaymentMethod::Cash, 5)}, device,
                                                     true)),
            "");
}

// The till is offline with a cap of 0 and the customer may not buy on credit, so the marked 5000
// must escape both rules. Without the mark, credit_not_enabled is reported ahead of the cap.
TEST_F(PointsAndCredit, ExchangeCreditTenderGivesNoNewCredit) {
  Customer no_credit = member();
  no_credit.credit_enabled = false;
  const std::vector<pricing::Tender> tenders = {tender(PaymentMethod::Credit, 5000), tender(PaymentMethod::Cash, 10)};
  EXPECT_EQ(check(no_credit, 0, 0, tenders, false, 0), "");
  EXPECT_EQ(check(no_credit, 0, 0, tenders, false), "credit_not_enabled");
}

// Puts rows in stock_levels and builds lines that sell from them; the two meet on the pair of item
// and variant.
class StockCheck : public testing_support::SalesStoreTest {
 protected:
  // What is on hand is quantity plus local_delta, both passed as decimal text. No variant is
  // stored as an empty string, not as NULL.
  void stock(const std::string& item, std::optional<std::string> variant, const char* quantity, const char* delta) {
    ASSERT_TRUE(conn.execute("INSERT INTO stock_levels (item_uuid, variant_uuid, quantity, server_seq, local_delta) "
                             "VALUES (?1, ?2, ?3, 1, ?4)",
                             item, variant.value_or(""), std::string(quantity), std::string(delta))
                    .has_value());
  }
  // The thousandths go to stock_quantity, the amount the check counts; the quantity sold stays at
  // the one piece set by priced_line. So 1500 asks for 1.5 from stock.
  static pricing::PricedLine tracked(std::size_t index, std::string item, std::optional<std::string> variant,
                                     std::int64_t thousandths) {
    auto line = priced_line(index, "line-" + std::to_string(index), std::move(item));
    line.variant_uuid = std::move(variant);
    line.tracks_stock = true;
    line.stock_quantity = pricing::Quantity{thousandths};
    return line;
  }
};

TEST_F(StockCheck, SumsTheLinesOfOneItemAndVariant) {
  stock("item-1", "v-1", "3.000", "0.000");
  // Either line would fit the 3.000 on hand by itself, but 1.500 + 2.000 = 3.500 does not. The
  // error's available gives what is on hand, not what is missing.
  auto result = selling::check_stock(conn, {tracked(0, "item-1", "v-1", 1500), tracked(1, "item-1", "v-1", 2000)},
                                     false);
  ASSERT_EQ(outcome(result), "insufficient_stock");
  const auto* short_of = result.error().get<kinds::InsufficientStock>();
  EXPECT_EQ(short_of->item_uuid, "item-1");
  EXPECT_EQ(short_of->variant_uuid, "v-1");
  EXPECT_EQ(short_of->available, pricing::Quantity{3000});

  // Both lines use the same item and variant, so counting either would give 3.500 and fail. The
  // service is skipped for its kind, although its tracks_stock is true.
  auto service = tracked(1, "item-1", "v-1", 2000);
  service.kind = pricing::catalogue::ItemKind::Service;
  auto untracked = tracked(2, "item-1", "v-1", 2000);
  untracked.tracks_stock = false;
  EXPECT_EQ(outcome(selling::check_stock(conn, {tracked(0, "item-1", "v-1", 1500), service, untracked}, false)), "");
}

TEST_F(StockCheck, CountsTheLocalMovementsAndReportsTheFirstShortKeyInOrder) {
  stock("item-a", std::nullopt, "5.000", "-4.000");
  stock("item-a", "v-1", "0.000", "0.000");
  // All three keys are short: item-b has no row, item-a with v-1 has 0, and plain item-a has 5.000
  // - 4.000 = 1.000 against 2.000. The report goes by key, not by cart order: item-a comes before
  // item-b, and no variant before v-1.
  auto result = selling::check_stock(
      conn, {tracked(0, "item-b", std::nullopt, 1000), tracked(1, "item-a", "v-1", 1000),
             tracked(2, "item-a", std::nullopt, 2000)},
      false);
  ASSERT_EQ(outcome(result), "insufficient_stock");
  const auto* short_of = result.error().get<kinds::InsufficientStock>();
  EXPECT_EQ(short_of->item_uuid, "item-a");
  EXPECT_EQ(short_of->variant_uuid, std::nullopt);
  EXPECT_EQ(short_of->available, pricing::Quantity{1000});

  // An item without a stock row has nothing on hand.
  result = selling::check_stock(conn, {tracked(0, "item-b", std::nullopt, 1)}, false);
  ASSERT_EQ(outcome(result), "insufficient_stock");
  EXPECT_EQ(result.error().get<kinds::InsufficientStock>()->available, pricing::Quantity{0});
}

TEST_F(StockCheck, ReadsNothingWhenNegativeStockIsAllowed) {
  // Without the table a read of it fails, so a pass proves the check did not look there. The
  // second call shows that the failed read is passed on as database_error rather than taken for
  // empty stock.
  ASSERT_TRUE(conn.execute_batch("DROP TABLE stock_levels").has_value());
  const std::vector<pricing::PricedLine> lines = {tracked(0, "item-1", std::nullopt, 1000)};
  EXPECT_EQ(outcome(selling::check_stock(conn, lines, true)), "");
  EXPECT_EQ(outcome(selling::check_stock(conn, lines, false)), "database_error");
}

// The staff member is stored with is_active 0 and still counts: the check asks whether the person
// is known, not whether the row is active.
TEST_F(PointsAndCredit, AgeRestrictedLinesNeedAConfirmationByAKnownStaffMember) {
  ASSERT_TRUE(conn.execute("INSERT INTO staff (uuid, name, role, permissions, max_discount_percent, is_active, "
                           "updated_seq) VALUES ('staff-9', 'Wanjiru', 'cashier', '[]', 0, 0, 1)")
                  .has_value());
  auto wine = priced_line(0, "l-wine", "item-wine");
  wine.age_restricted = true;
  const std::vector<pricing::PricedLine> plain = {priced_line(0, "l-bread", "item-bread")};
  // One restricted line is enough to call for the check, even beside a line that needs none.
  const std::vector<pricing::PricedLine> restricted = {priced_line(0, "l-bread", "item-bread"), wine};

  Cart unchecked;
  Cart by_stranger;
  by_stranger.age_check = AgeCheck{"staff-unknown", 1};
  Cart by_inactive_staff;
  by_inactive_staff.age_check = AgeCheck{"staff-9", 1};

  EXPECT_EQ(outcome(selling::check_age_confirmation(conn, plain, unchecked)), "");
  EXPECT_EQ(outcome(selling::check_age_confirmation(conn, restricted, unchecked)), "age_check_needed");
  EXPECT_EQ(outcome(selling::check_age_confirmation(conn, restricted, by_stranger)), "unknown_staff");
  EXPECT_EQ(outcome(selling::check_age_confirmation(conn, restricted, by_inactive_staff)), "");
}

}  // namespace
}  // namespace sale_checks_test
