/*
 * Runs an exchange on a till from its start to either of its two ends: completing it with a new
 * sale, or refunding the credit. Starting stores a draft under exchange.open; both ends need that
 * draft, record the return under the exchange's own uuid and clear the setting. A completion pays
 * for the new sale with the credit first and the cashier's tenders after it, and any credit left
 * over is paid back. A refused completion has to keep the draft so that the exchange can still be
 * finished.
 */
#include "selling/exchange_finish.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "selling/complete_sale.hpp"
#include "selling/exchange_start.hpp"
#include "tests/selling/exchange_fixture.hpp"

namespace exchange_finish_test {
namespace {

using pricing::PaymentMethod;
using testing_support::kExchangedSale;
using testing_support::kShirtLine;

pricing::Tender tender(PaymentMethod method, std::int64_t amount_cents) {
  pricing::Tender t;
  t.method = method;
  t.amount_cents = amount_cents;
  return t;
}

class ExchangeFinish : public testing_support::ExchangeTill {
 protected:
  // Two shirts (5000) sold by `methods` and given back for an exchange.
  exchange_ops::OpenExchange start(std::vector<PaymentMethod> methods = {PaymentMethod::Cash}) {
    // The sale goes in first because the return refers to its lines. The 2000 below is two whole
    // shirts in thousandths.
    store_sale(std::move(methods));
    auto started = exchange_ops::start_exchange(*till, session, return_of(2000), std::nullopt);
    // EXPECT is used because ASSERT returns without a value, which does not compile in a function
    // that returns one. After a failure the test goes on with an empty exchange.
    EXPECT_TRUE(started.has_value()) << started.error().message();
    return started.value_or(exchange_ops::OpenExchange{});
  }

  // With the defaults the cashier adds no money and no approval, so the credit alone has to cover
  // the cart.
  std::expected<exchange_ops::CompletedExchange, errors::PosError> complete(
      const Cart& cart, const std::vector<pricing::Tender>& tenders = {},
      const std::vector<auth::Approval>& approvals = {}) {
    return exchange_ops::complete_exchange(*till, session, cart, tenders, approvals);
  }

  nlohmann::json outbox_payload(std::string_view kind) {
    return nlohmann::json::parse(row("SELECT payload FROM outbox WHERE kind = '" + std::string(kind) + "'"));
  }

  std::string drawer_jobs() { return row("SELECT count(*) FROM print_jobs WHERE kind = 'drawer'"); }

  // What a failed completion must leave as it was.
  void expect_untouched(const std::optional<std::string>& draft) {
    // The draft is compared as whole text. The one sale is the original, which the fixture stores
    // without an outbox row or a stock change, so the zeros below hold as long as the completion
    // wrote nothing. The missing returns counter shows that no return number was used up.
    EXPECT_EQ(setting("exchange.open"), draft);
    EXPECT_EQ(row("SELECT count(*) FROM sales"), "1");
    EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM stock_levels"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM audit_log WHERE action = 'exchange_completed'"), "0");
    EXPECT_FALSE(setting("returns.next_counter").has_value());
  }
};

