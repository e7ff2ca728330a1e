// The return commands through the dispatcher: finding the sale, previewing and recording a return, and
// how their "input" is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/commands/returns_data.hpp"

namespace return_commands_test {
namespace {

using nlohmann::json;
using returns_data::Answer;
using returns_data::Line;
using returns_data::Payment;
using M = pricing::PaymentMethod;

// The completed sale that input_of names unless told otherwise. It can be looked up by this uuid
// as well as by its receipt number.
constexpr const char* kSale = "0192f0a0-0000-7000-8000-00000000c101";
constexpr const char* kVoidedSale = "0192f0a0-0000-7000-8000-00000000c102";

// Two bottles of soda with their deposit line and two kilos of rice; `tag` tells the lines of one sale
// from another's.
std::vector<Line> soda_and_rice(const std::string& tag = "") {
  // Quantities are in thousandths, so 2000 is two bottles or two kilos. The net amounts add up to
  // 200 + 100 + 400 = 700, the sum the payments in these tests cover. Tests pick lines by
  // position: soda is 0, its deposit 1 and rice 2.
  return {Line{.uuid = "soda" + tag, .name = "Soda 500ml", .quantity = 2000, .net_cents = 200},
          Line{.uuid = "soda-deposit" + tag, .name = "Bottle deposit", .quantity = 2000, .net_cents = 100,
               .deposit_for_line_uuid = "soda" + tag},
          Line{.uuid = "rice" + tag, .name = "Rice", .quantity = 2000, .net_cents = 400, .per_unit = "kg"}};
}

// The arguments are json rather than strings so that a test can put a null or a value of the wrong
// type in their place. No refund_reference is written; tests that need one add it afterwards.
json input_of(json lines, json reason = "Damaged", json method = "cash", const char* sale = kSale) {
  return json{{"sale_uuid", sale}, {"lines", std::move(lines)}, {"reason", std::move(reason)},
              {"refund_method", std::move(method)}};
}

// The quantity goes in as given, be it a number, a text or true, because how it is read is what
// several tests are about.
json line_of(const char* uuid, json quantity, bool restock = true) {
  return json{{"line_uuid", uuid}, {"quantity", std::move(quantity)}, {"restock", restock}};
}

class ReturnCommands : public returns_data::ReturnsTill {
 protected:
  // The base class goes first: it opens the shift these sales belong to and adds the staff member
  // who sold them.
  void SetUp() override {
    ReturnsTill::SetUp();
    auto conn = connection();
    returns_data::store(conn, returns_data::sale(kSale, "NRB1-000101", soda_and_rice(), {Payment{M::Cash, 700}}));
    SaleRecord voided = returns_data::sale(kVoidedSale, "NRB1-000102", soda_and_rice("-v"), {Payment{M::Cash, 700}});
    // sale() always builds a completed sale, so the status is changed before storing. The "-v" tag
    // gives this sale line uuids of its own, such as rice-v.
    voided.header.status = SaleStatus::Voided;
    returns_data::store(conn, voided);
    // This receipt goes into recent_receipts and not into the till's own sales, which makes it the
    // case of a sale made elsewhere.
    returns_data::store_other_receipt(conn, "0192f0a0-0000-7000-8000-00000000c1ff", "MSA-000007");
  }
};

// The text is compared whole, which fixes the order of the keys and the formats: quantities are
// texts with three decimals, amounts are whole cents and tenders are pairs of method and amount.
TEST_F(ReturnCommands, FindsTheSaleByItsReceiptNumberWithSpacesAround) {
  const Answer found = call("find_sale_for_return", {{"receiptNumberOrUuid", "  NRB1-000101 "}});
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.text,
            R"({"sale_uuid":"0192f0a0-0000-7000-8000-00000000c101","receipt_number":"NRB1-000101",)"
            R"("sold_at":1700000000000,"customer_uuid":null,"total_cents":700,"tenders":[["cash",700]],"lines":[)"
            R"({"line_uuid":"soda","name":"Soda 500ml","quantity_sold":"2.000","quantity_returned":"0.000",)"
            R"("quantity_returnable":"2.000","net_cents":200,"refunded_cents":0,"discount_returned_cents":0,)"
            R"("tracks_stock":true,"deposit_for_line_uuid":null},)"
            R"({"line_uuid":"soda-deposit","name":"Bottle deposit","quantity_sold":"2.000","quantity_returned":"0.000",)"
            R"("quantity_returnable":"2.000","net_cents":100,"refunded_cents":0,"discount_returned_cents":0,)"
            R"("tracks_stock":true,"deposit_for_line_uuid":"soda"},)"
            R"({"line_uuid":"rice","name":"Rice","quantity_sold":"2.000","quantity_returned":"0.000",)"
            R"("quantity_returnable":"2.000","net_cents":400,"refunded_cents":0,"discount_returned_cents":0,)"
            R"("tracks_stock":true,"deposit_for_line_uuid":null}],"sold_on_this_till":true,"voided":false})");
}

// An empty text is an ordinary "not found" and not an argument error. Spaces are trimmed for
// another till's receipt too, and a voided sale is still found, with the flag telling the caller
// so.
TEST_F(ReturnCommands, FindAnswersWhereTheSaleWasFoundOrThatItWasNot) {
  struct Case {
    const char* text;
    const char* code;  // "ok" when found
    bool sold_on_this_till;
    bool voided;
  } cases[] = {
      {"", "sale_not_found", false, false},
      {"NRB1-999999", "sale_not_found", false, false},
      {" MSA-000007 ", "ok", false, false},
      {"NRB1-000102", "ok", true, true},
      {kSale, "ok", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Answer found = call("find_sale_for_return", {{"receiptNumberOrUuid", c.text}});
    EXPECT_EQ(found.code(), c.code) << found.value;
    // A refusal has neither of the two flags, and at() would throw on the missing key.
    if (!found.ok) continue;
    EXPECT_EQ(found.value.at("sold_on_this_till"), c.sold_on_this_till);
    EXPECT_EQ(found.value.at("voided"), c.voided);
  }
}

// Whole numbers, fractions, texts with spaces around them and a text without its leading zero all
// come back in the one form with three decimals.
TEST_F(ReturnCommands, QuantitiesAsNumbersOrTextsReadAlike) {
  struct Case {
    const char* line;
    json quantity;
    const char* previewed;
  } cases[] = {
      {"soda", 2, "2.000"},      {"soda", "2", "2.000"},    {"soda", " 2.000 ", "2.000"},
      {"rice", 0.5, "0.500"},    {"rice", "0.500", "0.500"}, {"rice", ".5", "0.500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quantity.dump());
    const Answer preview = call("preview_return", {{"input", input_of(json::array({line_of(c.line, c.quantity)}))}});
    ASSERT_TRUE(preview.ok) << preview.value;
    // The line asked for comes first in the answer. For soda the deposit line follows it, so
    // position 0 holds in both kinds of case.
    EXPECT_EQ(preview.value.at("lines").at(0).at("line_uuid"), c.line);
    EXPECT_EQ(preview.value.at("lines").at(0).at("quantity"), c.previewed);
  }
}

// One bottle of two takes back half of its 200 and half of the deposit's 100: 100 + 50 = 150. The
// input names the soda alone; the deposit line is added through its link to the soda line.
TEST_F(ReturnCommands, PreviewPricesTheReturnWithTheDepositOfTheBottles) {
  const Answer preview = call("preview_return", {{"input", input_of(json::array({line_of("soda", 1)}))}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.text,
            R"({"refund_cents":150,"original_method":"cash","lines":[{"line_uuid":"soda","quantity":"1.000",)"
            R"("refund_cents":100},{"line_uuid":"soda-deposit","quantity":"1.000","refund_cents":50}]})");
}

// With several payments the order and the size don't settle it: 400 by mpesa and then 300 in cash
// answers "cash". Card with mpesa answers "card", and MpesaStk is reported as "mpesa". The input
// asks for cash each time, so original_method can't be an echo of it.
TEST_F(ReturnCommands, PreviewNamesTheWayTheSaleWasFirstPaid) {
  struct Case {
    const char* uuid;
    std::vector<Payment> payments;
    const char* method;
  } cases[] = {
      {"0192f0a0-0000-7000-8000-00000000c201", {{M::Mpesa, 700}}, "mpesa"},
      {"0192f0a0-0000-7000-8000-00000000c202", {{M::Credit, 700}}, "credit"},
      {"0192f0a0-0000-7000-8000-00000000c203", {{M::Mpesa, 400}, {M::Cash, 300}}, "cash"},
      {"0192f0a0-0000-7000-8000-00000000c204", {{M::Card, 400}, {M::Mpesa, 300}}, "card"},
      {"0192f0a0-0000-7000-8000-00000000c205", {{M::MpesaStk, 700}}, "mpesa"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    {
      auto conn = connection();
      // Counted up before use, so the first case gets receipt NRB1-000201 and line rice1. The
      // number keeps line uuids and receipt numbers apart, as all five sales go into one store.
      ++n;
      returns_data::store(conn, returns_data::sale(c.uuid, "NRB1-00020" + std::to_string(n),
                                                   soda_and_rice(std::to_string(n)), c.payments));
    }
    // A named string, because line_of takes a plain pointer and the text has to live until it has
    // been copied into the json.
    const std::string rice = "rice" + std::to_string(n);
    const Answer preview = call(
        "preview_return", {{"input", input_of(json::array({line_of(rice.c_str(), "1")}), "Damaged", "cash", c.uuid)}});
    ASSERT_TRUE(preview.ok) << preview.value;
    EXPECT_EQ(preview.value.at("original_method"), c.method);
  }
}

// With several faults the first missing field is the one named: without sale and reason it is
// sale_uuid. A number is accepted as a quantity but not as a reference, and method names must
// match in case.
TEST_F(ReturnCommands, AnInputThatDoesNotReadIsRefusedBeforeTheCore) {
  struct Case {
    const char* name;
    json input;
    const char* says;
  } cases[] = {
      {"quantity true", input_of(json::array({line_of("soda", true)})),
       "quantity must be a string or number, got true"},
      {"method with a capital", input_of(json::array({line_of("soda", 1)}), "Damaged", "Cash"),
       "unknown variant `Cash`"},
      {"null reason", input_of(json::array({line_of("soda", 1)}), nullptr), "invalid type: null"},
      {"reference a number", [] {
         // Built by a lambda called on the spot, since input_of has no parameter for the
         // reference.
         json i = input_of(json::array({line_of("soda", 1)}));
         i["refund_reference"] = 5;
         return i;
       }(),
       "invalid type: integer `5`"},
      {"no reason and no sale", json{{"lines", json::array()}, {"refund_method", "cash"}}, "missing field `sale_uuid`"},
      {"no reason", [] {
         json i = input_of(json::array());
         i.erase("reason");
         return i;
       }(),
       "missing field `reason`"},
      {"a line without restock", input_of(json::array({json{{"line_uuid", "soda"}, {"quantity", 1}}})),
       "missing field `restock`"},
      {"not an object", json("soda"), "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both commands must read the input alike, and the message carries the name of the command
    // that was called.
    for (const char* command : {"preview_return", "record_return"}) {
      const Answer refused = call(command, {{"session", session_json(manager)}, {"input", c.input}});
      ASSERT_FALSE(refused.ok);
      // An argument error is a plain text while the core refuses with an object that has a code,
      // so this shows that the input was stopped at reading.
      ASSERT_TRUE(refused.value.is_string()) << refused.value;
      const std::string text = refused.value.get<std::string>();
      EXPECT_TRUE(text.starts_with(std::string("invalid args `input` for command `") + command + "`")) << text;
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
  // Half of the calls above were record_return with a manager who may record, so the empty table
  // shows that none of them got through.
  EXPECT_EQ(row("SELECT count(*) FROM sale_returns"), "0");
}

// Unknown keys are ignored in the input itself and inside a line, and a null reference counts as
// none given.
TEST_F(ReturnCommands, OptionalAndUnknownKeysOfTheInputAreLeftAlone) {
  json extra = input_of(json::array({json{{"line_uuid", "rice"}, {"quantity", "1"}, {"restock", true}, {"why", 1}}}));
  extra["till_note"] = {{"any", "thing"}};
  json with_null_reference = input_of(json::array({line_of("rice", "1")}));
  with_null_reference["refund_reference"] = nullptr;
  // The input may also be an array of its values in field order: sale, lines, reason, refund
  // method, reference. Moving a field would change what such an array means.
  json as_values = json::array({kSale, json::array({line_of("rice", "1")}), "Damaged", "cash", nullptr});
  for (const json& input : {extra, with_null_reference, as_values}) {
    SCOPED_TRACE(input.dump());
    const Answer preview = call("preview_return", {{"input", input}});
    ASSERT_TRUE(preview.ok) << preview.value;
    // One kilo of the two that cost 400 gives 200 for each way of writing the input.
    EXPECT_EQ(preview.value.at("refund_cents"), 200);
  }
}

// An empty reason is a valid text, unlike null, so it passes the reading and can be previewed.
// Recording is what asks for words, and it refuses with a code of the core rather than an argument
// error.
TEST_F(ReturnCommands, AnEmptyReasonPreviewsButIsNotRecorded) {
  const json input = input_of(json::array({line_of("rice", "1")}), "");
  const Answer preview = call("preview_return", {{"input", input}});
  EXPECT_TRUE(preview.ok) << preview.value;
  const Answer recorded = call("record_return", {{"session", session_json(manager)}, {"input", input}});
  EXPECT_EQ(recorded.code(), "reason_required");
}

// An empty list reads without error, and the refusal comes from the core. It has no line to point
// at, so line_uuid is an empty text rather than a missing key.
TEST_F(ReturnCommands, NoLinesReadButRecordingNamesNoLine) {
  const json input = input_of(json::array());
  const Answer recorded = call("record_return", {{"session", session_json(manager)}, {"input", input}});
  EXPECT_EQ(recorded.code(), "return_line_unknown");
  EXPECT_EQ(recorded.value.at("detail").at("line_uuid"), "");
}

// The cashier lacks the permission to take goods back, so a null approval has to be refused just
// like an absent one. The same cashier and input then pass with an approval, which shows that
// nothing else was in the way.
TEST_F(ReturnCommands, ApprovalAbsentOrNullIsNone) {
  const json input = input_of(json::array({line_of("rice", "1")}));
  const json without{{"session", session_json(cashier)}, {"input", input}};
  json with_null = without;
  with_null["approval"] = nullptr;
  for (const json& args : {without, with_null}) {
    const Answer refused = call("record_return", args);
    EXPECT_EQ(refused.code(), "permission_required") << args.dump();
  }
  json approved = without;
  // approve() opens the approval in the till before the command is sent. Recording uses it up,
  // hence the check below that it is no longer open.
  approved["approval"] = approval_json(approve("approval-1"));
  const Answer recorded = call("record_return", approved);
  ASSERT_TRUE(recorded.ok) << recorded.value;
  EXPECT_FALSE(approval_open("approval-1"));
}

// Both bottles come back: 200 for the soda and 100 for their deposit make 300. The uuid and
// receipt number are new each time, so they are read from the answer and put into the expected
// text.
TEST_F(ReturnCommands, RecordingAnswersTheReturn) {
  json input = input_of(json::array({line_of("soda", 2)}));
  input["refund_reference"] = "QK7ABCDEF1";
  const Answer recorded = call("record_return", {{"session", session_json(manager)}, {"input", input}});
  ASSERT_TRUE(recorded.ok) << recorded.value;
  const std::string uuid = recorded.value.at("return_uuid").get<std::string>();
  const std::string number = recorded.value.at("receipt_number").get<std::string>();
  EXPECT_EQ(recorded.text, R"({"return_uuid":")" + uuid + R"(","receipt_number":")" + number +
                               R"(","refund_cents":300,"refund_method":"cash","print_job_uuid":null})");
  // The answer doesn't repeat the reference, so it is checked in the stored row, whose columns
  // row() joins with "|".
  EXPECT_EQ(row("SELECT original_sale_uuid, refund_cents, refund_reference FROM sale_returns WHERE uuid = '" + uuid +
                "'"),
            std::string(kSale) + "|300|QK7ABCDEF1");

  // Looking the sale up again shows that the recorded return counts against it: no soda is left to
  // take back, and the deposit line is used up too although the input never named it.
  const Answer again = call("find_sale_for_return", {{"receiptNumberOrUuid", kSale}});
  ASSERT_TRUE(again.ok) << again.value;
  EXPECT_EQ(again.value.at("lines").at(0).at("quantity_returnable"), "0.000");
  EXPECT_EQ(again.value.at("lines").at(1).at("quantity_returned"), "2.000");
}

// The manager, the reason and the line rice-v are all in order for this sale, so its voided status
// is what the refusal rests on.
TEST_F(ReturnCommands, AVoidedSaleIsFoundButNotTakenBack) {
  const Answer recorded = call("record_return", {{"session", session_json(manager)},
                                                 {"input", input_of(json::array({line_of("rice-v", "1")}), "Damaged",
                                                                    "cash", kVoidedSale)}});
  EXPECT_EQ(recorded.code(), "sale_already_voided");
}

}  // namespace
}  // namespace return_commands_test
