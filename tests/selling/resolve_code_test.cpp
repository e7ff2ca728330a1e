/*
 * Checks what a scanned text resolves to, against a small catalogue in which some codes belong to
 * more than one entry. SetUp stores the rows, resolve runs the lookup on the fixture's connection,
 * and the answer is compared as a whole value with one built by item, not_found or
 * bad_check_digit. Later tests drop a table or add rows before the call, or go straight to
 * usable_scale_formats, code_match and name_and_price. A failure to read the store is an error and
 * not a lookup outcome, so the tests for it bypass resolve.
 */
#include "selling/resolve_code.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/catalogue_fixture.hpp"

namespace resolve_code_test {
namespace {

using catalogue_ops::CodeLookup;
using testing_support::ItemRow;
using testing_support::ItemUnitRow;
using testing_support::UnitRow;
using testing_support::VariantRow;

// Twelve digits and their EAN-13 check digit.
std::string ean13(std::string twelve) {
  // Weights run 1, 3, 1, 3 from the left, which fits EAN-13 only when twelve digits come in. For
  // 210004201250 the sum is 10 + 3 * 7 = 31, so the check digit is 9.
  int sum = 0;
  for (std::size_t i = 0; i < twelve.size(); ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // A sum ending in 0 makes the inner expression 10; the outer % 10 turns that into 0, since '0' +
  // 10 is no longer a digit.
  twelve += static_cast<char>('0' + (10 - sum % 10) % 10);
  return twelve;
}

// Changing just the last digit is enough to break the checksum. A 9 wraps to 0 so that the code
// keeps thirteen digits: 2100042012509 becomes 2100042012500. The code must not be empty, because
// back() needs a last character.
std::string wrong_check_digit(std::string code) {
  code.back() = code.back() == '9' ? '0' : static_cast<char>(code.back() + 1);
  return code;
}

// Flat form of an item answer, so that a case names just the fields that matter to it. A field
// left out is still compared: an absent optional means the answer must hold none, and
// age_restricted must be false.
struct Expected {
  std::string item_uuid;
  std::optional<std::string> variant_uuid{};
  std::optional<std::string> item_unit_uuid{};
  std::string name;
  std::int64_t unit_price_cents = 0;
  std::optional<std::int64_t> quantity_thousandths{};
  std::optional<std::int64_t> embedded_price_cents{};
  std::string matched_by;
  bool age_restricted = false;
};

// Here `scanned` is the text the answer should carry, which is the trimmed scan with its letter
// case kept: " rope-1 " is expected back as "rope-1" although the stored SKU is ROPE-1.
CodeLookup item(std::string scanned, const Expected& e) {
  return CodeLookup{CodeLookup::Item{
      .item_uuid = e.item_uuid,
      .variant_uuid = e.variant_uuid,
      .item_unit_uuid = e.item_unit_uuid,
      .name = e.name,
      .unit_price_cents = e.unit_price_cents,
      .quantity = e.quantity_thousandths ? std::optional(pricing::Quantity{*e.quantity_thousandths}) : std::nullopt,
      .embedded_price_cents = e.embedded_price_cents,
      .scanned_barcode = std::move(scanned),
      .matched_by = e.matched_by,
      .age_restricted = e.age_restricted,
  }};
}

// Takes the trimmed code as well, so a scan of " zzz " is expected as "zzz".
CodeLookup not_found(std::string code) { return CodeLookup{CodeLookup::NotFound{std::move(code)}}; }
CodeLookup bad_check_digit(std::string code) { return CodeLookup{CodeLookup::BadCheckDigit{std::move(code)}}; }

class ResolveCode : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    // Runs first because this override replaces the base version, and the rows below go into the
    // database that the base fixture provides.
    CatalogueDb::SetUp();
    add_unit({.uuid = "u-pc"});
    add_unit({.uuid = "u-g", .name = "Gram", .symbol = "g"});

    add_item({.uuid = "soda", .name = "Soda", .price_cents = 100, .barcode = "111"});
    // Barcode 333 is also on water below. Giving either of them another code would leave nothing
    // to show that a variant wins over an item.
    add_variant({.uuid = "soda-large", .item_uuid = "soda", .name = "Large", .barcode = "333", .price_cents = 85});
    add_item({.uuid = "water", .name = "Water", .price_cents = 50, .barcode = "333"});
    // No price of its own, so it sells at the variant's price times its factor: 85 * 6 = 510
    // cents.
    add_item_unit({.uuid = "soda-six", .item_uuid = "soda", .unit_uuid = "u-pc", .variant_uuid = "soda-large",
                   .factor_milli = 6000, .barcode = "444"});
    // Its own price replaces the factor price, which would be 100 * 24 = 2400 cents instead of
    // 2000.
    add_item_unit({.uuid = "soda-case", .item_uuid = "soda", .unit_uuid = "u-pc", .factor_milli = 24000,
                   .price_cents = 2000, .barcode = "666"});
    // Shares 555 with the PLU of juice. As it cannot be sold, the search has to go on past it to
    // the PLU.
    add_item_unit({.uuid = "soda-crate", .item_uuid = "soda", .unit_uuid = "u-pc", .factor_milli = 12000,
                   .barcode = "555", .can_sell = false});
    add_item({.uuid = "juice", .name = "Juice", .price_cents = 120, .plu_code = "555"});
    // At 100 cents the two factors land on either side of the rounding point: 0.333 gives 33.3 and
    // so 33 cents, 0.335 gives 33.5 and so 34.
    add_item({.uuid = "nails", .name = "Nails", .price_cents = 100});
    add_item_unit({.uuid = "nails-333", .item_uuid = "nails", .unit_uuid = "u-pc", .factor_milli = 333,
                   .barcode = "n333"});
    add_item_unit({.uuid = "nails-335", .item_uuid = "nails", .unit_uuid = "u-pc", .factor_milli = 335,
                   .barcode = "n335"});
    add_item({.uuid = "rope", .name = "Rope", .price_cents = 300, .sku = "ROPE-1"});
    add_item({.uuid = "beer", .name = "Beer", .price_cents = 250, .barcode = "777", .age_restricted = true});

    // Scale items differ in how they are measured and how the PLU is stored. A label prints five
    // digits, so 00042 must also find "42", while saffron is stored just as printed. Beef and gift
    // are priced per kg, saffron is stocked in grams, and tray has neither, so a weight cannot be
    // applied to it.
    add_item({.uuid = "beef", .name = "Beef", .price_cents = 80000, .price_unit = "kg", .plu_code = "42"});
    add_item({.uuid = "saffron", .name = "Saffron", .price_cents = 5, .plu_code = "00044", .stock_unit_uuid = "u-g"});
    add_item({.uuid = "tray", .name = "Tray", .price_cents = 900, .plu_code = "45"});
    add_item({.uuid = "gift", .name = "Gift", .price_cents = 0, .price_unit = "kg", .plu_code = "46"});

    // Weight labels 21 IIIII VVVVV C (kilograms, three decimals); price labels 22 IIIII VVVVV C.
    exec("INSERT INTO scale_barcode_formats VALUES "
         "('f-weight', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
         "('f-price', 'Price', '22', 5, 5, 'price', 2, 0, 1, 1)");
  }