// Two shirts give a credit of 5000 and two caps cost 3000, so 3000 of the credit is used and 2000
// is paid back in cash, the method of the original payment.
TEST_F(ExchangeFinish, TheNewSaleTakesTheReturnNumberAndTravelsInsideTheReturn) {
  add_receipt_printer();
  const auto open = start();

  auto done = complete(caps(2));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->return_number, "NRB-R000001");
  EXPECT_EQ(done->credit_cents, 5000);
  EXPECT_EQ(done->credit_used_cents, 3000);
  EXPECT_EQ(done->paid_back_cents, 2000);
  EXPECT_EQ(done->paid_back_method, PaymentMethod::Cash);
  EXPECT_EQ(done->sale.receipt_number, "NRB-R000001-X");
  EXPECT_EQ(done->sale.total_cents, 3000);
  EXPECT_EQ(done->to_json(), R"({"return_number":"NRB-R000001","credit_cents":5000,"credit_used_cents":3000,)"
                             R"("paid_back_cents":2000,"paid_back_method":"cash","sale":)" +
                                 done->sale.to_json() + "}");

  const std::string& sale_uuid = done->sale.sale_uuid;
  // The exchange sale takes no number from the receipt counter. It is named after the return with
  // -X added, and its own counter and device_seq are stored as 0.
  EXPECT_EQ(row("SELECT receipt_number, receipt_counter, device_seq FROM sales WHERE uuid = '" + sale_uuid + "'"),
            "NRB-R000001-X|0|0");
  EXPECT_EQ(row("SELECT position, method, amount_cents, reference FROM sale_payments WHERE sale_uuid = '" + sale_uuid +
                "'"),
            "0|cash|3000|Exchange NRB-R000001");
  // The return takes over the uuid given at the start and links the old sale to the new one.
  EXPECT_EQ(row("SELECT uuid, original_sale_uuid, receipt_number, refund_cents, refund_method, exchange_sale_uuid "
                "FROM sale_returns"),
            open.exchange_uuid + "|" + std::string(kExchangedSale) + "|NRB-R000001|5000|cash|" + sale_uuid);

  // One mutation for the whole exchange: the return, carrying the sale without its receipt number.
  EXPECT_EQ(row("SELECT group_concat(kind) FROM outbox"), "return.recorded");
  const auto payload = outbox_payload("return.recorded");
  ASSERT_TRUE(payload.contains("exchange"));
  EXPECT_EQ(payload["exchange"]["uuid"], sale_uuid);
  EXPECT_FALSE(payload["exchange"].contains("receipt_number"));
  EXPECT_EQ(payload["exchange"]["total_cents"], 3000);
  EXPECT_EQ(payload["exchange"]["pos_shift_uuid"], testing_support::SHIFT_UUID);
  EXPECT_EQ(payload["uuid"], open.exchange_uuid);

  EXPECT_FALSE(setting("exchange.open").has_value());
  // nlohmann::json sorts object keys by name. The stored detail must have that same order, since
  // it is compared as text.
  const nlohmann::json detail{{"credit_cents", 5000}, {"paid_back_cents", 2000}, {"sale_uuid", sale_uuid}};
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'exchange_completed'"),
            "staff-1|NULL|" + open.exchange_uuid + "|" + detail.dump());
  // Both shirts back in stock, two caps out.
  EXPECT_EQ(row("SELECT local_delta FROM stock_levels WHERE item_uuid = 'item-shirt'"), "2.000");
  EXPECT_EQ(row("SELECT local_delta FROM stock_levels WHERE item_uuid = 'item-cap'"), "-2.000");
}

// An exchange draws its number from returns.next_counter, which stands at 2 after the first one,
// and leaves receipt_counter at the 7 set here. The next plain sale therefore becomes NRB-000007,
// with no gap.
TEST_F(ExchangeFinish, ThePlainReceiptCounterGoesOnAfterAnExchange) {
  start();
  exec("INSERT OR REPLACE INTO receipt_counter (id, next_value) VALUES (1, 7)");
  ASSERT_TRUE(complete(caps(1)).has_value());
  EXPECT_EQ(setting("returns.next_counter"), std::optional<std::string>("2"));

  Cart next = caps(1);
  // Both carts come from caps(1), so this one gets a line uuid of its own.
  next.lines[0].line_uuid = "0192f0a0-0000-7000-8000-0000000d0001";
  auto plain = selling::complete_sale(*till, session, next, {tender(PaymentMethod::Cash, 1500)}, {});
  ASSERT_TRUE(plain.has_value()) << plain.error().message();
  EXPECT_EQ(plain->receipt_number, "NRB-000007");
}

// One exchange with a credit of 5000 and what it should do to the drawer. The receipt and the kick
// are separate ways to open it, and no case expects both.
struct DrawerCase {
  const char* name;
  PaymentMethod sold_by;
  std::int64_t caps;  // 0: one free paper bag, a total of 0
  std::vector<pricing::Tender> tenders;
  std::int64_t credit_used;
  std::int64_t paid_back;
  bool receipt_opened_drawer;
  bool kick;
};

