/*
 * Covers the draft that holds an exchange between its start and its end: its JSON form, its
 * storage under the exchange.open setting, and the rules for the refund method and the credit
 * tender. One sample draft and its exact JSON text serve both the JSON and the storage tests, so
 * the two must be changed together. Stored text that cannot be read as a draft has to load as no
 * draft, not as an error.
 */
#include "selling/exchange_draft.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/local_settings.hpp"
#include "tests/support/sales_fixture.hpp"

namespace exchange_draft_test {
namespace {

using exchange_ops::ExchangeDraft;
using pricing::PaymentMethod;

// Quantities count thousandths, so 1500 is written as 1.500 in the JSON. The refund reference
// stays unset here and appears there as null.
ExchangeDraft sample_draft() {
  ExchangeDraft draft;
  draft.exchange_uuid = "x-1";
  draft.sale_uuid = "s-1";
  draft.sale_receipt_number = "T01-000012";
  draft.input.sale_uuid = "s-1";
  draft.input.lines = {{"l-1", pricing::Quantity{1500}, true}, {"l-2", pricing::Quantity{1000}, true}};
  draft.input.reason = "wrong size";
  draft.input.refund_method = PaymentMethod::Mpesa;
  draft.credit_cents = 4500;
  draft.refund_method = PaymentMethod::Mpesa;
  draft.approved_by_staff_uuid = "manager-1";
  draft.started_by_staff_uuid = "staff-1";
  draft.started_at = 1'700'000'000'123;
  return draft;
}

// Compared as text, so field order and spacing count too, both for to_json and for the stored
// setting.
constexpr std::string_view kSampleJson =
    R"({"exchange_uuid":"x-1","sale_uuid":"s-1","sale_receipt_number":"T01-000012",)"
    R"("input":{"sale_uuid":"s-1","lines":[{"line_uuid":"l-1","quantity":"1.500","restock":true},)"
    R"({"line_uuid":"l-2","quantity":"1.000","restock":true}],"reason":"wrong size","refund_method":"mpesa",)"
    R"("refund_reference":null},"credit_cents":4500,"refund_method":"mpesa","approved_by_staff_uuid":"manager-1",)"
    R"("started_by_staff_uuid":"staff-1","started_at":1700000000123})";

TEST(ExchangeDraftJson, WritesFieldsInOrderAndReadsThemBack) {
  const ExchangeDraft draft = sample_draft();
  EXPECT_EQ(draft.to_json(), kSampleJson);
  auto back = ExchangeDraft::from_json(kSampleJson);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, draft);

  // An absent approver is written as an explicit null, and reading that null gives an empty value
  // again.
  ExchangeDraft unapproved = draft;
  unapproved.approved_by_staff_uuid.reset();
  EXPECT_NE(unapproved.to_json().find(R"("approved_by_staff_uuid":null)"), std::string::npos);
  EXPECT_EQ(*ExchangeDraft::from_json(unapproved.to_json()), unapproved);
}

// The view leaves out the return input with its lines and reason, and both staff ids.
TEST(ExchangeDraftJson, OpenExchangeShowsSixFieldsOfTheDraft) {
  EXPECT_EQ(exchange_ops::OpenExchange::of(sample_draft()).to_json(),
            R"({"exchange_uuid":"x-1","sale_uuid":"s-1","sale_receipt_number":"T01-000012","credit_cents":4500,)"
            R"("refund_method":"mpesa","started_at":1700000000123})");
}

class StoredDraft : public testing_support::SalesStoreTest {};

TEST_F(StoredDraft, SavedDraftLoadsBackAndAMissingKeyIsNoDraft) {
  // There are two levels: the outer value says that the read worked, the inner one whether there
  // is a draft. A key that was never written is a success with nothing inside.
  auto none = exchange_ops::load_draft(conn);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(exchange_ops::save_draft(conn, sample_draft()).has_value());
  EXPECT_EQ(*repo::local_settings::get(conn, "exchange.open"), std::optional<std::string>(kSampleJson));
  auto loaded = exchange_ops::load_draft(conn);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, sample_draft());
}

