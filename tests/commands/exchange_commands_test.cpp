// The exchange commands through the dispatcher: starting an exchange, finishing it with a new sale or
// paying its credit back, and how their arguments are read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/cart.hpp"
#include "selling/exchange_start.hpp"
#include "tests/commands/returns_data.hpp"

namespace exchange_commands_test {
namespace {

using nlohmann::json;
using returns_data::Answer;
using returns_data::Line;
using returns_data::Payment;
using M = pricing::PaymentMethod;

// The exchange commands are called on a till that holds two paid sales, one in cash and one by
// M-Pesa. Starting an exchange takes goods back and turns their value into a credit; the exchange
// then stays open until a new sale uses the credit or a refund pays it back. That open exchange is
// the state the tests share with the core: there can be one at a time, a refused command must
// leave it as it was, and a finished one must clear it.
constexpr const char* kShirts = "0192f0a0-0000-7000-8000-00000000c301";  // two shirts, 5000
constexpr const char* kCaps = "0192f0a0-0000-7000-8000-00000000c302";    // two caps, 3000, by M-Pesa

// Takes back both pieces of the line. The method asked for is cash in each case, yet the caps are
// paid back by M-Pesa, so the way the sale was paid decides, not this field.
json both_back(const char* sale, const char* line) {
  return json{{"sale_uuid", sale},
              {"lines", json::array({json{{"line_uuid", line}, {"quantity", "2.000"}, {"restock", true}}})},
              {"reason", "wrong size"},
              {"refund_method", "cash"}};
}

// A cart of `count` catalogue items.
json cart_of(const char* item_uuid, int count) {
  // Each piece is a line of its own with quantity 1000, in thousandths, so a count of 2 gives two
  // lines of one piece. The index ends the line's uuid, which keeps its usual length for up to ten
  // lines.
  Cart cart;
  for (int i = 0; i < count; ++i) {
    CartLine line;
    line.line_uuid = "0192f0a0-0000-7000-8000-0000000c300" + std::to_string(i);
    line.item.source = CartLineItem::Catalogue{item_uuid, std::nullopt, std::nullopt};
    line.quantity = {1000};
    cart.lines.push_back(line);
  }
  return cart.to_value();
}

json cash(std::int64_t cents) { return json{{"method", "cash"}, {"amount_cents", cents}}; }

// Adds the catalogue and the two sales to the returns till, and gives the tests a way to start an
// exchange and to look at the open one.
class ExchangeCommands : public returns_data::ReturnsTill {
 protected:
  void SetUp() override {
    // The base class comes first, as it prepares the till whose database is opened next.
    ReturnsTill::SetUp();
    auto conn = connection();
    // The prices match the sales: two shirts at 2500 make 5000 and two caps at 1500 make 3000, so
    // a new cart of either kind is worth as much as the old sale.
    returns_data::add_item(conn, {.uuid = "item-shirt", .name = "Shirt", .price_cents = 2500});
    returns_data::add_item(conn, {.uuid = "item-cap", .name = "Cap", .price_cents = 1500});
    returns_data::store(conn, returns_data::sale(kShirts, "NRB1-000301",
                                                 {Line{.uuid = "shirts", .name = "Shirt", .quantity = 2000,
                                                       .net_cents = 5000}},
                                                 {Payment{M::Cash, 5000}}));
    // The only sale not paid in cash, used wherever the refund method matters.
    returns_data::store(conn, returns_data::sale(kCaps, "NRB1-000302",
                                                 {Line{.uuid = "caps", .name = "Cap", .quantity = 2000,
                                                       .net_cents = 3000}},
                                                 {Payment{M::Mpesa, 3000}}));
  }

  Answer start(const char* sale, const char* line, const auth::Session& who) {
    return call("start_exchange", {{"session", session_json(who)}, {"input", both_back(sale, line)}});
  }

  // Asks the core directly, not through a command, so a wrong answer text cannot hide the real
  // state. A failed read is recorded as a failure and then looks like no open exchange.
  std::optional<exchange_ops::OpenExchange> open_exchange() {
    auto open = exchange_ops::open_exchange(till());
    EXPECT_TRUE(open.has_value());
    return open.value_or(std::nullopt);
  }
};

TEST_F(ExchangeCommands, StartingAnswersTheOpenExchangeAndASecondStartLeavesItAlone) {
  const Answer started = start(kShirts, "shirts", manager);
  ASSERT_TRUE(started.ok) << started.value;
  const std::string uuid = started.value.at("exchange_uuid").get<std::string>();
  const std::int64_t at = started.value.at("started_at").get<std::int64_t>();
  // The uuid and the time are made during the call, so they are taken from the answer; all other
  // text is compared exactly, the order of the keys included.
  EXPECT_EQ(started.text, R"({"exchange_uuid":")" + uuid + R"(","sale_uuid":")" + kShirts +
                              R"(","sale_receipt_number":"NRB1-000301","credit_cents":5000,"refund_method":"cash",)"
                              R"("started_at":)" + std::to_string(at) + "}");