class DrawerKick : public ExchangeFinish, public ::testing::WithParamInterface<DrawerCase> {};

// The kick is a print job of its own, with the exchange as its source. A drawer opened by the
// receipt adds no such job, so those cases expect none.
TEST_P(DrawerKick, OnlyForCashPaidBackWhenTheReceiptOpenedNoDrawer) {
  const DrawerCase& c = GetParam();
  add_receipt_printer();
  const auto open = start({c.sold_by});
  auto done = complete(c.caps == 0 ? free_bag() : caps(c.caps), c.tenders);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->credit_used_cents, c.credit_used);
  EXPECT_EQ(done->paid_back_cents, c.paid_back);
  EXPECT_EQ(done->paid_back_method, c.sold_by);
  EXPECT_EQ(done->sale.drawer_opened, c.receipt_opened_drawer);
  // group_concat over no rows gives null, shown here as NULL. It would also join the source of a
  // second job to the first, so a double kick fails the comparison.
  EXPECT_EQ(row("SELECT group_concat(source_uuid) FROM print_jobs WHERE kind = 'drawer'"),
            c.kick ? open.exchange_uuid : "NULL");
}

// In the case where the cashier pays the rest, four caps cost 6000: the cash credit covers 5000
// and the card 1000. Nothing is paid back, yet the drawer opens, because the credit tender counts
// as cash on the receipt. With mpesa, 5000 or 2000 is paid back without opening it.
const DrawerCase kDrawerCases[] = {
    // Nothing to pay: the receipt takes no cash, so only the kick opens the drawer for the 5000.
    {"CashNothingToPay", PaymentMethod::Cash, 0, {}, 0, 5000, false, true},
    // The cash credit tender opens the drawer with the receipt.
    {"CashCreditLeftOver", PaymentMethod::Cash, 2, {}, 3000, 2000, true, false},
    {"CashCashierPaysTheRest", PaymentMethod::Cash, 4, {tender(PaymentMethod::Card, 1000)}, 5000, 0, true, false},
    {"MpesaNothingToPay", PaymentMethod::Mpesa, 0, {}, 0, 5000, false, false},
    {"MpesaCreditLeftOver", PaymentMethod::Mpesa, 2, {}, 3000, 2000, false, false},
};

