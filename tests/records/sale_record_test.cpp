/*
 * Checks how SaleRecord::from_json reads a whole sale, made of a header and lists of lines,
 * payments, redemptions and promotions, and how it refuses one with an exact message. For each
 * part a function builds the JSON and a matching _row function builds the expected struct;
 * payload() and record() join them into a complete pair. with() and without() alter one key in a
 * copy of the payload, and header_array() gives the header in positional form. The accepting and
 * refusing tests run tables of such inputs, and the last two tests call the readers of single
 * parts directly. Changing a value in a JSON builder needs the same change in its partner.
 */
#include "records/sale_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace sale_record_test {

namespace {

using nlohmann::json;

// Only the 21 required keys, in table order.
json required_header() {
  // The amounts add up: 50000 less 1 + 2 + 3 + 4 + 5 is 49985, and 50000 paid leaves 15 change.
  // The five discounts differ from one another so that two swapped members would show in the
  // comparison.
  return json::parse(R"({
    "uuid": "s1", "receipt_number": "R-00042", "receipt_counter": 42, "device_seq": 7, "shift_uuid": "sh1",
    "sold_by_staff_uuid": "st1", "status": "completed", "subtotal_cents": 50000, "offer_discount_cents": 1,
    "promotion_discount_cents": 2, "staff_discount_cents": 3, "sale_discount_cents": 4,
    "reward_discount_cents": 5, "prices_include_tax": true, "total_cents": 49985, "paid_cents": 50000,
    "change_cents": 15, "points_spent": 6, "catalogue_seq_used": 900, "priced_offline": false,
    "created_at": 1700000000000})");
}

// Row expected from required_header(). The status and priced_offline are not assigned, so the
// comparison also relies on a new SaleHeader starting as completed and not priced offline, as the
// JSON says.
SaleHeader required_header_row() {
  SaleHeader h;
  h.uuid = "s1";
  h.receipt_number = "R-00042";
  h.receipt_counter = 42;
  h.device_seq = 7;
  h.shift_uuid = "sh1";
  h.sold_by_staff_uuid = "st1";
  h.subtotal_cents = 50000;
  h.offer_discount_cents = 1;
  h.promotion_discount_cents = 2;
  h.staff_discount_cents = 3;
  h.sale_discount_cents = 4;
  h.reward_discount_cents = 5;
  h.prices_include_tax = true;
  h.total_cents = 49985;
  h.paid_cents = 50000;
  h.change_cents = 15;
  h.points_spent = 6;
  h.catalogue_seq_used = 900;
  h.created_at = 1700000000000;
  return h;
}

// The 15 optional keys, each value different, in table order among the rest.
json full_header() {
  // The required values repeat those of required_header() except for the status, which is voided
  // here. That lets full_header_row() start from the required row and change only what differs.
  return json::parse(R"({
    "uuid": "s1", "receipt_number": "R-00042", "receipt_counter": 42, "device_seq": 7, "shift_uuid": "sh1",
    "sold_by_staff_uuid": "st1", "customer_uuid": "c1", "status": "voided", "payment_method": "mpesa_stk",
    "subtotal_cents": 50000, "offer_discount_cents": 1, "promotion_discount_cents": 2, "staff_discount_cents": 3,
    "sale_discount_cents": 4, "reward_discount_cents": 5, "sale_discount_reason": "regular", "tax_cents": 6897,
    "prices_include_tax": true, "total_cents": 49985, "paid_cents": 50000, "change_cents": 15,
    "points_estimate": 49, "points_spent": 6, "bonus_offer_uuid": "b1", "catalogue_seq_used": 900,
    "priced_offline": false, "approved_by_staff_uuid": "st2", "created_at": 1700000000000,
    "completed_at": 1700000001000, "voided_at": 1700000002000, "void_reason": "wrong till",
    "voided_by_staff_uuid": "st3", "server_receipt_code": "RC9", "server_receipt_url": "https://r/9",
    "points_awarded": 50, "synced_at": 1700000003000})");
}