  // The second start is for another sale and would be valid on its own; only the open exchange
  // stands in its way.
  const Answer second = start(kCaps, "caps", manager);
  EXPECT_EQ(second.code(), "exchange_already_open");
  const auto open = open_exchange();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->to_json(), started.text);
}

TEST_F(ExchangeCommands, StartingWithoutTheRightNeedsAnApprovalAbsentAndNullAlike) {
  const json without{{"session", session_json(cashier)}, {"input", both_back(kShirts, "shirts")}};
  json with_null = without;
  // An explicit null must not pass for an approval.
  with_null["approval"] = nullptr;
  for (const json& args : {without, with_null}) EXPECT_EQ(call("start_exchange", args).code(), "permission_required");
  EXPECT_FALSE(open_exchange().has_value());

  json approved = without;
  approved["approval"] = approval_json(approve("approval-1"));
  const Answer started = call("start_exchange", approved);
  ASSERT_TRUE(started.ok) << started.value;
  // The start has used the approval up, so it cannot serve for another one.
  EXPECT_FALSE(approval_open("approval-1"));
}

TEST_F(ExchangeCommands, TheCreditPaysTheNewSaleFirstAndTheRestGoesBack) {
  // Shirts for caps: of the credit of 5000, the new sale takes 3000 and 2000 goes back. Caps for
  // shirts: the credit of 3000 is used whole, cash covers the other 2000 of the 5000, and nothing
  // goes back.
  struct Case {
    const char* sale;
    const char* line;
    json cart;
    json tenders;
    std::int64_t total, credit, used, paid_back;
    const char* method;
  } cases[] = {
      {kShirts, "shirts", cart_of("item-cap", 2), json::array(), 3000, 5000, 3000, 2000, "cash"},
      {kCaps, "caps", cart_of("item-shirt", 2), json::array({cash(2000)}), 5000, 3000, 3000, 0, "mpesa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sale);
    // The second case can only start because completing the first closed its exchange.
    ASSERT_TRUE(start(c.sale, c.line, manager).ok);
    const Answer done = call("complete_exchange", {{"session", session_json(manager)},
                                                   {"cart", c.cart},
                                                   {"tenders", c.tenders},
                                                   {"approvals", json::array()}});
    ASSERT_TRUE(done.ok) << done.value;
    const std::string number = done.value.at("return_number").get<std::string>();
    const json sale = done.value.at("sale");
    // The completed sale last, as complete_sale answers it.
    EXPECT_TRUE(done.text.starts_with(R"({"return_number":")" + number + R"(","credit_cents":)" +
                                      std::to_string(c.credit) + R"(,"credit_used_cents":)" +
                                      std::to_string(c.used) + R"(,"paid_back_cents":)" +
                                      std::to_string(c.paid_back) + R"(,"paid_back_method":")" + c.method +
                                      R"(","sale":{"sale_uuid":")"))
        << done.text;
    // The five members compared above and the sale, so an added member would be noticed.
    EXPECT_EQ(done.value.size(), 6u);
    EXPECT_EQ(sale.at("total_cents"), c.total);
    EXPECT_FALSE(open_exchange().has_value());
  }
}

TEST_F(ExchangeCommands, CompletingNeedsTheApprovalsList) {
  ASSERT_TRUE(start(kShirts, "shirts", manager).ok);
  // The list has to be sent even when it would be empty.
  const json args{{"session", session_json(manager)}, {"cart", cart_of("item-cap", 2)}, {"tenders", json::array()}};
  const Answer refused = call("complete_exchange", args);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "invalid args `approvals` for command `complete_exchange`: command complete_exchange "
                           "missing required key approvals");
  // The refusal comes while the arguments are read, before the exchange is touched.
  EXPECT_TRUE(open_exchange().has_value());
}

TEST_F(ExchangeCommands, ARefusedCompletionLeavesTheSameExchangeOpen) {
  ASSERT_TRUE(start(kCaps, "caps", manager).ok);
  // Kept for comparison, so that an exchange replaced by a similar one would be noticed too.
  const auto before = open_exchange();
  // The credit of 3000 leaves 2000 of the shirts unpaid.
  const Answer refused = call("complete_exchange", {{"session", session_json(manager)},
                                                    {"cart", cart_of("item-shirt", 2)},
                                                    {"tenders", json::array()},
                                                    {"approvals", json::array()}});
  ASSERT_FALSE(refused.ok);
  // An object is an error of the core; a fault in the arguments would be a string and would mean
  // the payment was never looked at.
  EXPECT_TRUE(refused.value.is_object()) << refused.value;
  EXPECT_EQ(open_exchange(), before);
  // No return is recorded either: the return and the new sale are stored together or not at all.
  EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "0");
}

