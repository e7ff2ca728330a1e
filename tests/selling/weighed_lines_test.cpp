/*
 * Checks how scale_ops decides where the weight of each cart line came from: a scale reading, a
 * scanned label, typing, or typing with somebody's leave. The fixture fills a catalogue database
 * with weighed and unweighed items, label formats and one active scale; tests add readings with
 * record(), build a cart and pass it to check(), which supplies a fixed time. Control runs in two
 * steps: the check judges the whole cart without marking anything, and claim_scale_reading() then
 * binds a reading to a sale so that no later sale can use it. refusal() turns either outcome into
 * short text for the case tables.
 */
#include "selling/weighed_lines.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "db/catalogue_items.hpp"
#include "db/scales.hpp"
#include "tests/support/catalogue_fixture.hpp"

namespace weighed_lines_test {
namespace {

using scale_ops::LineWeight;
using Weights = std::vector<std::optional<LineWeight>>;

// Handed to the check as the current time, so a reading is exactly as old as the age_ms it was
// recorded with.
constexpr std::int64_t NOW = 1'700'000'000'000;
constexpr std::int64_t MINUTE_MS = 60'000;
constexpr std::int64_t MAX_AGE_MINUTES = 30;

// Twelve digits and their EAN-13 check digit.
std::string ean13(std::string twelve) {
  int sum = 0;
  // The weights 1 and 3 alternate from the left. For 210004201234 the digits at even indexes add
  // up to 8 and those at odd indexes to 11, so the sum is 8 + 33 = 41 and the check digit 9.
  for (std::size_t i = 0; i < twelve.size(); ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer % 10 turns a result of 10 into 0 when the sum is already a multiple of ten.
  twelve += static_cast<char>('0' + (10 - sum % 10) % 10);
  return twelve;
}

// Saving a row again under the same id replaces it, which is how the tests switch s1 off and on.
repo::scales::ScaleRow scale(std::string id, std::string serial_number, bool active) {
  repo::scales::ScaleRow s;
  s.id = std::move(id);
  s.name = "Counter scale";
  s.protocol = "cas_db2";
  s.port = "/dev/ttyUSB0";
  s.baud_rate = 9600;
  s.parity = "none";
  s.capacity_grams = 15000;
  s.division_grams = 5;
  s.make = "Acme";
  s.model = "PW-15";
  s.serial_number = std::move(serial_number);
  s.is_active = active;
  s.created_at = NOW - 60 * MINUTE_MS;
  s.updated_at = NOW - 60 * MINUTE_MS;
  return s;
}

// The defaults describe a reading that is accepted for 1.234 kg of plain beef: one minute old,
// taken on the active scale with its present serial number. A test overrides the field it wants to
// spoil.
struct ReadingRow {
  std::string uuid;
  std::string item_uuid = "beef";
  std::optional<std::string> variant_uuid{};
  std::string quantity = "1.234";
  std::int64_t age_ms = MINUTE_MS;
  std::string scale_id = "s1";
  std::string serial_number = "SN-1";
};

// The quantity is in thousandths of the item's unit, so 1234 is 1.234 kg of beef. Without a
// reading uuid the weight counts as typed, unless a matching label is scanned.
CartLine weighed_line(std::string uuid, std::string item_uuid, std::int64_t thousandths,
                      std::optional<std::string> reading_uuid = std::nullopt) {
  CartLine line;
  line.line_uuid = std::move(uuid);
  CartLineItem::Catalogue item;
  item.item_uuid = std::move(item_uuid);
  line.item = CartLineItem{std::move(item)};
  line.quantity = pricing::Quantity{thousandths};
  line.scale_reading_uuid = std::move(reading_uuid);
  return line;
}

// A line with no catalogue item, which takes no weight. Tests mix it in to show that it still gets
// an entry, an empty one, and still counts in the line index.
CartLine custom_line() {
  CartLine line;
  line.line_uuid = "custom";
  CartLineItem::Custom item;
  item.name = "Carrier bag";
  line.item = CartLineItem{std::move(item)};
  line.quantity = pricing::ONE_PIECE;
  line.unit_price_override_cents = 500;
  return line;
}

auth::Approval approval(std::string manager, Permission permission) {
  return auth::Approval{.approval_uuid = "a-" + manager,
                        .manager_staff_uuid = manager,
                        .manager_name = "Manager " + manager,
                        .approved_at = NOW,
                        .permission = permission};
}

// The other fields keep their defaults. Tests compare whole LineWeight values, so an unexpected
// approver or serial number in an answer also fails them.
LineWeight weight_from(std::string source) {
  LineWeight w;
  w.weight_source = std::move(source);
  return w;
}
LineWeight from_scale(std::string reading_uuid, std::string serial = "SN-1") {
  LineWeight w = weight_from("scale");
  w.scale_reading_uuid = std::move(reading_uuid);
  w.scale_serial_number = std::move(serial);
  return w;
}
const LineWeight TYPED = weight_from("typed");
// through tells whose leave it was: session_permission when the cashier may type weights,
// manager_approval when an approval was passed in. staff is the person who gave that leave.
LineWeight approved_by(std::string staff, std::string through) {
  LineWeight w = weight_from("typed_approved");
  w.approved_by_staff_uuid = std::move(staff);
  w.approved_through = std::move(through);
  return w;
}

class WeighedLines : public testing_support::CatalogueDb {
 protected:
  void SetUp() override {
    CatalogueDb::SetUp();
    add_unit({.uuid = "u-pack", .name = "Pack", .symbol = "pk"});
    // Beef and lamb are priced per kilogram and so are sold by weight. Their PLU codes 42 and 43
    // are what the labels below carry as 00042 and 00043.
    add_item({.uuid = "beef", .name = "Beef", .price_cents = 80000, .price_unit = "kg", .plu_code = "42"});
    add_variant({.uuid = "beef-lean", .item_uuid = "beef", .name = "Lean"});
    // A pack holds 500 thousandths, half a kilogram. A line sold in this unit is not weighed,
    // although its item is.
    add_item_unit({.uuid = "beef-pack", .item_uuid = "beef", .unit_uuid = "u-pack", .factor_milli = 500});
    add_item({.uuid = "lamb", .name = "Lamb", .price_cents = 90000, .price_unit = "kg", .plu_code = "43"});
    // With no price unit, this is the item that is not sold by weight.
    add_item({.uuid = "tray", .name = "Tray", .price_cents = 900});
    // Weight labels 21 IIIII VVVVV C (kilograms, three decimals); price labels 22 IIIII VVVVV C.
    exec("INSERT INTO scale_barcode_formats VALUES "
         "('f-weight', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
         "('f-price', 'Price', '22', 5, 5, 'price', 2, 0, 1, 1)");
    // The check is handed items as its catalogue, so the rows added above also have to be loaded
    // into it.
    for (const char* uuid : {"beef", "lamb", "tray"}) {
      auto item = repo::catalogue::load_item(conn, uuid);
      ASSERT_TRUE(item.has_value() && item->has_value()) << uuid;
      items.insert(**item);
    }
    save_scale(scale("s1", "SN-1", true));
    session.staff_uuid = "cashier";
  }

  void save_scale(const repo::scales::ScaleRow& row) {
    auto saved = repo::scales::save(conn, row);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
  }

  void record(const ReadingRow& row) {
    repo::scales::ScaleReading r;
    r.uuid = row.uuid;
    r.scale_id = row.scale_id;
    r.scale_serial_number = row.serial_number;
    r.item_uuid = row.item_uuid;
    r.variant_uuid = row.variant_uuid;
    // Stays at 1234 even when a test records another quantity: the cart line is compared with the
    // quantity, so 0.500 matches a line of 500.
    r.grams = 1234;
    r.quantity = row.quantity;
    r.staff_uuid = "cashier";
    r.read_at = NOW - row.age_ms;
    auto stored = repo::scales::record_reading(conn, r);
    ASSERT_TRUE(stored.has_value()) << stored.error().message();
  }

  // The defaults are the mildest setting: typing is allowed, no approvals are given and a reading
  // may be 30 minutes old.
  std::expected<Weights, errors::PosError> check(const std::vector<CartLine>& lines, bool forbid_typed = false,
                                                 const std::vector<auth::Approval>& approvals = {},
                                                 std::int64_t max_age_minutes = MAX_AGE_MINUTES) {
    return scale_ops::check_weighed_lines_at(conn, items, max_age_minutes, forbid_typed, lines, session, approvals,
                                             NOW);
  }

  pricing::PricingCatalogue items;
  auth::Session session;
};

// "<reason> at <index>" for a refused reading, "typed_weight_not_allowed at <index>", or the error's message.
std::string refusal(const std::expected<Weights, errors::PosError>& got) {
  if (got) return "accepted";
  if (const auto* invalid = got.error().get<errors::kinds::ScaleReadingInvalid>()) {
    return invalid->reason + " at " + std::to_string(invalid->line_index);
  }
  if (const auto* typed = got.error().get<errors::kinds::TypedWeightNotAllowed>()) {
    return "typed_weight_not_allowed at " + std::to_string(typed->line_index);
  }
  return got.error().message();
}

TEST_F(WeighedLines, ReadingIsJudgedInOrderAndAtTheLineIndex) {
  // The age limit is inclusive: 30 minutes are 1,800,000 ms, so r-ok sits exactly on the limit and
  // r-old one millisecond beyond it.
  record({.uuid = "r-ok", .age_ms = MAX_AGE_MINUTES * MINUTE_MS});
  record({.uuid = "r-old", .age_ms = MAX_AGE_MINUTES * MINUTE_MS + 1});
  record({.uuid = "r-lean", .variant_uuid = "beef-lean"});
  record({.uuid = "r-used"});
  // The scale's id and its serial number must both match. r-other-scale names a scale that is not
  // set up, and r-replaced has the right id with a different serial number.
  record({.uuid = "r-other-scale", .scale_id = "s0", .serial_number = "SN-0"});
  record({.uuid = "r-replaced", .serial_number = "SN-before"});
  record({.uuid = "r-used-other-item", .item_uuid = "lamb"});
  // Both are claimed beforehand. r-used-other-item is then wrong in two ways, and the expected
  // other_item shows which of the two is judged first.
  for (const char* used : {"r-used", "r-used-other-item"}) {
    ASSERT_TRUE(scale_ops::claim_scale_reading(conn, used, "earlier-sale", "earlier-line", 0).has_value());
  }

  // lean and pack cite r-ok, which is accepted for plain beef, so the variant or the sale unit is
  // the only cause of their refusal.
  CartLine lean = weighed_line("l", "beef", 1234, "r-ok");
  std::get<CartLineItem::Catalogue>(lean.item.source).variant_uuid = "beef-lean";
  CartLine pack = weighed_line("l", "beef", 1234, "r-ok");
  std::get<CartLineItem::Catalogue>(pack.item.source).item_unit_uuid = "beef-pack";

  const struct {
    std::string label;
    CartLine line;
    std::string want;
  } cases[] = {
      {"exactly the maximum age passes", weighed_line("l", "beef", 1234, "r-ok"), "accepted"},
      {"one millisecond older", weighed_line("l", "beef", 1234, "r-old"), "too_old at 1"},
      {"quantity changed after weighing", weighed_line("l", "beef", 1235, "r-ok"), "quantity_changed at 1"},
      {"reading of another item", weighed_line("l", "lamb", 1234, "r-ok"), "other_item at 1"},
      {"reading of a variant on the plain item", weighed_line("l", "beef", 1234, "r-lean"), "other_item at 1"},
      {"plain reading on a variant line", lean, "other_item at 1"},
      {"used by an earlier sale", weighed_line("l", "beef", 1234, "r-used"), "already_used at 1"},
      {"other item is judged before use", weighed_line("l", "beef", 1234, "r-used-other-item"),
       "other_item at 1"},
      {"reading of another scale", weighed_line("l", "beef", 1234, "r-other-scale"), "other_scale at 1"},
      {"scale replaced by another serial number", weighed_line("l", "beef", 1234, "r-replaced"),
       "other_scale at 1"},
      {"no such reading", weighed_line("l", "beef", 1234, "r-none"), "unknown at 1"},
      {"item not sold by weight", weighed_line("l", "tray", 1000, "r-ok"), "not_weighed at 1"},
      {"item sold in a sale unit", pack, "not_weighed at 1"},
      {"item missing from the catalogue", weighed_line("l", "gone", 1234, "r-ok"), "not_weighed at 1"},
  };
  for (const auto& c : cases) {
    // The custom line comes first, which puts the line under test at index 1 and shows that
    // unweighed lines are counted.
    EXPECT_EQ(refusal(check({custom_line(), c.line})), c.want) << c.label;
  }
}

// The answer follows the cart's order, with an empty entry for the custom line and for the tray.
// Typing is forbidden in this call, so it also shows that neither a line with a reading nor an
// unweighed one needs leave.
TEST_F(WeighedLines, AnswersOneEntryPerLineWithTheReadingsSerialNumber) {
  record({.uuid = "r-1"});
  record({.uuid = "r-2", .item_uuid = "lamb", .quantity = "0.500"});
  auto got = check({custom_line(), weighed_line("a", "beef", 1234, "r-1"), weighed_line("b", "tray", 2000),
                    weighed_line("c", "lamb", 500, "r-2")},
                   true);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Weights{std::nullopt, from_scale("r-1"), std::nullopt, from_scale("r-2")}));
}

// Nothing has been claimed yet, so the repeat has to be found within the cart itself. The index is
// that of the second line; the first use stands.
TEST_F(WeighedLines, OneReadingCannotWeighTwoLinesOfASale) {
  record({.uuid = "r-1"});
  EXPECT_EQ(refusal(check({weighed_line("a", "beef", 1234, "r-1"), weighed_line("b", "beef", 1234, "r-1")})),
            "already_used at 1");
}

TEST_F(WeighedLines, ReadingClaimedByOneSaleIsRefusedToTheNext) {
  record({.uuid = "r-1"});
  const std::vector<CartLine> cart{weighed_line("a", "beef", 1234, "r-1")};
  // The check leaves the reading unused, so the same cart would pass again until the claim below
  // marks it.
  ASSERT_TRUE(check(cart).has_value());
  ASSERT_TRUE(scale_ops::claim_scale_reading(conn, "r-1", "sale-1", "a", 0).has_value());
  EXPECT_EQ(value("SELECT used_by_sale_uuid || '/' || used_by_line_uuid FROM scale_readings WHERE uuid = 'r-1'"),
            "sale-1/a");

  EXPECT_EQ(refusal(check(cart)), "already_used at 0");
  // The claim has its own guard and does not depend on a check made before it. It reports the line
  // index it was given, here 3, and leaves the first sale's mark in place.
  auto again = scale_ops::claim_scale_reading(conn, "r-1", "sale-2", "b", 3);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().serialize()["reason"], "already_used");
  EXPECT_EQ(again.error().serialize()["line_index"], 3);
  EXPECT_EQ(value("SELECT used_by_sale_uuid FROM scale_readings WHERE uuid = 'r-1'"), "sale-1");

