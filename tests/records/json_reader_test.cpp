/*
 * Pins down which JSON the reader accepts, which it refuses, and the error text with its line and
 * column. Tables of inputs go through a Reader directly, or through read_text and read_sample,
 * which read one value and then call finish to refuse leftover input. Both helpers return the
 * value or the first error met. Lines and columns count from 1, with column 0 for empty input, so
 * a change in when the reader moves forward shows up as a changed message.
 */
#include "records/json_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

namespace json_reader_test {

namespace {

using json::Reader;

// A small record read the way every record reader uses the building blocks.
struct Sample {
  // These defaults are what a record keeps when a field is absent: `{"id":3}` leaves `name`
  // without a value and `active` false.
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool active = false;
};

// The order matters twice: an entry's index is what the callback below switches on, and it is also
// the field's position when the record comes as an array, as in `[5,"n",true]`. The flag marks a
// field whose absence is an error, here `id` alone.
constexpr std::array<json::Field, 3> kSampleFields{{{"id", true}, {"name", false}, {"active", false}}};

std::expected<Sample, json::Error> read_sample(std::string_view text) {
  Reader r(text);
  Sample s;
  // The callback must read the field's value from the same Reader, since read_record carries on
  // from where it stops. An error returned here ends the record and reaches the caller with its
  // message unchanged.
  auto ok = json::read_record(r, "Sample", kSampleFields, [&](std::size_t i) -> std::expected<void, json::Error> {
    switch (i) {
      case 0: {
        auto v =
            r.read_integer(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
        if (!v) return std::unexpected(v.error());
        s.id = *v;
        return {};
      }
      case 1: {
        // Null has to be tried before the string, because read_string refuses it. A true result
        // means the null has been consumed, so returning at once leaves `name` without a value.
        auto null = r.read_null_if_present();
        if (!null) return std::unexpected(null.error());
        if (*null) return {};
        // read_string writes into an existing string, so the optional must hold one before it is
        // dereferenced.
        s.name.emplace();
        return r.read_string(*s.name, "a string");
      }
      default: {
        auto v = r.read_bool("a boolean");
        if (!v) return std::unexpected(v.error());
        s.active = *v;
        return {};
      }
    }
  });
  // Runs after success alone, so that an error inside the record is not replaced by a complaint
  // about what follows it.
  if (ok) ok = r.finish();
  if (!ok) return std::unexpected(ok.error());
  return s;
}

std::expected<std::string, json::Error> read_text(std::string_view text) {
  Reader r(text);
  std::string out;
  auto ok = r.read_string(out, "a string");
  if (ok) ok = r.finish();
  if (!ok) return std::unexpected(ok.error());
  return out;
}

TEST(JsonReader, DecodesStringEscapesAndUtf8) {
  // The surrogate pair D83D DE00 must be joined into one code point: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600, which is the four bytes F0 9F 98 80. Raw UTF-8 passes through unchanged.
  const struct {
    std::string_view json;
    std::string_view text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto got = read_text(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(*got, c.text) << c.json;
  }
}

TEST(JsonReader, RefusesMalformedStringsAtTheirPosition) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"("\ud83d")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud83d\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ude00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\xFF\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"abc\" x", "trailing characters at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto got = read_text(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(JsonReader, ReadsBytesOnlyFromIntegersInRange) {
  // 255 is the limit and 256 the first value refused. `1.0` and `1e2` are whole numbers but still
  // count as floating point, and `-0` reads as 0. Arrays and objects are refused at their opening
  // bracket, column 1, without reading what is inside.
  const struct {
    std::string_view json;
    std::optional<std::uint64_t> value;
    std::string_view message;
  } cases[] = {
      {"0", 0, ""},
      {"255", 255, ""},
      {" \n 7 ", 7, ""},
      {"-0", 0, ""},
      {"256", std::nullopt, "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"99999999999999999999", std::nullopt, "invalid value: integer `99999999999999999999`, expected u8"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {"1e2", std::nullopt, "invalid type: floating point `1e2`, expected u8 at line 1 column 3"},
      {"\"7\"", std::nullopt, "invalid type: string \"7\", expected u8 at line 1 column 3"},
      {"null", std::nullopt, "invalid type: null, expected u8 at line 1 column 4"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"[1]", std::nullopt, "invalid type: sequence, expected u8 at line 1 column 1"},
      {"{}", std::nullopt, "invalid type: map, expected u8 at line 1 column 1"},
      {"01", std::nullopt, "invalid number at line 1 column 2"},
      {"1.", std::nullopt, "EOF while parsing a value at line 1 column 2"},
      {"-", std::nullopt, "EOF while parsing a value at line 1 column 1"},
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {"x", std::nullopt, "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Reader r(c.json);
    auto got = r.read_unsigned(255, "u8");
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
      EXPECT_EQ(*got, *c.value) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      // Compares the start of the message, as the twenty-digit case lists its text without the
      // position.
      EXPECT_TRUE(got.error().message.starts_with(c.message)) << c.json << ": " << got.error().message;
    }
  }
}

TEST(JsonReader, SignedIntegersCoverTheWhole64BitRange) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The smallest value has a magnitude one above kMax, so the limit depends on the sign.
  // 18446744073709551616 is 2^64, which would wrap to 0 in unsigned 64-bit arithmetic and must be
  // refused as out of range.
  const struct {
    std::string_view json;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"-9223372036854775808", kMin},
      {"9223372036854775807", kMax},
      {"-42", -42},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    Reader r(c.json);
    auto got = r.read_integer(kMin, kMax, "i64");
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.json;
    if (c.value) {
      EXPECT_EQ(*got, *c.value) << c.json;
    } else {
      // The number is the whole input on a single line, so the error column, its last digit,
      // equals the text's length.
      EXPECT_EQ(got.error().message, "invalid value: integer `" + std::string(c.json) +
                                         "`, expected i64 at line 1 column " + std::to_string(c.json.size()));
    }
  }
}

TEST(JsonReader, HiddenTextsAreNotQuotedInErrors) {
  // With QuoteTexts::No the message names the type but leaves out the text; by default it would
  // contain `string "hunter2"`. The position stays, column 9 being the closing quote.
  Reader r(R"("hunter2")", json::QuoteTexts::No);
  auto got = r.read_unsigned(255, "u8");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "invalid type: string, expected u8 at line 1 column 9");
}

TEST(JsonReader, ReadsRecordsFromObjectsOrArrays) {
  // Object keys may come in any order and unknown ones are skipped with all they contain, while
  // array values are matched by position. A null `name` equals an absent one.
  const struct {
    std::string_view json;
    std::int64_t id;
    std::optional<std::string> name;
    bool active;
  } cases[] = {
      {R"({"id":3})", 3, std::nullopt, false},
      {R"({"name":"x","active":true,"id":-3})", -3, "x", true},
      {R"( { "id" : 1 , "name" : null } )", 1, std::nullopt, false},
      {R"({"id":1,"extra":{"deep":[1,{"x":null},"\u0041",false,2.5e-3]},"more":[]})", 1, std::nullopt, false},
      {R"([5,"n",true])", 5, "n", true},
      {R"([5,null,false])", 5, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = read_sample(c.json);
    ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().message;
    EXPECT_EQ(got->id, c.id) << c.json;
    EXPECT_EQ(got->name, c.name) << c.json;
    EXPECT_EQ(got->active, c.active) << c.json;
  }
}

TEST(JsonReader, RefusesBrokenRecordsWithTheFirstProblem) {
  const struct {
    std::string_view json;
    std::string_view message;
  } cases[] = {
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 13"},
      {R"({"name":"x"})", "missing field `id` at line 1 column 12"},
      {R"({"id":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 9"},
      {R"({"id":1,"active":1})", "invalid type: integer `1`, expected a boolean at line 1 column 18"},
      {R"({"id":1,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"([5,"n"])", "invalid length 2, expected struct Sample with 3 elements at line 1 column 7"},
      {R"([5,"n",true,4])", "invalid length 4, expected struct Sample with 3 elements at line 1 column 14"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
      {R"([1,"n",true,])", "trailing comma at line 1 column 13"},
      {R"({"id":1 "name":null})", "expected `,` or `}` at line 1 column 9"},
      {R"({"id" 1})", "expected `:` at line 1 column 7"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
      {R"({"id":1,"x":[1,2)", "EOF while parsing a list at line 1 column 16"},
      {R"({"id":1,"x":nul})", "expected ident at line 1 column 16"},
      {R"({"id":1} x)", "trailing characters at line 1 column 10"},
      {"{\n  \"id\": 1,\n  \"name\" \"x\"\n}", "expected `:` at line 3 column 10"},
  };
  for (const auto& c : cases) {
    auto got = read_sample(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().message, c.message) << c.json;
  }
}

TEST(JsonReader, SkippingRefusesNestingBeyondTheLimit) {
  // The brackets balance, so depth is the one thing wrong: 200 levels under a skipped key are
  // refused, while 100 levels in the same place pass.
  const std::string deep = R"({"id":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto got = read_sample(deep);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("recursion limit exceeded at line 1 column ")) << got.error().message;

  const std::string fine = R"({"id":1,"x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  EXPECT_TRUE(read_sample(fine).has_value());
}

}  // namespace

}  // namespace json_reader_test
