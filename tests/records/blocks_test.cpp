/*
 * Checks how single print blocks, their tags and their bitmaps are written as JSON and read back.
 * A block can be read from text through json::Reader or from an already parsed value, and
 * read_both() runs the two side by side so that they can't drift apart. They are meant to differ
 * in two ways: only text errors carry a position, and only the text reader can see a repeated key.
 * The later tests drive the reader by hand, to show that each read stops right after its own
 * value.
 */
#include "records/blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace blocks_test {

namespace {

// Double height and double width are off here; a case that needs either builds the block itself.
Block text_block(std::string content, Align align, bool bold = false) {
  return {Block::Text{std::move(content), align, bold, false, false}};
}

Block columns(std::string left, std::string right, bool bold, std::uint8_t indent) {
  return {Block::Columns{std::move(left), std::move(right), bold, indent}};
}

// The sample bitmaps hold one bit per dot, with each row filled up to whole bytes: 9 dots by 2
// rows takes 2 bytes a row, 4 in all.
Block image(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> rows) {
  return {Block::Image{Bitmap{width, height, std::move(rows)}}};
}

// Keeps both results whole, errors included, so a test can compare the messages as well as the
// blocks.
struct BothReads {
  std::expected<Block, json::Error> text;
  std::expected<Block, json::Error> value;
};

BothReads read_both(std::string_view text) {
  json::Reader reader(text);
  auto from_text = Block::from_json(reader);
  // Reading a block stops at its end, so finish() is what refuses leftover text. It runs only
  // after a successful read, so that the first error is kept.
  if (from_text)
    if (auto end = reader.finish(); !end) from_text = std::unexpected(end.error());
  // The parsed value has lost its positions and its repeated keys, which explains the differences
  // the tests below expect.
  return {from_text, Block::from_json(nlohmann::json::parse(text))};
}

// Blocks are written straight in a fixed key order with the tag first, unlike a dumped nlohmann
// object, which would sort "bitmap" before "block". Leaving out an indent of 0 loses nothing,
// since a missing indent reads as 0.
TEST(Blocks, WritesTheBlockTagFirstAndIndentOnlyWhenNotZero) {
  const struct {
    Block block;
    std::string_view json;
  } cases[] = {
      {{Block::Text{"Hi \"you\"", Align::Centre, true, false, true}},
       R"({"block":"text","content":"Hi \"you\"","align":"centre","bold":true,"double_height":false,"double_width":true})"},
      {columns("Total", "1,234.50", true, 0), R"({"block":"columns","left":"Total","right":"1,234.50","bold":true})"},
      {columns("Milk", "60.00", false, 2), R"({"block":"columns","left":"Milk","right":"60.00","bold":false,"indent":2})"},
      {{Block::Divider{}}, R"({"block":"divider"})"},
      {{Block::Qr{"https://r.example/1", 4}}, R"({"block":"qr","data":"https://r.example/1","size":4})"},
      {{Block::Barcode{BarcodeKind::Ean13, "4006381333931"}},
       R"({"block":"barcode","kind":"ean13","data":"4006381333931"})"},
      {image(16, 2, {255, 0, 0, 255}),
       R"({"block":"image","bitmap":{"width_dots":16,"height_dots":2,"rows":[255,0,0,255]}})"},
      {{Block::Feed{3}}, R"({"block":"feed","lines":3})"},
      {{Block::Cut{true}}, R"({"block":"cut","partial":true})"},
  };
  for (const auto& c : cases) {
    // Compared as text, because comparing parsed values would hide a change in key order.
    EXPECT_EQ(c.block.to_json(), c.json);
    auto back = read_both(c.json);
    ASSERT_TRUE(back.text.has_value()) << c.json << ": " << back.text.error().message;
    ASSERT_TRUE(back.value.has_value()) << c.json << ": " << back.value.error().message;
    EXPECT_EQ(*back.text, c.block) << c.json;
    EXPECT_EQ(*back.value, c.block) << c.json;
  }
}

// The tag may come after the fields, so they can't be judged until it is known. Enum values may be
// a plain string or an object with one key whose value is null or {}. Keys the chosen block
// doesn't use are skipped whatever they hold, even when repeated, as "lines" is on the divider. In
// the array form a trailing indent may be left out.
TEST(Blocks, ReadsWhateverTheKeyOrderFormOrUnlistedKeys) {
  const struct {
    std::string_view json;
    Block want;
  } cases[] = {
      {R"({"align":"right","block":"text","content":"a","bold":true,"double_height":false,"double_width":false})",
       text_block("a", Align::Right, true)},
      {R"({"block":"text","content":"a","align":{"centre":null},"bold":false,"double_height":false,"double_width":false})",
       text_block("a", Align::Centre)},
      {R"({"block":"text","content":"a","align":{"left":{}},"bold":false,"double_height":false,"double_width":false})",
       text_block("a", Align::Left)},
      {R"({"block":"columns","left":"a","right":"b","bold":false})", columns("a", "b", false, 0)},
      {R"({"right":"b","indent":255,"left":"a","bold":true,"block":"columns"})", columns("a", "b", true, 255)},
      {R"({"block":"divider","lines":3,"x":{"lines":[1]},"lines":"4"})", {Block::Divider{}}},
      {R"({"block":"barcode","kind":{"ean13":null},"data":"1"})", {Block::Barcode{BarcodeKind::Ean13, "1"}}},
      {R"({"block":"image","bitmap":{"width_dots": 8, "height_dots": 1, "rows": [128], "dpi": 203}})",
       image(8, 1, {128})},
      {R"({"block":"image","bitmap":{"rows":[],"height_dots":0,"width_dots":384}})", image(384, 0, {})},
      {R"({"bitmap":{"width_dots":9,"height_dots":2,"rows":[255,128,1,0]},"block":"image"})",
       image(9, 2, {255, 128, 1, 0})},
      {R"({"block":"feed","lines":0,"partial":true})", {Block::Feed{0}}},
      {R"(["qr","data",4])", {Block::Qr{"data", 4}}},
      {R"(["columns","a","b",true])", columns("a", "b", true, 0)},
      {R"(["columns","a","b",true,3])", columns("a", "b", true, 3)},
      {R"(["divider"])", {Block::Divider{}}},
      {R"(["image",[12,1,[255,240]]])", image(12, 1, {255, 240})},
      {R"(["cut",false])", {Block::Cut{false}}},
  };
  for (const auto& c : cases) {
    auto got = read_both(c.json);
    ASSERT_TRUE(got.text.has_value()) << c.json << ": " << got.text.error().message;
    ASSERT_TRUE(got.value.has_value()) << c.json << ": " << got.value.error().message;
    EXPECT_EQ(*got.text, c.want) << c.json;
    EXPECT_EQ(*got.value, c.want) << c.json;
  }
}

// Names match by exact case and spelling, so "Image", "EAN13" and "center" are unknown. An integer
// out of range is an invalid value, while 4.0 is an invalid type even where 4 would fit. Array
// lengths leave out the block tag, so ["qr","x"] has length 1, but a bitmap's array has no tag and
// [8,1] counts as 2.
TEST(Blocks, RefusesBadBlocksWithTheSameMessagePositionedOnlyInText) {
  constexpr std::string_view tags = "expected one of `text`, `columns`, `divider`, `qr`, `barcode`, `image`, `feed`, `cut`";
  const struct {
    std::string_view json;
    // Held as an owned string because some entries are joined at run time from the shared tag
    // list.
    std::string message;
    // Added to the message for the text read only. Columns count from 1, and a missing field is
    // reported at the closing brace or bracket: {"content":"a","lines":1} is 25 characters long,
    // hence column 25.
    std::string_view at;
  } cases[] = {
      {R"({"content":"a","lines":1})", "missing field `block`", " at line 1 column 25"},
      {R"({"block":"Image"})", "unknown variant `Image`, " + std::string(tags), " at line 1 column 16"},
      {R"({"block":5})", "invalid type: integer `5`, expected variant identifier", " at line 1 column 10"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum Block", " at line 1 column 6"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Block", " at line 1 column 4"},
      {R"({"block":"text","content":"a","align":"left","bold":false,"double_height":false})",
       "missing field `double_width`", " at line 1 column 80"},
      {R"({"block":"text","content":"a","align":"center","bold":false,"double_height":false,"double_width":false})",
       "unknown variant `center`, expected one of `left`, `centre`, `right`", " at line 1 column 46"},
      {R"({"block":"text","content":"a","align":1,"bold":false,"double_height":false,"double_width":false})",
       "invalid type: integer `1`, expected string or map", " at line 1 column 39"},
      {R"({"block":"text","content":7,"align":"left","bold":false,"double_height":false,"double_width":false})",
       "invalid type: integer `7`, expected a string", " at line 1 column 27"},
      {R"({"block":"barcode","kind":"EAN13","data":"1"})", "unknown variant `EAN13`, expected `code128` or `ean13`",
       " at line 1 column 33"},
      {R"({"block":"barcode","kind":{"ean13":null,"code128":null},"data":"1"})",
       "invalid value: map, expected map with a single key", " at line 1 column 50"},
      {R"({"block":"barcode","kind":{},"data":"1"})", "invalid value: map, expected map with a single key",
       " at line 1 column 28"},
      {R"({"block":"barcode","kind":{"ean13":0},"data":"1"})",
       "invalid type: integer `0`, expected unit variant BarcodeKind::Ean13", " at line 1 column 36"},
      {R"({"block":"qr","data":"x","size":256})", "invalid value: integer `256`, expected u8", " at line 1 column 35"},
      {R"({"block":"qr","data":"x","size":4.0})", "invalid type: floating point `4.0`, expected u8",
       " at line 1 column 35"},
      {R"({"block":"qr","data":"x","size":"4"})", "invalid type: string \"4\", expected u8", " at line 1 column 35"},
      {R"({"block":"columns","left":"a","right":"b","bold":true,"indent":null})", "invalid type: null, expected u8",
       " at line 1 column 67"},
      {R"({"block":"feed","lines":-1})", "invalid value: integer `-1`, expected u8", " at line 1 column 26"},
      {R"({"block":"cut","partial":1})", "invalid type: integer `1`, expected a boolean", " at line 1 column 26"},
      {R"({"block":"image","bitmap":{"width_dots":4294967296,"height_dots":1,"rows":[]}})",
       "invalid value: integer `4294967296`, expected u32", " at line 1 column 50"},
      {R"({"block":"image","bitmap":{"width_dots":384.0,"height_dots":1,"rows":[]}})",
       "invalid type: floating point `384.0`, expected u32", " at line 1 column 45"},
      {R"({"block":"image","bitmap":{"width_dots":8,"height_dots":1,"rows":[256]}})",
       "invalid value: integer `256`, expected u8", " at line 1 column 69"},
      {R"({"block":"image","bitmap":{"width_dots":8,"height_dots":1,"rows":[-1]}})",
       "invalid value: integer `-1`, expected u8", " at line 1 column 68"},
      {R"({"block":"image","bitmap":{"width_dots":8,"height_dots":1}})", "missing field `rows`",
       " at line 1 column 58"},
      {R"({"block":"image","bitmap":"x"})", "invalid type: string \"x\", expected struct Bitmap", " at line 1 column 29"},
      {R"(["image",[8,1]])", "invalid length 2, expected struct Bitmap with 3 elements", " at line 1 column 14"},
      {R"(["qr","x"])", "invalid length 1, expected struct variant Block::Qr with 2 elements", " at line 1 column 10"},
      {R"(["text"])", "invalid length 0, expected struct variant Block::Text with 5 elements", " at line 1 column 8"},
      {R"(["columns","a","b"])", "invalid length 2, expected struct variant Block::Columns with 4 elements",
       " at line 1 column 19"},
      {R"(["feed"])", "invalid length 0, expected struct variant Block::Feed with 1 element", " at line 1 column 8"},
      {R"(["feed",1,2])", "invalid length 2, expected 1 element in sequence", " at line 1 column 12"},
      {R"(["divider",{}])", "invalid length 1, expected 0 elements in sequence", " at line 1 column 14"},
      {R"([])", "missing field `block`", " at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto got = read_both(c.json);
    // Both reads must refuse before either error is touched, as calling error() on a success is
    // undefined.
    ASSERT_FALSE(got.text.has_value()) << c.json;
    ASSERT_FALSE(got.value.has_value()) << c.json;
    EXPECT_EQ(got.text.error().message, c.message + std::string(c.at)) << c.json;
    EXPECT_EQ(got.value.error().message, c.message) << c.json;
  }
}

// The text reader reports a repeat at the colon after the second key: column 28 in the second
// case, although the tag comes later. In a parsed value the last one has already replaced the
// others, so the block reads normally, and the same holds inside a bitmap.
TEST(Blocks, RepeatedBlockOrFieldIsRefusedInTextButTheLastCountsInAValue) {
  const struct {
    std::string_view json;
    std::string_view message;
    // What the value read must give, for instance "y" where data was "x" and then "y".
    Block last;
  } cases[] = {
      {R"({"block":"qr","data":"x","size":1,"block":"qr"})", "duplicate field `block` at line 1 column 42",
       {Block::Qr{"x", 1}}},
      {R"({"data":"x","size":1,"data":"y","block":"qr"})", "duplicate field `data` at line 1 column 28",
       {Block::Qr{"y", 1}}},
      {R"({"block":"image","bitmap":{"width_dots":8,"height_dots":1,"rows":[1],"rows":[2]}})",
       "duplicate field `rows` at line 1 column 76", image(8, 1, {2})},
  };
  for (const auto& c : cases) {
    auto got = read_both(c.json);
    ASSERT_FALSE(got.text.has_value()) << c.json;
    EXPECT_EQ(got.text.error().message, c.message);
    ASSERT_TRUE(got.value.has_value()) << c.json << ": " << got.value.error().message;
    EXPECT_EQ(*got.value, c.last) << c.json;
  }
}

TEST(Blocks, StoredLayoutIsReadInPlaceOneBlockAtATime) {
  json::Reader reader(R"([{"block":"feed","lines":2},
                          ["cut",true],
                          {"block":"qr","size":1}] )");
  ASSERT_TRUE(reader.begin_array("a sequence").has_value());
  std::vector<Block> read;
  // Declared outside the loop so that the error that ends it can still be checked afterwards.
  std::expected<Block, json::Error> one;
  // next_element() has to run before each block, as it moves past the comma or finds the closing
  // bracket; from_json() then reads exactly one block.
  while (*reader.next_element()) {
    one = Block::from_json(reader);
    // After an error the reader stands in the middle of the array, so reading doesn't go on; the
    // blocks read before it are kept.
    if (!one) break;
    read.push_back(*one);
  }
  EXPECT_EQ(read, (std::vector<Block>{{Block::Feed{2}}, {Block::Cut{true}}}));
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().message, "missing field `data` at line 3 column 49");
}