// GoogleTest builds the test names from these strings and does not accept spaces or punctuation in
// them, hence the joined words in the table.
INSTANTIATE_TEST_SUITE_P(Exchanges, DrawerKick, ::testing::ValuesIn(kDrawerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Four caps cost 6000, so 1000 is still to pay after the credit. Leaving it out must be refused
// without a trace, so that the second attempt can start from the same draft.
TEST_F(ExchangeFinish, TheCashiersTendersMustMakeUpWhatTheCreditLeaves) {
  start();
  const auto draft = setting("exchange.open");
  const auth::Approval given = approval("approval-1");

  auto short_paid = complete(caps(4), {}, {given});  // 6000 against a credit of 5000
  ASSERT_FALSE(short_paid.has_value());
  EXPECT_EQ(short_paid.error().code(), "tenders_do_not_match_total");
  expect_untouched(draft);
  // A refused completion must not spend the approval, because the same one is handed in again
  // below.
  EXPECT_TRUE(approval_open(given));

  auto paid = complete(caps(4), {tender(PaymentMethod::Cash, 1000)}, {given});
  ASSERT_TRUE(paid.has_value()) << paid.error().message();
  EXPECT_EQ(paid->paid_back_cents, 0);
  // The credit tender holds the first position and the cashier's follows. The inner query puts the
  // rows in that order before they are joined.
  EXPECT_EQ(row("SELECT group_concat(method || ':' || amount_cents, ',') FROM "
                "(SELECT * FROM sale_payments WHERE sale_uuid = '" + paid->sale.sale_uuid + "' ORDER BY position)"),
            "cash:5000,cash:1000");
  // Every approval handed in is used up by the completion.
  EXPECT_FALSE(approval_open(given));
}

// The credit tender takes its method from the original sale. Holding it to today's accepted
// methods would block the exchange of goods once paid for in cash.
TEST_F(ExchangeFinish, TheCreditTenderIsNotHeldToTheAcceptedMethods) {
  // Leaves mpesa as the one accepted method while keeping the returns capability.
  exec(R"(UPDATE settings SET value = '{"capabilities":["returns"],"sale_settings":{"payment_methods":["mpesa"]}}')"
       R"( WHERE key = 'tenant_settings')");
  start();  // paid back in cash, which the business no longer takes for sales
  const auto draft = setting("exchange.open");

  // The cashier's own tenders still are.
  auto cash_top_up = complete(caps(4), {tender(PaymentMethod::Cash, 1000)});
  ASSERT_FALSE(cash_top_up.has_value());
  EXPECT_EQ(cash_top_up.error().code(), "payment_method_not_accepted");
  EXPECT_EQ(setting("exchange.open"), draft);

  // The same 1000 in an accepted method goes through, although the 5000 of credit beside it is
  // still a cash tender.
  auto done = complete(caps(4), {tender(PaymentMethod::Mpesa, 1000)});
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->credit_used_cents, 5000);
}

// The credit tender carries the method of a sale on account, but it lends nothing new: it passes
// on the value of the returned shirts. That is why the customer's credit_enabled of 0 must not
// stop it.
TEST_F(ExchangeFinish, CreditPaidBackOnTheAccountGivesNoNewCreditButNeedsTheCustomer) {
  // A customer who may no longer buy on credit, on a till offline with no credit allowance.
  exec("INSERT INTO customers (uuid, phone, name, points_balance, credit_enabled, updated_seq) "
       "VALUES ('customer-1', '0700000001', 'Wanjiru', 0, 0, 1)");
  start({PaymentMethod::Credit});

  // This cart names no customer, so there is no account to put the remaining 2000 on.
  auto walk_up = complete(caps(2));
  ASSERT_FALSE(walk_up.has_value());
  EXPECT_EQ(walk_up.error().code(), "customer_required");

  Cart cart = caps(2);
  cart.customer_uuid = "customer-1";
  auto done = complete(cart);
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(done->paid_back_method, PaymentMethod::Credit);
  EXPECT_EQ(done->paid_back_cents, 2000);
}

// The draft holds both shirts. A plain return of one of them is then written straight into the
// tables, so 1 + 2 would exceed the 2 sold. This is why quantities have to be checked at
// completion as well as at the start.
TEST_F(ExchangeFinish, LinesReturnedMeanwhileRefuseTheCompletionAndKeepTheDraft) {
  start();
  const auto draft = setting("exchange.open");
  exec("INSERT INTO sale_returns (uuid, original_sale_uuid, receipt_number, receipt_counter, device_seq, shift_uuid, "
       "staff_uuid, reason, refund_cents, refund_method, created_at) VALUES ('plain-return', '" +
       std::string(kExchangedSale) + "', 'NRB-R000009', 9, 0, '" + std::string(testing_support::SHIFT_UUID) +
       "', 'staff-1', 'torn', 2500, 'cash', 5);"
       "INSERT INTO sale_return_lines (uuid, return_uuid, original_line_uuid, quantity, refund_cents, discount_cents, "
       "stock_quantity, restock) VALUES ('plain-line', 'plain-return', '" +
       std::string(kShirtLine) + "', '1.000', 2500, 0, '1.000', 0)");

  auto done = complete(caps(1));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().code(), "return_quantity_too_high");
  EXPECT_EQ(setting("exchange.open"), draft);
  EXPECT_EQ(row("SELECT count(*) FROM sales"), "1");
}

