/*
 * Pins how text is laid out on a fixed number of columns: wrapping, aligning, pairing a left and a
 * right text, and the plain-text preview of a list of blocks. The tables go from the single steps
 * to their combinations, as the paired texts and the preview show the same wrapping and alignment
 * rules at work. Widths count characters, not bytes, so several cases use multi-byte text that
 * would come out differently if bytes were counted.
 */
#include "printing/layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace layout_test {

namespace {

using Lines = std::vector<std::string>;

// Spells out runs of spaces as a count, so that the sums in the expected lines can be checked.
std::string sp(std::size_t n) { return std::string(n, ' '); }

// Runs of white space shrink to one space, and spaces at the ends of a line vanish. Empty lines
// survive between texts but not at the end, and empty input still gives one empty line. A word
// longer than the width starts on a new line and is cut; its rest can share a line with the next
// word, as in "ij k". Width 0 behaves like width 1.
TEST(Layout, WrapsAtWordsLineFeedsAndTheWidth) {
  const struct {
    std::string text;
    std::size_t width;
    Lines want;
  } cases[] = {
      {"", 10, {""}},
      {"\n\n", 10, {""}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"a b\n", 10, {"a b"}},
      {"x\n   \ny", 10, {"x", "", "y"}},
      {"  one   two  ", 20, {"one two"}},
      {"ab cd", 5, {"ab cd"}},
      {"ab cd", 4, {"ab", "cd"}},
      {"abcd", 4, {"abcd"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"abcdefgh ab", 4, {"abcd", "efgh", "ab"}},
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},
      {"abcdefghij k", 4, {"abcd", "efgh", "ij k"}},
      // The exactly cut word leaves an empty current line, which its segment still emits.
      {"abcdefgh\nab", 4, {"abcd", "efgh", "", "ab"}},
      {"ab", 0, {"a", "b"}},
      // Characters, not bytes.
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9", 7, {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9"}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9", 6, {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9"}},
      // No-break space, tab and carriage return separate words; only the line feed breaks.
      {"a\xC2\xA0" "b\tc", 10, {"a b c"}},
      {"a\r\nb", 10, {"a", "b"}},
      {"a\rb", 10, {"a b"}},
      // One space at either end, or a next-line character, is white space too.
      {" ab", 10, {"ab"}},
      {"ab ", 10, {"ab"}},
      {"a\xC2\x85" "b", 10, {"a b"}},
      // Broken bytes and control characters are kept as they are.
      {"a\xFF" "b\x7F", 10, {"a\xFF" "b\x7F"}},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::wrap_text(c.text, c.width), c.want) << c.text << " @" << c.width;
}

