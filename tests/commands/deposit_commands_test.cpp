// The bottle deposit commands through the dispatcher, and the reader of a deposit refund's "input".
#include "commands/deposit_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/commands/returns_data.hpp"

namespace deposit_commands_test {
namespace {

using nlohmann::json;
using returns_data::Answer;

// The expected amounts in this file follow from the price of 1000 that add_items gives this item,
// so a test that is to pay it back calls add_items first.
constexpr const char* kCrate = "item-crate";  // a deposit item of 1000

// Both values are taken as json, so a case can send a quantity as text, number or boolean. No
// refund_reference key is set; a test that needs one adds it to the result.
json crates(json quantity, json method = "cash") {
  return json{{"item_uuid", kCrate}, {"quantity", std::move(quantity)}, {"refund_method", std::move(method)}};
}

// The base class brings the till, the sessions `manager` and `cashier`, and the helpers for calls
// and queries. The items are not added in a SetUp, because one test needs a till without deposit
// items.
class DepositCommands : public returns_data::ReturnsTill {
 protected:
  // The items are inserted out of their listed order on purpose: the crate comes first but has the
  // highest sort order of the active deposit items. A list in insertion order would therefore fail
  // the order test.
  void add_items() {
    auto conn = connection();
    returns_data::add_item(conn, {.uuid = kCrate, .name = "Soda crate", .price_cents = 1000, .is_deposit = true,
                                  .sort_order = 2});
    // Bottle B goes in before Bottle A with the same sort order, so that the name alone has to
    // decide between them.
    returns_data::add_item(conn, {.uuid = "item-bottle-b", .name = "Bottle B", .price_cents = 50, .is_deposit = true,
                                  .sort_order = 1});
    returns_data::add_item(conn, {.uuid = "item-bottle-a", .name = "Bottle A", .price_cents = 60, .is_deposit = true,
                                  .sort_order = 1});
    // A deposit item that is switched off: it must be missing from the list and be refused in a
    // refund.
    returns_data::add_item(conn, {.uuid = "item-old-crate", .name = "Old crate", .price_cents = 500,
                                  .is_deposit = true, .is_active = false});
    returns_data::add_item(conn, {.uuid = "item-soda", .name = "Soda", .price_cents = 80});
  }

  // Sends no approval, so `who` must hold the right to refund deposits. The manager is paid this
  // way, while the cashier is answered permission_required.
  Answer refund(const json& input, const auth::Session& who) {
    return call("refund_deposits", {{"session", session_json(who)}, {"input", input}});
  }
};

TEST_F(DepositCommands, NoDepositItemsAnswerAnEmptyList) {
  const Answer items = call("deposit_items", json::object());
  ASSERT_TRUE(items.ok) << items.value;
  // Compared as text, so that an empty result has to be written as a list and not as null.
  EXPECT_EQ(items.text, "[]");
}

TEST_F(DepositCommands, ActiveDepositItemsComeBySortOrderThenName) {
  add_items();
  const Answer items = call("deposit_items", json::object());
  ASSERT_TRUE(items.ok) << items.value;
  // The text comparison also fixes the order of the keys and the absence of further fields. Old
  // crate (inactive) and Soda (no deposit item) must not show up.
  EXPECT_EQ(items.text, R"([{"item_uuid":"item-bottle-a","name":"Bottle A","price_cents":60},)"
                        R"({"item_uuid":"item-bottle-b","name":"Bottle B","price_cents":50},)"
                        R"({"item_uuid":"item-crate","name":"Soda crate","price_cents":1000}])");
}

// The cases mark the accepted range: whole units from 1 to 1000, as text or as a number, with
// blanks around the text ignored. For example " 12 " is 12 units at 1000, which makes 12000.
TEST_F(DepositCommands, PaysBackTheItemsPriceForEachWholeUnit) {
  add_items();
  struct Case {
    json quantity;
    const char* code;  // "ok" when paid back
    // Left at 0 for a refused case, where the loop goes on before it is compared.
    std::int64_t amount_cents;
  } cases[] = {
      {"3.000", "ok", 3000},
      {3, "ok", 3000},
      {" 12 ", "ok", 12000},
      {"1000", "ok", 1'000'000},
      {"2.500", "deposit_quantity_invalid", 0},
      {"0", "deposit_quantity_invalid", 0},
      {-1, "deposit_quantity_invalid", 0},
      {"1001", "deposit_quantity_invalid", 0},
      {"1.0005", "deposit_quantity_invalid", 0},  // read as 1.001
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity.dump());
    const Answer paid = refund(crates(c.quantity), manager);
    ASSERT_EQ(paid.code(), c.code) << paid.value;
    if (!paid.ok) continue;
    // The uuid is new for every refund, so it is taken from the answer and put into the expected
    // text; the rest of the answer is then compared literally.
    const std::string uuid = paid.value.at("refund_uuid").get<std::string>();
    EXPECT_EQ(paid.text, R"({"refund_uuid":")" + uuid + R"(","amount_cents":)" + std::to_string(c.amount_cents) +
                             R"(,"refund_method":"cash","print_job_uuid":null})");
  }
  // Four cases are paid: 3000 + 3000 + 12000 + 1000000 = 1018000. The count also shows that the
  // five refused quantities left no row behind.
  EXPECT_EQ(row("SELECT count(*), sum(amount_cents) FROM deposit_refunds"), "4|1018000");
}

TEST_F(DepositCommands, PaysBackInCashOrByMpesaOnly) {
  add_items();
  struct Case {
    const char* method;
    const char* code;
    // Empty for a refused method, where no refund exists to look up.
    const char* stored;  // the method the refund is kept with
  } cases[] = {
      {"cash", "ok", "cash"},
      {"mpesa", "ok", "mpesa"},
      {"mpesa_stk", "ok", "mpesa"},
      {"card", "deposit_refund_method_invalid", ""},
      {"voucher", "deposit_refund_method_invalid", ""},
  };
  // The answer names the method as the request sent it; the refund is kept as paid.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const Answer paid = refund(crates("1", c.method), manager);
    ASSERT_EQ(paid.code(), c.code) << paid.value;
    if (!paid.ok) continue;
    EXPECT_EQ(paid.value.at("refund_method"), c.method);
    // Looked up by uuid, because the cases share one till and the table still holds the refunds of
    // the earlier ones.
    EXPECT_EQ(row("SELECT refund_method FROM deposit_refunds WHERE uuid = '" +
                  paid.value.at("refund_uuid").get<std::string>() + "'"),
              c.stored);
  }
}