TEST_F(ExchangeFinish, NothingToFinishWithoutAnOpenExchangeOrShift) {
  store_sale({PaymentMethod::Cash});
  auto none = complete(caps(1));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "no_open_exchange");
  auto no_refund = exchange_ops::refund_open_exchange(*till, session, std::nullopt);
  ASSERT_FALSE(no_refund.has_value());
  EXPECT_EQ(no_refund.error().code(), "no_open_exchange");

  // Called directly, since start() would store the sale a second time.
  ASSERT_TRUE(exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt).has_value());
  // Closing the shift after the start shows that the completion looks for an open shift itself.
  // The draft outlives the refusal.
  exec("UPDATE shifts SET closed_at = 2000");
  auto closed = complete(caps(1));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().code(), "no_open_shift");
  EXPECT_TRUE(setting("exchange.open").has_value());
}

// A different staff member ends the exchange, and the return is recorded for staff-2 although the
// first session started it. No new sale is made, so the link to one stays null.
TEST_F(ExchangeFinish, RefundingPaysTheCreditBackAsAPlainReturn) {
  add_receipt_printer();
  const auto open = start();
  auto refunded = exchange_ops::refund_open_exchange(*till, plain_session, std::nullopt);
  ASSERT_TRUE(refunded.has_value()) << refunded.error().message();
  EXPECT_EQ(refunded->return_uuid, open.exchange_uuid);
  EXPECT_EQ(refunded->receipt_number, "NRB-R000001");
  EXPECT_EQ(refunded->refund_cents, 5000);
  EXPECT_EQ(refunded->refund_method, PaymentMethod::Cash);
  EXPECT_TRUE(refunded->print_job_uuid.has_value());
  EXPECT_EQ(row("SELECT staff_uuid, exchange_sale_uuid, refund_reference FROM sale_returns"), "staff-2|NULL|NULL");
  // The receipt is the one job here, so the cash refund adds no separate drawer job.
  EXPECT_EQ(row("SELECT kind, source_uuid FROM print_jobs"), "receipt|" + open.exchange_uuid);
  EXPECT_EQ(row("SELECT group_concat(kind) FROM outbox"), "return.recorded");
  EXPECT_FALSE(setting("exchange.open").has_value());
  EXPECT_EQ(row("SELECT count(*) FROM sales"), "1");
}

// The sale was paid by STK push but is refunded as plain mpesa. The code passed in becomes the
// stored refund reference, which stays null when none is given.
TEST_F(ExchangeFinish, AnMpesaRefundCarriesTheCodeTheScreenSends) {
  const auto open = start({PaymentMethod::MpesaStk});
  auto refunded = exchange_ops::refund_open_exchange(*till, session, "QWE123RTY");
  ASSERT_TRUE(refunded.has_value()) << refunded.error().message();
  EXPECT_EQ(refunded->refund_method, PaymentMethod::Mpesa);
  EXPECT_EQ(row("SELECT refund_method, refund_reference FROM sale_returns"), "mpesa|QWE123RTY");
}

// Both ends need the same draft, so whichever comes second must find it gone. If both could read
// it before either cleared it, the credit would be spent on a sale and also paid back.
TEST_F(ExchangeFinish, CompletingAndRefundingAtOnceEndTheExchangeOnce) {
  start();
  // Each thread writes to its own result, and the joins make both visible to the checks. The
  // optionals tell whether each call returned at all.
  std::optional<std::expected<exchange_ops::CompletedExchange, errors::PosError>> completed;
  std::optional<std::expected<returns_ops::ReturnResult, errors::PosError>> refunded;
  std::thread a([&] { completed = complete(caps(1)); });
  std::thread b([&] { refunded = exchange_ops::refund_open_exchange(*till, session, std::nullopt); });
  a.join();
  b.join();
  ASSERT_TRUE(completed && refunded);
  // Which thread wins is left open. The results must differ, so exactly one succeeded, and the
  // loser is then asked for its error code.
  EXPECT_NE(completed->has_value(), refunded->has_value());
  const std::string loser = completed->has_value() ? refunded->error().code() : completed->error().code();
  EXPECT_EQ(loser, "no_open_exchange");
  EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "1");
}

}  // namespace
}  // namespace exchange_finish_test
