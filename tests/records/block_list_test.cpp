/*
 * Checks that a list of print blocks is stored as one compact JSON array and read back in the same
 * order. Reading works on text, so errors carry a line and column counted from the start of the
 * list, not of the block.
 */
#include "records/block_list.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace block_list_test {

namespace {

TEST(BlockList, IsACompactArrayInPrintOrderAndReadsBack) {
  const std::vector<Block> blocks{
      {Block::Columns{"Milk", "60.00", false, 0}},
      {Block::Divider{}},
      {Block::Image{Bitmap{8, 1, {128}}}},
      {Block::Cut{true}},
  };
  const std::string text = block_list::to_json(blocks);
  EXPECT_EQ(text,
            R"([{"block":"columns","left":"Milk","right":"60.00","bold":false},{"block":"divider"},)"
            R"({"block":"image","bitmap":{"width_dots":8,"height_dots":1,"rows":[128]}},{"block":"cut","partial":true}])");
  EXPECT_EQ(block_list::from_json(text), blocks);
  EXPECT_EQ(block_list::to_json({}), "[]");
  // Spaces around and inside the brackets are allowed, and an empty array is a valid list, not an
  // error.
  EXPECT_EQ(block_list::from_json(" [ ] "), std::vector<Block>{});
}

// A good block before the bad one isn't returned: the first case reads a feed of 2, then fails at
// column 55, the last digit of 256. Text after the closing bracket also refuses the list.
TEST(BlockList, OneUnreadableBlockMakesTheWholeListUnreadable) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"([{"block":"feed","lines":2},{"block":"feed","lines":256}])",
       "invalid value: integer `256`, expected u8 at line 1 column 55"},
      {R"([{"block":"text","content":"a","align":"left","bold":false,"double_height":false}])",
       "missing field `double_width` at line 1 column 81"},
      {R"({"block":"divider"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"block":"divider"}] x)", "trailing characters at line 1 column 23"},
  };
  for (const auto& c : cases) {
    auto got = block_list::from_json(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.error) << c.text;
  }
}

}  // namespace

}  // namespace block_list_test