SaleHeader full_header_row() {
  // Starts from the required row, so a new required value has to be set in one place only. The
  // status is overwritten as well as the 15 optional members being filled.
  SaleHeader h = required_header_row();
  h.customer_uuid = "c1";
  h.status = SaleStatus::Voided;
  h.payment_method = pricing::PaymentMethod::MpesaStk;
  h.sale_discount_reason = "regular";
  h.tax_cents = 6897;
  h.points_estimate = 49;
  h.bonus_offer_uuid = "b1";
  h.approved_by_staff_uuid = "st2";
  h.completed_at = 1700000001000;
  h.voided_at = 1700000002000;
  h.void_reason = "wrong till";
  h.voided_by_staff_uuid = "st3";
  h.server_receipt_code = "RC9";
  h.server_receipt_url = "https://r/9";
  h.points_awarded = 50;
  h.synced_at = 1700000003000;
  return h;
}

json payment() {
  // Has 8 of the 13 payment values. The five left out, tendered_cents, reference, payer_name,
  // payer_phone and c2b_payment_uuid, may be absent and are then empty in the row.
  return json::parse(R"({"uuid": "p1", "sale_uuid": "s1", "position": 0, "method": "cash", "amount_cents": 50000,
                         "change_cents": 15, "status": "confirmed", "created_at": 1700000000500})");
}

// Row expected from payment(). The position and status are left at their initial values, which
// must therefore equal the 0 and "confirmed" in the JSON.
SalePaymentRow payment_row() {
  SalePaymentRow p;
  p.uuid = "p1";
  p.sale_uuid = "s1";
  p.method = pricing::PaymentMethod::Cash;
  p.amount_cents = 50000;
  p.change_cents = 15;
  p.created_at = 1700000000500;
  return p;
}

json line() {
  // The quantities are JSON numbers here, not texts, and a plain 1 must become 1000 thousandths in
  // line_row(). The price matches the header's subtotal of 50000.
  return json::parse(R"({
    "uuid": "l1", "sale_uuid": "s1", "position": 0, "unit_factor_milli": 1000, "name": "Bread",
    "quantity": 1, "unit_price_cents": 50000, "price_cents": 50000, "embedded_price": false,
    "offer_discount_cents": 0, "promotion_discount_cents": 0, "staff_discount_cents": 0,
    "reward_discount_cents": 0, "charged_cents": 50000, "sale_discount_share_cents": 0, "net_cents": 50000,
    "tracks_stock": true, "stock_quantity": 1, "membership_covered": false, "added_by_reward": false,
    "is_custom": false})");
}

SaleLineRow line_row() {
  SaleLineRow l;
  l.uuid = "l1";
  l.sale_uuid = "s1";
  l.unit_factor_milli = 1000;
  l.name = "Bread";
  l.quantity = {1000};
  // The four amounts are equal because the line has no discounts and sells one unit. Members not
  // set in this function must start at the 0 and false that line() spells out.
  l.unit_price_cents = l.price_cents = l.charged_cents = l.net_cents = 50000;
  l.tracks_stock = true;
  l.stock_quantity = {1000};
  return l;
}

json redemption() {
  return json::parse(R"({"uuid": "d1", "sale_uuid": "s1", "title": "Free coffee", "kind": "reward",
                         "discount_cents": 250, "points_spent": 6, "redeemed_offline": false})");
}

SaleRedemptionRow redemption_row() {
  // The values are positional and follow the declaration order of SaleRedemptionRow. The three
  // std::nullopt entries stand for values that redemption() leaves out, so these may be absent
  // from the object.
  return SaleRedemptionRow{"d1", "s1", std::nullopt, std::nullopt, "Free coffee", "reward", std::nullopt,
                           250,  6,    false};
}

json promotion() {
  return json::parse(R"({"sale_uuid":"s1","position":0,"promotion_uuid":"pr1","name":"2 for 1",
                                          "applications":2,"discount_cents":3})");
}