  // An error marks the test as failed but does not stop it, so the remaining cases in a table
  // still run. The default CodeLookup returned then merely gives the caller something to compare.
  CodeLookup resolve(std::string_view scanned) {
    auto got = catalogue_ops::resolve_code(conn, scanned);
    EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().message());
    return got ? *got : CodeLookup{};
  }
};

TEST_F(ResolveCode, AnswersEachOutcome) {
  // Reads as prefix 21, item 00042, value 01250. With three decimals that is 1.250 kg, or 1250
  // thousandths; for saffron, counted in grams, the same value becomes 1250 g, or 1,250,000
  // thousandths.
  const std::string weight_beef = ean13("210004201250");
  const std::string weight_saffron = ean13("210004401250");
  const std::string weight_tray = ean13("210004501250");
  const std::string weight_unknown = ean13("210009901250");
  // Prefix 22 carries an amount, here 200.00. Divided by the 800.00 price per kg it gives 0.250
  // kg, so 250 thousandths.
  const std::string price_beef = ean13("220004220000");
  // Gift costs 0 per kg, so no quantity can be divided out of the 3.50 on the label; the answer
  // keeps the price and leaves the quantity empty.
  const std::string price_gift = ean13("220004600350");
  const std::string plain = ean13("400638133393");

  const struct {
    std::string label;
    std::string scanned;
    CodeLookup want;
  } cases[] = {
      {"item barcode", "111",
       item("111", {.item_uuid = "soda", .name = "Soda", .unit_price_cents = 100, .matched_by = "item_barcode"})},
      {"variant before an item with the same barcode, trimmed", "  333\t",
       item("333", {.item_uuid = "soda", .variant_uuid = "soda-large", .name = "Soda Large", .unit_price_cents = 85,
                    .matched_by = "variant_barcode"})},
      {"sale unit of a variant, priced by its factor", "444",
       item("444", {.item_uuid = "soda", .variant_uuid = "soda-large", .item_unit_uuid = "soda-six",
                    .name = "Soda Large", .unit_price_cents = 510, .matched_by = "unit_barcode"})},
      {"sale unit with its own price", "666",
       item("666", {.item_uuid = "soda", .item_unit_uuid = "soda-case", .name = "Soda", .unit_price_cents = 2000,
                    .matched_by = "unit_barcode"})},
      {"factor 0.333 rounds down", "n333",
       item("n333", {.item_uuid = "nails", .item_unit_uuid = "nails-333", .name = "Nails", .unit_price_cents = 33,
                     .matched_by = "unit_barcode"})},
      {"factor 0.335 rounds half away from zero", "n335",
       item("n335", {.item_uuid = "nails", .item_unit_uuid = "nails-335", .name = "Nails", .unit_price_cents = 34,
                     .matched_by = "unit_barcode"})},
      {"a unit not for sale is passed over for the PLU", "555",
       item("555", {.item_uuid = "juice", .name = "Juice", .unit_price_cents = 120, .matched_by = "plu"})},
      {"SKU in any letter case", " rope-1 ",
       item("rope-1", {.item_uuid = "rope", .name = "Rope", .unit_price_cents = 300, .matched_by = "sku"})},
      {"age restricted item", "777",
       item("777", {.item_uuid = "beer", .name = "Beer", .unit_price_cents = 250, .matched_by = "item_barcode",
                    .age_restricted = true})},
      {"weight label, item priced per kg", weight_beef,
       item(weight_beef, {.item_uuid = "beef", .name = "Beef", .unit_price_cents = 80000,
                          .quantity_thousandths = 1250, .matched_by = "scale_weight"})},
      {"weight label, item counted in grams, code found as printed", weight_saffron,
       item(weight_saffron, {.item_uuid = "saffron", .name = "Saffron", .unit_price_cents = 5,
                             .quantity_thousandths = 1'250'000, .matched_by = "scale_weight"})},
      {"weight label, item not sold by weight", weight_tray,
       CodeLookup{CodeLookup::NotSoldByWeight{weight_tray, "tray"}}},
      {"weight label, unknown item code", weight_unknown, not_found(weight_unknown)},
      {"weight label, wrong check digit", wrong_check_digit(weight_beef),
       bad_check_digit(wrong_check_digit(weight_beef))},
      {"price label: 200.00 at 800.00 per kg", price_beef,
       item(price_beef, {.item_uuid = "beef", .name = "Beef", .unit_price_cents = 80000, .quantity_thousandths = 250,
                         .embedded_price_cents = 20000, .matched_by = "scale_price"})},
      {"price label, unit price 0: no quantity", price_gift,
       item(price_gift, {.item_uuid = "gift", .name = "Gift", .unit_price_cents = 0, .embedded_price_cents = 350,
                         .matched_by = "scale_price"})},
      {"thirteen digits, wrong check digit", wrong_check_digit(plain), bad_check_digit(wrong_check_digit(plain))},
      {"thirteen digits, right check digit", plain, not_found(plain)},
      {"twelve digits never have a wrong check digit", "400638133390", not_found("400638133390")},
      {"unknown code", " zzz ", not_found("zzz")},
      {"blank text", " \t ", not_found("")},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, and the label tells which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(resolve(c.scanned), c.want) << c.label;
}

TEST_F(ResolveCode, BlankTextReadsNothing) {
  // With this table gone a variant lookup would fail, so a plain not-found answer shows that blank
  // text returns before the variants are read.
  exec("DROP TABLE catalogue_variants");
  EXPECT_EQ(resolve(""), not_found(""));
}

// Code 555 would match the PLU of juice, yet the failed read of the formats must come back as a
// Database error. Carrying on to the PLU would hide a broken store behind a normal answer.
TEST_F(ResolveCode, UnreadableFormatsEndTheSearchWithTheStoreError) {
  exec("DROP TABLE scale_barcode_formats");
  auto got = catalogue_ops::resolve_code(conn, "555");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<errors::kinds::Database>()) << got.error().message();
}

