/*
 * Checks how a change entry and a per-entity count are read from JSON text by json::from_text.
 * Tables of texts drive the two change tests: accepted texts are compared field by field, while
 * refused ones need only fail, whatever the error says. Optional members may be left out or null,
 * but the required ones must be there with the right kind.
 */
#include "records/back_office_changes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace back_office_changes_test {

namespace {

TEST(ChangeEntry, ReadsOptionalOriginAndDataAsNoneWhenAbsentOrNull) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> data;  // compact JSON
  } cases[] = {
      {R"({"seq":3,"entity":"unit","operation":"upsert","key":"u-1"})", std::nullopt, std::nullopt},
      {R"({"seq":3,"entity":"unit","operation":"upsert","key":"u-1","data":null,"origin":null})", std::nullopt,
       std::nullopt},
      {R"({"data":{"name":"kg"},"origin":"web","key":"u-1","operation":"upsert","entity":"unit","seq":3,"extra":[1]})",
       "web", R"({"name":"kg"})"},
      {R"({"seq":3,"entity":"unit","operation":"upsert","key":"u-1","data":[1,"a",false]})", std::nullopt,
       R"([1,"a",false])"},
  };
  for (const auto& c : cases) {
    auto change = json::from_text<api::Change>(c.text);
    // A refusal ends the test here, because the lines below dereference the result.
    ASSERT_TRUE(change.has_value()) << c.text << ": " << change.error().message;
    EXPECT_EQ(change->seq, 3);
    EXPECT_EQ(change->key, "u-1");
    EXPECT_EQ(change->origin, c.origin) << c.text;
    // The parsed data is dumped back to text for the comparison, so the expected strings must have
    // no spaces between tokens.
    EXPECT_EQ(change->data ? std::optional<std::string>(change->data->dump()) : std::nullopt, c.data) << c.text;
  }
}

// The sequence number takes integer tokens only: 12.0 is refused though its value is whole, and
// 9223372036854775808, one above the largest int64, is refused instead of wrapping.
TEST(ChangeEntry, RefusesMissingKeysWrongKindsAndRepeatedMembers) {
  const std::string_view texts[] = {
      R"({"seq":3,"entity":"unit","operation":"upsert"})",
      R"({"seq":3,"entity":"unit","operation":"upsert","key":null})",
      R"({"seq":12.0,"entity":"unit","operation":"upsert","key":"u-1"})",
      R"({"seq":"12","entity":"unit","operation":"upsert","key":"u-1"})",
      R"({"seq":9223372036854775808,"entity":"unit","operation":"upsert","key":"u-1"})",
      R"({"seq":3,"entity":"unit","operation":"upsert","key":"u-1","key":"u-2"})",
      R"({"seq":3,"entity":"unit","operation":"upsert","key":"u-1","origin":5})",
  };
  for (std::string_view text : texts) EXPECT_FALSE(json::from_text<api::Change>(text).has_value()) << text;
}

TEST(BootstrapEntityCountEntry, NeedsBothMembers) {
  // An error in the result compares unequal to the count, so this one check covers both success
  // and value.
  EXPECT_EQ(json::from_text<api::BootstrapEntityCount>(R"({"count":42,"entity":"staff"})"),
            (api::BootstrapEntityCount{"staff", 42}));
  EXPECT_FALSE(json::from_text<api::BootstrapEntityCount>(R"({"entity":"staff"})").has_value());
  EXPECT_FALSE(json::from_text<api::BootstrapEntityCount>(R"({"entity":"staff","count":1.5})").has_value());
}

}  // namespace

}  // namespace back_office_changes_test