TEST_F(StoredDraft, TextThatIsNoDraftCountsAsNoOpenExchange) {
  // Each text overwrites the same key. They fail in different ways, among them text that is not
  // JSON, an object with too few fields, and an array in place of an object.
  for (std::string_view stored : {"", "not json", "{}", R"({"exchange_uuid":"x-1"})", "[1,2]"}) {
    ASSERT_TRUE(repo::local_settings::set(conn, "exchange.open", stored, 1).has_value());
    auto loaded = exchange_ops::load_draft(conn);
    ASSERT_TRUE(loaded.has_value()) << stored;
    EXPECT_FALSE(loaded->has_value()) << stored;
  }
}

// For a deposit followed by a voucher, the deposit is passed over, the voucher is the first one
// left, and a voucher is paid back in cash, so the answer is cash. An STK payment is refunded as
// plain mpesa. Credit followed by card stays credit, because no cash is present to win.
TEST(RefundMethod, FollowsTheSalesPayments) {
  using M = PaymentMethod;
  const struct {
    std::vector<PaymentMethod> payments;
    PaymentMethod refund;
  } cases[] = {
      {{M::Cash, M::Card}, M::Cash},           // any cash wins
      {{M::Card, M::Cash}, M::Cash},
      {{M::Card, M::Mpesa}, M::Card},          // else the first one left
      {{M::MpesaStk}, M::Mpesa},
      {{M::Voucher}, M::Cash},
      {{M::Mixed}, M::Cash},
      {{M::Deposit}, M::Other},                // only bottle deposits
      {{M::Deposit, M::Deposit}, M::Other},
      {{}, M::Cash},                           // no payments at all
      {{M::Deposit, M::Card}, M::Card},        // deposits are passed over
      {{M::Deposit, M::Voucher}, M::Cash},
      {{M::BankTransfer}, M::BankTransfer},
      {{M::Credit, M::Card}, M::Credit},
      {{M::Account}, M::Account},
      {{M::Other}, M::Other},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto m : c.payments) shown += std::string(m.text()) + " ";
    EXPECT_EQ(exchange_ops::pick_refund_method(c.payments), c.refund) << shown;

    // The same payments as stored rows, numbered from 0 in list order, must give the same answer
    // through original_method.
    std::vector<SalePaymentRow> rows;
    for (std::size_t i = 0; i < c.payments.size(); ++i)
      rows.push_back(testing_support::sample_payment("s-1", "p-" + std::to_string(i), static_cast<std::int64_t>(i),
                                                     c.payments[i], 100));
    EXPECT_EQ(exchange_ops::original_method(rows), c.refund) << shown;
  }
}

// The amount is the smaller of credit and total: 5000 against 3000 pays 3000, and 5000 against
// 8000 pays 5000, leaving 3000 for other tenders. If either is 0 there is no tender at all, rather
// than one of 0 cents.
TEST(CreditTender, PaysWhatTheCreditCoversOfTheNewSale) {
  const struct {
    std::int64_t credit_cents;
    std::int64_t total_cents;
    std::optional<std::int64_t> amount_cents;
  } cases[] = {
      {5000, 3000, 3000},
      {5000, 8000, 5000},
      {5000, 5000, 5000},
      {5000, 0, std::nullopt},
      {0, 3000, std::nullopt},
      {1, 3000, 1},
  };
  for (const auto& c : cases) {
    auto tender = exchange_ops::exchange_credit_tender(c.credit_cents, PaymentMethod::Card, "T01-R000007",
                                                       c.total_cents);
    // This has to stop the test on a mismatch, because the code below reads the expected amount
    // whenever a tender came back.
    ASSERT_EQ(tender.has_value(), c.amount_cents.has_value()) << c.credit_cents << " " << c.total_cents;
    if (!tender) continue;
    // The whole tender is compared, so fields not set here must keep their defaults.
    pricing::Tender expected;
    expected.method = PaymentMethod::Card;
    expected.amount_cents = *c.amount_cents;
    expected.reference = "Exchange T01-R000007";
    EXPECT_EQ(*tender, expected);
  }
}

}  // namespace
}  // namespace exchange_draft_test