TEST_F(ResolveCode, FormatsThatCannotBeReadAreLeftOut) {
  // A negative digit count and a decimals value of 2^32, which would turn into 0 if cut to 32
  // bits, must be dropped one by one. The two formats from SetUp have to survive beside them, in
  // their order.
  exec("INSERT INTO scale_barcode_formats VALUES "
       "('f-neg', 'Negative', '23', -1, 5, 'weight', 3, 0, 1, 1), "
       "('f-big', 'Big decimals', '24', 5, 5, 'weight', 4294967296, 0, 1, 1), "
       "('f-off', 'Switched off', '25', 5, 5, 'weight', 3, 0, 0, 1)");
  auto formats = catalogue_ops::usable_scale_formats(conn);
  ASSERT_TRUE(formats.has_value());
  ASSERT_EQ(formats->size(), 2U);
  EXPECT_EQ((*formats)[0].uuid, "f-weight");
  EXPECT_EQ((*formats)[1].uuid, "f-price");
}

// Covers a match whose item row is no longer there when it is loaded. That is a NotFound error
// naming the item's uuid, not the CodeLookup outcome that reports an unknown scanned code.
TEST_F(ResolveCode, HitOnAVanishedItemIsNotFound) {
  CodeMatch hit;
  hit.item_uuid = "gone";
  auto got = catalogue_ops::code_match(conn, "999", hit, "item_barcode");
  ASSERT_FALSE(got.has_value());
  const auto* missing = got.error().get<errors::kinds::NotFound>();
  ASSERT_NE(missing, nullptr) << got.error().message();
  EXPECT_EQ(missing->what, "gone");
}

// Needs no database: the item is built by hand without variants or units, so neither uuid can
// match. The item's own name and price must then come through unchanged.
TEST(NameAndPrice, PassesOverAVariantOrUnitTheItemDoesNotHave) {
  CatalogueItem soda;
  soda.uuid = "soda";
  soda.name = "Soda";
  soda.price_cents = 100;
  const auto [name, price] = catalogue_ops::name_and_price(soda, "other-variant", "other-unit");
  EXPECT_EQ(name, "Soda");
  EXPECT_EQ(price, 100);
}

}  // namespace
}  // namespace resolve_code_test
