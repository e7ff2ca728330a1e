// The headless driver's reading of its input lines: a line it cannot take is answered with an error line,
// and the driver goes on to the next.
#include <gtest/gtest.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/commands/driver_pipe.hpp"
#include "tests/support/temp_dir.hpp"

namespace driver_input_test {

namespace {

using Json = nlohmann::json;

// A save_open_sale line whose sale nests `depth` arrays.
std::string nested_sale_line(std::size_t depth) {
  return R"({"id":1,"cmd":"save_open_sale","args":{"session":"s","sale":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}}\n";
}

TEST(DriverInput, LinesTooDeepOrWithNumbersBeyondADoubleAreRefusedAndTheDriverGoesOn) {
  testing_support::TempDir data;
  testing_support::DriverPipe driver(data.path());
  ASSERT_TRUE(driver.running());

  const struct {
    const char* name;
    std::string line;
    std::string error;
  } cases[] = {
      {"a hundred thousand arrays deep", nested_sale_line(100'000), "recursion limit exceeded at line 1 column 187"},
      {"a million arrays deep", nested_sale_line(1'000'000), "recursion limit exceeded at line 1 column 187"},
      {"a number beyond a double", R"({"id":1,"cmd":"state","args":{"x":1e400}})"
                                   "\n",
       "invalid value: a number beyond the range of a double"},
      {"no JSON", "{\"id\":1,\n", "EOF while parsing an object at line 1 column 8"},
  };
  int id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    driver.send_text(c.line);
    const auto refused = driver.next();
    ASSERT_TRUE(refused.has_value()) << "no answer";
    EXPECT_EQ(*refused, Json({{"id", nullptr}, {"error", c.error}}));
    const auto after = driver.call(++id, "state");
    ASSERT_FALSE(after.empty());
    EXPECT_TRUE(after.back().contains("ok")) << after.back().dump();
  }
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace

}  // namespace driver_input_test
