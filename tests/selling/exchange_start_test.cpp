/*
 * Checks the opening step of an exchange: pricing what a return is worth, then starting a draft
 * that holds the credit. Tests store one sale, call preview_return or start_exchange, and read
 * back the "exchange.open" setting, the audit log and the approvals. A start that succeeds leaves
 * a draft and an audit entry, while the return, stock, print and outbox tables stay empty. A
 * refused start leaves the draft setting as it was.
 */
#include "selling/exchange_start.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/selling/exchange_fixture.hpp"

namespace exchange_start_test {
namespace {

using pricing::PaymentMethod;
using testing_support::kExchangedSale;
using testing_support::kShirtLine;

class ExchangeStart : public testing_support::ExchangeTill {
 protected:
  // What a start must not write.
  void expect_no_sale_side_rows() {
    // Expects exactly one earlier call of store_sale, hence the single sales row. The unset
    // counter shows that no return number has been taken.
    EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM sales"), "1");
    EXPECT_EQ(row("SELECT count(*) FROM outbox"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM print_jobs"), "0");
    EXPECT_EQ(row("SELECT count(*) FROM stock_levels"), "0");
    EXPECT_FALSE(setting("returns.next_counter").has_value());
  }
};

TEST_F(ExchangeStart, PreviewPricesTheReturnAndWritesNothing) {
  // Two methods split the sale into 2500 and 2500; the preview names card, the first of them.
  store_sale({PaymentMethod::Card, PaymentMethod::Mpesa});
  auto preview = exchange_ops::preview_return(*till, return_of(1000));
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  // Compared as text, so the field order and the three decimals of the quantity count too. One of
  // the two shirts is worth 2500 of the 5000 paid.
  EXPECT_EQ(preview->to_json(),
            R"({"refund_cents":2500,"original_method":"card","lines":[{"line_uuid":")" + std::string(kShirtLine) +
                R"(","quantity":"1.000","refund_cents":2500}]})");
  expect_no_sale_side_rows();
  EXPECT_FALSE(setting("exchange.open").has_value());
}

TEST_F(ExchangeStart, PreviewAnswersForAVoidedSaleAndRefusesAnUnknownOne) {
  store_sale({PaymentMethod::Cash});
  // The preview prices a voided sale like any other, so both shirts still come to 5000. The same
  // sale is refused below when a start is tried.
  exec("UPDATE sales SET status = 'voided', voided_at = 5");
  auto preview = exchange_ops::preview_return(*till, return_of(2000));
  ASSERT_TRUE(preview.has_value()) << preview.error().message();
  EXPECT_EQ(preview->refund_cents, 5000);

  auto unknown = exchange_ops::preview_return(*till, return_of(1000, true, "no-such-sale"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code(), "sale_not_found");

  // A start of the voided sale goes through every return check.
  auto started = exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "sale_already_voided");
}

TEST_F(ExchangeStart, StartKeepsTheDraftWithTheSalesOwnRefundMethod) {
  store_sale({PaymentMethod::Cash, PaymentMethod::Card});
  ReturnInput input = return_of(1000);
  // The draft must keep neither this method nor the reference. The sale was paid 2500 in cash and
  // 2500 by card, and the refund goes to cash, the first payment.
  input.refund_method = PaymentMethod::Mpesa;
  input.refund_reference = "QWE123RTY";

  auto started = exchange_ops::start_exchange(*till, session, input, std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(started->sale_uuid, kExchangedSale);
  EXPECT_EQ(started->sale_receipt_number, "NRB-000001");
  EXPECT_EQ(started->credit_cents, 2500);
  EXPECT_EQ(started->refund_method, PaymentMethod::Cash);
  EXPECT_EQ(started->exchange_uuid.size(), 36U);

  // Reads the setting itself as well as the returned value: lines and reason come through from the
  // request unchanged, the method is replaced and the reference dropped.
  auto stored = exchange_ops::ExchangeDraft::from_json(setting("exchange.open").value_or(""));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->input.refund_method, PaymentMethod::Cash);
  EXPECT_EQ(stored->input.refund_reference, std::nullopt);
  EXPECT_EQ(stored->input.lines, input.lines);
  EXPECT_EQ(stored->input.reason, "wrong size");
  EXPECT_EQ(stored->approved_by_staff_uuid, std::nullopt);
  EXPECT_EQ(stored->started_by_staff_uuid, "staff-1");
  // The returned value, the stored draft and the answer of open_exchange must all describe the
  // same exchange.
  EXPECT_EQ(exchange_ops::OpenExchange::of(*stored), *started);

  auto open = exchange_ops::open_exchange(*till);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(*open, std::optional(*started));

  // nlohmann::json sorts object keys, so the order written here does not affect the text compared
  // below.
  const nlohmann::json detail{{"credit_cents", 2500}, {"sale_uuid", kExchangedSale}};
  EXPECT_EQ(row("SELECT staff_uuid, approved_by_staff_uuid, subject_uuid, detail FROM audit_log "
                "WHERE action = 'exchange_started'"),
            "staff-1|NULL|" + started->exchange_uuid + "|" + detail.dump());
  expect_no_sale_side_rows();
}

