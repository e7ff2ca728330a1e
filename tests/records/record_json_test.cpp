/*
 * Checks with GoogleTest how records, tagged unions, quantities, pairs and dates pass between C++
 * and JSON by two routes: straight from text through json::Reader, and through a parsed
 * nlohmann::json value. The test types are described to the library by specializations of
 * json::Table, json::EnumTexts and json::Tagged, which must stand outside the unnamed namespace
 * and before their first use; that is why the namespace is closed and reopened. Helpers such as
 * read_both send one input down both routes, and many tests loop over a local table of inputs with
 * the expected record or message. The routes mostly agree on the wording of an error, but only the
 * text route adds a line and column, and only it can see a repeated key.
 */
#include "records/record_json.hpp"

#include "records/tagged_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// The order here must match the order of the texts in json::EnumTexts<Shade>: ExtraDark is the
// third enumerator and is written as the third text, `extra_dark`.
enum class Shade { Light, Dark, ExtraDark };

// A small record with one key of each rule: required, "or null" without default, defaulted.
struct Sample {
  std::int64_t id = 0;
  std::string label;
  // Optional but without json::defaulted, which matters only in the array form. An object may
  // leave the key out, while an array must fill its place: `[1,"a"]` is refused with length 2 and
  // `[1,"a",null]` is read.
  std::optional<std::string> memo;
  // The default is true so that a missing key can be told from a plain zeroed bool:
  // `{"id":1,"label":"a"}` must come back with active still true.
  bool active = true;
  std::vector<std::uint8_t> codes;
  std::optional<std::int64_t> limit;
  Shade shade = Shade::Light;
  // Goes through json::Usize in the table, so -1 is refused as an invalid usize instead of
  // wrapping to a huge number.
  std::size_t width = 0;

  bool operator==(const Sample&) const = default;
};

}  // namespace

// A specialization of a json template cannot be declared inside the unnamed namespace, because
// that namespace does not enclose json. Shade itself may still live there.
template <>
struct json::EnumTexts<Shade> {
  static constexpr std::string_view name = "Shade";
  static constexpr std::array<std::string_view, 3> texts{"light", "dark", "extra_dark"};
};

// The order of the fields is part of the format: it sets the key order in written text and the
// meaning of the positions in the array form. Moving a line changes both, and adding one changes
// the "with 8 elements" in the expected messages.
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

// Sets just the two keys that have neither a default nor an "or null" rule. The other members keep
// their initializers, so the result equals what a reader should produce when those keys are
// absent.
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

// The text must be well-formed JSON, since nlohmann::json::parse throws on a syntax error and the
// test would end with an exception instead of a json::Error. Inputs with broken syntax or trailing
// characters are therefore given to from_text alone.
BothReads read_both(std::string_view text) {
  return {json::from_text<Sample>(text), json::from_value<Sample>(nlohmann::json::parse(text))};
}

TEST(RecordJson, WritesDeclaredOrderAsTextAndByteOrderAsValue) {
  Sample s = sample(-7, "tab\t\"q\"\\ caf\xC3\xA9\x01");
  s.codes = {0, 255};
  s.limit = 9;
  s.shade = Shade::ExtraDark;
  // The largest value shows that the number is written as unsigned; a detour through int64_t would
  // give -1. The expected digits, 18446744073709551615, are 2^64 - 1 and so assume a 64-bit
  // size_t.
  s.width = std::numeric_limits<std::size_t>::max();
  const std::string text = json::to_text(s);
  EXPECT_EQ(text,
            "{\"id\":-7,\"label\":\"tab\\t\\\"q\\\"\\\\ caf\xC3\xA9\\u0001\",\"memo\":null,\"active\":true,"
            "\"codes\":[0,255],\"limit\":9,\"shade\":\"extra_dark\",\"width\":18446744073709551615}");
  // nlohmann::json keeps object keys sorted by default, so the same record comes out as active,
  // codes, id and so on, not in table order.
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
  // The rows cover both forms of a record. In objects the keys may come in any order, and an
  // unlisted key such as `extra` is skipped with its whole nested value. A shade may be a string
  // or a map with one key whose value is null or {}. An array may stop after the third element,
  // because the remaining five fields are defaulted. The last two rows are the exact ends of the
  // int64_t range.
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
    // ASSERT leaves the test on failure, so the dereferences below never touch an expected that
    // holds an error. It also means the first refused row hides the rows after it.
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
    // The column counts from 1 and usually names the last character consumed. In
    // `{"id":null,"label":"a"}` the null fills columns 7 to 10, so 10 is reported. A missing field
    // is only known at the closing brace: column 13 for `{"label":"a"}`. For a second key in a
    // shade map it is the colon after that key, column 49.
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
    // The text message must be the shared message plus the position and nothing else, so one row
    // pins both routes.
    EXPECT_EQ(got.text.error().message, std::string(c.message) + std::string(c.at)) << c.json;
    EXPECT_EQ(got.value.error().message, c.message) << c.json;
  }
}

