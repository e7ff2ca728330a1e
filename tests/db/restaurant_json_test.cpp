/*
 * Pins down which texts parse_json_text accepts: exactly one JSON value with JSON white space
 * around it and at most 128 levels of nesting. Anything else gives an empty optional and not an
 * exception.
 */
#include "db/restaurant_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace restaurant_json_test {

namespace {

using nlohmann::json;
using repo::restaurant::parse_json_text;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJsonText, ReadsOneValueSurroundedOnlyByJsonWhiteSpace) {
  struct Case {
    std::string text;
    std::optional<json> value;
  };
  // JSON null is a value and differs from an empty optional. Form feed and a byte order mark are
  // not JSON white space, so they make the text unreadable.
  const Case cases[] = {
      {" 42 ", json(42)},
      {"\t\r\n{\"via\":\"till\"}\n", json{{"via", "till"}}},
      {"null", json(nullptr)},
      {"\"\"", json("")},
      {"42a", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"{", std::nullopt},
      {"1 2", std::nullopt},
      {"{} x", std::nullopt},
      {"\f1", std::nullopt},
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"[NaN]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_text(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseJsonText, NestingDeeperThan128IsNotRead) {
  auto at_limit = parse_json_text(nested_arrays(128));
  ASSERT_TRUE(at_limit.has_value());
  std::size_t depth = 0;
  // Walks down the first elements and counts arrays, which shows that the value at the limit was
  // read whole and not cut short.
  for (const json* v = &*at_limit; v != nullptr && v->is_array(); v = v->empty() ? nullptr : &v->front()) ++depth;
  EXPECT_EQ(depth, 128u);

  EXPECT_EQ(parse_json_text(nested_arrays(129)), std::nullopt);
  EXPECT_EQ(parse_json_text(nested_arrays(1'000'000)), std::nullopt);

  // Objects and arrays count alike, below a shallow member too: an outer object, pairs of an object
  // holding an array, and one innermost array.
  auto mixed = [](int pairs) {
    std::string text = "{\"shallow\":1,\"deep\":";
    for (int i = 0; i < pairs; ++i) text += "{\"a\":[";
    text += "[0]";
    for (int i = 0; i < pairs; ++i) text += "]}";
    return text + "}";
  };
  // 63 pairs make 1 + 126 + 1 = 128 levels, just allowed; 64 pairs make 130.
  EXPECT_TRUE(parse_json_text(mixed(63)).has_value());
  EXPECT_EQ(parse_json_text(mixed(64)), std::nullopt);
}

}  // namespace

}  // namespace restaurant_json_test