TEST_F(ExchangeStart, OneExchangeAtATime) {
  store_sale({PaymentMethod::Cash});
  auto first = exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Kept as text to show that the refused second start, which asks for two shirts and not one,
  // changes nothing in the first draft.
  const auto kept = setting("exchange.open");

  auto second = exchange_ops::start_exchange(*till, session, return_of(2000), std::nullopt);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().code(), "exchange_already_open");
  EXPECT_EQ(setting("exchange.open"), kept);
  EXPECT_EQ(row("SELECT count(*) FROM audit_log WHERE action = 'exchange_started'"), "1");
}

TEST_F(ExchangeStart, AStoredTextThatIsNoDraftIsNoOpenExchange) {
  store_sale({PaymentMethod::Cash});
  // Valid JSON, but without the rest of a draft's fields. It has to read as no open exchange and
  // not as an error, and the next start writes over it; otherwise such a text would block new
  // exchanges.
  set_setting("exchange.open", R"({"exchange_uuid":"x"})");
  auto open = exchange_ops::open_exchange(*till);
  ASSERT_TRUE(open.has_value()) << open.error().message();
  EXPECT_FALSE(open->has_value());

  auto started = exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  EXPECT_EQ(exchange_ops::open_exchange(*till).value(), std::optional(*started));
}

TEST_F(ExchangeStart, ARevokedTillTakesOnlyExchangesPaidBackInCash) {
  // Both starts ask for cash, as return_of does. The first is refused because the sale was paid by
  // card. Changing the payment rows alone lets the second through, so the method comes from those
  // rows and not from the request.
  store_sale({PaymentMethod::Card});
  exec("UPDATE device_state SET revoked_at = 5");

  auto card = exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt);
  ASSERT_FALSE(card.has_value());
  EXPECT_EQ(card.error().code(), "revoked_cash_only");
  EXPECT_FALSE(setting("exchange.open").has_value());

  exec("UPDATE sale_payments SET method = 'cash'");
  auto cash = exchange_ops::start_exchange(*till, session, return_of(1000), std::nullopt);
  ASSERT_TRUE(cash.has_value()) << cash.error().message();
  EXPECT_EQ(cash->refund_method, PaymentMethod::Cash);
}

TEST_F(ExchangeStart, WithoutThePermissionAManagerMustApprove) {
  store_sale({PaymentMethod::Cash});
  auto refused = exchange_ops::start_exchange(*till, plain_session, return_of(1000), std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "permission_required");

  const auth::Approval given = approval("approval-1");
  auto started = exchange_ops::start_exchange(*till, plain_session, return_of(1000), given);
  ASSERT_TRUE(started.has_value()) << started.error().message();
  auto conn = connection();
  auto stored = exchange_ops::load_draft(conn);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  // The draft keeps two people apart: the manager who approved and the staff member who started.
  EXPECT_EQ((*stored)->approved_by_staff_uuid, std::optional<std::string>("manager-1"));
  EXPECT_EQ((*stored)->started_by_staff_uuid, "staff-2");
  // The approval is recorded as used for this very exchange, and is then gone from the till's open
  // ones.
  EXPECT_EQ(row("SELECT used_for FROM used_approvals WHERE approval_uuid = 'approval-1'"), started->exchange_uuid);
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM audit_log WHERE action = 'exchange_started'"), "manager-1");
  EXPECT_FALSE(approval_open(given));
}

TEST_F(ExchangeStart, AFailedStartLeavesNoTraceAndKeepsTheApproval) {
  store_sale({PaymentMethod::Cash});
  // A closed shift makes the start fail even with an approval in hand. That approval must stay
  // open and unrecorded, or the manager would have to approve again for an exchange that never
  // began.
  exec("UPDATE shifts SET closed_at = 2000");
  const auth::Approval given = approval("approval-1");

  auto started = exchange_ops::start_exchange(*till, plain_session, return_of(1000), given);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().code(), "no_open_shift");
  EXPECT_FALSE(setting("exchange.open").has_value());
  EXPECT_EQ(row("SELECT count(*) FROM used_approvals"), "0");
  EXPECT_EQ(row("SELECT count(*) FROM audit_log"), "0");
  EXPECT_TRUE(approval_open(given));

  // Quantities the sale cannot give back are refused by the return rules.
  exec("UPDATE shifts SET closed_at = NULL");
  // The shift is open again and this session needs no approval, so the refusal comes from the
  // quantity: 3000 asks for three shirts where two were sold.
  auto too_many = exchange_ops::start_exchange(*till, session, return_of(3000), std::nullopt);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().code(), "return_quantity_too_high");
  EXPECT_FALSE(setting("exchange.open").has_value());
}

}  // namespace
}  // namespace exchange_start_test
