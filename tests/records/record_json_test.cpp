#include "records/record_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

enum class Shade { Light, Dark, ExtraDark };

// A small record with one key of each rule: required, "or null" without default, defaulted.
struct Sample {
  std::int64_t id = 0;
  std::string label;
  std::optional<std::string> memo;
  bool active = true;
  std::vector<std::uint8_t> codes;
  std::optional<std::int64_t> limit;
  Shade shade = Shade::Light;
  std::size_t width = 0;

  bool operator==(const Sample&) const = default;
};

}  // namespace

template <>
struct json::EnumTexts<Shade> {
  static constexpr std::string_view name = "Shade";
  static constexpr std::array<std::string_view, 3> texts{"light", "dark", "extra_dark"};
};

template <>
struct json::Table<Sample> {
  static constexpr std::string_view name = "struct Sample";
  static constexpr auto fields = std::tuple{
      json::field("id", &Sample::id),
      json::field("label", &Sample::label),
      json::field("memo", &Sample::memo),
      json::field("active", &Sample::active, json::defaulted),
      json::field("codes", &Sample::codes, json::defaulted),
      json::field("limit", &Sample::limit, json::defaulted),
      json::field("shade", &Sample::shade, json::defaulted),
      json::field_as<json::Usize>("width", &Sample::width, json::defaulted),
  };
};