// Centring rounds the left space down: 8 - 3 leaves 5, so 2 spaces go in front and none are added
// behind. The euro sign is three bytes but one column, hence two spaces at width 3. A line as wide
// as the width, or wider, comes back unchanged.
TEST(Layout, AlignsWithLeadingSpacesOnlyAndNeverCuts) {
  const struct {
    std::string line;
    std::size_t width;
    Align align;
    std::string want;
  } cases[] = {
      {"abc", 8, Align::Centre, "  abc"},
      {"abc", 8, Align::Right, "     abc"},
      {"abc", 8, Align::Left, "abc"},
      {"ab", 7, Align::Centre, "  ab"},
      {"abcdefgh", 8, Align::Right, "abcdefgh"},
      {"abcdefghij", 8, Align::Centre, "abcdefghij"},
      {"\xE2\x82\xAC", 3, Align::Right, "  \xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::align_line(c.line, c.width, c.align), c.want) << c.line;
}

// The right text joins the last wrapped line only if at least one space fits between them: 18 + 1
// + 1 fills 20, whereas 19 characters push it to its own line, aligned right. With an empty left
// text no space is needed. A right text wider than the line is kept whole.
TEST(Layout, PutsTheRightTextAtTheMarginOrOnALineOfItsOwn) {
  const struct {
    std::string left;
    std::string right;
    std::size_t width;
    Lines want;
  } cases[] = {
      {"Bread", "120.00", 20, {"Bread" + sp(9) + "120.00"}},
      {"one two three", "9", 9, {"one two", "three" + sp(3) + "9"}},
      {"abcdefghijklmnopqrs", "1", 20, {"abcdefghijklmnopqrs", sp(19) + "1"}},
      {"abcdefghijklmnopqr", "1", 20, {"abcdefghijklmnopqr 1"}},
      {"", "9.00", 10, {sp(6) + "9.00"}},
      {"", "12345678901", 10, {"", "12345678901"}},
      // The right text is neither wrapped nor normalised.
      {"a", "x  y", 10, {"a" + sp(5) + "x  y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::two_columns(c.left, c.right, c.width), c.want) << c.left;
}

// Without an indent, an empty right text still fills the line with spaces, and a left text that is
// already full gains a whole line of them. With an indent the padding goes, and the wrapping uses
// what is left: 10 - 2 = 8 columns for "one two three".
TEST(Layout, ColumnsRowsPadAnEmptyRightTextUnlessIndented) {
  const struct {
    std::string left;
    std::string right;
    std::size_t width;
    std::uint8_t indent;
    Lines want;
  } cases[] = {
      {"ab", "", 5, 0, {"ab   "}},
      {"abcde", "", 5, 0, {"abcde", sp(5)}},
      {"one two", "", 10, 2, {"  one two"}},
      {"one two three", "", 10, 2, {"  one two", "  three"}},
      {"ab", "cd", 10, 2, {"  ab    cd"}},
      // At most half the width: 16 of 32, the pair laid out in the other 16.
      {"Item", "1.00", 32, 30, {sp(16) + "Item" + sp(8) + "1.00"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout::columns(c.left, c.right, c.width, c.indent), c.want) << c.left << " +" << int(c.indent);
}

TEST(Layout, PreviewShowsEveryBlockKindAsPlainLines) {
  // The last flag of a text halves the usable width: 42 becomes 21, which "twenty-one characters"
  // fills exactly. The centred title has 15 characters, so (42 - 15) / 2 gives 13 spaces.
  const std::vector<Block> blocks{
      {Block::Text{"Mama Mboga Shop", Align::Centre, true, true, false}},
      {Block::Text{"twenty-one characters and more", Align::Left, false, false, true}},
      {Block::Columns{"Sugar", "150.00", true, 0}},
      {Block::Divider{}},
      {Block::Qr{"https://r.example/1", 6}},
      {Block::Barcode{BarcodeKind::Ean13, "6161100000017"}},
      {Block::Barcode{BarcodeKind::Code128, "R-42"}},
      {Block::Image{Bitmap{384, 120, {}}}},
      {Block::Feed{3}},
      {Block::Cut{true}},
      {Block::Cut{false}},
  };
  const std::string want = sp(13) + "Mama Mboga Shop\n"
                           "twenty-one characters\n"
                           "and more\n"
                           "Sugar" + sp(31) + "150.00\n" +
                           std::string(42, '-') + "\n"
                           "[QR https://r.example/1]\n"
                           "[Ean13 6161100000017]\n"
                           "[Code128 R-42]\n"
                           "[image 384x120]\n"
                           "\n\n\n"
                           "[partial cut]\n"
                           "[cut]";
  EXPECT_EQ(layout::preview_lines(blocks, 42), want);
}

TEST(Layout, PreviewOfNoBlocksOrOneFeedHasNoTrailingLineFeed) {
  EXPECT_EQ(layout::preview_lines({}, 32), "");
  const std::vector<Block> feed{{Block::Feed{2}}};
  // Lines are joined by line feeds with none after the last, so a feed of two empty lines shows as
  // a single "\n".
  EXPECT_EQ(layout::preview_lines(feed, 32), "\n");
  const std::vector<Block> centred_double{{Block::Text{"abc", Align::Centre, false, false, true}}};
  // A double-width text is centred within half the columns: (16 - 3) / 2 = 6 spaces, not the 14
  // that the full 32 would give.
  EXPECT_EQ(layout::preview_lines(centred_double, 32), sp(6) + "abc");
}

}  // namespace

}  // namespace layout_test