  // A claim does not tell a missing reading from a used one: both give already_used. The reason
  // unknown comes from the check alone.
  auto missing = scale_ops::claim_scale_reading(conn, "r-gone", "sale-2", "b", 0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "the scale reading on this line cannot be used: already_used");
}

TEST_F(WeighedLines, TypedWeightNeedsLeaveOnlyWhenTypingIsForbiddenAndAScaleIsSetUp) {
  const std::vector<CartLine> cart{weighed_line("a", "beef", 1234)};
  EXPECT_EQ(check(cart, false).value(), Weights{TYPED});

  // With no active scale there is nothing to weigh on, so a typed weight passes even though typing
  // is forbidden.
  save_scale(scale("s1", "SN-1", false));
  EXPECT_EQ(check(cart, true).value(), Weights{TYPED}) << "no active scale";

  save_scale(scale("s1", "SN-1", true));
  EXPECT_EQ(refusal(check(cart, true)), "typed_weight_not_allowed at 0");

  // The cashier's own permission is enough without a manager, and the answer then names the
  // cashier as approver.
  session.permissions.insert("tenant.pos.weights.type_in");
  EXPECT_EQ(check(cart, true).value(), Weights{approved_by("cashier", "session_permission")});
}

// The reading has the right id and serial number, but only an active scale counts, so switching s1
// off makes its readings unusable too.
TEST_F(WeighedLines, ReadingWithoutAnActiveScaleIsFromAnotherScale) {
  record({.uuid = "r-1"});
  save_scale(scale("s1", "SN-1", false));
  EXPECT_EQ(refusal(check({weighed_line("a", "beef", 1234, "r-1")})), "other_scale at 0");
}