TEST(RecordJson, RefusesAnArrayLongerThanTheRecord) {
  // Ten elements for eight fields. The text reader reads on to the closing bracket at column 39 so
  // that it can report the full length. The two routes word this error differently, which is why
  // it is not a row in the table of shared messages.
  constexpr std::string_view json = R"([1,"a",null,true,[],null,"light",0,5,6])";
  auto got = read_both(json);
  ASSERT_FALSE(got.text.has_value());
  ASSERT_FALSE(got.value.has_value());
  EXPECT_EQ(got.text.error().message, "invalid length 10, expected 8 elements in sequence at line 1 column 39");
  EXPECT_EQ(got.value.error().message, "invalid length 10, expected fewer elements in array");
}

// The difference comes from nlohmann::json::parse, which keeps one entry per key, the last one, so
// from_value never sees the first `id`. The text reader meets both keys and stops at column 25,
// the colon after the second.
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

  // The reader stays on the outer array while json::read takes one record at a time, so read must
  // stop right behind the record and leave the comma or bracket to next_element. The second
  // element uses the array form to show that both forms stop in the right place.
  json::Reader reader(R"([{"id":1,"label":"a"},[2,"b",null]])");
  ASSERT_TRUE(reader.begin_array("a sequence").has_value());
  std::vector<Sample> read;
  // The calls must alternate: next_element moves to the next element and yields false at the
  // closing bracket, then json::read consumes that element.
  while (*reader.next_element()) {
    auto one = json::read<Sample>(reader);
    ASSERT_TRUE(one.has_value()) << one.error().message;
    read.push_back(*one);
  }
  EXPECT_EQ(read, (std::vector<Sample>{sample(1, "a"), sample(2, "b")}));
  EXPECT_TRUE(reader.finish().has_value());
}

