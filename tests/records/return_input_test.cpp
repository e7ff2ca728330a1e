/*
 * Pins how a return is read from JSON text and written back: accepted shapes, the wording and
 * position of each refusal, and the exact output. Reading goes straight through a json::Reader
 * without a parsed tree in between, so errors carry a line and column and a repeated known key is
 * refused. ReturnInput reads its lines through the same rules that ReturnLineInput applies to a
 * list on its own. Both consume just their own value, which lets them work inside a larger text;
 * the read helper adds the check that nothing follows.
 */
#include "records/return_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace return_input_test {

namespace {

using pricing::PaymentMethod;
using pricing::Quantity;

// The tail shared by the unknown variant messages. The order of the names is part of the message,
// so a method added or moved changes this text too.
constexpr std::string_view all_methods =
    "expected one of `cash`, `mpesa`, `card`, `bank_transfer`, `other`, `credit`, `account`, `voucher`, "
    "`mpesa_stk`, `mixed`, `deposit`";

// Quantities are counted in thousandths, so 2000 stands for "2.000" and 250 for "0.25".
ReturnLineInput line(std::string uuid, std::int64_t thousandths, bool restock) {
  return {std::move(uuid), Quantity{thousandths}, restock};
}

// The defaults are the values most cases share, so a case spells out only what it is about. The
// sale is fixed as "s1", which the JSON of a matching case has to carry.
ReturnInput input(std::vector<ReturnLineInput> lines, std::string reason = "damaged",
                  PaymentMethod method = PaymentMethod::Cash, std::optional<std::string> reference = std::nullopt) {
  return {"s1", std::move(lines), std::move(reason), method, std::move(reference)};
}

// A whole text holding one return.
std::expected<ReturnInput, json::Error> read(std::string_view text) {
  json::Reader reader(text);
  auto got = ReturnInput::from_json(reader);
  // The end of the text is checked only after a successful read, so that a failure inside the
  // return keeps its own message and position. Without finish the ` x` after the closing brace
  // would pass unnoticed, since from_json stops at the end of its value.
  if (got)
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
  return got;
}

// Unknown keys may even repeat, as `shown` does, while a repeated known key is refused. The refund
// method is either a text or a map with that text as its single key, holding null or an empty map.
// The object form may omit the reference, but the array form needs all five values, with null for
// none.
TEST(ReturnInput, ReadsObjectsAndArraysWhateverTheKeyOrder) {
  const struct {
    std::string_view json;
    ReturnInput want;
  } cases[] = {
      {R"({"sale_uuid":"s1","lines":[{"line_uuid":"l1","quantity":"2.000","restock":true}],"reason":"damaged","refund_method":"cash"})",
       input({line("l1", 2000, true)})},
      {R"( {"refund_reference":null,"refund_method":"cash","reason":"damaged","lines":[],"sale_uuid":"s1"})",
       input({})},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"mpesa","refund_reference":"QX12"})",
       input({}, "", PaymentMethod::Mpesa, "QX12")},
      // Keys the record does not list, such as the screen's own, are skipped whatever they hold.
      {R"({"sale_uuid":"s1","shown":{"rows":[1,{"a":null}]},"lines":[],"reason":"damaged","refund_method":"cash","shown":2})",
       input({})},
      {R"({"sale_uuid":"s1","lines":[],"reason":"damaged","refund_method":{"mpesa_stk":null}})",
       input({}, "damaged", PaymentMethod::MpesaStk)},
      {R"({"sale_uuid":"s1","lines":[],"reason":"damaged","refund_method":{"deposit":{}}})",
       input({}, "damaged", PaymentMethod::Deposit)},
      {R"(["s1",[["l1",1,false]],"damaged","cash",null])", input({line("l1", 1000, false)})},
      {R"(["s1",[],"damaged","voucher","V-9"])", input({}, "damaged", PaymentMethod::Voucher, "V-9")},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(ReturnInput, ReadsEveryRefundMethodByItsText) {
  for (std::string_view text : {"cash", "mpesa", "card", "bank_transfer", "other", "credit", "account", "voucher",
                                "mpesa_stk", "mixed", "deposit"}) {
    // The text is pasted between quotes without escaping, which works because the names consist of
    // lower-case letters and underscores.
    const std::string json =
        R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":")" + std::string(text) + "\"}";
    auto got = read(json);
    ASSERT_TRUE(got.has_value()) << json << ": " << got.error().message;
    // The result of parse is dereferenced directly, so the list above may hold only names that
    // parse accepts.
    EXPECT_EQ(got->refund_method, *PaymentMethod::parse(text)) << json;
  }
}