TEST_F(ExchangeCommands, RefundingPaysTheCreditBackByTheExchangesMethod) {
  ASSERT_TRUE(start(kCaps, "caps", manager).ok);
  const Answer refunded =
      call("refund_open_exchange", {{"session", session_json(manager)}, {"refundReference", "QK7ABCDEF1"}});
  ASSERT_TRUE(refunded.ok) << refunded.value;
  const std::string uuid = refunded.value.at("return_uuid").get<std::string>();
  const std::string number = refunded.value.at("receipt_number").get<std::string>();
  EXPECT_EQ(refunded.text, R"({"return_uuid":")" + uuid + R"(","receipt_number":")" + number +
                               R"(","refund_cents":3000,"refund_method":"mpesa","print_job_uuid":null})");
  // `row` joins the columns with a bar, so the method and the reference are checked in one text.
  EXPECT_EQ(row("SELECT refund_method, refund_reference FROM sale_returns WHERE uuid = '" + uuid + "'"),
            "mpesa|QK7ABCDEF1");
  EXPECT_FALSE(open_exchange().has_value());
}

TEST_F(ExchangeCommands, ARefundReferenceAbsentOrNullIsNoneAndANumberIsRefused) {
  const json without{{"session", session_json(manager)}};
  json with_null = without;
  with_null["refundReference"] = nullptr;
  struct Case {
    const char* sale;
    const char* line;
    json args;
  } cases[] = {{kShirts, "shirts", without}, {kCaps, "caps", with_null}};
  // Each case takes a sale of its own, as a refund uses up both pieces of the line it returns.
  for (const Case& c : cases) {
    ASSERT_TRUE(start(c.sale, c.line, manager).ok);
    const Answer refunded = call("refund_open_exchange", c.args);
    ASSERT_TRUE(refunded.ok) << refunded.value;
    EXPECT_EQ(row("SELECT refund_reference IS NULL FROM sale_returns WHERE uuid = '" +
                  refunded.value.at("return_uuid").get<std::string>() + "'"),
              "1");
  }

  {
    // Both prepared sales are returned by now, so a third is stored. The block closes the
    // connection before the next command runs.
    auto conn = connection();
    returns_data::store(conn, returns_data::sale("0192f0a0-0000-7000-8000-00000000c303", "NRB1-000303",
                                                 {Line{.uuid = "shirts-2", .name = "Shirt", .quantity = 2000,
                                                       .net_cents = 5000}},
                                                 {Payment{M::Cash, 5000}}));
  }
  ASSERT_TRUE(start("0192f0a0-0000-7000-8000-00000000c303", "shirts-2", manager).ok);
  json number = without;
  // A number is not turned into text; the refusal leaves the credit waiting in the open exchange.
  number["refundReference"] = 12345;
  const Answer refused = call("refund_open_exchange", number);
  ASSERT_FALSE(refused.ok);
  ASSERT_TRUE(refused.value.is_string()) << refused.value;
  EXPECT_TRUE(refused.value.get<std::string>().starts_with(
      "invalid args `refundReference` for command `refund_open_exchange`"));
  EXPECT_TRUE(open_exchange().has_value());
}

TEST_F(ExchangeCommands, WithNoOpenExchangeThereIsNothingToFinish) {
  // Complete and exactly paid, one cap for 1500 in cash, so the absent exchange is the only ground
  // for refusal.
  const json complete{{"session", session_json(manager)},
                      {"cart", cart_of("item-cap", 1)},
                      {"tenders", json::array({cash(1500)})},
                      {"approvals", json::array()}};
  const json refund{{"session", session_json(manager)}};
  EXPECT_EQ(call("complete_exchange", complete).code(), "no_open_exchange");
  EXPECT_EQ(call("refund_open_exchange", refund).code(), "no_open_exchange");
}

TEST_F(ExchangeCommands, ARevokedTillStartsOnlyExchangesPaidBackInCash) {
  {
    auto conn = connection();
    returns_data::revoke_device(conn);
  }
  // The caps were paid by M-Pesa, so their credit would not go back in cash even though the input
  // asks for it.
  EXPECT_EQ(start(kCaps, "caps", manager).code(), "revoked_cash_only");
  // This also shows that the refused start left no exchange open.
  EXPECT_TRUE(start(kShirts, "shirts", manager).ok);
}

}  // namespace
}  // namespace exchange_commands_test