TEST_F(WeighedLines, EachTypedLineTakesItsOwnApproval) {
  const std::vector<CartLine> cart{weighed_line("a", "beef", 1234), custom_line(), weighed_line("b", "lamb", 500)};
  const auto discount = approval("m0", Permission::StaffActivityView);
  const auto first = approval("m1", Permission::PosWeightsTypeIn);
  const auto second = approval("m2", Permission::PosWeightsTypeIn);

  // Approvals are used up in order, one per typed line, and those for another permission are
  // passed over. m0 therefore gives no leave and m1 covers index 0, which leaves the second typed
  // line at index 2 without one. The custom line takes none.
  EXPECT_EQ(refusal(check(cart, true, {discount, first})), "typed_weight_not_allowed at 2");
  EXPECT_EQ(check(cart, true, {discount, first, second}).value(),
            (Weights{approved_by("m1", "manager_approval"), std::nullopt, approved_by("m2", "manager_approval")}));
}

TEST_F(WeighedLines, ScaleLabelStandsInForAReading) {
  // Prefix 21, item code 00042 and value 01234, which three decimals make 1.234 kg, a line
  // quantity of 1234.
  const std::string weight_label = ean13("210004201234");  // Beef, 1.234 kg
  // Prefix 22, item code 00042 and value 20000, which is 20000 cents. At 80000 cents a kilogram
  // that is 0.250 kg, hence the quantity 250 in the price cases.
  const std::string price_label = ean13("220004220000");   // Beef, 200.00
  const std::string lamb_label = ean13("210004301234");    // Lamb, 1.234 kg
  // price is the amount the cart line carries for itself. A price label counts only if the two
  // agree, so leaving it out is refused like a changed price.
  auto scanned = [](CartLine line, std::string code, std::optional<std::int64_t> price = std::nullopt) {
    line.scanned_barcode = std::move(code);
    line.embedded_price_cents = price;
    return line;
  };

  // A label that does not fit gives no error of its own: the line falls back to a typed weight,
  // and since check() forbids typing here, these cases share one refusal.
  const std::string refused = "typed_weight_not_allowed at 0";
  const struct {
    std::string label;
    CartLine line;
    std::string want;
  } cases[] = {
      {"weight label of the line's weight", scanned(weighed_line("a", "beef", 1234), weight_label), "label"},
      {"weight label, quantity changed", scanned(weighed_line("a", "beef", 1300), weight_label), refused},
      {"weight label of another item", scanned(weighed_line("a", "beef", 1234), lamb_label), refused},
      {"price label of the line's price", scanned(weighed_line("a", "beef", 250), price_label, 20000), "label"},
      {"price label, price changed", scanned(weighed_line("a", "beef", 250), price_label, 19000), refused},
      {"price label without the line's price", scanned(weighed_line("a", "beef", 250), price_label), refused},
      {"item code typed", scanned(weighed_line("a", "beef", 1234), "42"), refused},
  };
  for (const auto& c : cases) {
    auto got = check({c.line}, true);
    // An empty entry becomes "none", so a line wrongly taken as unweighed shows up as a mismatch.
    EXPECT_EQ(got ? got->at(0).value_or(weight_from("none")).weight_source : refusal(got), c.want)
        << c.label;
  }
}

// The limit is given in minutes and ages are in milliseconds, so multiplying the largest 64-bit
// value by 60,000 would overflow. A reading 400 days old must still be accepted under that limit.
TEST_F(WeighedLines, HugeMaximumAgeDoesNotOverflow) {
  record({.uuid = "r-1", .age_ms = 400LL * 24 * 60 * MINUTE_MS});
  auto got = check({weighed_line("a", "beef", 1234, "r-1")}, false, {}, std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Weights{from_scale("r-1")});
}

// Typing is allowed in this call, yet the failed read of the scales must come back as a database
// error and not pass for a till without a scale.
TEST_F(WeighedLines, StoreFailureIsTheAnswer) {
  exec("DROP TABLE scales");
  auto got = check({weighed_line("a", "beef", 1234)});
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().is<errors::kinds::Database>()) << got.error().message();
}

}  // namespace
}  // namespace weighed_lines_test