TEST_F(DepositCommands, AReferenceIsKeptTrimmedAndBlankMeansNone) {
  add_items();
  struct Case {
    // A json value, since the last case has to send a real null and not a text.
    json reference;
    const char* stored;
  } cases[] = {
      {"  TKL4XQ2M9P  ", "TKL4XQ2M9P"},
      {"   ", "null"},
      {nullptr, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference.dump());
    // An M-Pesa refund without a reference is paid too: the blank and the null case must both
    // succeed.
    json input = crates("1", "mpesa");
    input["refund_reference"] = c.reference;
    const Answer paid = refund(input, manager);
    ASSERT_TRUE(paid.ok) << paid.value;
    // coalesce turns a database NULL into the text 'null'. A blank reference stored as an empty
    // string would come back as "" and fail the comparison.
    EXPECT_EQ(row("SELECT coalesce(refund_reference, 'null') FROM deposit_refunds WHERE uuid = '" +
                  paid.value.at("refund_uuid").get<std::string>() + "'"),
              c.stored);
  }
}

// The list form is read by position: item, quantity, method, reference. It needs four entries even
// when the reference is null, whereas the object form may leave the reference out and may carry
// unknown keys.
TEST_F(DepositCommands, TheInputComesAsAnObjectOrAsItsFourValues) {
  add_items();
  struct Case {
    const char* name;
    json input;
    // A part of the expected message, searched for after its fixed opening has been checked.
    const char* refused;  // nullptr when read
  } cases[] = {
      {"object without reference", crates("2"), nullptr},
      {"object with unknown keys", [] {
         json i = crates("2");
         i["note"] = {1, 2};
         return i;
       }(),
       nullptr},
      {"four values", json::array({kCrate, "2.000", "mpesa", "QK7ABCDEF1"}), nullptr},
      {"four values, no reference", json::array({kCrate, 2, "cash", nullptr}), nullptr},
      {"three values", json::array({kCrate, "2.000", "cash"}), "invalid length 3"},
      {"five values", json::array({kCrate, "2.000", "cash", nullptr, "extra"}), "invalid length"},
      {"no quantity", json{{"item_uuid", kCrate}, {"refund_method", "cash"}}, "missing field `quantity`"},
      {"no item", json{{"quantity", 2}, {"refund_method", "cash"}}, "missing field `item_uuid`"},
      {"method with a capital", crates("2", "Cash"), "unknown variant `Cash`"},
      {"quantity true", crates(true), "quantity must be a string or number, got true"},
      {"quantity not a number", crates("two"), "not a number: two"},
      {"reference a number", [] {
         json i = crates("2");
         i["refund_reference"] = 7;
         return i;
       }(),
       "invalid type: integer `7`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer paid = refund(c.input, manager);
    if (!c.refused) {
      EXPECT_TRUE(paid.ok) << paid.value;
      continue;
    }
    ASSERT_FALSE(paid.ok);
    // An input that can't be read is answered with a plain string, not with an object that has a
    // code, so the text itself is compared.
    ASSERT_TRUE(paid.value.is_string()) << paid.value;
    const std::string text = paid.value.get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `input` for command `refund_deposits`: ")) << text;
    EXPECT_NE(text.find(c.refused), std::string::npos) << text;
  }
  // The four readable inputs, two objects and two lists, are each paid once; the refused ones add
  // nothing.
  EXPECT_EQ(row("SELECT count(*) FROM deposit_refunds"), "4");
}

// Calls the reader directly, with no till behind it. The second value equals the first, so the
// refusal has to come from the repeated name and not from a conflict between values.
TEST(DepositRefundInput, AFieldGivenTwiceIsRefusedByName) {
  for (const char* field : {"item_uuid", "quantity", "refund_method", "refund_reference"}) {
    SCOPED_TRACE(field);
    json once{{"item_uuid", kCrate}, {"quantity", "1"}, {"refund_method", "cash"}, {"refund_reference", nullptr}};
    std::string text = once.dump();
    // A json object can't hold a key twice, so the repetition is made in the text: the closing
    // brace is cut off and, for quantity, `,"quantity":"1"}` is appended.
    text.pop_back();
    text += ",\"" + std::string(field) + "\":" + once.at(field).dump() + "}";
    const auto read = commands::read_deposit_refund_input(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_NE(read.error().find("duplicate field `" + std::string(field) + "`"), std::string::npos) << read.error();
  }
}

TEST_F(DepositCommands, AFieldGivenTwiceInTheCallIsRefusedAndNothingIsPaid) {
  add_items();
  // Written by hand and sent with call_text, because a json object would keep one of the two
  // quantities and hide the repetition before the command saw it.
  const std::string input = std::string(R"({"item_uuid":")") + kCrate +
                            R"(","quantity":"1","quantity":"2","refund_method":"cash"})";
  const std::string answer =
      rig.call_text("refund_deposits", R"({"input":)" + input + R"(,"session":)" + session_json(manager).dump() + "}");
  EXPECT_TRUE(answer.starts_with("error \"invalid args `input` for command `refund_deposits`: duplicate field "
                                 "`quantity`"))
      << answer;
  // Neither of the two quantities may be picked and paid.
  EXPECT_EQ(row("SELECT count(*) FROM deposit_refunds"), "0");
}