// The first element is valid, yet no partial list is returned. The message is that of the failing
// element alone, without its index.
TEST(RecordJson, ListOfRecordsFailsWholeOnOneBadElement) {
  auto list = json::from_value<std::vector<Sample>>(nlohmann::json::parse(R"([{"id":1,"label":"a"},{"id":2}])"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().message, "missing field `label`");
  auto not_list = json::from_value<std::vector<Sample>>(nlohmann::json::parse(R"({"id":1,"label":"a"})"));
  ASSERT_FALSE(not_list.has_value());
  EXPECT_EQ(not_list.error().message, "invalid type: map, expected a sequence");
}

TEST(RecordJson, UnknownVariantListsTheChoicesByCount) {
  // The wording depends on how many choices there are: one is named alone, two are joined by "or",
  // and three are listed after "one of".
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
  // An empty error means the value must be read, and date is then the expected result. 2024 is a
  // leap year, so February 29 is accepted and February 30 is out of range. The month must have two
  // digits, and a time after the date counts as trailing input.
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
    // The choice rests on the error and not on the date, because null is a successful read that
    // yields no date.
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

// ---- Tagged unions --------------------------------------------------------------------------------

namespace shapes {
// Has no fields and no json::Table of its own. When it is read as an object other keys are
// skipped, but in the array form anything after the tag is surplus: `["dot",1]` is refused with
// "expected 0 elements".
struct Dot {
  static constexpr std::string_view tag = "dot";
  bool operator==(const Dot&) const = default;
};
struct Line {
  static constexpr std::string_view tag = "line";
  std::int64_t length = 0;
  std::optional<std::string> label;
  // Works together with json::unless_default in the table: a weight of 1 is left out when written
  // and assumed when absent. Changing this initializer changes the written form, and a weight of 0
  // is still written because it is not the default.
  std::uint8_t weight = 1;
  bool operator==(const Line&) const = default;
};
struct Box {
  static constexpr std::string_view tag = "box";
  std::vector<std::uint8_t> sides;
  Shade shade = Shade::Light;
  bool operator==(const Box&) const = default;
};
}  // namespace shapes

struct Shape {
  // The order of the alternatives is visible outside: it is the index returned by json::read_tag,
  // where Box is 2, and the order of the choices in an unknown-variant message.
  std::variant<shapes::Dot, shapes::Line, shapes::Box> shape;
  bool operator==(const Shape&) const = default;
};

// Holds only the variant's own fields. The tag is not listed here, so it does not count in array
// lengths: `["line"]` is reported as length 0 of 3 elements.
template <>
struct json::Table<shapes::Line> {
  static constexpr std::string_view name = "struct variant Shape::Line";
  static constexpr auto fields = std::tuple{
      json::field("length", &shapes::Line::length),
      json::field("label", &shapes::Line::label),
      json::field("weight", &shapes::Line::weight, json::unless_default),
  };
};

// Neither field is defaulted, so shade is written even when it is Light, unlike the weight of a
// Line.
template <>
struct json::Table<shapes::Box> {
  static constexpr std::string_view name = "struct variant Shape::Box";
  static constexpr auto fields = std::tuple{
      json::field("sides", &shapes::Box::sides),
      json::field("shade", &shapes::Box::shade),
  };
};

// Ties the union to its JSON form: key is the object member that holds the tag, name is what error
// messages expect, and member points to the variant that is read and written. The tag texts come
// from the alternatives themselves.
template <>
struct json::Tagged<Shape> {
  static constexpr std::string_view key = "kind";
  static constexpr std::string_view name = "internally tagged enum Shape";
  static constexpr auto member = &Shape::shape;
};

namespace {

// The braces fill Line by position, so the parameters must follow the order of its members. The
// default arguments repeat Line's own initializers, so that line(3) equals a Line read with only
// its length given.
shapes::Line line(std::int64_t length, std::optional<std::string> label = std::nullopt, std::uint8_t weight = 1) {
  return {length, std::move(label), weight};
}

struct BothShapes {
  std::expected<Shape, json::Error> text;
  std::expected<Shape, json::Error> value;
};

// Needs well-formed JSON for the same reason as read_both: the parse for the value route throws on
// a syntax error.
BothShapes read_shapes(std::string_view text) {
  return {json::from_text<Shape>(text), json::from_value<Shape>(nlohmann::json::parse(text))};
}

TEST(TaggedJson, WritesTheTagFirstAndLeavesOutFieldsAtTheirDefault) {
  // Text and value are listed separately because text follows the table order after the tag, while
  // the value sorts its keys: length comes before label in the one and after it in the other.
  const struct {
    Shape shape;
    std::string_view text;
    std::string_view value;
  } cases[] = {
      {{shapes::Dot{}}, R"({"kind":"dot"})", R"({"kind":"dot"})"},
      {{line(3)}, R"({"kind":"line","length":3,"label":null})", R"({"kind":"line","label":null,"length":3})"},
      {{line(3, "x", 2)}, R"({"kind":"line","length":3,"label":"x","weight":2})",
       R"({"kind":"line","label":"x","length":3,"weight":2})"},
      {{line(3, std::nullopt, 0)}, R"({"kind":"line","length":3,"label":null,"weight":0})",
       R"({"kind":"line","label":null,"length":3,"weight":0})"},
      {{shapes::Box{{4}, Shade::Dark}}, R"({"kind":"box","sides":[4],"shade":"dark"})",
       R"({"kind":"box","shade":"dark","sides":[4]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(c.shape), c.text);
    EXPECT_EQ(json::to_value(c.shape).dump(), c.value);
    auto back = read_shapes(c.text);
    ASSERT_TRUE(back.text.has_value()) << c.text << ": " << back.text.error().message;
    EXPECT_EQ(*back.text, c.shape) << c.text;
  }
  // A variant's members beside keys the object already holds.
  nlohmann::json error = {{"error", "drawing"}};
  // write_tagged adds to the object it is given instead of replacing it, so the `error` key must
  // survive beside the tag and the fields.
  json::write_tagged(error, "kind", Shape{line(2)}.shape);
  EXPECT_EQ(error.dump(), R"({"error":"drawing","kind":"line","label":null,"length":2})");
}

TEST(TaggedJson, ReadsTheTagWhereverItStandsAndTheArrayForm) {
  // Keys may come before the tag that decides how to read them, so the text reader cannot settle
  // them on first sight. In the second row `x` appears twice and `length` does not belong to a
  // Dot; both are skipped. In the array form the tag must be first, and the fields follow in table
  // order.
  const struct {
    std::string_view json;
    Shape want;
  } cases[] = {
      {R"({"kind":"dot"})", {shapes::Dot{}}},
      {R"({"x":1,"kind":"dot","x":[2],"length":5})", {shapes::Dot{}}},
      {R"({"label":"a","length":3,"kind":"line"})", {line(3, "a")}},
      {R"({"length":3,"kind":"line","weight":7})", {line(3, std::nullopt, 7)}},
      {R"({"shade":{"dark":null},"kind":"box","sides":[]})", {shapes::Box{{}, Shade::Dark}}},
      {R"(["dot"])", {shapes::Dot{}}},
      {R"(["line",3,"a"])", {line(3, "a")}},
      {R"(["line",3,null,9])", {line(3, std::nullopt, 9)}},
  };
  for (const auto& c : cases) {
    auto got = read_shapes(c.json);
    ASSERT_TRUE(got.text.has_value()) << c.json << ": " << got.text.error().message;
    ASSERT_TRUE(got.value.has_value()) << c.json << ": " << got.value.error().message;
    EXPECT_EQ(*got.text, c.want) << c.json;
    EXPECT_EQ(*got.value, c.want) << c.json;
  }
}

TEST(TaggedJson, RefusesBadUnionsWithTheSameMessagePositionedOnlyInText) {
  const struct {
    std::string_view json;
    std::string_view message;
    // A value that stands before the tag keeps its own position. In `{"length":"3","kind":"line"}`
    // the wrong string ends at column 13, and that is reported although the variant is only known
    // from the later tag.
    std::string_view at;
  } cases[] = {
      {R"({"length":3})", "missing field `kind`", " at line 1 column 12"},
      {R"({"kind":"Dot"})", "unknown variant `Dot`, expected one of `dot`, `line`, `box`", " at line 1 column 13"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier", " at line 1 column 12"},
      {R"({"kind":["dot"]})", "invalid type: sequence, expected variant identifier", " at line 1 column 9"},
      {R"("dot")", "invalid type: string \"dot\", expected internally tagged enum Shape", " at line 1 column 5"},
      {R"({"label":"a","kind":"line"})", "missing field `length`", " at line 1 column 27"},
      {R"({"length":"3","kind":"line"})", "invalid type: string \"3\", expected i64", " at line 1 column 13"},
      {R"({"kind":"line","length":3,"weight":256})", "invalid value: integer `256`, expected u8",
       " at line 1 column 38"},
      {R"([])", "missing field `kind`", " at line 1 column 2"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier", " at line 1 column 2"},
      {R"(["line"])", "invalid length 0, expected struct variant Shape::Line with 3 elements", " at line 1 column 8"},
      {R"(["line",3,null,1,2])", "invalid length 4, expected 3 elements in sequence", " at line 1 column 19"},
      {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence", " at line 1 column 9"},
  };
  for (const auto& c : cases) {
    auto got = read_shapes(c.json);
    ASSERT_FALSE(got.text.has_value()) << c.json;
    ASSERT_FALSE(got.value.has_value()) << c.json;
    EXPECT_EQ(got.text.error().message, std::string(c.message) + std::string(c.at)) << c.json;
    EXPECT_EQ(got.value.error().message, c.message) << c.json;
  }
}

// Whether a repeated key is an error depends on the variant, which may still be unknown when the
// repeat is met. Two `length` keys before a `line` tag are refused, at the colon after the second
// key in column 21, whereas a repeated key that the variant does not list is skipped.
TEST(TaggedJson, RepeatedTagOrFieldIsRefusedInTextEvenBeforeTheTag) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"kind":"dot","kind":"dot"})", "duplicate field `kind` at line 1 column 21"},
      {R"({"length":1,"length":2,"kind":"line"})", "duplicate field `length` at line 1 column 21"},
      {R"({"length":1,"kind":"line","length":2})", "duplicate field `length` at line 1 column 35"},
  };
  for (const auto& c : cases) {
    auto got = json::from_text<Shape>(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message);
  }
  // The third row is refused as text, but parsing it into a value leaves only the later length, 2.
  auto last = json::from_value<Shape>(nlohmann::json::parse(cases[2].json));
  ASSERT_TRUE(last.has_value()) << last.error().message;
  EXPECT_EQ(*last, Shape{line(2)});
}

TEST(TaggedJson, ReadTagNamesTheVariantByIndex) {
  // Two bare strings in one text show that read_tag consumes just the tag: the second call
  // continues behind "box" and reports column 15, the end of "circle".
  json::Reader reader(R"( "box" "circle")");
  EXPECT_EQ(json::read_tag<Shape>(reader), 2u);
  auto unknown = json::read_tag<Shape>(reader);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown variant `circle`, expected one of `dot`, `line`, `box` at line 1 column 15");
}

// ---- Quantities and any-JSON members --------------------------------------------------------------

enum class Rule { Lenient, ThreeDecimals, Line };

// The codec C straight from text and from the parsed value.
template <class C>
std::pair<std::expected<pricing::Quantity, json::Error>, std::expected<pricing::Quantity, json::Error>> read_quantity(
    std::string_view text) {
  // The codecs return success apart from the quantity they fill through a reference. This joins
  // the two, so that a quantity is handed on only when the read succeeded.
  const auto result = [](pricing::Quantity q, json::Result ok) -> std::expected<pricing::Quantity, json::Error> {
    if (!ok) return std::unexpected(ok.error());
    return q;
  };
  json::Reader reader(text);
  pricing::Quantity from_text, from_value;
  auto text_ok = C::read_text(reader, from_text);
  auto value_ok = C::read_value(nlohmann::json::parse(text), from_value);
  return {result(from_text, text_ok), result(from_value, value_ok)};
}

TEST(QuantityJson, ReadsStringsAndNumbersByEachRule) {
  // Lenient rounds to thousandths: "1.0005" is 1000.5 thousandths and becomes 1001, and 1e-7
  // becomes 0. ThreeDecimals counts written places and takes the exponent into account: "1.2345e3"
  // leaves 4 - 3 = 1 place and passes, "15e-4" needs 4 and fails, and "1.2340" fails although its
  // last digit is zero. Line has the same limit but words a wrong type differently.
  const struct {
    std::string_view json;
    Rule rule;
    // Compared only in rows without an error; the 0 in the other rows is a filler.
    std::int64_t thousandths;
    std::string_view error;  // the text reader adds the position after the whole value
  } cases[] = {
      {R"("2")", Rule::Lenient, 2000, ""},
      {"2", Rule::Lenient, 2000, ""},
      {R"("2.5")", Rule::Lenient, 2500, ""},
      {"2.5", Rule::Lenient, 2500, ""},
      {"2.0", Rule::Lenient, 2000, ""},
      {R"("0.005")", Rule::Lenient, 5, ""},
      {"-1", Rule::Lenient, -1000, ""},
      {R"(" 1.5 ")", Rule::Lenient, 1500, ""},
      {R"("1.0005")", Rule::Lenient, 1001, ""},
      {"1e-7", Rule::Lenient, 0, ""},
      {"1e21", Rule::Lenient, 0, "out of range: 1e21"},
      {R"("abc")", Rule::Lenient, 0, "not a number: abc"},
      {"null", Rule::Lenient, 0, "quantity must be a string or number, got null"},
      {"true", Rule::Lenient, 0, "quantity must be a string or number, got true"},
      {R"({"b": [1, 2], "a": {}})", Rule::Lenient, 0, R"(quantity must be a string or number, got {"a":{},"b":[1,2]})"},
      {R"("1.234")", Rule::ThreeDecimals, 1234, ""},
      {"1.5", Rule::ThreeDecimals, 1500, ""},
      {R"("1.2345e3")", Rule::ThreeDecimals, 1234500, ""},
      {R"("1500e-3")", Rule::ThreeDecimals, 1500, ""},
      {R"(" 1.2340 ")", Rule::ThreeDecimals, 0, "more than three decimal places: 1.2340"},
      {R"("1.0005")", Rule::ThreeDecimals, 0, "more than three decimal places: 1.0005"},
      {R"("15e-4")", Rule::ThreeDecimals, 0, "more than three decimal places: 15e-4"},
      {"0.1234", Rule::ThreeDecimals, 0, "more than three decimal places: 0.1234"},
      {"1e-7", Rule::ThreeDecimals, 0, "more than three decimal places: 1e-7"},
      {R"("abc.1234")", Rule::ThreeDecimals, 0, "not a number: abc.1234"},
      {"true", Rule::ThreeDecimals, 0, "quantity must be a string or number, got true"},
      {R"("2.000")", Rule::Line, 2000, ""},
      {"2", Rule::Line, 2000, ""},
      {"1.5", Rule::Line, 1500, ""},
      {R"("1.2345")", Rule::Line, 0, "more than three decimal places: 1.2345"},
      {"null", Rule::Line, 0, "invalid type: null, expected a quantity text or number"},
      {"false", Rule::Line, 0, "invalid type: boolean `false`, expected a quantity text or number"},
  };
  for (const auto& c : cases) {
    // The codec is a template argument but the rule is known only at run time, so all three
    // instantiations are named here. They return the same pair type, which the conditional needs.
    auto [text, value] = c.rule == Rule::Lenient         ? read_quantity<json::Codec<pricing::Quantity>>(c.json)
                         : c.rule == Rule::ThreeDecimals ? read_quantity<json::ThreeDecimalQuantity>(c.json)
                                                         : read_quantity<json::LineQuantity>(c.json);
    if (c.error.empty()) {
      ASSERT_TRUE(text.has_value()) << c.json << ": " << text.error().message;
      ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error().message;
      EXPECT_EQ(text->thousandths, c.thousandths) << c.json;
      EXPECT_EQ(value->thousandths, c.thousandths) << c.json;
    } else {
      ASSERT_FALSE(text.has_value()) << c.json;
      ASSERT_FALSE(value.has_value()) << c.json;
      // The length of the input can stand for the column because a row is one line of ASCII filled
      // to its end by a single value: null is refused at column 4. A wrong type is thus reported
      // only after the whole value has been consumed, even for an object.
      EXPECT_EQ(text.error().message, std::string(c.error) + " at line 1 column " + std::to_string(c.json.size()));
      EXPECT_EQ(value.error().message, c.error);
    }
  }
  auto from_value = json::quantity_from_value(nlohmann::json::parse(R"("0.750")"));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->thousandths, 750);
}

TEST(QuantityJson, WritesThreeDecimalsAsAStringAndNoneAsNull) {
  EXPECT_EQ(json::to_text(pricing::Quantity{1234}), R"("1.234")");
  // The whole part of -5 thousandths is 0, which carries no sign, so the minus has to be written
  // on its own account; otherwise the result would read as 0.005.
  EXPECT_EQ(json::to_text(pricing::Quantity{-5}), R"("-0.005")");
  EXPECT_EQ(json::to_value(pricing::Quantity{1500}).dump(), R"("1.500")");
  EXPECT_EQ(json::to_text(std::optional<pricing::Quantity>{}), "null");
  EXPECT_EQ(json::ThreeDecimalQuantity::to_value(pricing::Quantity{0}).dump(), R"("0.000")");
}

struct Note {
  std::string text;
  // Takes JSON of any shape, so the reader must find the end of the value by itself, however
  // deeply it is nested.
  nlohmann::json data;
  bool operator==(const Note&) const = default;
};

}  // namespace

template <>
struct json::Table<Note> {
  static constexpr std::string_view name = "struct Note";
  static constexpr auto fields = std::tuple{json::field("text", &Note::text), json::field("data", &Note::data)};
};

namespace {

TEST(RecordJson, AnyJsonMemberIsReadWholeFromText) {
  auto note = json::from_text<Note>(R"({"data": {"z": [1, 2.5, null], "a": "x"}, "text": "t"})");
  ASSERT_TRUE(note.has_value()) << note.error().message;
  // Compares the content and not the spelling: spaces and key order in the source text make no
  // difference.
  EXPECT_EQ(note->data, nlohmann::json::parse(R"({"a":"x","z":[1,2.5,null]})"));
  auto broken = json::from_text<Note>(R"({"text":"t","data":[1,}])");
  ASSERT_FALSE(broken.has_value());
  // Column 23 is the brace after the comma in `[1,}`, counted from the start of the whole text and
  // not from the start of the member.
  EXPECT_EQ(broken.error().message, "expected value at line 1 column 23");
}

}  // namespace

namespace {

TEST(PairJson, ReadsExactlyTwoValuesInOrderAndWritesThemAsAnArray) {
  using Pair = std::pair<std::string, std::int64_t>;
  // The elements are read before a surplus is looked at: `["a",1.5,2]` is refused for the type of
  // its second element, while `["a",1,2]` is refused for its length.
  const struct {
    std::string_view json;
    std::optional<Pair> want;  // none: refused with `message`
    std::string_view message;
  } cases[] = {
      {R"(["a",-5])", Pair{"a", -5}, ""},
      {"[]", std::nullopt, "invalid length 0, expected a tuple of size 2"},
      {R"(["a"])", std::nullopt, "invalid length 1, expected a tuple of size 2"},
      {R"(["a",1,2])", std::nullopt, "invalid length 3, expected fewer elements in array"},
      {R"([1,"a"])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"(["a",1.5,2])", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
      {R"({"a":1})", std::nullopt, "invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& c : cases) {
    auto got = json::from_value<Pair>(nlohmann::json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.json;
      // The input doubles as the expected output, so a row that is to be read must be written
      // without spaces.
      EXPECT_EQ(json::to_text(*got), c.json);
      EXPECT_EQ(json::to_value(*got).dump(), c.json);
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message, c.message) << c.json;
    }
  }
}

}  // namespace

namespace {

// Defaulted keys before a required one, an "or null" machine word, and a fixed length.
struct Span {
  std::int64_t from = 0;
  // OrNull wraps json::Usize, so null and a missing key give no value, while -1 and "2" still fail
  // with the usize message.
  std::optional<std::size_t> step;
  bool open = false;
  std::string label;
  bool operator==(const Span&) const = default;
};

}  // namespace

template <>
struct json::Table<Span> {
  static constexpr std::string_view name = "struct Span";
  // A short array reports the place of the first missing key that has no default, not its own
  // length. `[1]` skips step and open, which are defaulted, and names label at index 3: "invalid
  // length 3". For `[]` that key is from, at index 0.
  static constexpr bool short_at_first_required = true;
  // Changes only the text route. For `[1,null,false,"a",2]` it stops at the comma in column 18
  // with "trailing characters", while the value route still reports length 5.
  static constexpr bool surplus_is_trailing = true;
  static constexpr auto fields = std::tuple{
      json::field("from", &Span::from),
      json::field_as<json::OrNull<std::size_t, json::Usize>>("step", &Span::step, json::defaulted),
      json::field("open", &Span::open, json::defaulted),
      json::field("label", &Span::label),
  };
};

namespace {

TEST(RecordJson, TableOptionsNameTheFirstRequiredKeyOfAShortArrayAndRefuseSurplusAsTrailing) {
  const struct {
    std::string_view json;
    std::string_view text_message;  // empty when read
    std::string_view value_message;
  } cases[] = {
      {R"([1,null,false,"a"])", "", ""},
      {R"({"from":1,"step":null,"label":"a"})", "", ""},
      {"[]", "invalid length 0, expected struct Span with 4 elements at line 1 column 2",
       "invalid length 0, expected struct Span with 4 elements"},
      {"[1]", "invalid length 3, expected struct Span with 4 elements at line 1 column 3",
       "invalid length 3, expected struct Span with 4 elements"},
      {"[1,null,true]", "invalid length 3, expected struct Span with 4 elements at line 1 column 13",
       "invalid length 3, expected struct Span with 4 elements"},
      {R"([1,null,false,"a",2])", "trailing characters at line 1 column 18",
       "invalid length 5, expected fewer elements in array"},
      {R"({"from":1,"step":-1,"label":"a"})", "invalid value: integer `-1`, expected usize at line 1 column 19",
       "invalid value: integer `-1`, expected usize"},
      {R"({"from":1,"step":"2","label":"a"})", "invalid type: string \"2\", expected usize at line 1 column 20",
       "invalid type: string \"2\", expected usize"},
  };
  for (const auto& c : cases) {
    auto text = json::from_text<Span>(c.json);
    auto value = json::from_value<Span>(nlohmann::json::parse(c.json));
    if (c.text_message.empty()) {
      ASSERT_TRUE(text.has_value()) << c.json << ": " << text.error().message;
      ASSERT_TRUE(value.has_value()) << c.json << ": " << value.error().message;
      // The rows that are read share this one expected record, so a new row without messages must
      // describe the same Span or carry its own expectation.
      EXPECT_EQ(*text, (Span{1, std::nullopt, false, "a"})) << c.json;
      EXPECT_EQ(*value, *text) << c.json;
      continue;
    }
    ASSERT_FALSE(text.has_value()) << c.json;
    ASSERT_FALSE(value.has_value()) << c.json;
    EXPECT_EQ(text.error().message, c.text_message) << c.json;
    EXPECT_EQ(value.error().message, c.value_message) << c.json;
  }
  // The members before label are set away from their defaults to show that json::defaulted affects
  // reading only: such fields are always written, unlike those marked json::unless_default.
  Span wide{2, std::numeric_limits<std::size_t>::max(), true, "w"};
  EXPECT_EQ(json::to_text(wide), R"({"from":2,"step":18446744073709551615,"open":true,"label":"w"})");
}

}  // namespace

namespace {

// A member read by a reader of its own, as a record whose table lives in another file is.
std::expected<std::vector<std::int64_t>, json::Error> read_counts(const nlohmann::json& value) {
  auto counts = json::from_value<std::vector<std::int64_t>>(value);
  // The test for success must come first, since an expected that holds an error has no list to
  // look into. A type error from from_value is returned unchanged, and only a list that was read
  // but is empty gets the message of this reader.
  if (counts && counts->empty()) return std::unexpected(json::Error{"no counts"});
  return counts;
}

struct Tally {
  std::string name;
  std::vector<std::int64_t> counts;
  bool operator==(const Tally&) const = default;
};

}  // namespace

// ReadBy takes the function as a template argument, so read_counts must be declared above. With
// json::defaulted a missing key does not reach that function: `{"name":"a"}` gives an empty list,
// while an explicit `[]` is refused with "no counts".
template <>
struct json::Table<Tally> {
  static constexpr std::string_view name = "struct Tally";
  static constexpr auto fields = std::tuple{
      json::field("name", &Tally::name),
      json::field_as<json::ReadBy<&read_counts>>("counts", &Tally::counts, json::defaulted),
  };
};

namespace {

TEST(RecordJson, ReadByHandsTheMemberToItsOwnReaderAndKeepsItsMessage) {
  const struct {
    std::string_view json;
    std::optional<Tally> want;  // none: refused with `message`
    std::string_view message;
  } cases[] = {
      {R"({"name":"a","counts":[3,-1]})", Tally{"a", {3, -1}}, ""},
      {R"(["a",[7]])", Tally{"a", {7}}, ""},
      {R"({"name":"a"})", Tally{"a", {}}, ""},
      {R"({"name":"a","counts":[]})", std::nullopt, "no counts"},
      {R"({"name":"a","counts":null})", std::nullopt, "invalid type: null, expected a sequence"},
      {R"({"counts":[1]})", std::nullopt, "missing field `name`"},
  };
  for (const auto& c : cases) {
    auto got = json::from_value<Tally>(nlohmann::json::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, *c.want) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().message, c.message) << c.json;
    }
  }
}

TEST(RecordJson, ShortestTextOfADoubleReadsBackTheSame) {
  // A whole number keeps its ".0", so it still reads as floating point. The sum 0.1 + 0.2 is not
  // the double nearest to 0.3, so it needs all 17 digits; a shorter text would read back as a
  // different value.
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {2.0, "2.0"},   {1.5, "1.5"},   {-0.5, "-0.5"}, {0.0001, "0.0001"},
      {1e-7, "1e-7"}, {1e21, "1e21"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::shortest_text(c.value), c.text) << c.text;
}

}  // namespace
