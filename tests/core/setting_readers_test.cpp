/*
 * Checks the readers that fetch one setting straight from the database: the short note threshold,
 * the approval for clearing a cart, and the reason lists. Tests write raw JSON text to the device
 * and tenant rows and read it back through fixture helpers. The helpers turn a failed read into an
 * exception, so it cannot pass for a setting that is not set. rows() replaces both rows, so a case
 * in a loop inherits nothing from the one before.
 */
#include "core/setting_readers.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/support/test_db.hpp"

namespace setting_readers_test {

namespace {

using Texts = std::vector<std::string>;

// A migrated till database whose two settings rows the cases fill.
class SettingReaders : public ::testing::Test {
 protected:
  void rows(const std::string& device, const std::string& tenant) {
    put("device_settings", device);
    put("tenant_settings", tenant);
  }
  // The value is stored as given and need not be valid JSON; one case depends on that.
  void put(const std::string& row, const std::string& value) {
    auto done =
        conn.execute("INSERT OR REPLACE INTO settings (key, value, updated_seq) VALUES (?1, ?2, 0)", row, value);
    if (!done) throw std::runtime_error(done.error().message());
  }

  // An empty result means that no threshold is set, which differs from a threshold of 0.
  std::optional<std::int64_t> threshold() {
    auto read = settings::short_note_threshold_cents(conn);
    if (!read) throw std::runtime_error(read.error().message());
    return *read;
  }
  bool clear_cart() {
    auto read = settings::clear_cart_needs_approval(conn);
    if (!read) throw std::runtime_error(read.error().message());
    return *read;
  }
  Texts discount_reasons() {
    auto read =
        settings::text_list_or_default(conn, settings::kDiscountReasonKeys, settings::kDefaultDiscountReasons);
    if (!read) throw std::runtime_error(read.error().message());
    return *read;
  }

  testing_support::TempDir dir;
  db::Connection conn = testing_support::open_migrated_test_db(dir / "till.db");
};

TEST_F(SettingReaders, NothingStoredGivesNoThresholdNoApprovalAndTheDefaultReasons) {
  EXPECT_EQ(threshold(), std::nullopt);
  EXPECT_FALSE(clear_cart());
  EXPECT_EQ(discount_reasons(),
            (Texts{"Damaged packaging", "Price match", "Regular customer", "Manager's offer", "Other"}));
  auto returns = settings::text_list_or_default(conn, settings::kReturnReasonKeys, settings::kDefaultReturnReasons);
  ASSERT_TRUE(returns.has_value());
  EXPECT_EQ(*returns, (Texts{"Damaged or faulty", "Wrong item", "Changed mind", "Expired", "Other"}));
}

TEST_F(SettingReaders, DeviceRowIsSearchedWithEveryKeyBeforeTheBusinessRow) {
  struct Case {
    const char* device;
    const char* tenant;
    std::optional<std::int64_t> threshold;
  };
  // The device's 200 wins although the business row uses another key. Within one row the nested
  // key comes before the flat one, so 400 beats 300. A null, a "pos" that is not an object, and a
  // row that is not JSON each count as holding nothing, so the search goes on to the business row.
  const Case cases[] = {
      {R"({"pos_over_short_note_cents": 200})", R"({"pos": {"short_note_threshold_cents": 500}})", 200},
      {R"({"pos_short_note_threshold_cents": 300, "pos": {"short_note_threshold_cents": 400}})", "{}", 400},
      {R"({"pos": {"short_note_threshold_cents": null}})", R"({"pos_short_note_threshold_cents": 700})", 700},
      {R"({"pos": 5})", R"({"pos_over_short_note_cents": 900})", 900},
      {"not json", R"({"pos_over_short_note_cents": 100})", 100},
  };
  for (const auto& c : cases) {
    rows(c.device, c.tenant);
    EXPECT_EQ(threshold(), c.threshold) << c.device;
  }
}

TEST_F(SettingReaders, AnAmountBelowZeroOrUnreadableIsNotSet) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> threshold;
  };
  // Texts are trimmed and read as whole numbers, and a fraction is cut off, so 2500.9 gives 2500.
  // Zero is a real threshold, while -1 gives none.
  const Case cases[] = {
      {"-1", std::nullopt}, {R"("abc")", std::nullopt}, {"null", std::nullopt}, {"[5]", std::nullopt},
      {R"("5000")", 5000},  {"0", 0},                    {"2500.9", 2500},      {R"(" 42 ")", 42},
  };
  for (const auto& c : cases) {
    rows("{}", std::string(R"({"pos_short_note_threshold_cents": )") + c.value + "}");
    EXPECT_EQ(threshold(), c.threshold) << c.value;
  }
}

TEST_F(SettingReaders, ClearingACartNeedsApprovalOnlyForTrueWholeNumbersAndExactTexts) {
  struct Case {
    const char* value;
    bool on;
  };
  // A whole number other than zero means yes, even -3 or the largest unsigned 64-bit value, which
  // settings::json_bool reads as false. Texts must match exactly: "True" and " yes" are refused,
  // with no trimming or change of case. A fraction such as 1.5 means no.
  const Case cases[] = {
      {"true", true},      {"1", true},        {R"("1")", true},     {R"("yes")", true},
      {R"("true")", true}, {"-3", true},       {"18446744073709551615", true},
      {R"("True")", false}, {R"("on")", false}, {"1.5", false},       {"0", false},
      {"false", false},    {R"(" yes")", false}, {"[true]", false},  {R"({"a": true})", false},
  };
  for (const auto& c : cases) {
    rows(std::string(R"({"pos": {"clear_cart_needs_approval": )") + c.value + "}}", "{}");
    EXPECT_EQ(clear_cart(), c.on) << c.value;
  }
  // The flat key in the business row works too. Emptying both rows afterwards shows that the
  // answer is read afresh and not remembered.
  rows("{}", R"({"pos_clear_cart_needs_approval": "yes"})");
  EXPECT_TRUE(clear_cart());
  rows("{}", "{}");
  EXPECT_FALSE(clear_cart());
}

TEST_F(SettingReaders, ReasonListsFallBackWhenTheSettingHoldsNoTexts) {
  const Texts defaults{"Damaged packaging", "Price match", "Regular customer", "Manager's offer", "Other"};
  struct Case {
    const char* device;
    const char* tenant;
    Texts reasons;
  };
  // A list without any text, or a lone text instead of a list, gives the defaults. Other kinds
  // inside a list are skipped, so 3 is dropped between "Loyal" and "Staff". An object stands for
  // the names whose value is true, which leaves "Bulk".
  const std::vector<Case> cases = {
      {R"({"discount_reasons": []})", "{}", defaults},
      {R"({"discount_reasons": [1, null]})", "{}", defaults},
      {R"({"discount_reasons": "Loyal"})", "{}", defaults},
      {R"({"discount_reasons": ["Loyal", 3, "Staff"]})", "{}", {"Loyal", "Staff"}},
      {R"({"pos": {"discount_reasons": ["Device"]}})", R"({"discount_reasons": ["Business"]})", {"Device"}},
      {"{}", R"({"sale_settings": {"discount_reasons": {"Bulk": true, "Old": false}}})", {"Bulk"}},
  };
  for (const auto& c : cases) {
    rows(c.device, c.tenant);
    EXPECT_EQ(discount_reasons(), c.reasons) << c.device << " " << c.tenant;
  }
}

}  // namespace

}  // namespace setting_readers_test
