/*
 * Tests the check that a bill's tenders pay its total, and the reading of tenders from JSON. Small
 * helpers build tenders and expected results, and tables of cases pass them to check_tenders,
 * which returns a TenderCheck or the first broken rule. The tables also pin down the order of the
 * rules: the number of tenders, then each tender in turn, then the count of change-giving ones,
 * and last the match with the total.
 */
#include "pricing/tender_check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/pricing/largest_amount.hpp"

namespace tender_check_test {

namespace {

using pricing::PaymentMethod;
using pricing::PricingError;
using pricing::Tender;
using pricing::TenderCheck;
using pricing::TenderStatus;
namespace perr = pricing::perr;

// A tender with tendered set is what the check counts as change-giving. Left unset, it means no
// handed-over sum was recorded, and the tender can still be cash.
Tender tender(PaymentMethod method, std::int64_t amount, std::optional<std::int64_t> tendered = std::nullopt) {
  Tender t = Tender::make(method, amount, std::nullopt);
  t.tendered_cents = tendered;
  return t;
}

// Takes any method and reference, so the tables can build pending tenders that must be refused as
// well as those that pass.
Tender pending(PaymentMethod method, std::int64_t amount, std::optional<std::string> reference) {
  Tender t = Tender::make(method, amount, std::move(reference));
  t.status = TenderStatus::Pending;
  return t;
}

// The last value follows from cash: it is true as soon as some cash is counted.
TenderCheck passed(std::int64_t total, std::int64_t change, std::int64_t cash, std::optional<PaymentMethod> method) {
  return TenderCheck{total, change, cash, method, cash > 0};
}

// Wraps a bare rule such as perr::Overflow in PricingError, the type that the check's error is
// compared with.
PricingError error(auto kind) { return PricingError{kind}; }

// Cash counts by amount, not by what was handed over: 1000 given for 800 is 800 in cash and 200 in
// change. The method is empty without tenders and the tender's own when there is one; with several
// it is Mixed, even for six that are all cash.
TEST(TenderCheck, PassesAndSumsChangeCashAndMethod) {
  const struct {
    std::string_view name;
    std::int64_t total;
    // Six is the most a bill may have. Spaces around a pending reference are accepted, since only
    // a blank one is refused.
    std::vector<Tender> tenders;
    TenderCheck want;
  } cases[] = {
      {"no tenders, nothing to pay", 0, {}, passed(0, 0, 0, std::nullopt)},
      {"cash with change", 800, {tender(PaymentMethod::Cash, 800, 1000)}, passed(800, 200, 800, PaymentMethod::Cash)},
      {"cash handed over exactly", 800, {tender(PaymentMethod::Cash, 800, 800)},
       passed(800, 0, 800, PaymentMethod::Cash)},
      {"card and cash", 1000, {tender(PaymentMethod::Card, 600), tender(PaymentMethod::Cash, 400)},
       passed(1000, 0, 400, PaymentMethod::Mixed)},
      {"card only", 500, {tender(PaymentMethod::Card, 500)}, passed(500, 0, 0, PaymentMethod::Card)},
      {"pending mpesa counts to the total, not to cash", 700,
       {pending(PaymentMethod::Mpesa, 500, "QX12AB"), tender(PaymentMethod::Cash, 200)},
       passed(700, 0, 200, PaymentMethod::Mixed)},
      {"one pending mpesa alone", 500, {pending(PaymentMethod::Mpesa, 500, " QX12AB ")},
       passed(500, 0, 0, PaymentMethod::Mpesa)},
      {"six tenders", 600,
       std::vector<Tender>(6, tender(PaymentMethod::Cash, 100)), passed(600, 0, 600, PaymentMethod::Mixed)},
      {"the largest total", kLargest, {tender(PaymentMethod::Cash, kLargest - 1), tender(PaymentMethod::Card, 1)},
       passed(kLargest, 0, kLargest - 1, PaymentMethod::Mixed)},
      {"the largest change", 1, {tender(PaymentMethod::Cash, 1, kLargest)},
       passed(1, kLargest - 1, 1, PaymentMethod::Cash)},
  };
  for (const auto& c : cases) {
    const auto got = pricing::engine::check_tenders(c.total, c.tenders);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// Within one tender the method is checked before the amount, so Mixed with amount 0 is a method
// error. A tender is change-giving once tendered is set, even when it equals the amount: 500 for
// 500 and 300 for 300 already make two.
TEST(TenderCheck, RefusesWithTheFirstFailingRule) {
  const auto cash = PaymentMethod::Cash;
  const auto card = PaymentMethod::Card;
  const auto mpesa = PaymentMethod::Mpesa;
  const struct {
    std::string_view name;
    std::int64_t total;
    std::vector<Tender> tenders;
    // Errors about a single tender hold its index, counted from 0. A mismatch holds the paid sum
    // and then the total, as in 900 and 1000.
    PricingError want;
  } cases[] = {
      {"no tenders for a total of 100", 100, {}, error(perr::TendersDoNotMatchTotal{0, 100})},
      {"paid less than the total", 1000, {tender(card, 600), tender(cash, 300)},
       error(perr::TendersDoNotMatchTotal{900, 1000})},
      {"paid more than the total", 1000, {tender(cash, 1200, 1500)}, error(perr::TendersDoNotMatchTotal{1200, 1000})},
      // Seven bad tenders: the count is checked before any tender is looked at.
      {"seven tenders", 0, std::vector<Tender>(7, tender(PaymentMethod::Mixed, 0)), error(perr::TooManyTenders{6})},
      {"mixed with amount 0 is the method's fault", 0, {tender(PaymentMethod::Mixed, 0)},
       error(perr::TenderMethodInvalid{0})},
      {"amount 0", 0, {tender(card, 0)}, error(perr::TenderAmountInvalid{0})},
      {"negative amount on the second", 100, {tender(card, 100), tender(cash, -5)},
       error(perr::TenderAmountInvalid{1})},
      {"tendered on a card", 500, {tender(cash, 100), tender(card, 400, 400)}, error(perr::TenderedOnlyForCash{1})},
      {"tendered on a pending mpesa", 500, {[] {
         // The reference is valid, which leaves the tendered sum as the only thing wrong with this
         // tender.
         Tender t = pending(PaymentMethod::Mpesa, 500, "QX12AB");
         t.tendered_cents = 500;
         return t;
       }()},
       error(perr::TenderedOnlyForCash{0})},
      {"tendered below the amount", 800, {tender(cash, 800, 799)}, error(perr::TenderedBelowAmount{0})},
      {"two change-giving tenders, neither giving change", 800, {tender(cash, 500, 500), tender(cash, 300, 300)},
       error(perr::MoreThanOneChangeTender{})},
      // Too many change tenders outranks a total that does not match.
      {"two change tenders and a wrong total", 1, {tender(cash, 500, 600), tender(cash, 300, 300)},
       error(perr::MoreThanOneChangeTender{})},
      {"pending mpesa with a blank reference", 500, {pending(mpesa, 500, " \t\u00a0")},
       error(perr::PendingOnlyForMpesaWithReference{0})},
      {"pending mpesa with an empty reference", 500, {pending(mpesa, 500, "")},
       error(perr::PendingOnlyForMpesaWithReference{0})},
      {"pending mpesa without a reference", 500, {pending(mpesa, 500, std::nullopt)},
       error(perr::PendingOnlyForMpesaWithReference{0})},
      {"pending mpesa_stk", 500, {pending(PaymentMethod::MpesaStk, 500, "QX12AB")},
       error(perr::PendingOnlyForMpesaWithReference{0})},
      {"pending cash", 500, {pending(cash, 500, "QX12AB")}, error(perr::PendingOnlyForMpesaWithReference{0})},
      // A later tender is not looked at once one fails.
      {"first failure wins", 100, {tender(card, 0), tender(PaymentMethod::Mixed, 100)},
       error(perr::TenderAmountInvalid{0})},
  };
  for (const auto& c : cases) {
    const auto got = pricing::engine::check_tenders(c.total, c.tenders);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name << ": " << got.error().message();
  }
}

// Two cards reach the limit of the paid sum without any cash. In the change case each tender gives
// back kLargest - 1, so the change overflows while the paid and cash sums are only 2.
TEST(TenderCheck, SumsThatLeaveTheRangeAreOverflowNotWrapped) {
  const auto cash = PaymentMethod::Cash;
  const struct {
    std::string_view name;
    std::vector<Tender> tenders;
  } cases[] = {
      {"paid sum", {tender(PaymentMethod::Card, kLargest), tender(PaymentMethod::Card, 1)}},
      {"cash sum", {tender(cash, kLargest), tender(cash, 1)}},
      // Checked as the walk reaches it, before the count of change tenders.
      {"change sum", {tender(cash, 1, kLargest), tender(cash, 1, kLargest)}},
  };
  for (const auto& c : cases) {
    // None of the cases pays 0, so an overflow that went unnoticed would surface here as a
    // different error.
    const auto got = pricing::engine::check_tenders(0, c.tenders);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error(), error(perr::Overflow{})) << c.name;
  }
}

TEST(Tender, MadeForABillIsConfirmedWithNothingHandedOver) {
  const Tender t = Tender::make(PaymentMethod::Card, 1500, "REF1");
  EXPECT_EQ(t.method, PaymentMethod::Card);
  EXPECT_EQ(t.amount_cents, 1500);
  EXPECT_EQ(t.reference, "REF1");
  EXPECT_EQ(t.status, TenderStatus::Confirmed);
  // Covers four optionals at once: it fails if any of them holds a value.
  EXPECT_FALSE(t.tendered_cents || t.payer_name || t.payer_phone || t.mpesa_c2b_payment_uuid);
}

// A missing status is read as confirmed, a null reference as none, and an unknown key such as
// extra is ignored.
TEST(Tender, ReadsTheListAsCommandsCarryIt) {
  const auto got = Tender::list_from_json(nlohmann::json::parse(R"([
      {"method":"cash","amount_cents":800,"tendered_cents":1000},
      {"method":"mpesa","amount_cents":500,"reference":"QX12AB","payer_name":"Wanjiru","payer_phone":"0712345678",
       "mpesa_c2b_payment_uuid":"p1","status":"pending"},
      {"method":"card","amount_cents":200,"status":"confirmed","reference":null,"extra":1}
  ])"));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  Tender mpesa = pending(PaymentMethod::Mpesa, 500, "QX12AB");
  mpesa.payer_name = "Wanjiru";
  mpesa.payer_phone = "0712345678";
  mpesa.mpesa_c2b_payment_uuid = "p1";
  const std::vector<Tender> want{tender(PaymentMethod::Cash, 800, 1000), mpesa, tender(PaymentMethod::Card, 200)};
  EXPECT_EQ(*got, want);
}

// One bad entry discards the good ones too: in the second case the first tender is complete, yet
// no list comes back. The method names listed as valid include mixed, which check_tenders then
// refuses on a tender, so a list that reads well may still fail the check.
TEST(Tender, RefusesTheWholeListForOneBadTender) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"method":"cash","amount_cents":1})", "invalid type: map, expected a sequence"},
      {R"([{"method":"cash","amount_cents":1},{"amount_cents":1}])", "missing field `method`"},
      {R"([{"method":"cash"}])", "missing field `amount_cents`"},
      {R"([{"method":"cheque","amount_cents":1}])",
       "unknown variant `cheque`, expected one of `cash`, `mpesa`, `card`, `bank_transfer`, `other`, `credit`, "
       "`account`, `voucher`, `mpesa_stk`, `mixed`, `deposit`"},
      {R"([{"method":"cash","amount_cents":1,"status":"waiting"}])",
       "unknown variant `waiting`, expected `confirmed` or `pending`"},
      {R"([{"method":"cash","amount_cents":1.5}])", "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    // The texts are well-formed JSON, so parse() succeeds and the error comes from list_from_json.
    // An amount of 1.5 is refused, not rounded.
    const auto got = Tender::list_from_json(nlohmann::json::parse(c.json));
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

}  // namespace

}  // namespace tender_check_test