// Positional as well: the final 2 and 3 are applications and discount_cents, which differ so that
// swapping them would be noticed.
SalePromotionRow promotion_row() { return SalePromotionRow{"s1", 0, "pr1", "2 for 1", 2, 3}; }

json payload() {
  // A brace list of pairs that each begin with a text becomes a JSON object. The lists are wrapped
  // with json::array so that a single element is certain to end up inside an array. Each list
  // holds exactly one element, which is the one that with() and without() reach.
  return json{{"header", required_header()},
              {"lines", json::array({line()})},
              {"payments", json::array({payment()})},
              {"redemptions", json::array({redemption()})},
              {"promotions", json::array({promotion()})}};
}

// The record expected from payload(), part for part. The tests copy it and change only the members
// that a case affects.
SaleRecord record() {
  return SaleRecord{required_header_row(), {line_row()}, {payment_row()}, {redemption_row()}, {promotion_row()}};
}

// Sets `key` inside the member `part` of a payload (the payload itself for "") (an object, or the first element of a
// list).
json with(json sale, std::string_view part, std::string_view key, json value) {
  // The branches all name existing JSON values within the copy, so the reference points into
  // `sale` and the write below reaches the value returned. An array part is entered at its first
  // element, so the list must not be empty; those from payload() hold one.
  json& target = part.empty()                         ? sale
                 : sale[std::string(part)].is_array() ? sale[std::string(part)][0]
                                                      : sale[std::string(part)];
  target[std::string(key)] = std::move(value);
  return sale;
}

// Chooses its target as with() does. To remove a whole part such as "payments", pass "" as the
// part and the name as the key; passing it as the part would look inside the list's first element.
json without(json sale, std::string_view part, std::string_view key) {
  json& target = part.empty()                         ? sale
                 : sale[std::string(part)].is_array() ? sale[std::string(part)][0]
                                                      : sale[std::string(part)];
  target.erase(std::string(key));
  return sale;
}

// Gives the first `count` values of the full header in positional form. The key table is written
// out here by hand, so a reader that mixed up two positions would not agree with it. The count
// must not exceed the table's 36 entries.
json header_array(std::size_t count) {
  static constexpr std::string_view keys[] = {"uuid",
                                              "receipt_number",
                                              "receipt_counter",
                                              "device_seq",
                                              "shift_uuid",
                                              "sold_by_staff_uuid",
                                              "customer_uuid",
                                              "status",
                                              "payment_method",
                                              "subtotal_cents",
                                              "offer_discount_cents",
                                              "promotion_discount_cents",
                                              "staff_discount_cents",
                                              "sale_discount_cents",
                                              "reward_discount_cents",
                                              "sale_discount_reason",
                                              "tax_cents",
                                              "prices_include_tax",
                                              "total_cents",
                                              "paid_cents",
                                              "change_cents",
                                              "points_estimate",
                                              "points_spent",
                                              "bonus_offer_uuid",
                                              "catalogue_seq_used",
                                              "priced_offline",
                                              "approved_by_staff_uuid",
                                              "created_at",
                                              "completed_at",
                                              "voided_at",
                                              "void_reason",
                                              "voided_by_staff_uuid",
                                              "server_receipt_code",
                                              "server_receipt_url",
                                              "points_awarded",
                                              "synced_at"};
  const json full = full_header();
  json out = json::array();
  // at() throws on a key that full_header() lacks, so a misspelt entry in the table ends the test
  // with an error and does not slip a null into the array.
  for (std::size_t i = 0; i < count; ++i) out.push_back(full.at(std::string(keys[i])));
  return out;
}