TEST(ReturnInput, ReadsLinesAsObjectsOrArraysWithTheLenientQuantityRule) {
  const struct {
    std::string_view json;
    std::vector<ReturnLineInput> want;
  } cases[] = {
      {"[]", {}},
      {R"([{"line_uuid":"l1","quantity":"1.000","restock":true}])", {line("l1", 1000, true)}},
      {R"([{"restock":true,"quantity":1,"line_uuid":"l1"}])", {line("l1", 1000, true)}},
      {R"([{"line_uuid":"l1","quantity":1.5,"restock":false,"note":{"x":[1,2]}}])", {line("l1", 1500, false)}},
      {R"([{"line_uuid":"l1","quantity":"1.0005","restock":false}])", {line("l1", 1001, false)}},
      // The identifier is taken as it stands.
      {R"([["not a uuid","0.25",true],{"line_uuid":"l2","quantity":"3","restock":false}])",
       {line("not a uuid", 250, true), line("l2", 3000, false)}},
  };
  for (const auto& c : cases) {
    json::Reader reader(c.json);
    auto got = ReturnLineInput::from_json(reader);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

// Columns count from 1. A missing field is noticed at the closing brace, so
// `{"refund_method":"cash"}` fails at column 24, its last character, and names `sale_uuid`, the
// first absent field in declared order. A repeated key is reported at the colon after it, column
// 37 for the second `lines`.
TEST(ReturnInput, RefusesBadInputsWithPositionedMessages) {
  const struct {
    std::string_view json;
    // Two rows join their text at run time, so the table has to own its messages; a view of such a
    // temporary string would dangle.
    std::string message;
  } cases[] = {
      {R"({"sale_uuid":"s1","lines":[],"refund_method":"cash"})", "missing field `reason` at line 1 column 52"},
      {R"({"refund_method":"cash"})", "missing field `sale_uuid` at line 1 column 24"},
      {R"({"sale_uuid":"s1","lines":[],"lines":[],"reason":"","refund_method":"cash"})",
       "duplicate field `lines` at line 1 column 37"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"MPESA"})",
       "unknown variant `MPESA`, " + std::string(all_methods) + " at line 1 column 64"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"M-Pesa"})",
       "unknown variant `M-Pesa`, " + std::string(all_methods) + " at line 1 column 65"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":1})",
       "invalid type: integer `1`, expected string or map at line 1 column 58"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":{"cash":null,"card":null}})",
       "invalid value: map, expected map with a single key at line 1 column 77"},
      {R"({"sale_uuid":5,"lines":[],"reason":"","refund_method":"cash"})",
       "invalid type: integer `5`, expected a string at line 1 column 14"},
      {R"({"sale_uuid":"s1","lines":null,"reason":"","refund_method":"cash"})",
       "invalid type: null, expected a sequence at line 1 column 30"},
      {R"({"sale_uuid":"s1","lines":[],"reason":null,"refund_method":"cash"})",
       "invalid type: null, expected a string at line 1 column 42"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"cash","refund_reference":7})",
       "invalid type: integer `7`, expected a string at line 1 column 84"},
      {R"(["s1",[],"","cash"])", "invalid length 4, expected struct ReturnInput with 5 elements at line 1 column 19"},
      {R"(["s1",[],"","cash",null,1])", "invalid length 6, expected 5 elements in sequence at line 1 column 26"},
      {R"("s1")", "invalid type: string \"s1\", expected struct ReturnInput at line 1 column 4"},
      {R"({"sale_uuid":"s1",})", "trailing comma at line 1 column 19"},
      {R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"cash"} x)",
       "trailing characters at line 1 column 66"},
  };
  for (const auto& c : cases) {
    auto got = read(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

// A surplus value is worded differently here than for the return itself: `["l1","1",true,"x"]`
// fails as trailing characters at the comma after the third value, while a sixth value in the
// return's array is an invalid length.
TEST(ReturnInput, OneBadLineRefusesTheWholeInput) {
  const struct {
    std::string_view lines;
    std::string message;
  } cases[] = {
      {R"([{"line_uuid":"l1","quantity":"1"}])", "missing field `restock` at line 1 column 34"},
      {R"([{"restock":true}])", "missing field `line_uuid` at line 1 column 17"},
      {R"([{"line_uuid":"l1","quantity":"1","restock":null}])", "invalid type: null, expected a boolean at line 1 column 48"},
      {R"([{"line_uuid":"l1","quantity":"1","restock":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 45"},
      {R"([{"line_uuid":"l1","quantity":true,"restock":true}])",
       "quantity must be a string or number, got true at line 1 column 34"},
      {R"([{"line_uuid":"l1","quantity":{"v":1},"restock":true}])",
       "quantity must be a string or number, got {\"v\":1} at line 1 column 37"},
      {R"([{"line_uuid":"l1","quantity":"two","restock":true}])", "not a number: two at line 1 column 35"},
      {R"([{"line_uuid":null,"quantity":"1","restock":true}])", "invalid type: null, expected a string at line 1 column 18"},
      {R"([{"line_uuid":"l1","quantity":"1","restock":true,"restock":false}])",
       "duplicate field `restock` at line 1 column 59"},
      {R"([["l1","1"]])", "invalid length 2, expected struct ReturnLineInput with 3 elements at line 1 column 11"},
      {R"([["l1","1",true,"x"]])", "trailing characters at line 1 column 16"},
      {R"(["l1"])", "invalid type: string \"l1\", expected struct ReturnLineInput at line 1 column 5"},
      {R"({"line_uuid":"l1"})", "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    // The lines come last, after the other required keys, so the failure can only stem from them.
    // The text before them is 61 characters long, which is why the columns of the two reads
    // differ.
    const std::string json = R"({"sale_uuid":"s1","reason":"","refund_method":"cash","lines":)" + std::string(c.lines) + "}";
    auto got = read(json);
    ASSERT_FALSE(got.has_value()) << json;
    // The same failure as the lines alone give, at the place inside the whole text.
    json::Reader reader(c.lines);
    auto lines = ReturnLineInput::from_json(reader);
    ASSERT_FALSE(lines.has_value()) << c.lines;
    EXPECT_EQ(lines.error().message, c.message) << c.lines;
    // Both messages are cut at the last " at line", so only the wording is compared; the exact
    // position is checked on the lines alone, just above.
    EXPECT_EQ(got.error().message.substr(0, got.error().message.rfind(" at line")),
              c.message.substr(0, c.message.rfind(" at line")))
        << json;
  }
}

// The helper read cannot be used here, since it demands the end of the text after the return and
// the draft goes on with `started_at`.
TEST(ReturnInput, ReadsInPlaceInsideTheStoredDraft) {
  constexpr std::string_view draft =
      R"({"exchange_uuid":"x1","input":{"sale_uuid":"s1","lines":[["l1","2",true]],"reason":"size","refund_method":"cash"},"started_at":5})";
  json::Reader reader(draft);
  // The steps build on each other: a key has to be read before its value, and the value consumed
  // or skipped before the next key. ASSERT stops at the first step that fails, as the later ones
  // would read from the wrong place.
  ASSERT_TRUE(reader.begin_object("a map").has_value());
  ASSERT_EQ(*reader.next_key(), "exchange_uuid");
  ASSERT_TRUE(reader.skip_value().has_value());
  ASSERT_EQ(*reader.next_key(), "input");
  auto got = ReturnInput::from_json(reader);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, input({line("l1", 2000, true)}, "size"));
  // The reader stands after the input, at the draft's next key.
  EXPECT_EQ(*reader.next_key(), "started_at");
}

// The keys follow the declared order and are not sorted, unlike those CartRedemption writes.
// Quantities become strings padded to three decimals, 1500 as "1.500" and 1000 as "1.000", and a
// missing reference is written as null.
TEST(ReturnInput, WritesKeysInDeclaredOrderWithThreeDecimalQuantities) {
  const ReturnInput with_reference = input({line("l1", 1500, true), line("l2", 1000, false)}, "wrong \"size\"",
                                           PaymentMethod::BankTransfer, "T-1");
  const struct {
    ReturnInput input;
    std::string_view json;
  } cases[] = {
      {with_reference,
       R"({"sale_uuid":"s1","lines":[{"line_uuid":"l1","quantity":"1.500","restock":true},{"line_uuid":"l2","quantity":"1.000","restock":false}],"reason":"wrong \"size\"","refund_method":"bank_transfer","refund_reference":"T-1"})"},
      {input({}, ""), R"({"sale_uuid":"s1","lines":[],"reason":"","refund_method":"cash","refund_reference":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.input.to_json(), c.json);
    // The expected text is read back, not the output of to_json, so the reading half is checked
    // even when the writing half fails.
    auto back = read(c.json);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.input);
  }
}

}  // namespace

}  // namespace return_input_test
