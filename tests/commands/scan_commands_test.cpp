/*
 * Runs classify_input and lookup_code through the command rig and compares whole JSON answers as
 * text, so that field order counts as much as the values. One table of keystroke cases with
 * default answers runs on three tills: an enrolled one, one without a device and one whose device
 * is claimed. The lookup cases run on a fixture with seeded items and label formats, with codes
 * built by the check digit helpers. Refusals come in two forms: plain text for arguments that
 * cannot be read, an object with a code for the state of the device.
 */
#include "commands/scan_commands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/catalogue_fixture.hpp"
#include "tests/support/command_rig.hpp"

namespace scan_commands_test {

namespace {

using nlohmann::json;
using testing_support::CommandRig;
using testing_support::CommandRigOptions;

// A till that was never enrolled: no device is open.
CommandRigOptions without_device() {
  CommandRigOptions options;
  options.enrolled = false;
  return options;
}

// {"key", "at_ms"} for each key, in order.
json keystrokes(const std::vector<std::pair<std::string, std::int64_t>>& keys) {
  // Starts as an array, so that an empty list of keys is sent as [] and not as null, which the
  // command refuses.
  json out = json::array();
  for (const auto& [key, at] : keys) out.push_back({{"key", key}, {"at_ms", at}});
  return out;
}

// Six digits 10 ms apart from 1000 on, then `last` `gap` ms after the sixth.
json six_digits_then(const std::string& last, std::int64_t gap) {
  std::vector<std::pair<std::string, std::int64_t>> keys;
  for (int i = 0; i < 6; ++i) keys.emplace_back(std::to_string(i + 1), 1000 + 10 * i);
  // The sixth digit falls at 1050, so a gap of 30 puts the last key at 1080.
  keys.emplace_back(last, 1050 + gap);
  return keystrokes(keys);
}

// The twelve digits with their EAN-13 check digit.
std::string ean13(std::string twelve) {
  // Weighs the digits 1 and 3 in turn from the left, which is right for twelve digits. For
  // 400638133393 the sum is 20 + 3 * 23 = 89, so the check digit is 1.
  int sum = 0;
  for (std::size_t i = 0; i < twelve.size(); ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer remainder turns a 10 into 0. The label 220004600350 needs it: its sum is 13 + 3 * 9
  // = 40, and without that step the added character would be no digit.
  twelve += static_cast<char>('0' + (10 - sum % 10) % 10);
  return twelve;
}

std::string with_wrong_check_digit(std::string code) {
  // Raises the last digit by one and takes 9 round to 0, so the result stays a digit and differs
  // from the right one: 4006381333931 ends in 2 afterwards, and 2100042012509 ends in 0. The code
  // must not be empty.
  code.back() = code.back() == '9' ? '0' : static_cast<char>(code.back() + 1);
  return code;
}

// The answer's JSON text as the call resolved it; the answer itself when it failed.
std::string text_of(CommandRig& rig, const std::string& command, json args) {
  // A failed call marks the test as failed but does not end it. The whole answer then goes into
  // the caller's comparison, where it shows up in the message.
  const std::string answer = rig.call(command, std::move(args));
  EXPECT_TRUE(answer.starts_with("ok ")) << command << ": " << answer;
  return answer.starts_with("ok ") ? answer.substr(3) : answer;
}

// One case: the name shown when it fails, the keystrokes to send and the exact answer text.
struct Classification {
  const char* label;
  json keys;
  std::string answer;
};

// With the default scanner settings: at least 6 characters, at most 30 ms between keys, Enter.
const std::vector<Classification>& default_classifications() {
  // Enter 30 ms after the sixth digit still makes a scan, 40 ms makes typing that was submitted,
  // and Tab in place of Enter leaves it not submitted. Characters are counted, not bytes: the
  // three letters beyond ASCII take two bytes each in UTF-8, so "éßж12" has eight bytes but five
  // characters and is too short for a scan.
  static const std::vector<Classification> cases = {
      {"no keys", json::array(), R"({"kind":"empty"})"},
      {"Enter alone", keystrokes({{"Enter", 5}}), R"({"kind":"typed","text":"","submitted":true})"},
      {"Shift alone", keystrokes({{"Shift", 5}}), R"({"kind":"empty"})"},
      {"Shift and a", keystrokes({{"Shift", 0}, {"a", 5}}), R"({"kind":"typed","text":"a","submitted":false})"},
      {"six digits, Enter 10 ms later", six_digits_then("Enter", 10), R"({"kind":"scan","code":"123456"})"},
      {"six digits, Enter 30 ms later", six_digits_then("Enter", 30), R"({"kind":"scan","code":"123456"})"},
      {"six digits, Enter 40 ms later", six_digits_then("Enter", 40),
       R"({"kind":"typed","text":"123456","submitted":true})"},
      {"six digits, Tab instead of Enter", six_digits_then("Tab", 10),
       R"({"kind":"typed","text":"123456","submitted":false})"},
      {"five digits and Enter", keystrokes({{"1", 0}, {"2", 10}, {"3", 20}, {"4", 30}, {"5", 40}, {"Enter", 50}}),
       R"({"kind":"typed","text":"12345","submitted":true})"},
      {"times going backwards",
       keystrokes({{"1", 100}, {"2", 110}, {"3", 120}, {"4", 90}, {"5", 100}, {"6", 110}, {"Enter", 120}}),
       R"({"kind":"typed","text":"123456","submitted":true})"},
      {"a non-character key inside",
       keystrokes({{"1", 0}, {"2", 10}, {"3", 20}, {"Shift", 25}, {"4", 30}, {"5", 40}, {"6", 50}, {"7", 60},
                   {"Enter", 70}}),
       R"({"kind":"typed","text":"1234567","submitted":true})"},
      {"letters other than ASCII count one each",
       keystrokes({{"é", 0}, {"ß", 10}, {"ж", 20}, {"1", 30}, {"2", 40}, {"3", 50}, {"Enter", 60}}),
       R"({"kind":"scan","code":"éßж123"})"},
      {"five such letters are too few",
       keystrokes({{"é", 0}, {"ß", 10}, {"ж", 20}, {"1", 30}, {"2", 40}, {"Enter", 50}}),
       R"({"kind":"typed","text":"éßж12","submitted":true})"},
  };
  // The table is built at the first call and lives until the program ends, so the reference stays
  // valid for the callers.
  return cases;
}

// Two cases look like scans by their length and gaps but must come out as typing: the one where
// the time falls from 120 back to 90, and the one with Shift between the digits.
void expect_default_classifications(CommandRig& rig) {
  for (const auto& c : default_classifications()) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_of(rig, "classify_input", {{"keystrokes", c.keys}}), c.answer);
  }
}

TEST(ClassifyInput, TellsScansFromTypingWithTheDefaultSettings) {
  CommandRig rig;
  expect_default_classifications(rig);
}

// Without a device there are no stored settings to read, and the command must still answer and not
// report the missing device as lookup_code does.
TEST(ClassifyInput, ClassifiesWithTheDefaultsWhenNoDeviceIsOpen) {
  CommandRig rig(without_device());
  expect_default_classifications(rig);
}

TEST(ClassifyInput, ClassifiesWithTheDefaultsWhileTheDeviceIsReplaced) {
  CommandRig rig;
  // Stored before the claim is taken. If this 3 were used, "five digits and Enter" would become a
  // scan and the table would fail, so a pass shows that the defaults were used.
  rig.set_setting("scanner.min_length", "3");
  // The claim is kept in a variable because it must last while the cases run.
  auto claim = rig.till().claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  expect_default_classifications(rig);
}

TEST(ClassifyInput, UsesTheTillsScannerSettings) {
  CommandRig rig;
  // Three settings that differ from the defaults. The suffix is stored as TAB while the key is
  // called Tab, so the two must match whatever their case.
  rig.set_setting("scanner.min_length", "3");
  rig.set_setting("scanner.max_gap_ms", "50");
  rig.set_setting("scanner.suffix", "TAB");
  // Gaps of 45 ms stay within the 50 allowed, and three characters are now enough. One gap of 51
  // makes it typing, still submitted because Tab came last. Enter has lost its meaning here, so
  // the third case is not submitted even though its keys are 10 ms apart.
  const struct {
    const char* label;
    json keys;
    std::string answer;
  } cases[] = {
      {"three keys 45 ms apart and Tab", keystrokes({{"a", 0}, {"b", 45}, {"c", 90}, {"Tab", 135}}),
       R"({"kind":"scan","code":"abc"})"},
      {"a gap of 51 ms", keystrokes({{"a", 0}, {"b", 51}, {"c", 90}, {"Tab", 135}}),
       R"({"kind":"typed","text":"abc","submitted":true})"},
      {"Enter is no suffix now", keystrokes({{"a", 0}, {"b", 10}, {"c", 20}, {"Enter", 30}}),
       R"({"kind":"typed","text":"abc","submitted":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_of(rig, "classify_input", {{"keystrokes", c.keys}}), c.answer);
  }
}

TEST(ClassifyInput, RefusesKeystrokesItCannotRead) {
  CommandRig rig;
  // Goes from the whole argument inwards: missing, null and not a list, then single keys with a
  // member missing or of the wrong type. A time of 1.5 is refused, not rounded.
  const struct {
    const char* label;
    json args;
  } cases[] = {
      {"missing", json::object()},
      {"null", {{"keystrokes", nullptr}}},
      {"not a list", {{"keystrokes", "12345"}}},
      {"a key without its time", {{"keystrokes", json::array({{{"key", "1"}}})}}},
      {"a time with a fraction", {{"keystrokes", json::array({{{"key", "1"}, {"at_ms", 1.5}}})}}},
      {"a key that is no text", {{"keystrokes", json::array({{{"key", 1}, {"at_ms", 1}}})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const json refused = rig.error("classify_input", c.args);
    // Ends the test if the refusal is an object, because taking it as text below would throw.
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `keystrokes` for command `classify_input`: "))
        << refused.dump();
  }
}

// Weight labels 21 IIIII VVVVV C (kilograms, three decimals); price labels 22 IIIII VVVVV C (cents).
class LookupCode : public ::testing::Test {
 protected:
  // Cola's barcode and tea's PLU are both 12345, which tests which of the two wins. Beef and gift
  // are priced per kg, saffron is stocked in grams, and tray has no unit of weight at all. Gift
  // costs nothing, so no weight can be worked out from its price labels.
  void SetUp() override {
    auto conn = rig.connection();
    // Stored first because saffron refers to this unit.
    testing_support::store_unit(conn, {.uuid = "u-g", .name = "Gram", .symbol = "g"});
    testing_support::store_item(conn, {.uuid = "cola", .name = "Cola", .price_cents = 90, .barcode = "12345"});
    testing_support::store_item(conn, {.uuid = "tea", .name = "Tea", .price_cents = 40, .plu_code = "12345"});
    testing_support::store_item(conn, {.uuid = "rope", .name = "Rope", .price_cents = 300, .sku = "ROPE-1"});
    testing_support::store_item(conn, {.uuid = "beer", .name = "Beer", .price_cents = 250, .barcode = "777",
                                       .age_restricted = true});
    testing_support::store_item(
        conn, {.uuid = "beef", .name = "Beef", .price_cents = 80000, .price_unit = "kg", .plu_code = "42"});
    testing_support::store_item(
        conn, {.uuid = "saffron", .name = "Saffron", .price_cents = 5, .plu_code = "44", .stock_unit_uuid = "u-g"});
    testing_support::store_item(conn, {.uuid = "tray", .name = "Tray", .price_cents = 900, .plu_code = "45"});
    testing_support::store_item(
        conn, {.uuid = "gift", .name = "Gift", .price_cents = 0, .price_unit = "kg", .plu_code = "46"});
    // Names no columns, so the values must follow the order of the table's columns. Both formats
    // take five digits for the item and five for the value.
    rig.exec("INSERT INTO scale_barcode_formats VALUES "
             "('f-weight', 'Weight', '21', 5, 5, 'weight', 3, 0, 1, 1), "
             "('f-price', 'Price', '22', 5, 5, 'price', 2, 0, 1, 1)");
  }

  CommandRig rig;
};

TEST_F(LookupCode, ResolvesCodesInTheirWrittenForm) {
  const std::string plain = ean13("400638133393");
  // The beef label reads 21, 00042, 01250: the item digits find PLU 42 without their leading
  // zeros, and 01250 with three decimals is 1.250 kg. On saffron's label the same digits give
  // 1250.000 because it is weighed in grams.
  const std::string beef_weight = ean13("210004201250");
  const std::string saffron_weight = ean13("210004401250");
  const std::string tray_weight = ean13("210004501250");
  // This label reads 22, 00042, 20000, so it carries 20000 cents. At 80000 cents a kilogram that
  // is 0.250 kg. The gift label carries 350 cents, but a price of zero cannot be divided by, so
  // its quantity is null.
  const std::string beef_price = ean13("220004220000");
  const std::string gift_price = ean13("220004600350");
  // Writes out the answer for a found item. The quantity and the embedded price go in as raw JSON,
  // so a caller passes null bare and a quantity with its own quotes. The unit price stays the
  // item's own even when the label carries a price.
  const auto item = [](const std::string& uuid, const std::string& name, std::int64_t price, const char* quantity,
                       const char* embedded, const std::string& code, const char* by, bool restricted = false) {
    return R"({"match":"item","item_uuid":")" + uuid + R"(","variant_uuid":null,"item_unit_uuid":null,"name":")" +
           name + R"(","unit_price_cents":)" + std::to_string(price) + R"(,"quantity":)" + quantity +
           R"(,"embedded_price_cents":)" + embedded + R"(,"scanned_barcode":")" + code + R"(","matched_by":")" + by +
           R"(","age_restricted":)" + (restricted ? "true" : "false") + "}";
  };
  // A wrong check digit on a 13-digit code is answered before any item is reported, for plain
  // codes and labels alike. Blanks round the code are cut off, and blanks alone leave an empty
  // code that is not found. A SKU matches whatever its case, yet the answer repeats the code as
  // scanned, rope-1 and not ROPE-1.
  const struct {
    const char* label;
    std::string scanned;
    std::string answer;
  } cases[] = {
      {"blanks only", " \t ", R"({"match":"not_found","code":""})"},
      {"unknown, trimmed", "  zzz ", R"({"match":"not_found","code":"zzz"})"},
      {"13 digits, wrong check digit", with_wrong_check_digit(plain),
       R"({"match":"bad_check_digit","code":")" + with_wrong_check_digit(plain) + R"("})"},
      {"13 digits, right check digit", plain, R"({"match":"not_found","code":")" + plain + R"("})"},
      {"a barcode that is another item's PLU", "12345", item("cola", "Cola", 90, "null", "null", "12345",
                                                             "item_barcode")},
      {"a SKU in lower case", "rope-1", item("rope", "Rope", 300, "null", "null", "rope-1", "sku")},
      {"an age-restricted item", "777", item("beer", "Beer", 250, "null", "null", "777", "item_barcode", true)},
      {"weight label, priced per kg", beef_weight,
       item("beef", "Beef", 80000, R"("1.250")", "null", beef_weight, "scale_weight")},
      {"weight label, weighed in grams", saffron_weight,
       item("saffron", "Saffron", 5, R"("1250.000")", "null", saffron_weight, "scale_weight")},
      {"weight label, not sold by weight", tray_weight,
       R"({"match":"not_sold_by_weight","code":")" + tray_weight + R"(","item_uuid":"tray"})"},
      {"weight label, wrong check digit", with_wrong_check_digit(beef_weight),
       R"({"match":"bad_check_digit","code":")" + with_wrong_check_digit(beef_weight) + R"("})"},
      {"price label, priced per kg", beef_price,
       item("beef", "Beef", 80000, R"("0.250")", "20000", beef_price, "scale_price")},
      {"price label, nothing a kilogram: no weight", gift_price,
       item("gift", "Gift", 0, "null", "350", gift_price, "scale_price")},
      {"price label, wrong check digit", with_wrong_check_digit(beef_price),
       R"({"match":"bad_check_digit","code":")" + with_wrong_check_digit(beef_price) + R"("})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(text_of(rig, "lookup_code", {{"scanned", c.scanned}}), c.answer);
  }
}

TEST_F(LookupCode, RefusesAMissingOrUnreadableCode) {
  // The number 12345 has the digits of cola's barcode but must be refused: the code has to be sent
  // as text.
  for (const json& args : {json::object(), json{{"scanned", nullptr}}, json{{"scanned", 12345}}}) {
    SCOPED_TRACE(args.dump());
    const json refused = rig.error("lookup_code", args);
    ASSERT_TRUE(refused.is_string()) << refused.dump();
    EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `scanned` for command `lookup_code`: "));
  }
}

// A lookup needs the item data, so it has no defaults to fall back on. It tells a till that was
// never enrolled from one whose device is claimed for the moment.
TEST(LookupCodeWithoutDevice, AnswersTheDeviceState) {
  CommandRig none(without_device());
  EXPECT_EQ(none.error("lookup_code", {{"scanned", "12345"}}).at("code"), "not_enrolled");
  CommandRig replaced;
  auto claim = replaced.till().claim_exclusive();
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(replaced.error("lookup_code", {{"scanned", "12345"}}).at("code"), "database_busy");
}

}  // namespace

}  // namespace scan_commands_test