TEST_F(DepositCommands, TheTillAndTheStoreRefuseWhatTheyMust) {
  add_items();
  struct Case {
    const char* name;
    json input;
    // The revocation is never undone between cases, so the cases that need a revoked till have to
    // stay at the end of the table.
    bool revoked;
    const char* code;
  } cases[] = {
      {"an ordinary item", json{{"item_uuid", "item-soda"}, {"quantity", 1}, {"refund_method", "cash"}}, false,
       "not_a_deposit_item"},
      {"an inactive deposit item", json{{"item_uuid", "item-old-crate"}, {"quantity", 1}, {"refund_method", "cash"}},
       false, "not_a_deposit_item"},
      {"M-Pesa on a revoked till", crates(1, "mpesa"), true, "revoked_cash_only"},
      {"cash on a revoked till", crates(1, "cash"), true, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.revoked) {
      // The block ends this connection before the refund is called.
      auto conn = connection();
      returns_data::revoke_device(conn);
    }
    EXPECT_EQ(refund(c.input, manager).code(), c.code);
  }
}

TEST_F(DepositCommands, ACashierWithoutTheRightNeedsAnApprovalAbsentAndNullAlike) {
  add_items();
  // The manager pays without an approval in the tests above; here the cashier's session is what
  // makes one necessary.
  const json without{{"session", session_json(cashier)}, {"input", crates(2)}};
  json with_null = without;
  with_null["approval"] = nullptr;
  // A null approval must count as none, and not as an argument that can't be read.
  for (const json& args : {without, with_null}) EXPECT_EQ(call("refund_deposits", args).code(), "permission_required");

  json approved = without;
  // approve() sets up the approval under this uuid, and the call then carries it as an argument
  // beside the input.
  approved["approval"] = approval_json(approve("approval-1"));
  const Answer paid = call("refund_deposits", approved);
  ASSERT_TRUE(paid.ok) << paid.value;
  // The refund uses the approval up, so it can't serve for a second one.
  EXPECT_FALSE(approval_open("approval-1"));
  // The refund keeps the manager who approved it, although the session is the cashier's.
  EXPECT_EQ(row("SELECT approved_by_staff_uuid FROM deposit_refunds"), "manager-1");
}

}  // namespace
}  // namespace deposit_commands_test