// Values stand side by side without commas here, which works only if each call takes exactly one
// value and leaves the reader right behind it.
TEST(Blocks, TagAndBitmapReadersReadOneValueInPlace) {
  json::Reader tags(R"( "image" 5 "Cut")");
  // A tag is returned as its index in the list of names, counted from 0: text, columns, divider,
  // qr, barcode, image gives 5.
  EXPECT_EQ(Block::read_tag(tags), 5u);
  auto number = Block::read_tag(tags);
  ASSERT_FALSE(number.has_value());
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected variant identifier at line 1 column 10");
  // The refused number has been consumed, so this call sees "Cut", whose closing quote is at
  // column 16.
  auto capital = Block::read_tag(tags);
  ASSERT_FALSE(capital.has_value());
  EXPECT_EQ(capital.error().message,
            "unknown variant `Cut`, expected one of `text`, `columns`, `divider`, `qr`, `barcode`, `image`, `feed`, "
            "`cut` at line 1 column 16");

  // Two bitmaps in a row, first as an object and then as an array, to check that both forms stop
  // at their own end.
  json::Reader bitmap(R"({"width_dots": 8, "height_dots": 1, "rows": [128]} [16,2,[255,0,0,255]])");
  EXPECT_EQ(Bitmap::from_json(bitmap), (Bitmap{8, 1, {128}}));
  EXPECT_EQ(Bitmap::from_json(bitmap), (Bitmap{16, 2, {255, 0, 0, 255}}));
}

// Rows built by the refund and deposit code must equal ordinary columns with indent 0, so they are
// stored without an indent key. Only the refund total is bold.
TEST(Blocks, SlipRowsAreColumnsWithoutIndent) {
  const struct {
    Block row;
    Block want;
  } cases[] = {
      {returns_ops::refund_total_row("1,234.50"), columns("REFUND KES", "1,234.50", true, 0)},
      {returns_ops::amount_row("Original receipt", "R-0042"), columns("Original receipt", "R-0042", false, 0)},
      {deposit_ops::paid_back_in_row("M-Pesa"), columns("Paid back in", "M-Pesa", false, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.row, c.want);
}

}  // namespace

}  // namespace blocks_test
