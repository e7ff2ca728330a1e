// Every reader names a record the same way in its messages; the names and numbers of keys are pinned
// here in one place, so a renamed table shows up at once.
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "records/birthday_treat.hpp"
#include "records/blocks.hpp"
#include "records/cart.hpp"
#include "records/cash_count.hpp"
#include "records/json_reader.hpp"
#include "records/kitchen_tickets.hpp"
#include "records/loyalty_rule.hpp"
#include "records/packages.hpp"
#include "records/redemptions.hpp"
#include "records/return_input.hpp"
#include "records/sale_line.hpp"
#include "records/sale_record.hpp"
#include "records/scale_protocol.hpp"

namespace {

using Json = nlohmann::json;

// The message of a failed read, without the place a text reader adds.
template <class T>
std::string message_of(const std::expected<T, json::Error>& got) {
  // A successful read yields a text that no row expects, so a reader that starts to accept the
  // input shows up as an ordinary mismatch. It also keeps error() from being called on an expected
  // that holds a value, which would be undefined.
  if (got) return "read without error";
  const std::string& message = got.error().message;
  return message.substr(0, message.find(" at line "));
}

// Json::parse throws on malformed text, so the text passed here has to be well formed; the refusal
// under test must come from Block and not from the parser.
std::string block_message(std::string_view json) { return message_of(Block::from_json(Json::parse(json))); }

// A reader that reads in place inside a larger text.
template <class Read>
std::string message_in_place(std::string_view json, Read read) {
  // The reader is a named local because the callables take it by non-const reference and move it
  // forward. The message is returned as a string of its own, so nothing refers to the reader
  // afterwards.
  json::Reader reader(json);
  return message_of(read(reader));
}

// The nesting of the input follows the reader: one that reads a single record gets `[]`, one that
// reads a list gets `[[]]`, so that the empty array is an element and not a list without records.
// A tagged variant gets its tag alone, and the tag is not counted: `["barcode"]` has length 0
// against the 2 elements of Block::Barcode.
TEST(RecordNames, ShortArraysNameTheRecordAndItsNumberOfKeys) {
  const struct {
    std::string_view name;
    // The noun is part of the pinned text because the message turns singular for one key: `1
    // element` for Block::Cut, `2 elements` for Block::Qr.
    std::string_view keys;
    // The readers differ in argument and result type, so each read is wrapped to give the rows one
    // common type. Nothing is read until the loop calls it.
    std::function<std::string()> read_empty;
  } cases[] = {
      {"struct AgeCheck", "2 elements", [] { return message_of(AgeCheck::from_json(Json::array())); }},
      {"struct Bitmap", "3 elements", [] { return message_in_place("[]", Bitmap::from_json); }},
      {"struct Cart", "10 elements", [] { return message_of(Cart::from_json(Json::array())); }},
      {"struct CartBirthdayTreat", "5 elements",
       [] { return message_of(CartBirthdayTreat::from_json(Json::array())); }},
      {"struct CartLine", "17 elements", [] { return message_of(CartLine::from_json(Json::parse("[[]]"))); }},
      {"struct CashCount", "3 elements", [] { return message_of(CashCount::from_json("[]")); }},
      {"struct ContinuousFormat", "15 elements",
       [] { return message_of(ContinuousFormat::from_json(Json::array())); }},
      {"struct HubTicket", "29 elements", [] { return message_of(HubTicket::from_json(Json::array())); }},
      {"struct HubTicketLine", "9 elements", [] { return message_of(HubTicketLine::from_json_text("[[]]")); }},
      {"struct LoyaltyRule", "9 elements", [] { return message_of(LoyaltyRule::from_json(Json::parse("[[]]"))); }},
      {"struct PackageItem", "5 elements", [] { return message_of(PackageItem::from_json_text("[[]]")); }},
      {"struct ReturnInput", "5 elements",
       [] { return message_in_place("[]", [](json::Reader& r) { return ReturnInput::from_json(r); }); }},
      {"struct ReturnLineInput", "3 elements",
       [] { return message_in_place("[[]]", [](json::Reader& r) { return ReturnLineInput::from_json(r); }); }},
      {"struct SaleHeader", "36 elements", [] { return message_of(SaleHeader::from_json(Json::array())); }},
      {"struct SaleLineRow", "43 elements", [] { return message_of(SaleLineRow::from_json(Json::parse("[[]]"))); }},
      {"struct SalePaymentRow", "13 elements",
       [] { return message_of(SalePaymentRow::from_json(Json::parse("[[]]"))); }},
      {"struct SalePromotionRow", "6 elements",
       [] { return message_of(SalePromotionRow::from_json(Json::parse("[[]]"))); }},
      {"struct SaleRecord", "5 elements", [] { return message_of(SaleRecord::from_json(Json::array())); }},
      {"struct SaleRedemptionRow", "10 elements",
       [] { return message_of(SaleRedemptionRow::from_json(Json::parse("[[]]"))); }},
      {"struct StabilityRule", "2 elements", [] { return message_of(StabilityRule::from_json(Json::array())); }},
      {"struct TicketChanges", "2 elements", [] { return message_of(TicketChanges::from_json(Json::array())); }},
      {"struct variant BirthdayTreatKind::FreeItem", "1 element",
       [] { return message_of(BirthdayTreatKind::from_json(Json::parse(R"(["free_item"])"))); }},
      {"struct variant BirthdayTreatKind::PercentOff", "1 element",
       [] { return message_of(BirthdayTreatKind::from_json(Json::parse(R"(["percent_off"])"))); }},
      {"struct variant Block::Barcode", "2 elements", [] { return block_message(R"(["barcode"])"); }},
      {"struct variant Block::Columns", "4 elements", [] { return block_message(R"(["columns"])"); }},
      {"struct variant Block::Cut", "1 element", [] { return block_message(R"(["cut"])"); }},
      {"struct variant Block::Feed", "1 element", [] { return block_message(R"(["feed"])"); }},
      {"struct variant Block::Image", "1 element", [] { return block_message(R"(["image"])"); }},
      {"struct variant Block::Qr", "2 elements", [] { return block_message(R"(["qr"])"); }},
      {"struct variant Block::Text", "5 elements", [] { return block_message(R"(["text"])"); }},
      {"struct variant CartLineItem::Catalogue", "3 elements",
       [] { return message_of(CartLineItem::from_json(Json::parse(R"(["catalogue"])"))); }},
      {"struct variant CartLineItem::Custom", "2 elements",
       [] { return message_of(CartLineItem::from_json(Json::parse(R"(["custom"])"))); }},
      {"struct variant ScaleProtocol::CasDb2", "1 element",
       [] { return message_of(ScaleProtocol::from_json(Json::parse(R"(["cas_db2"])"))); }},
      {"struct variant ScaleProtocol::Continuous", "1 element",
       [] { return message_of(ScaleProtocol::from_json(Json::parse(R"(["continuous"])"))); }},
  };
  // EXPECT lets the loop go on after a mismatch, so a single run lists all the records whose name
  // or count has changed.
  for (const auto& c : cases)
    EXPECT_EQ(c.read_empty(), "invalid length 0, expected " + std::string(c.name) + " with " + std::string(c.keys))
        << c.name;
}

// CartRedemption is checked here and not among the short arrays because all its keys are optional
// and an empty array is a valid record. Its 7 sits inside a list. The tagged kinds get a bare 7,
// which becomes a Json integer, and the message names the enum as a whole since no tag has picked
// a variant yet.
TEST(RecordNames, ValuesOfTheWrongKindNameTheRecord) {
  const struct {
    std::string_view name;
    std::function<std::string()> read_number;
  } cases[] = {
      {"struct CartRedemption", [] { return message_of(CartRedemption::from_json(Json::parse("[7]"))); }},
      {"internally tagged enum Block", [] { return block_message("7"); }},
      {"internally tagged enum BirthdayTreatKind", [] { return message_of(BirthdayTreatKind::from_json(7)); }},
      {"internally tagged enum CartLineItem", [] { return message_of(CartLineItem::from_json(7)); }},
      {"internally tagged enum ScaleProtocol", [] { return message_of(ScaleProtocol::from_json(7)); }},
  };
  // The number is fixed in the expected text, so a new row has to feed its reader a 7 as well.
  for (const auto& c : cases)
    EXPECT_EQ(c.read_number(), "invalid type: integer `7`, expected " + std::string(c.name)) << c.name;
}

}  // namespace