TEST(SaleRecord, ReadsPayloadsAsObjectsOrArrays) {
  // Serves both the object without a "promotions" key and the array of four, since a record
  // without promotions has an empty list in either form.
  SaleRecord no_promotions = record();
  no_promotions.promotions.clear();
  SaleRecord full = record();
  // Only the header differs from record(), so a fault in reading the full header cannot be
  // confused with one in the lists.
  full.header = full_header_row();
  SaleRecord payment_with_all = record();
  // Fills the five optional payment values and moves the status away from its initial value, so
  // that a status the reader ignored would show.
  payment_with_all.payments.front().tendered_cents = 60000;
  payment_with_all.payments.front().reference = "QJK1";
  payment_with_all.payments.front().payer_name = "Amina";
  payment_with_all.payments.front().payer_phone = "0700";
  payment_with_all.payments.front().status = TenderStatus::Pending;
  payment_with_all.payments.front().c2b_payment_uuid = "c2b1";
  SaleRecord extremes = record();
  // Signed values must pass through unchanged, including a negative counter and both ends of the
  // 64-bit range. These totals no longer add up and the record is still accepted, so the reader
  // does not check amounts against each other.
  extremes.header.receipt_counter = -1;
  extremes.header.total_cents = std::numeric_limits<std::int64_t>::max();
  extremes.header.change_cents = std::numeric_limits<std::int64_t>::min();
  // Starts from no_promotions because the matching input has no "promotions" key, while its other
  // three lists are present and empty.
  SaleRecord empty_lists = no_promotions;
  empty_lists.lines.clear();
  empty_lists.payments.clear();
  empty_lists.redemptions.clear();

  // Writes null into each of the 15 optional header keys. The expected result is plain record(),
  // so null and absent must mean the same for these keys.
  const auto header_nulls = [] {
    json sale = payload();
    for (const auto key :
         {"customer_uuid", "payment_method", "sale_discount_reason", "tax_cents", "points_estimate", "bonus_offer_uuid",
          "approved_by_staff_uuid", "completed_at", "voided_at", "void_reason", "voided_by_staff_uuid",
          "server_receipt_code", "server_receipt_url", "points_awarded", "synced_at"})
      sale["header"][key] = nullptr;
    return sale;
  };
  // Each case gives an input and the record it must become. A status or method may be a text or an
  // object with one key, so {"completed":null} and {"cash":{}} equal "completed" and "cash". The
  // array of five mixes forms: header, payment and promotion are positional while the line and
  // redemption stay objects. In the positional payment the null after 50000 is the empty
  // tendered_cents, followed by 15 as change_cents.
  const struct {
    std::string_view name;
    json sale;
    SaleRecord want;
  } cases[] = {
      {"required header keys", payload(), record()},
      {"optional header keys null", header_nulls(), record()},
      {"every header key", with(payload(), "", "header", full_header()), full},
      {"no promotions key", without(payload(), "", "promotions"), no_promotions},
      {"empty lists",
       json{{"header", required_header()},
            {"lines", json::array()},
            {"payments", json::array()},
            {"redemptions", json::array()}},
       empty_lists},
      {"unlisted keys skipped",
       with(with(with(payload(), "", "receipt", {{"x", 1}}), "payments", "taken_by_staff_uuid", "st9"), "header",
            "device_name", nullptr),
       record()},
      {"every payment key",
       with(with(with(with(with(with(payload(), "payments", "tendered_cents", 60000), "payments", "reference", "QJK1"),
                           "payments", "payer_name", "Amina"),
                      "payments", "payer_phone", "0700"),
                 "payments", "status", "pending"),
            "payments", "c2b_payment_uuid", "c2b1"),
       payment_with_all},
      {"statuses as single-key objects",
       with(with(payload(), "header", "status", json::parse(R"({"completed":null})")), "payments", "method",
            json::parse(R"({"cash":{}})")),
       record()},
      {"integer extremes",
       with(with(with(payload(), "header", "receipt_counter", -1), "header", "total_cents",
                 std::numeric_limits<std::int64_t>::max()),
            "header", "change_cents", std::numeric_limits<std::int64_t>::min()),
       extremes},
      {"array of five",
       json::array({header_array(36), json::array({line()}),
                    json::array({json::parse(
                        R"(["p1","s1",0,"cash",50000,null,15,null,null,null,"confirmed",null,1700000000500])")}),
                    json::array({redemption()}), json::array({json::parse(R"(["s1",0,"pr1","2 for 1",2,3])")})}),
       full},
      {"array of four",
       json::array({required_header(), json::array({line()}), json::array({payment()}), json::array({redemption()})}),
       no_promotions},
  };
  for (const auto& c : cases) {
    auto got = SaleRecord::from_json(c.sale);
    // Stops at the first refused case, because the result cannot be dereferenced without a value;
    // the case name and message show which input failed and why.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SaleRecord, RefusesTheWholeRecordOverOneBadMember) {
  // Appends a null to a copy of the array, making it one element longer than accepted: 5 parts
  // become 6, and 36 header values become 37. The null shows that a surplus element counts even
  // when it carries nothing.
  const auto too_long = [](json array) {
    array.push_back(nullptr);
    return array;
  };
  // Each input has a fault in one member or in its overall form, and the message must match in
  // full. When two keys are absent, the earlier one in table order is named: "header" before
  // "payments", and "status" before "created_at". A header array of 35 is refused although its
  // last value, synced_at, may be absent from an object. Likewise a record array may drop only
  // promotions, so 4 parts are accepted and 3 refused. A payment's method cannot be null, whereas
  // the header's payment_method can.
  const struct {
    json sale;
    std::string_view message;
  } cases[] = {
      {"s1", "invalid type: string \"s1\", expected struct SaleRecord"},
      {nullptr, "invalid type: null, expected struct SaleRecord"},
      {without(payload(), "", "redemptions"), "missing field `redemptions`"},
      {without(without(payload(), "", "payments"), "", "header"), "missing field `header`"},
      {with(payload(), "", "promotions", nullptr), "invalid type: null, expected a sequence"},
      {with(payload(), "", "lines", json::object()), "invalid type: map, expected a sequence"},
      {with(payload(), "", "header", json::array()), "invalid length 0, expected struct SaleHeader with 36 elements"},
      {json::array({required_header(), json::array(), json::array()}),
       "invalid length 3, expected struct SaleRecord with 5 elements"},
      {too_long(json::array({required_header(), json::array(), json::array(), json::array(), json::array()})),
       "invalid length 6, expected fewer elements in array"},
      // Header.
      {without(without(payload(), "header", "created_at"), "header", "status"), "missing field `status`"},
      {without(payload(), "header", "points_spent"), "missing field `points_spent`"},
      {with(payload(), "header", "receipt_counter", 12.0), "invalid type: floating point `12.0`, expected i64"},
      {with(payload(), "header", "receipt_counter", json::parse("9223372036854775808")),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(payload(), "header", "total_cents", "49985"), "invalid type: string \"49985\", expected i64"},
      {with(payload(), "header", "prices_include_tax", 1), "invalid type: integer `1`, expected a boolean"},
      {with(payload(), "header", "uuid", nullptr), "invalid type: null, expected a string"},
      {with(payload(), "header", "status", "Completed"),
       "unknown variant `Completed`, expected `completed` or `voided`"},
      {with(payload(), "header", "status", json::object()), "invalid value: map, expected map with a single key"},
      {with(payload(), "header", "status", json::parse(R"({"completed":null,"voided":null})")),
       "invalid value: map, expected map with a single key"},
      {with(payload(), "header", "status", json::parse(R"({"voided":1})")),
       "invalid type: integer `1`, expected unit variant SaleStatus::Voided"},
      {with(payload(), "header", "status", nullptr), "invalid type: null, expected string or map"},
      {with(payload(), "header", "payment_method", "bitcoin"),
       "unknown variant `bitcoin`, expected one of `cash`, `mpesa`, `card`, `bank_transfer`, `other`, `credit`, "
       "`account`, `voucher`, `mpesa_stk`, `mixed`, `deposit`"},
      {with(payload(), "", "header", header_array(35)),
       "invalid length 35, expected struct SaleHeader with 36 elements"},
      {with(payload(), "", "header", too_long(header_array(36))),
       "invalid length 37, expected fewer elements in array"},
      // Lists.
      {with(payload(), "lines", "membership_covered", "no"), "invalid type: string \"no\", expected a boolean"},
      {with(payload(), "lines", "quantity", "0.0001"), "more than three decimal places: 0.0001"},
      {without(payload(), "redemptions", "points_spent"), "missing field `points_spent`"},
      {with(payload(), "payments", "method", nullptr), "invalid type: null, expected string or map"},
      {with(payload(), "payments", "status", "done"), "unknown variant `done`, expected `confirmed` or `pending`"},
      {without(payload(), "payments", "created_at"), "missing field `created_at`"},
      {with(payload(), "", "payments",
            json::array({json::array(
                {"p1", "s1", 0, "cash", 1, nullptr, 0, nullptr, nullptr, nullptr, "confirmed", nullptr})})),
       "invalid length 12, expected struct SalePaymentRow with 13 elements"},
      {with(payload(), "", "promotions", json::array({json::array({"s1", 0, "pr1", "2 for 1", 2})})),
       "invalid length 5, expected struct SalePromotionRow with 6 elements"},
      {with(payload(), "promotions", "applications", 2.5), "invalid type: floating point `2.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto got = SaleRecord::from_json(c.sale);
    // error() may only be read once the result is known to hold no value. The dumped input tells
    // the cases apart, since they have no names.
    ASSERT_FALSE(got.has_value()) << c.sale.dump();
    EXPECT_EQ(got.error().message, c.message) << c.sale.dump();
  }
}

TEST(SaleRecord, EachPartHasItsOwnReader) {
  // The header reader takes the object itself, while the payment and promotion readers below take
  // a list.
  auto header = SaleHeader::from_json(required_header());
  ASSERT_TRUE(header.has_value()) << header.error().message;
  EXPECT_EQ(*header, required_header_row());
  // Both payments carry the same uuid and both are kept, so the reader neither merges nor refuses
  // duplicates.
  auto payments = SalePaymentRow::from_json(json::array({payment(), payment()}));
  ASSERT_TRUE(payments.has_value()) << payments.error().message;
  // The parentheses keep the comma between the braces from splitting the macro's arguments; the
  // one-element vector further down has no such comma and needs none.
  EXPECT_EQ(*payments, (std::vector{payment_row(), payment_row()}));
  auto promotions = SalePromotionRow::from_json(json::array({promotion()}));
  ASSERT_TRUE(promotions.has_value()) << promotions.error().message;
  EXPECT_EQ(*promotions, std::vector{promotion_row()});

  // A single payment that is valid in itself is still refused when it is not inside a list.
  auto not_a_list = SalePaymentRow::from_json(payment());
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error().message, "invalid type: map, expected a sequence");
  // The first promotion is valid, yet the result holds only the error of the second. An empty
  // object lacks each key, so the message names sale_uuid, the first in table order.
  auto second_bad = SalePromotionRow::from_json(json::array({promotion(), json::object()}));
  ASSERT_FALSE(second_bad.has_value());
  EXPECT_EQ(second_bad.error().message, "missing field `sale_uuid`");
}

// Sends the text of each method through the reader and expects the same method back, so text() and
// the reader must agree on the spelling.
TEST(SaleRecord, PaymentReadsEveryMethodTextAsTheMethodWithThatText) {
  // The loop runs over the underlying numbers from 0 up to and including Deposit, so it relies on
  // the enumerators being consecutive and on Deposit being the last. A method added after Deposit
  // would not be covered until this bound is changed.
  for (std::uint8_t i = 0; i <= static_cast<std::uint8_t>(pricing::PaymentMethod::Deposit); ++i) {
    const pricing::PaymentMethod method(static_cast<pricing::PaymentMethod::Value>(i));
    // With "" as the part, with() changes the top level of whatever it is given, so it works on a
    // lone payment as well as on a whole payload.
    auto got = SalePaymentRow::from_json(json::array({with(payment(), "", "method", method.text())}));
    ASSERT_TRUE(got.has_value()) << method.text() << ": " << got.error().message;
    EXPECT_EQ(got->front().method, method) << method.text();
  }
}

}  // namespace

}  // namespace sale_record_test