namespace {

Sample sample(std::int64_t id, std::string label) {
  Sample s;
  s.id = id;
  s.label = std::move(label);
  return s;
}

// Reads the text both ways: straight from text and through a parsed value.
struct BothReads {
  std::expected<Sample, json::Error> text;
  std::expected<Sample, json::Error> value;
};

BothReads read_both(std::string_view text) {
  return {json::from_text<Sample>(text), json::from_value<Sample>(nlohmann::json::parse(text))};
}

TEST(RecordJson, WritesDeclaredOrderAsTextAndByteOrderAsValue) {
  Sample s = sample(-7, "tab\t\"q\"\\ caf\xC3\xA9\x01");
  s.codes = {0, 255};
  s.limit = 9;
  s.shade = Shade::ExtraDark;
  s.width = std::numeric_limits<std::size_t>::max();
  const std::string text = json::to_text(s);
  EXPECT_EQ(text,
            "{\"id\":-7,\"label\":\"tab\\t\\\"q\\\"\\\\ caf\xC3\xA9\\u0001\",\"memo\":null,\"active\":true,"
            "\"codes\":[0,255],\"limit\":9,\"shade\":\"extra_dark\",\"width\":18446744073709551615}");
  EXPECT_EQ(json::to_value(s).dump(),
            "{\"active\":true,\"codes\":[0,255],\"id\":-7,\"label\":\"tab\\t\\\"q\\\"\\\\ caf\xC3\xA9\\u0001\","
            "\"limit\":9,\"memo\":null,\"shade\":\"extra_dark\",\"width\":18446744073709551615}");
  auto back = json::from_text<Sample>(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, s);
}

TEST(RecordJson, ReadsObjectsAndArraysAlikeFromTextAndFromValues) {
  Sample full = sample(1, "a");
  full.memo = "m";
  full.active = false;
  full.codes = {3};
  full.limit = -1;
  full.shade = Shade::Dark;
  full.width = 4;
  Sample with_memo = sample(1, "a");
  with_memo.memo = "m";
  const struct {
    std::string_view json;
    Sample want;
  } cases[] = {
      {R"({"id":1,"label":"a"})", sample(1, "a")},
      {R"( {"label":"a","extra":{"x":[1,2.5,null]},"id":1} )", sample(1, "a")},
      {R"({"id":1,"label":"a","memo":null,"limit":null})", sample(1, "a")},
      {R"({"id":1,"label":"a","memo":"m"})", with_memo},
      {R"({"width":4,"shade":"dark","limit":-1,"codes":[3],"active":false,"memo":"m","label":"a","id":1})", full},
      {R"({"id":1,"label":"a","memo":"m","active":false,"codes":[3],"limit":-1,"shade":{"dark":null},"width":4})",
       full},
      {R"({"id":1,"label":"a","memo":"m","active":false,"codes":[3],"limit":-1,"shade":{"dark":{}},"width":4})", full},
      {R"([1,"a",null])", sample(1, "a")},
      {R"([1,"a","m"])", with_memo},
      {R"([1,"a","m",false,[3],-1,"dark",4])", full},
      {R"({"id":-9223372036854775808,"label":""})", sample(std::numeric_limits<std::int64_t>::min(), "")},
      {R"({"id":9223372036854775807,"label":""})", sample(std::numeric_limits<std::int64_t>::max(), "")},
  };
  for (const auto& c : cases) {
    auto got = read_both(c.json);
    ASSERT_TRUE(got.text.has_value()) << c.json << ": " << got.text.error().message;
    ASSERT_TRUE(got.value.has_value()) << c.json << ": " << got.value.error().message;
    EXPECT_EQ(*got.text, c.want) << c.json;
    EXPECT_EQ(*got.value, c.want) << c.json;
  }
}

TEST(RecordJson, RefusesBadRecordsWithTheSameMessagePositionedOnlyInText) {
  const struct {
    std::string_view json;
    std::string_view message;
    std::string_view at;  // the position added by the text reader
  } cases[] = {
      {R"({"label":"a"})", "missing field `id`", " at line 1 column 13"},
      {R"({"id":1})", "missing field `label`", " at line 1 column 8"},
      {R"({"id":null,"label":"a"})", "invalid type: null, expected i64", " at line 1 column 10"},
      {R"({"id":1.0,"label":"a"})", "invalid type: floating point `1.0`, expected i64", " at line 1 column 9"},
      {R"({"id":"1","label":"a"})", "invalid type: string \"1\", expected i64", " at line 1 column 9"},
      {R"({"id":9223372036854775808,"label":"a"})", "invalid value: integer `9223372036854775808`, expected i64",
       " at line 1 column 25"},
      {R"({"id":1,"label":true})", "invalid type: boolean `true`, expected a string", " at line 1 column 20"},
      {R"({"id":1,"label":"a","active":null})", "invalid type: null, expected a boolean", " at line 1 column 33"},
      {R"({"id":1,"label":"a","active":1})", "invalid type: integer `1`, expected a boolean", " at line 1 column 30"},
      {R"({"id":1,"label":"a","codes":null})", "invalid type: null, expected a sequence", " at line 1 column 32"},
      {R"({"id":1,"label":"a","codes":[256]})", "invalid value: integer `256`, expected u8", " at line 1 column 32"},
      {R"({"id":1,"label":"a","codes":[-1]})", "invalid value: integer `-1`, expected u8", " at line 1 column 31"},
      {R"({"id":1,"label":"a","width":-1})", "invalid value: integer `-1`, expected usize", " at line 1 column 30"},
      {R"({"id":1,"label":"a","width":"4"})", "invalid type: string \"4\", expected usize", " at line 1 column 31"},
      {R"({"id":1,"label":"a","shade":"grey"})",
       "unknown variant `grey`, expected one of `light`, `dark`, `extra_dark`", " at line 1 column 34"},
      {R"({"id":1,"label":"a","shade":{}})", "invalid value: map, expected map with a single key",
       " at line 1 column 30"},
      {R"({"id":1,"label":"a","shade":{"dark":null,"light":null}})",
       "invalid value: map, expected map with a single key", " at line 1 column 49"},
      {R"({"id":1,"label":"a","shade":{"dark":1}})", "invalid type: integer `1`, expected unit variant Shade::Dark",
       " at line 1 column 37"},
      {R"({"id":1,"label":"a","shade":2})", "invalid type: integer `2`, expected string or map",
       " at line 1 column 29"},
      {R"("sample")", "invalid type: string \"sample\", expected struct Sample", " at line 1 column 8"},
      {R"([1])", "invalid length 1, expected struct Sample with 8 elements", " at line 1 column 3"},
      {R"([1,"a"])", "invalid length 2, expected struct Sample with 8 elements", " at line 1 column 7"},
      {R"([1,"a",null,"yes"])", "invalid type: string \"yes\", expected a boolean", " at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto got = read_both(c.json);
    ASSERT_FALSE(got.text.has_value()) << c.json;
    ASSERT_FALSE(got.value.has_value()) << c.json;
    EXPECT_EQ(got.text.error().message, std::string(c.message) + std::string(c.at)) << c.json;
    EXPECT_EQ(got.value.error().message, c.message) << c.json;
  }
}

TEST(RecordJson, RefusesAnArrayLongerThanTheRecord) {
  constexpr std::string_view json = R"([1,"a",null,true,[],null,"light",0,5,6])";
  auto got = read_both(json);
  ASSERT_FALSE(got.text.has_value());
  ASSERT_FALSE(got.value.has_value());
  EXPECT_EQ(got.text.error().message, "invalid length 10, expected 8 elements in sequence at line 1 column 39");
  EXPECT_EQ(got.value.error().message, "invalid length 10, expected fewer elements in array");
}

TEST(RecordJson, RepeatedKeyIsRefusedInTextButTheLastCountsInAValue) {
  constexpr std::string_view json = R"({"id":1,"label":"a","id":2})";
  auto got = read_both(json);
  ASSERT_FALSE(got.text.has_value());
  EXPECT_EQ(got.text.error().message, "duplicate field `id` at line 1 column 25");
  ASSERT_TRUE(got.value.has_value()) << got.value.error().message;
  EXPECT_EQ(got.value->id, 2);
  // A repeated key the record does not list is skipped each time.
  EXPECT_TRUE(json::from_text<Sample>(R"({"id":1,"x":1,"label":"a","x":2})").has_value());
}

TEST(RecordJson, WholeTextRefusesTrailingCharactersButInPlaceReadStopsAfterTheValue) {
  auto whole = json::from_text<Sample>(R"({"id":1,"label":"a"} x)");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().message, "trailing characters at line 1 column 22");

  json::Reader reader(R"([{"id":1,"label":"a"},[2,"b",null]])");
  ASSERT_TRUE(reader.begin_array("a sequence").has_value());
  std::vector<Sample> read;
  while (*reader.next_element()) {
    auto one = json::read<Sample>(reader);
    ASSERT_TRUE(one.has_value()) << one.error().message;
    read.push_back(*one);
  }
  EXPECT_EQ(read, (std::vector<Sample>{sample(1, "a"), sample(2, "b")}));
  EXPECT_TRUE(reader.finish().has_value());
}

TEST(RecordJson, ListOfRecordsFailsWholeOnOneBadElement) {
  auto list = json::from_value<std::vector<Sample>>(nlohmann::json::parse(R"([{"id":1,"label":"a"},{"id":2}])"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "missing field `label`");
  auto not_list = json::from_value<std::vector<Sample>>(nlohmann::json::parse(R"({"id":1,"label":"a"})"));
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().message, "invalid type: map, expected a sequence");
}

TEST(RecordJson, UnknownVariantListsTheChoicesByCount) {
  const struct {
    std::vector<std::string_view> accepted;
    std::string_view message;
  } cases[] = {
      {{"cut"}, "unknown variant `x`, expected `cut`"},
      {{"code128", "ean13"}, "unknown variant `x`, expected `code128` or `ean13`"},
      {{"left", "centre", "right"}, "unknown variant `x`, expected one of `left`, `centre`, `right`"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::unknown_variant("x", c.accepted), c.message);
}

TEST(RecordJson, OptionalDateReadsNullAndPlainDatesOnly) {
  using namespace std::chrono;
  const struct {
    nlohmann::json value;
    std::optional<year_month_day> date;
    std::string_view error;
  } cases[] = {
      {nullptr, std::nullopt, ""},
      {"2024-03-01", 2024y / March / 1d, ""},
      {"2024-02-29", 2024y / February / 29d, ""},
      {"2024-02-30", std::nullopt, "input is out of range"},
      {"2023-13-01", std::nullopt, "input is out of range"},
      {"2024-3-01", std::nullopt, "input contains invalid characters"},
      {"2024-03", std::nullopt, "premature end of input"},
      {"2024-03-01T00:00:00", std::nullopt, "trailing input"},
      {"", std::nullopt, "premature end of input"},
      {20240301, std::nullopt, "invalid type: integer `20240301`, expected a formatted date string"},
      {nlohmann::json::object(), std::nullopt, "invalid type: map, expected a formatted date string"},
  };
  for (const auto& c : cases) {
    auto got = json::optional_date(c.value);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.value.dump() << ": " << got.error().message;
      EXPECT_EQ(*got, c.date) << c.value.dump();
    } else {
      ASSERT_FALSE(got.has_value()) << c.value.dump();
      EXPECT_EQ(got.error().message, c.error) << c.value.dump();
    }
  }
  EXPECT_EQ(json::to_text(std::optional<year_month_day>(2024y / March / 1d)), "\"2024-03-01\"");
}

}  // namespace
